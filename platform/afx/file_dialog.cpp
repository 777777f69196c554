#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <set>

#include "platform/afx/dialog_window.h"
#include "platform/afx/seams.h"
#include "platform/afx/window_table.h"

namespace {

QString toQString(const CString& text) {
    return QString::fromStdU16String(text.Text());
}

CString fromQString(const QString& text) {
    return CString(reinterpret_cast<LPCTSTR>(text.utf16()), static_cast<int>(text.size()));
}

// "Description|pattern;pattern|...||" as Qt filters "Description (pattern pattern)".
// The description is what the picker shows (HideNameFilterDetails); the patterns filter.
QStringList qtNameFilters(const CString& filter) {
    const QStringList parts = toQString(filter).split(QChar(u'|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size() && !parts[i].isEmpty(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QChar(u';'), QChar(u' '));
        filters.append(parts[i] + QStringLiteral(" (") + patterns + QStringLiteral(")"));
    }
    return filters;
}

// The files the picker lists in its current folder.
std::vector<CString> listedFiles(QFileDialog& picker) {
    std::vector<CString> names;
    const auto* view = picker.findChild<QListView*>(QStringLiteral("listView"));
    if (view == nullptr || view->model() == nullptr) {
        return names;
    }
    const QAbstractItemModel& model = *view->model();
    for (int row = 0; row < model.rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model.index(row, 0, view->rootIndex());
        const QFileInfo file(model.data(index, QFileSystemModel::FilePathRole).toString());
        if (!file.isDir() && (model.flags(index) & Qt::ItemIsEnabled) != 0) {
            names.push_back(fromQString(file.fileName()));
        }
    }
    return names;
}

// Gives the picker a test's answer once it is open: cancel at once; or go to the file's
// folder, wait until the folder is listed, then choose the file through the picker's own
// accept (so its must-exist check applies; a refused file ends as a cancel).
class AnswerApplier {
public:
    AnswerApplier(QFileDialog& picker, automation::FilePickerSeen& seen)
        : m_picker(&picker), m_seen(seen) {
        if (auto* model = picker.findChild<QFileSystemModel*>()) {
            QObject::connect(
                model, &QFileSystemModel::directoryLoaded, &picker,
                [this](const QString& path) { m_loaded.insert(QDir::cleanPath(path)); });
        }
    }

    void Start(std::optional<std::string> answer) {
        if (!answer) {
            QTimer::singleShot(0, m_picker, [this] { m_picker->reject(); });
            return;
        }
        const QFileInfo file(QString::fromStdString(*answer));
        m_seen.answer = fromQString(file.absoluteFilePath());
        QTimer::singleShot(0, m_picker, [this, file] {
            m_folder = QDir::cleanPath(file.absolutePath());
            m_picker->setDirectory(m_folder);
            m_waited.start();
            auto* poll = new QTimer(m_picker);
            QObject::connect(poll, &QTimer::timeout, m_picker, [this, poll, file] {
                constexpr qint64 LISTING_LIMIT_MS = 10000;
                if (m_loaded.count(m_folder) == 0 && QDir(m_folder).exists() &&
                    m_waited.elapsed() < LISTING_LIMIT_MS) {
                    return;
                }
                poll->stop();
                m_seen.listed = listedFiles(*m_picker);
                Choose(file);
            });
            poll->start(5);
        });
    }

private:
    void Choose(const QFileInfo& file) {
        // A refused name makes the picker say so in a box of its own: close it.
        auto* closer = new QTimer(m_picker);
        QObject::connect(closer, &QTimer::timeout, m_picker, [this] {
            for (QMessageBox* box : m_picker->findChildren<QMessageBox*>()) {
                if (box->isVisible()) {
                    box->done(QMessageBox::Ok);
                }
            }
        });
        closer->start(5);
        // Typed into the file-name box, as the operator would.
        if (auto* name = m_picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            name->setText(file.absoluteFilePath());
        } else {
            m_picker->selectFile(file.absoluteFilePath());
        }
        // QFileDialog's accept, reached through QDialog where it is public.
        static_cast<QDialog*>(m_picker.data())->accept();
        if (m_picker != nullptr) {
            delete closer;
            if (m_picker->isVisible()) {
                m_picker->reject();
            }
        }
    }

    QPointer<QFileDialog> m_picker;
    automation::FilePickerSeen& m_seen;
    std::set<QString> m_loaded;
    QString m_folder;
    QElapsedTimer m_waited;
};

} // namespace

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName,
                         DWORD dwFlags, LPCTSTR lpszFilter, CWnd* pParentWnd, DWORD, BOOL)
    : CDialog(0, pParentWnd), m_bOpenFileDialog(bOpenFileDialog), m_defExt(lpszDefExt),
      m_fileName(lpszFileName), m_flags(dwFlags), m_filter(lpszFilter) {}

INT_PTR CFileDialog::DoModal() {
    return afx::CallOnUiThread<INT_PTR>(nullptr, IDCANCEL, [this]() -> INT_PTR {
        auto* picker = new QFileDialog(
            afx::OwnerWidgetFor(m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr),
            m_bOpenFileDialog ? QObject::tr("Open") : QObject::tr("Save As"));
        const QPointer<QFileDialog> guard(picker);
        picker->setOption(QFileDialog::DontUseNativeDialog);
        picker->setOption(QFileDialog::HideNameFilterDetails);
        picker->setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen
                                                : QFileDialog::AcceptSave);
        picker->setFileMode((m_flags & OFN_FILEMUSTEXIST) != 0 ? QFileDialog::ExistingFile
                                                               : QFileDialog::AnyFile);
        const QStringList filters = qtNameFilters(m_filter);
        if (!filters.isEmpty()) {
            picker->setNameFilters(filters);
        }
        // Windows file names match regardless of letter case: fw.efm shows under *.EFM.
        picker->setFilter(picker->filter() & ~QDir::CaseSensitive);
        if (!m_defExt.IsEmpty()) {
            picker->setDefaultSuffix(toQString(m_defExt));
        }
        if (!m_fileName.IsEmpty()) {
            picker->selectFile(toQString(m_fileName));
        }

        automation::FilePickerSeen seen{};
        if (const auto* combo = picker->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            seen.filter = fromQString(combo->currentText());
        }
        if (const auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            seen.initialName = fromQString(name->text());
        }
        AnswerApplier applier(*picker, seen);
        const auto answer = afx::seams::TakeFilePickerAnswer();
        if (answer) {
            applier.Start(*answer);
        }

        const bool accepted = picker->exec() == QDialog::Accepted && guard != nullptr &&
                              !guard->property("afxAbandoned").toBool() &&
                              !picker->selectedFiles().isEmpty();
        if (accepted) {
            const QFileInfo chosen(picker->selectedFiles().constFirst());
            m_pathName = fromQString(QDir::toNativeSeparators(chosen.absoluteFilePath()));
        }
        delete guard.data();
        seen.accepted = accepted;
        if (answer) {
            afx::seams::FilePickerClosed(std::move(seen));
        }
        return accepted ? IDOK : IDCANCEL;
    });
}

CString CFileDialog::GetPathName() const {
    return m_pathName;
}

CString CFileDialog::GetFileName() const {
    const int slash = m_pathName.ReverseFind(u'/');
    return slash < 0 ? m_pathName : m_pathName.Mid(slash + 1);
}
