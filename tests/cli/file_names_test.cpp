// A file name is bytes: one that is not UTF-8, or holds an escape sequence or a line break,
// is sent as given, recorded exactly, and shown as valid text, never obeyed by a terminal.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "service_bench_support.h"
#include "tools/fwload-image/update_file_builder.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    return hex;
}

// A file name is bytes: one that is not UTF-8 is opened as given, sent whole, recorded
// exactly, and shown as valid UTF-8 (U+FFFD) with its bytes in hex beside it.
TEST_F(ServiceBenchTest, ANameThatIsNotUtf8IsSentRecordedAndShownAsValidText) {
    auto& device = StartDevice("raw", SMALL);
    const Bytes body = fwimage::PatternBody(5000, 17);
    const fs::path file = FirmwareFile("fw-\xE9.EFM", body);
    const std::string shown = (folder() / "fw-\xEF\xBF\xBD.EFM").string();
    const CommandResult result =
        RunCommand(With(Update(file, device.slavePath()), {"--json"}), Environment());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(SameBytes(Recorded("raw", 1), WholeArea(body, SMALL_AREA)));
    EXPECT_TRUE(ValidEvents(folder(), result.out));
    const std::string fileEvent = LineWith(result.out, "\"event\":\"file\"");
    EXPECT_NE(
        fileEvent.find("\"path\":\"" + shown + "\",\"path_hex\":\"" + Hex(file.string()) + "\""),
        std::string::npos)
        << result.out;

    // The history keeps the bytes; the path column stays text a reader can decode.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(HistoryPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT path, path_bytes FROM files", -1, &query, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(Column(query, 0), shown);
    EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(query, 1)),
                          static_cast<std::size_t>(sqlite3_column_bytes(query, 1))),
              file.string());
    sqlite3_finalize(query);
    sqlite3_close(db);

    const CommandResult json = RunCommand({"--history", "--json"}, Environment());
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(ValidEvents(folder(), json.out));
    EXPECT_NE(
        json.out.find("\"path\":\"" + shown + "\",\"path_hex\":\"" + Hex(file.string()) + "\""),
        std::string::npos)
        << json.out;
    const CommandResult text = RunCommand({"--history"}, Environment());
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  firmware  " + folder().string() + "/fw-\\xe9.EFM\n"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find('\xE9'), std::string::npos) << text.out;
}

// A file name is any bytes but '/' and NUL: an escape sequence or a line break in one is
// shown escaped in the status output, the messages and the history, never obeyed by the
// terminal, and never splits a record.
TEST_F(ServiceBenchTest, ControlCharactersInNamesAreShownEscaped) {
    auto& device = StartDevice("esc", SMALL);
    const fs::path file = FirmwareFile("esc\x1b[31mred\nline.EFM", fwimage::PatternBody(2000, 41));
    const fs::path missing = folder() / "gone\x1b]0;title\x07.EFM";
    const CommandResult update = RunCommand(Update(file, device.slavePath()), Environment());
    EXPECT_EQ(update.status, 0) << update.err;
    const CommandResult refused = RunCommand({"--firmware", missing.string()}, Environment());
    EXPECT_EQ(refused.status, 3) << refused.err;
    const CommandResult history = RunCommand({"--history"}, Environment());
    EXPECT_EQ(history.status, 0) << history.err;

    const std::string shown = "esc\\x1b[31mred\\x0aline.EFM";
    const std::string shownMissing = "gone\\x1b]0;title\\x07.EFM";
    const std::pair<const std::string*, std::vector<std::string>> outputs[] = {
        {&update.out, {"Firmware File  : " + shown}},
        {&refused.err, {shownMissing + ": No such file or directory"}},
        {&history.out, {shown, shownMissing}},
    };
    for (const auto& [text, expected] : outputs) {
        EXPECT_EQ(text->find_first_of("\x1b\x07"), std::string::npos) << *text;
        for (const std::string& part : expected) {
            EXPECT_NE(text->find(part), std::string::npos) << part << "\nin:\n" << *text;
        }
    }
    // Every line of the history starts a record (#) or belongs to one (indented).
    std::size_t start = 0;
    for (auto end = history.out.find('\n'); end != std::string::npos;
         start = end + 1, end = history.out.find('\n', start)) {
        const std::string line = history.out.substr(start, end - start);
        EXPECT_TRUE(line.starts_with("#") || line.starts_with("  ")) << line;
    }
}

} // namespace
} // namespace clitest
