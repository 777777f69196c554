// The file-open picker through its test seam: a chosen file, a cancel, a missing file,
// the filter that matches extensions regardless of letter case, names that are not UTF-8,
// and a file handed over as bytes with no picker shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <unistd.h>

#include "tests/platform/afx_test_dialogs.h"

namespace {

namespace fs = std::filesystem;

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "afx-picker-XXXXXX").string();
        m_path = fs::path(mkdtemp(pattern.data()));
    }
    ~TemporaryFolder() { fs::remove_all(m_path); }
    fs::path Add(const std::string& name) const {
        fs::create_directories((m_path / name).parent_path());
        std::ofstream(m_path / name) << "DUZED";
        return m_path / name;
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

struct PickerCase {
    const char* name;
    const char* answer; // nullptr: cancel
    INT_PTR result;
    const char* fileName; // what GetFileName gives
};

class PickerTest : public testing::Test {
protected:
    void SetUp() override { automation::ClearFilePickersSeen(); }

    RecordingDialog dialog;
    ScopedDialog scope{dialog};
    TemporaryFolder folder;
};

class FilePicker : public PickerTest, public testing::WithParamInterface<PickerCase> {
protected:
    void SetUp() override {
        PickerTest::SetUp();
        folder.Add("fw.efm");
        folder.Add("FW2.EFM");
        folder.Add("notes.txt");
        fs::create_directory(folder.Path() / "sub.efm");
    }
};

TEST_P(FilePicker, EndsAsTheAnswerSays) {
    const PickerCase& c = GetParam();
    const std::optional<std::string> answer =
        c.answer != nullptr ? std::optional<std::string>((folder.Path() / c.answer).string())
                            : std::nullopt;
    automation::QueueFilePickerAnswer(answer);

    CFileDialog picker(TRUE, nullptr, u"*.EFM", OFN_FILEMUSTEXIST, u"Firmware File(*.efm)|*.EFM||",
                       &dialog);
    EXPECT_EQ(picker.DoModal(), c.result);
    EXPECT_EQ(picker.GetFileName(), CString::FromUtf8(c.fileName));
    if (c.result == IDOK) {
        EXPECT_EQ(picker.GetPathName(), CString::FromUtf8(fs::absolute(*answer).string()));
    } else {
        EXPECT_TRUE(picker.GetPathName().IsEmpty());
    }

    const auto seen = automation::FilePickersSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].filter, CString(u"Firmware File(*.efm)"));
    EXPECT_EQ(seen[0].initialName, CString(u"*.EFM"));
    EXPECT_EQ(seen[0].accepted, c.result == IDOK);
    EXPECT_EQ(seen[0].answer, answer ? CString::FromUtf8(*answer) : CString());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FilePicker,
    testing::Values(PickerCase{"ChosenFile", "fw.efm", IDOK, "fw.efm"},
                    PickerCase{"Cancel", nullptr, IDCANCEL, ""},
                    PickerCase{"MissingFileIsACancel", "gone.efm", IDCANCEL, ""}),
    [](const testing::TestParamInfo<PickerCase>& info) { return info.param.name; });

TEST_F(FilePicker, ListsTheFolderMatchingTheExtensionInAnyLetterCase) {
    automation::QueueFilePickerAnswer((folder.Path() / "FW2.EFM").string());
    CFileDialog picker(TRUE, nullptr, u"*.EFM", OFN_FILEMUSTEXIST, u"Firmware File(*.efm)|*.EFM||",
                       &dialog);
    ASSERT_EQ(picker.DoModal(), IDOK);
    EXPECT_EQ(picker.GetFileName(), CString(u"FW2.EFM"));

    const auto seen = automation::FilePickersSeen();
    ASSERT_EQ(seen.size(), 1u);
    std::vector<CString> listed = seen[0].listed;
    std::sort(listed.begin(), listed.end(),
              [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
    EXPECT_EQ(listed, (std::vector<CString>{u"FW2.EFM", u"fw.efm"}));
}

// Qt decodes a name's bytes as UTF-8, each other byte as U+FFFD, and the decoded name no
// longer opens the file. The picker still chooses such a file, by its exact bytes, when
// one entry of its folder reads so; when several do it cannot tell which and refuses.
struct RawNameCase {
    const char* name;
    std::vector<std::string> files;
    std::string answer; // typed into the picker, as Qt decodes it
    INT_PTR result;
    const char* said; // on standard error
};

void PrintTo(const RawNameCase& c, std::ostream* out) {
    *out << c.name;
}

class RawNamePicker : public PickerTest, public testing::WithParamInterface<RawNameCase> {};

TEST_P(RawNamePicker, ChoosesTheFileByItsBytes) {
    const RawNameCase& c = GetParam();
    for (const std::string& file : c.files) {
        folder.Add(file);
    }
    const std::string answer = (folder.Path() / c.answer).string();
    automation::QueueFilePickerAnswer(answer);
    CFileDialog picker(TRUE, nullptr, u"*.EFM", OFN_FILEMUSTEXIST, u"Firmware File(*.efm)|*.EFM||",
                       &dialog);
    testing::internal::CaptureStderr();
    const INT_PTR result = picker.DoModal();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    if (c.result == IDOK) {
        EXPECT_EQ(picker.GetPathName().ToPathBytes(), answer);
        EXPECT_EQ(picker.GetFileName(),
                  CString::FromPathBytes(fs::path(answer).filename().string()));
    } else {
        EXPECT_TRUE(picker.GetPathName().IsEmpty());
    }
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    const auto seen = automation::FilePickersSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].answer, CString::FromPathBytes(answer));
}

INSTANTIATE_TEST_SUITE_P(
    Names, RawNamePicker,
    testing::Values(
        RawNameCase{"Latin1", {"fw-\xE9.EFM"}, "fw-\xE9.EFM", IDOK, ""},
        RawNameCase{"NotUtf8NextToOthers", {"fw-\xE9.EFM", "fw-e.EFM"}, "fw-\xE9.EFM", IDOK, ""},
        RawNameCase{"ReplacementCharacterInAUtf8Name",
                    {"fw-\xEF\xBF\xBD.EFM"},
                    "fw-\xEF\xBF\xBD.EFM",
                    IDOK,
                    ""},
        RawNameCase{"InAFolderThatIsNotUtf8", {"d\xFF/fw.EFM"}, "d\xFF/fw.EFM", IDOK, ""},
        RawNameCase{"TwoNamesThatReadTheSame",
                    {"fw-\xE9.EFM", "fw-\xE8.EFM"},
                    "fw-\xE9.EFM",
                    IDCANCEL,
                    "2 files have names that read so"},
        RawNameCase{"AUtf8NameAndOneThatReadsTheSame",
                    {"fw-\xEF\xBF\xBD.EFM", "fw-\xE9.EFM"},
                    "fw-\xE9.EFM",
                    IDCANCEL,
                    "2 files have names that read so"},
        RawNameCase{"Missing", {}, "fw-\xE9.EFM", IDCANCEL, ""}),
    [](const testing::TestParamInfo<RawNameCase>& info) { return info.param.name; });

// Counts the file pickers that were shown.
class ShownPickers : public QObject {
public:
    ShownPickers() { qApp->installEventFilter(this); }
    ~ShownPickers() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<QFileDialog*>(object) != nullptr) {
            ++count;
        }
        return false;
    }
};

// A file handed over as bytes: no picker is shown, any byte of the name is itself, and
// the must-exist rule holds as in the picker.
struct HandedCase {
    const char* name;
    const char* file; // created in the folder; nullptr: none
    std::string given;
    DWORD flags;
    INT_PTR result;
};

void PrintTo(const HandedCase& c, std::ostream* out) {
    *out << c.name;
}

class HandedFile : public PickerTest, public testing::WithParamInterface<HandedCase> {};

TEST_P(HandedFile, IsTakenAsItsBytesWithoutAPicker) {
    const HandedCase& c = GetParam();
    if (c.file != nullptr) {
        folder.Add(c.file);
    }
    const std::string given = (folder.Path() / c.given).string();
    ShownPickers shown;
    automation::QueueFileHandedToPicker(given);
    CFileDialog picker(TRUE, nullptr, u"*.EFM", c.flags, u"Firmware File(*.efm)|*.EFM||", &dialog);
    EXPECT_EQ(picker.DoModal(), c.result);
    EXPECT_EQ(shown.count, 0);
    if (c.result == IDOK) {
        EXPECT_EQ(picker.GetPathName().ToPathBytes(), given);
        EXPECT_EQ(picker.GetFileName().ToPathBytes(), fs::path(given).filename().string());
    } else {
        EXPECT_TRUE(picker.GetPathName().IsEmpty());
    }
    const auto seen = automation::FilePickersSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].filter, CString(u"Firmware File(*.efm)"));
    EXPECT_EQ(seen[0].initialName, CString(u"*.EFM"));
    EXPECT_EQ(seen[0].answer, CString::FromPathBytes(given));
    EXPECT_EQ(seen[0].accepted, c.result == IDOK);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HandedFile,
    testing::Values(
        HandedCase{"QuotesSpacesAndBrackets", "say \"hi\" [v2] (x).EFM", "say \"hi\" [v2] (x).EFM",
                   OFN_FILEMUSTEXIST, IDOK},
        HandedCase{"NotUtf8", "fw-\xE9\xFF.EFM", "fw-\xE9\xFF.EFM", OFN_FILEMUSTEXIST, IDOK},
        // Taken as given: ".." is not folded away, as it may lead out of a symbolic link.
        HandedCase{"DotsStayAsGiven", "sub/fw.EFM", "sub/../sub/fw.EFM", OFN_FILEMUSTEXIST, IDOK},
        HandedCase{"Missing", nullptr, "gone.EFM", OFN_FILEMUSTEXIST, IDCANCEL},
        HandedCase{"MissingWhereItNeedNotExist", nullptr, "new.EFM", 0, IDOK},
        HandedCase{"AFolder", "sub/fw.EFM", "sub", OFN_FILEMUSTEXIST, IDCANCEL},
        HandedCase{"AFolderWhereItNeedNotExist", "sub/fw.EFM", "sub", 0, IDCANCEL}),
    [](const testing::TestParamInfo<HandedCase>& info) { return info.param.name; });

// A program that holds the file open hands its descriptor's path with the file's own name:
// the file opens through the path even once its name names another, and the name is the
// one given.
TEST_F(PickerTest, AHandedFileKeepsTheNameItWasHandedWith) {
    const fs::path file = folder.Add("real name.EFM");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fs::remove(file);
    const std::string handed = "/proc/self/fd/" + std::to_string(fd);
    automation::QueueFileHandedToPicker(handed, "real name.EFM");
    CFileDialog picker(TRUE, nullptr, u"*.EFM", OFN_FILEMUSTEXIST, u"Firmware File(*.efm)|*.EFM||",
                       &dialog);
    EXPECT_EQ(picker.DoModal(), IDOK);
    EXPECT_EQ(picker.GetPathName().ToPathBytes(), handed);
    EXPECT_EQ(picker.GetFileName(), CString(u"real name.EFM"));
    ::close(fd);
}

TEST_F(PickerTest, AHandedRelativePathIsTakenFromTheCurrentFolder) {
    folder.Add("rel.EFM");
    const fs::path before = fs::current_path();
    fs::current_path(folder.Path());
    automation::QueueFileHandedToPicker("rel.EFM");
    CFileDialog picker(TRUE, nullptr, u"*.EFM", OFN_FILEMUSTEXIST, u"Firmware File(*.efm)|*.EFM||",
                       &dialog);
    const INT_PTR result = picker.DoModal();
    fs::current_path(before);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(picker.GetPathName().ToPathBytes(),
              fs::canonical(folder.Path()).string() + "/rel.EFM");
}

} // namespace
