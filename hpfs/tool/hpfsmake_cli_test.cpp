// hpfsmake as its users call it: the image it writes is the one named, and
// a command line it cannot take writes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kCylinder = 16065;

// Two cylinders with one primary partition of type 0x07 from sector 63.
std::vector<std::uint8_t> OnePartitionDisk() {
    std::vector<std::uint8_t> disk(2 * kCylinder * 512, 0);
    std::uint8_t* e = &disk[446];
    e[4] = 0x07;
    const std::uint32_t start = 63, count = 2 * kCylinder - 63;
    std::memcpy(e + 8, &start, 4);
    std::memcpy(e + 12, &count, 4);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    return disk;
}

// The first sectors of the partition from `first`.
std::vector<char> Head(const fs::path& image, std::uint32_t first) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(first) * 512);
    std::vector<char> bytes(64 * 512);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return in ? bytes : std::vector<char>{};
}

class HpfsmakeCli : public testing::Test {
protected:
    testsupport::RunResult Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{HPFSMAKE_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::run(argv);
    }
    testsupport::TempDir dir_;
};

// A ';' starts a comment of machine.ini: the path was cut there, and the
// format went to the file named by what came before it.
TEST_F(HpfsmakeCli, FormatsTheImageNamedThoughItsPathHoldsACommentSign) {
    testsupport::copy_machine("hpfs", dir_.path() / "m");
    const fs::path decoy = dir_.path() / "disk.img", target = dir_.path() / "disk.img;new";
    fs::rename(dir_.path() / "m" / "disks" / "disk0.img", target);
    fs::copy_file(target, decoy);
    const std::uint32_t e = 9 * kCylinder;  // E:, the HPFS volume
    const std::vector<char> before = Head(target, e);
    ASSERT_FALSE(before.empty());
    testsupport::RunResult r = Run({"format", target.string(), std::to_string(e), "16", "255", "63", "NAMED"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Head(decoy, e), before);
    EXPECT_NE(Head(target, e), before);
    // A fresh volume: its root alone.
    r = Run({"check", target.string(), std::to_string(e), "16", "255", "63"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("check: 0, 0 files, 1 folders"), std::string::npos) << r.out;
}

TEST_F(HpfsmakeCli, RefusesNumbersItCannotTakeAndWritesNothing) {
    const std::vector<std::uint8_t> blank = OnePartitionDisk();
    const fs::path image = dir_.path() / "disk.img";
    testsupport::write_file(image, blank);
    struct Case {
        const char* why;
        std::vector<std::string> numbers;
    };
    const Case cases[] = {
        {"start not a number", {"six", "2", "255", "63"}},
        {"start past 32 bits", {"4294967359", "2", "255", "63"}},
        {"negative cylinders", {"63", "-2", "255", "63"}},
        {"no heads", {"63", "2", "0", "63"}},
        {"trailing text", {"63", "2", "255", "63x"}},
        // A line break would have added a line of the program's own to machine.ini.
        {"a line in a number", {"63", "2\n[disk1]\npath = /dev/null", "255", "63"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> args{"format", image.string()};
        args.insert(args.end(), c.numbers.begin(), c.numbers.end());
        testsupport::RunResult r = Run(args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("usage: hpfsmake"), std::string::npos) << r.out;
        EXPECT_EQ(testsupport::read_file(image), blank);
    }
}

TEST_F(HpfsmakeCli, SaysWhatIsWrongWithTheImageOrThePartition) {
    testsupport::copy_machine("hpfs", dir_.path() / "m");
    const fs::path image = dir_.path() / "m" / "disks" / "disk0.img";
    struct Case {
        const char* why;
        std::string image, start, said;
    };
    const Case cases[] = {
        {"missing image", (dir_.path() / "none.img").string(), "63", "No such file or directory"},
        {"a folder", dir_.path().string(), "63", "neither an image file nor a block device"},
        {"no partition there", image.string(), "64", "no partition of the image begins at sector 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        testsupport::RunResult r = Run({"check", c.image, c.start, "16", "255", "63"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    }
}

}  // namespace
