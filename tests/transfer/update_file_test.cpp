// The loaded image is a view of the file that the image owns: the worker keeps it while a
// file is sent, moves it and resets it; files of 4 GiB or more are no update files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "transfer/update_file.h"

namespace {

namespace fs = std::filesystem;

class UpdateFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "fwload-update-file.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path Write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path folder_;
};

std::string Headed(std::uint32_t length, const std::string& body) {
    std::string file(UPDATE_HEADER_SIZE, '\0');
    file.replace(0, 5, "DUZED");
    file[HEADER_TYPE_OFFSET] = TYPE_DATA_IMAGE;
    for (int i = 0; i < 4; ++i) {
        file[HEADER_LENGTH_OFFSET + i] = static_cast<char>(length >> (8 * i));
    }
    return file + body;
}

TEST_F(UpdateFileTest, PacketsOfAFileCutShortMeanwhileReadShortInsteadOfKillingTheProcess) {
    const std::string body(9000, 'x');
    const fs::path path = Write("voice.VOI", Headed(9000, body));
    UpdateImage loaded;
    ASSERT_EQ(LoadUpdateFile(KIND_VOICE, CString::FromUtf8(path.string()), loaded),
              UpdateFileVerdict::Loaded);
    BYTE packet[256];
    ASSERT_TRUE(loaded.view.Read(UPDATE_HEADER_SIZE + 8192, packet, sizeof packet));
    EXPECT_EQ(packet[0], 'x');

    // Another program cuts the file short during the transfer: a read past the new end,
    // through a mapping, would end the process with SIGBUS.
    fs::resize_file(path, UPDATE_HEADER_SIZE + 100);
    EXPECT_TRUE(loaded.view.Read(UPDATE_HEADER_SIZE, packet, 100));
    EXPECT_FALSE(loaded.view.Read(UPDATE_HEADER_SIZE, packet, sizeof packet));
    EXPECT_FALSE(loaded.view.Read(UPDATE_HEADER_SIZE + 8192, packet, sizeof packet));
}

TEST_F(UpdateFileTest, ImageMovesWithItsBytesAndLetsGoOfThemWhenReset) {
    const std::string bytes = Headed(6, "abcdef");
    const fs::path path = Write("voice.VOI", bytes);
    UpdateImage loaded;
    ASSERT_EQ(LoadUpdateFile(KIND_VOICE, CString::FromUtf8(path.string()), loaded),
              UpdateFileVerdict::Loaded);

    // The file may go while the image lives: the image holds the bytes it was loaded with.
    fs::remove(path);
    UpdateImage kept = std::move(loaded);
    ASSERT_EQ(kept.bytes.size(), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.bytes.data()), kept.bytes.size()),
              bytes);
    EXPECT_EQ(kept.BodyBytesPresent(), 6U);

    kept = UpdateImage{};
    EXPECT_TRUE(kept.bytes.empty());
    EXPECT_EQ(kept.BodyBytesPresent(), 0U);
}

TEST_F(UpdateFileTest, ReloadingReplacesTheEarlierFile) {
    UpdateImage image;
    ASSERT_EQ(LoadUpdateFile(KIND_RADAR,
                             CString::FromUtf8(Write("a.RD", Headed(3, "one")).string()), image),
              UpdateFileVerdict::Loaded);
    ASSERT_EQ(LoadUpdateFile(KIND_RADAR,
                             CString::FromUtf8(Write("b.RD", Headed(5, "three")).string()), image),
              UpdateFileVerdict::Loaded);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.bytes.data()) + UPDATE_HEADER_SIZE,
                          image.BodyBytesPresent()),
              "three");
}

TEST_F(UpdateFileTest, AFileOf4GiBOrMoreCannotBeRead) {
    const fs::path path = Write("huge.DB", Headed(100, std::string(100, 'x')));
    fs::resize_file(path, (std::uintmax_t{1} << 32) + 1);
    UpdateImage image;
    EXPECT_EQ(LoadUpdateFile(KIND_DATABASE, CString::FromUtf8(path.string()), image),
              UpdateFileVerdict::CannotRead);
    EXPECT_TRUE(image.bytes.empty());
}

// A FIFO picked, or put in a file's place after it was checked: opening it to read would
// wait for a writer for good. It is no update file and is refused at once.
TEST_F(UpdateFileTest, AFifoIsRefusedWithoutWaitingForAWriter) {
    const fs::path path = folder_ / "pipe.EFM";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto loading = std::async(std::launch::async, [&path] {
        UpdateImage image;
        return LoadUpdateFile(KIND_FIRMWARE, CString::FromUtf8(path.string()), image);
    });
    const bool ended = loading.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) {
        // A writer lets the waiting open go, so that the test can end and report.
        const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ::close(writer);
    }
    EXPECT_TRUE(ended) << "the load waited 30 s for a writer";
    EXPECT_EQ(loading.get(), UpdateFileVerdict::CannotRead);
}

} // namespace
