#include "platform/afx/automation.h"

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QThreadPool>
#include <QTimer>

#include <mutex>

#include "platform/afx/detail/automation_qt.h"
#include "platform/afx/detail/control_text.h"
#include "platform/afx/detail/control_widgets.h"
#include "platform/afx/detail/seam_state.h"
#include "platform/afx/detail/window_handles.h"
#include "platform/afx/detail/window_table.h"

namespace {

std::shared_ptr<afx::WindowRecord> controlOf(CWnd& dialog, int id) {
    return afx::FindControl(dialog.m_hWnd, id);
}

} // namespace

namespace afx::seams {

SeamState& State() {
    static auto* state = new SeamState;
    return *state;
}

bool Active() {
    SeamState& s = State();
    std::lock_guard guard(s.lock);
    return s.defaultAnswererInstalled;
}

std::size_t MessageBoxOpened(const std::u16string& text, UINT type) {
    SeamState& s = State();
    std::lock_guard guard(s.lock);
    s.boxes.push_back(
        automation::MessageBoxSeen{CString(text.c_str(), static_cast<int>(text.size())), type, 0});
    ++s.boxesOpen;
    return s.boxesCleared + s.boxes.size() - 1;
}

std::optional<int> AnswerFor(std::size_t box) {
    SeamState& s = State();
    std::function<std::optional<int>(const automation::MessageBoxSeen&)> answerer;
    automation::MessageBoxSeen seen{};
    {
        std::lock_guard guard(s.lock);
        if (!s.answerer || box < s.boxesCleared) {
            return std::nullopt;
        }
        answerer = s.answerer;
        seen = s.boxes[box - s.boxesCleared];
    }
    return answerer(seen);
}

void MessageBoxClosed(std::size_t box, int answer) {
    SeamState& s = State();
    std::lock_guard guard(s.lock);
    --s.boxesOpen;
    if (box >= s.boxesCleared) {
        s.boxes[box - s.boxesCleared].answer = answer;
    }
}

std::optional<FilePickerAnswer> TakeFilePickerAnswer() {
    SeamState& s = State();
    std::lock_guard guard(s.lock);
    if (s.pickerAnswers.empty()) {
        return std::nullopt;
    }
    auto answer = std::move(s.pickerAnswers.front());
    s.pickerAnswers.pop_front();
    return answer;
}

void FilePickerClosed(automation::FilePickerSeen seen) {
    SeamState& s = State();
    std::lock_guard guard(s.lock);
    s.pickers.push_back(std::move(seen));
}

} // namespace afx::seams

namespace automation {

void EnsureApplication() {
    if (QApplication::instance() == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "fwload-tests";
        static char* argv[] = {name, nullptr};
        // Lives until the process ends, like the windows of the tests.
        new QApplication(argc, argv);
        QApplication::setApplicationName(QStringLiteral("fwload"));
        QApplication::setQuitOnLastWindowClosed(false);
        // Tests count this process's threads and descriptors to show that nothing is left
        // behind. Qt's global pool (the file picker's folder listing) would start threads,
        // each with an eventfd of its own, and retire them 30 s after their last job, on a
        // schedule of its own. One pool thread, started now and kept, holds them steady.
        QThreadPool* pool = QThreadPool::globalInstance();
        pool->setMaxThreadCount(1);
        pool->setExpiryTimeout(-1);
        pool->start([] {});
        pool->waitForDone();
    }
    afx::AttachUiThread();
    afx::seams::SeamState& s = afx::seams::State();
    std::lock_guard guard(s.lock);
    if (!s.defaultAnswererInstalled) {
        s.defaultAnswererInstalled = true;
        s.answerer = [](const MessageBoxSeen&) { return std::optional<int>(IDOK); };
    }
}

bool RunUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs) {
    if (condition()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            loop.quit();
        }
    });
    poll.start(pollMs);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

QWidget* PointAtControl(CWnd& dialog, int id, QPoint& local) {
    QWidget* const window = DialogWidgetOf(dialog);
    QWidget* const control = ControlWidgetOf(dialog, id);
    if (window == nullptr || control == nullptr) {
        return nullptr;
    }
    const QPoint centre = control->geometry().center();
    QWidget* const target = window->childAt(centre);
    if (target == nullptr) {
        return nullptr;
    }
    local = target->mapFrom(window, centre);
    // Qt moves the focus on a click only for events from the window system.
    for (QWidget* focus = target; focus != nullptr && focus != window;
         focus = focus->parentWidget()) {
        if (focus->isEnabled() && (focus->focusPolicy() & Qt::ClickFocus) != 0) {
            focus->setFocus(Qt::MouseFocusReason);
            break;
        }
    }
    return target;
}

void SendMouse(QWidget* target, QEvent::Type type, const QPoint& local, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void Click(CWnd& dialog, int id) {
    QPoint local;
    if (QWidget* const target = PointAtControl(dialog, id, local)) {
        SendMouse(target, QEvent::MouseButtonPress, local, Qt::LeftButton);
        SendMouse(target, QEvent::MouseButtonRelease, local, Qt::NoButton);
    }
}

void Tick(CWnd& dialog, int id) {
    const auto control = controlOf(dialog, id);
    if (control != nullptr && afx::CheckStateOf(*control) != BST_CHECKED) {
        Click(dialog, id);
    }
}

void SetMessageBoxAnswerer(std::function<std::optional<int>(const MessageBoxSeen&)> answerer) {
    afx::seams::SeamState& s = afx::seams::State();
    std::lock_guard guard(s.lock);
    s.defaultAnswererInstalled = true;
    s.answerer = std::move(answerer);
}

void QueueFileHandedToPicker(std::string path, std::string name) {
    afx::seams::SeamState& s = afx::seams::State();
    std::lock_guard guard(s.lock);
    s.pickerAnswers.push_back(
        {afx::seams::FilePickerAnswer::Way::Hand, std::move(path), std::move(name)});
}

std::vector<FilePickerSeen> FilePickersSeen() {
    afx::seams::SeamState& s = afx::seams::State();
    std::lock_guard guard(s.lock);
    return s.pickers;
}

void ClearFilePickersSeen() {
    afx::seams::SeamState& s = afx::seams::State();
    std::lock_guard guard(s.lock);
    s.pickers.clear();
}

QWidget* DialogWidgetOf(CWnd& dialog) {
    const auto record = afx::FindWindowRecord(dialog.m_hWnd);
    return record != nullptr ? record->widget.data() : nullptr;
}

QWidget* ControlWidgetOf(CWnd& dialog, int id) {
    const auto control = controlOf(dialog, id);
    if (control == nullptr) {
        return nullptr;
    }
    // What the widget shows, as the next turn of the event loop would show it.
    if (control->displayQueued) {
        afx::ShowEditText(*control);
    }
    return control->widget.data();
}

} // namespace automation
