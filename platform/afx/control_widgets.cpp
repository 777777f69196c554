#include "platform/afx/detail/control_widgets.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cstring>

namespace afx {
namespace {

// A check box answers clicks anywhere in its rectangle, not only on its mark and text.
class CheckBoxWidget : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// The progress bar in a sunken frame (the client edge of the template).
class ProgressWidget : public QFrame {
public:
    explicit ProgressWidget(QWidget* parent, bool sunken) : QFrame(parent) {
        if (sunken) {
            setFrameStyle(QFrame::Panel | QFrame::Sunken);
            setLineWidth(1);
        }
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(frameWidth(), frameWidth(), frameWidth(), frameWidth());
        m_bar = new QProgressBar(this);
        m_bar->setTextVisible(false);
        m_bar->setRange(0, 100);
        m_bar->setValue(0);
        layout->addWidget(m_bar);
    }
    QProgressBar* Bar() const { return m_bar; }

private:
    QProgressBar* m_bar;
};

Qt::FocusPolicy focusPolicyOf(DWORD style, bool takesFocus) {
    if (!takesFocus) {
        return Qt::NoFocus;
    }
    return (style & WS_TABSTOP) != 0 ? Qt::StrongFocus : Qt::ClickFocus;
}

QWidget* createButton(const AFX_DLGITEM& item, QWidget* dialog, ControlKind& kind) {
    switch (item.style & BS_TYPEMASK) {
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON: {
        auto* button = new QPushButton(dialog);
        // The dialog decides what Enter does; a button is only "default" in looks.
        button->setAutoDefault(false);
        button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        kind = ControlKind::PushButton;
        return button;
    }
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
        kind = ControlKind::CheckBox;
        return new CheckBoxWidget(dialog);
    case BS_GROUPBOX: {
        auto* group = new QGroupBox(dialog);
        // A frame drawn behind its neighbours, not their parent: clicks go through it.
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The frame's top line runs through the middle of the title, as the templates'
        // layout assumes; the default style draws it below the title, into the controls.
        group->setStyleSheet(QStringLiteral(
            "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
            "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
            " left: 6px; padding: 0 2px; }"));
        kind = ControlKind::GroupBox;
        return group;
    }
    default:
        return nullptr;
    }
}

QWidget* createEdit(const AFX_DLGITEM& item, QWidget* dialog, ControlKind& kind) {
    const bool readOnly = (item.style & ES_READONLY) != 0;
    const bool framed = (item.style & WS_BORDER) != 0 || (item.exStyle & WS_EX_CLIENTEDGE) != 0;
    if ((item.style & ES_MULTILINE) != 0) {
        auto* edit = new QPlainTextEdit(dialog);
        edit->setReadOnly(readOnly);
        edit->setUndoRedoEnabled(false);
        edit->setFrameShape(framed ? QFrame::StyledPanel : QFrame::NoFrame);
        edit->setVerticalScrollBarPolicy((item.style & WS_VSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                        : Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy((item.style & WS_HSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                          : Qt::ScrollBarAlwaysOff);
        // Automatic horizontal scrolling means long lines are not wrapped.
        edit->setLineWrapMode((item.style & ES_AUTOHSCROLL) != 0 ? QPlainTextEdit::NoWrap
                                                                 : QPlainTextEdit::WidgetWidth);
        kind = ControlKind::MultiLineEdit;
        return edit;
    }
    auto* edit = new QLineEdit(dialog);
    edit->setReadOnly(readOnly);
    edit->setFrame(framed);
    kind = ControlKind::Edit;
    return edit;
}

} // namespace

QWidget* CreateControlWidget(const AFX_DLGITEM& item, QWidget* dialog, ControlKind& kind) {
    QWidget* widget = nullptr;
    bool takesFocus = true;
    if (std::strcmp(item.windowClass, "BUTTON") == 0) {
        widget = createButton(item, dialog, kind);
        takesFocus = kind != ControlKind::GroupBox;
    } else if (std::strcmp(item.windowClass, "EDIT") == 0) {
        widget = createEdit(item, dialog, kind);
    } else if (std::strcmp(item.windowClass, "STATIC") == 0) {
        auto* label = new QLabel(dialog);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        kind = ControlKind::Static;
        widget = label;
        takesFocus = false;
    } else if (std::strcmp(item.windowClass, "msctls_progress32") == 0) {
        widget =
            new ProgressWidget(dialog, (item.exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) != 0);
        kind = ControlKind::Progress;
        takesFocus = false;
    }
    if (widget != nullptr) {
        widget->setFocusPolicy(focusPolicyOf(item.style, takesFocus));
        widget->setEnabled((item.style & WS_DISABLED) == 0);
    }
    return widget;
}

void ShowProgress(const WindowRecord& progress) {
    if (auto* frame = dynamic_cast<ProgressWidget*>(progress.widget.data())) {
        frame->Bar()->setRange(progress.progressLow, progress.progressHigh);
        frame->Bar()->setValue(progress.progressPos);
    }
}

int CheckStateOf(const WindowRecord& checkBox) {
    const auto* box = qobject_cast<const QCheckBox*>(checkBox.widget.data());
    if (box == nullptr) {
        return BST_UNCHECKED;
    }
    switch (box->checkState()) {
    case Qt::Checked:
        return BST_CHECKED;
    case Qt::PartiallyChecked:
        return BST_INDETERMINATE;
    default:
        return BST_UNCHECKED;
    }
}

void SetCheckStateOf(WindowRecord& checkBox, int state) {
    auto* box = qobject_cast<QCheckBox*>(checkBox.widget.data());
    if (box == nullptr) {
        return;
    }
    const Qt::CheckState wanted = state == BST_INDETERMINATE ? Qt::PartiallyChecked
                                  : state == BST_CHECKED     ? Qt::Checked
                                                             : Qt::Unchecked;
    // Qt repaints a box whose state is set, also to the state it has: the data exchange
    // sets every box ten times a second during a download.
    if (box->checkState() == wanted) {
        return;
    }
    if (wanted == Qt::PartiallyChecked) {
        box->setTristate(true);
    }
    box->setCheckState(wanted);
}

} // namespace afx
