#include "platform/afx/detail/paint.h"

#include <QPainter>

#include <cstdint>
#include <vector>

#include "platform/afx/detail/message_dispatch.h"
#include "platform/afx/detail/resources.h"

namespace afx {
namespace {

struct PaintEvent {
    HWND hwnd;
    QWidget* widget;
};

// Paint events nest only through a handler that forces a repaint: a stack, on the
// user-interface thread only.
std::vector<PaintEvent>& paintEvents() {
    static auto* events = new std::vector<PaintEvent>;
    return *events;
}

} // namespace

void PaintWindow(HWND hwnd, QWidget* widget) {
    paintEvents().push_back(PaintEvent{hwnd, widget});
    DispatchMessageTo(hwnd, WM_PAINT, 0, 0);
    paintEvents().pop_back();
}

} // namespace afx

struct CPaintDC::Painter {
    explicit Painter(QWidget* widget) : painter(widget) {}
    QPainter painter;
};

CPaintDC::CPaintDC(CWnd* pWnd) {
    static std::uintptr_t lastContext = 0;
    const auto& events = afx::paintEvents();
    // Painting is possible only on the window whose paint event is being handled.
    if (pWnd != nullptr && !events.empty() && events.back().hwnd == pWnd->m_hWnd) {
        m_painter = new Painter(events.back().widget);
        m_hDC = reinterpret_cast<HDC>(++lastContext);
    }
}

CPaintDC::~CPaintDC() {
    delete m_painter;
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON hIcon) {
    const QIcon icon = afx::IconFromHandle(hIcon);
    if (m_painter == nullptr || icon.isNull()) {
        return FALSE;
    }
    const int size = GetSystemMetrics(SM_CXICON);
    m_painter->painter.drawPixmap(x, y, icon.pixmap(size, size));
    return TRUE;
}

int GetSystemMetrics(int nIndex) {
    switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    default:
        return 0;
    }
}
