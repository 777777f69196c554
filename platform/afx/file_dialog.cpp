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

#include <cstdio>
#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "platform/afx/detail/dialog_window.h"
#include "platform/afx/detail/seams.h"
#include "platform/afx/detail/window_table.h"
#include "text/utf.h"

namespace {

using FilePickerAnswer = afx::seams::FilePickerAnswer;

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

// A path as bytes, made absolute from the current folder, as a picker gives it. Nothing
// else is done to it: "..", for one, may lead out of a folder behind a symbolic link.
std::string AbsolutePathBytes(const std::string& path) {
    if (path.starts_with('/')) {
        return path;
    }
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? path : current.native() + "/" + path;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsExistingFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

void Say(const std::string& text) {
    std::fprintf(stderr, "fwload: %s\n", win32::ValidUtf8(text).c_str());
    std::fflush(stderr);
}

// Qt hands names over as text: it decodes a name's bytes as UTF-8, each byte of anything
// else as U+FFFD, and the name so decoded no longer opens the file. The exact bytes of a
// path the picker gave, component by component: a component without U+FFFD is its UTF-8;
// one with it is the one entry of its folder that Qt decodes the same way.
struct ExactPath {
    std::optional<std::string> bytes; // nothing when no entry, or several, decode so
    std::size_t matches = 1;          // entries that decode as the component looked up
    std::string why;
};

ExactPath ExactPathBytes(const QString& absolutePath) {
    std::string bytes;
    for (const QString& part : absolutePath.split(QChar(u'/'), Qt::SkipEmptyParts)) {
        if (!part.contains(QChar(QChar::ReplacementCharacter))) {
            bytes += "/" + part.toStdString();
            continue;
        }
        const std::string folder = bytes.empty() ? "/" : bytes;
        std::vector<std::string> matches;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string name = entry->path().filename().native();
            if (QFile::decodeName(QByteArray::fromStdString(name)) == part) {
                matches.push_back(name);
            }
        }
        if (matches.size() != 1) {
            const std::string shown = bytes + "/" + part.toStdString();
            return {std::nullopt, matches.size(),
                    matches.empty()
                        ? shown + ": No such file or directory"
                        : shown + ": " + std::to_string(matches.size()) +
                              " files have names that read so (they are not UTF-8); the "
                              "picker cannot tell which one was chosen"};
        }
        bytes += "/" + matches.front();
    }
    return {bytes.empty() ? "/" : bytes, 1, {}};
}

// Qt's picker, choosing a file whose name is not UTF-8 by its exact bytes.
class BytePicker : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // The exact path of the file chosen once the picker ended with IDOK; nothing (and why
    // on standard error) when it cannot be told.
    std::optional<std::string> Chosen() {
        if (!m_chosen && !selectedFiles().isEmpty()) {
            const ExactPath exact =
                ExactPathBytes(QFileInfo(selectedFiles().constFirst()).absoluteFilePath());
            if (!exact.bytes) {
                Say(exact.why);
            }
            m_chosen = exact.bytes;
        }
        return m_chosen;
    }

protected:
    void accept() override {
        const QStringList files = selectedFiles();
        // Qt's own check that the file exists would look for the decoded name.
        if (fileMode() != ExistingFile || files.size() != 1 ||
            !files.constFirst().contains(QChar(QChar::ReplacementCharacter))) {
            QFileDialog::accept();
            return;
        }
        const ExactPath exact = ExactPathBytes(QFileInfo(files.constFirst()).absoluteFilePath());
        if (exact.matches == 0) {
            QFileDialog::accept(); // says that there is no such file, and stays open
            return;
        }
        if (!exact.bytes) {
            Say(exact.why);
            reject();
            return;
        }
        if (IsFolder(*exact.bytes)) {
            // Qt could not list it: its name would be looked up decoded.
            Say(*exact.bytes + ": the picker cannot open a folder whose name is not UTF-8");
            return;
        }
        m_chosen = exact.bytes;
        QDialog::accept();
    }

private:
    std::optional<std::string> m_chosen;
};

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

    void Start(const FilePickerAnswer& answer) {
        if (answer.way == FilePickerAnswer::Way::Cancel) {
            QTimer::singleShot(0, m_picker, [this] { m_picker->reject(); });
            return;
        }
        // Typed, a name is text: what Qt makes of its bytes.
        const QFileInfo file(QString::fromStdString(answer.path));
        m_seen.answer = CString::FromPathBytes(AbsolutePathBytes(answer.path));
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

INT_PTR CFileDialog::HandOver(const std::string& path, const std::string& name) {
    automation::FilePickerSeen seen{};
    const CString filter = m_filter.Left(std::max(m_filter.Find(u'|'), 0));
    seen.filter = filter.IsEmpty() ? m_filter : filter;
    seen.initialName = m_fileName;
    const std::string absolute = AbsolutePathBytes(path);
    seen.answer = CString::FromPathBytes(absolute);
    // As the picker would: a folder is no choice, and the file must exist when asked.
    seen.accepted =
        !IsFolder(absolute) && ((m_flags & OFN_FILEMUSTEXIST) == 0 || IsExistingFile(absolute));
    if (seen.accepted) {
        m_pathName = seen.answer;
        m_handedName = CString::FromPathBytes(name);
    }
    afx::seams::FilePickerClosed(seen);
    return seen.accepted ? IDOK : IDCANCEL;
}

INT_PTR CFileDialog::DoModal() {
    return afx::CallOnUiThread<INT_PTR>(nullptr, IDCANCEL, [this]() -> INT_PTR {
        const auto answer = afx::seams::TakeFilePickerAnswer();
        if (answer && answer->way == FilePickerAnswer::Way::Hand) {
            return HandOver(answer->path, answer->name);
        }
        auto* picker = new BytePicker(
            afx::OwnerWidgetFor(m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr),
            m_bOpenFileDialog ? QObject::tr("Open") : QObject::tr("Save As"));
        const QPointer<BytePicker> guard(picker);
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
        if (answer) {
            applier.Start(*answer);
        }

        bool accepted = picker->exec() == QDialog::Accepted && guard != nullptr &&
                        !guard->property("afxAbandoned").toBool();
        if (accepted) {
            const std::optional<std::string> chosen = picker->Chosen();
            accepted = chosen.has_value();
            if (chosen) {
                m_pathName = CString::FromPathBytes(*chosen);
            }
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
    if (!m_handedName.IsEmpty()) {
        return m_handedName;
    }
    const int slash = m_pathName.ReverseFind(u'/');
    return slash < 0 ? m_pathName : m_pathName.Mid(slash + 1);
}
