#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "platform/afx/detail/control_text.h"
#include "platform/afx/detail/dialog_window.h"
#include "platform/afx/detail/seams.h"
#include "platform/afx/detail/window_table.h"

namespace {

QMessageBox::Icon iconOf(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONASTERISK:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

QMessageBox::StandardButtons buttonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNO:
        return QMessageBox::Yes | QMessageBox::No;
    default:
        return QMessageBox::Ok;
    }
}

int answerOf(QMessageBox::StandardButton button) {
    switch (button) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return IDCANCEL;
    }
}

QString titleOfBoxes() {
    const CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pszAppName != nullptr) {
        return QString::fromUtf16(app->m_pszAppName);
    }
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("fwload") : name;
}

// On the user-interface thread: the box, open until the operator or the test answerer
// answers, or its dialog goes away.
int showMessageBox(HWND owner, const std::u16string& text, UINT type) {
    QWidget* const parent = afx::OwnerWidgetFor(owner);
    if (parent == nullptr) {
        return IDCANCEL;
    }
    auto* box = new QMessageBox(iconOf(type), titleOfBoxes(), afx::CaptionDisplayText(text),
                                buttonsOf(type), parent);
    const QPointer<QMessageBox> guard(box);
    const std::size_t seen = afx::seams::MessageBoxOpened(text, type);

    int answer = IDCANCEL;
    QObject::connect(box, &QMessageBox::buttonClicked, [&answer, box](QAbstractButton* button) {
        answer = answerOf(box->standardButton(button));
    });
    auto* answerer = new QTimer(box);
    QObject::connect(answerer, &QTimer::timeout, [&answer, box, seen] {
        if (const std::optional<int> given = afx::seams::AnswerFor(seen)) {
            answer = *given;
            box->done(0);
        }
    });
    if (afx::seams::Active()) {
        answerer->start(5);
    }
    box->exec();

    if (guard == nullptr || guard->property("afxAbandoned").toBool()) {
        answer = IDCANCEL;
    }
    delete guard.data();
    afx::seams::MessageBoxClosed(seen, answer);
    return answer;
}

} // namespace

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT) {
    std::u16string text = lpszText != nullptr ? lpszText : u"";
    const HWND owner = afx::DefaultOwnerWindow();
    if (owner == nullptr) {
        return IDCANCEL;
    }
    return afx::CallOnUiThread<int>(owner, IDCANCEL, [owner, text = std::move(text), nType] {
        return showMessageBox(owner, text, nType);
    });
}
