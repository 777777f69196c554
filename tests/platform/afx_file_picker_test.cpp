// The file-open picker through its test seam: a chosen file, a cancel, a missing file,
// and the filter that matches extensions regardless of letter case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

class FilePicker : public testing::TestWithParam<PickerCase> {
protected:
    void SetUp() override {
        folder.Add("fw.efm");
        folder.Add("FW2.EFM");
        folder.Add("notes.txt");
        fs::create_directory(folder.Path() / "sub.efm");
        automation::ClearFilePickersSeen();
    }

    RecordingDialog dialog;
    ScopedDialog scope{dialog};
    TemporaryFolder folder;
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

} // namespace
