// Paths, file reading, the validity window and the UTF-16LE form of signed text.
#include "pfx/pfx_signing.hpp"
#include "pfx/pfx_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace brisel3;

namespace {

struct ValidityCase
{
    const char* name;
    const char* notBefore;
    const char* notAfter;
    const char* now;
    int expected;
};

class Validity : public testing::TestWithParam<ValidityCase>
{
};

TEST_P(Validity, Window)
{
    const auto& c = GetParam();
    EXPECT_EQ(checkValidityWindow(c.notBefore, c.notAfter, c.now), c.expected);
}

const ValidityCase VALIDITY_CASES[] = {
    { "Inside", "240101000000Z", "270101000000Z", "20261213010203Z", 0 },
    { "EqualNotBeforePasses", "261213010203Z", "270101000000Z", "20261213010203Z", 0 },
    { "EqualNotAfterPasses", "240101000000Z", "261213010203Z", "20261213010203Z", 0 },
    { "NotYetValidBySecond", "261213010204Z", "270101000000Z", "20261213010203Z",
        CERT_NOT_YET_VALID },
    { "ExpiredBySecond", "240101000000Z", "261213010202Z", "20261213010203Z", CERT_EXPIRED },
    { "GeneralizedNotAfterFarAhead", "240101000000Z", "20600101000000Z", "20261213010203Z", 0 },
    { "GeneralizedNotAfterPassed", "19500101000000Z", "20200101000000Z", "20261213010203Z",
        CERT_EXPIRED },
    { "GeneralizedEqualPasses", "20261213010203Z", "20261213010203Z", "20261213010203Z", 0 },
    { "UtcTimeLastCentury", "991231235959Z", "491231235959Z", "20261213010203Z", 0 },
    { "UtcTimeNowAsSpoken", "240101000000Z", "270101000000Z", "261213010203Z", 0 },
};

INSTANTIATE_TEST_SUITE_P(Cases, Validity, testing::ValuesIn(VALIDITY_CASES),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PfxPaths, JoinAndSplit)
{
    EXPECT_EQ(joinPath("/Users/a/certs", "x.pfx"), "/Users/a/certs/x.pfx");
    EXPECT_EQ(joinPath("/Users/a/certs/", "x.pfx"), "/Users/a/certs/x.pfx");
    auto parts = splitPath("/Users/a/certs/x.pfx");
    EXPECT_EQ(parts.folder, "/Users/a/certs/");
    EXPECT_EQ(parts.file, "x.pfx");
    parts = splitPath("x.pfx");
    EXPECT_EQ(parts.folder, "");
    EXPECT_EQ(parts.file, "x.pfx");
}

TEST(PfxPaths, DefaultFolderIsTheDesktop)
{
    auto dir = std::filesystem::temp_directory_path() / ("pfx-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / ".config");
    setenv("HOME", dir.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(defaultPfxPattern(), dir.string() + "/Desktop/*.pfx");
    std::ofstream(dir / ".config/user-dirs.dirs")
        << "# xdg\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    EXPECT_EQ(defaultFolder(), dir.string() + "/Schreibtisch");
    std::filesystem::remove_all(dir);
}

TEST(PfxPaths, ReadWholeFileRefusesWhatIsNotAReadableFile)
{
    auto dir = std::filesystem::temp_directory_path() / ("pfx-read-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    EXPECT_FALSE(readWholeFile((dir / "missing.pfx").string()));
    EXPECT_FALSE(readWholeFile(dir.string()));
    EXPECT_FALSE(readWholeFile((dir / "*.pfx").string()));
    std::ofstream(dir / "empty.pfx").close();
    auto empty = readWholeFile((dir / "empty.pfx").string());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    std::ofstream(dir / "x.pfx") << "abc";
    EXPECT_EQ(
        *readWholeFile((dir / "x.pfx").string()), (std::vector<unsigned char> { 'a', 'b', 'c' }));
    std::filesystem::remove_all(dir);
}

// A page may name a FIFO or a device: the read answers at once instead of waiting for a writer
// that never comes (which would hold every later request too).
TEST(PfxPaths, ReadWholeFileRefusesSpecialFilesWithoutWaiting)
{
    auto dir = std::filesystem::temp_directory_path() / ("pfx-fifo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string fifo = (dir / "fifo.pfx").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : { fifo, std::string("/dev/zero"), std::string("/dev/null") }) {
        auto read = std::async(std::launch::async, [path] { return readWholeFile(path); });
        if (read.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
            ADD_FAILURE() << path << ": the read waits";
            // Let the blocked open return so the test can end.
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_FALSE(read.get()) << path;
    }
    std::filesystem::remove_all(dir);
}

TEST(SignedText, Utf16LittleEndianWithoutBom)
{
    EXPECT_EQ(utf8ToUtf16le("abc"), std::string("a\0b\0c\0", 6));
    EXPECT_EQ(utf8ToUtf16le("中"), std::string("\x2d\x4e", 2));
    EXPECT_EQ(utf8ToUtf16le("\xF0\x9F\x98\x80"), std::string("\x3d\xd8\x00\xde", 4)); // U+1F600
    EXPECT_EQ(utf8ToUtf16le("a\xC0\xAF"), std::string("a\0\xfd\xff\xfd\xff", 6)); // overlong "/"
    EXPECT_EQ(utf8ToUtf16le(""), "");
}

} // namespace
