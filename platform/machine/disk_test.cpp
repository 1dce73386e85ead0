/*
 * Checks a machine's disks against the image files behind them: default geometry, device reads and
 * writes, refused configurations, injected faults, and a signal that arrives during a write. The
 * disk tests share a fixture that makes a fresh 64-sector image; each writes its own machine.ini,
 * loads a machine from it, and compares what the disk calls return with what is expected or with
 * the bytes in the image. Device calls report a code and a count of sectors done, and the count
 * matters because a transfer may succeed short.
 */
#include "machine/disk.h"
#include "machine/error.h"
#include "machine/machine.h"
#include "test_machines.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include <numeric>

namespace {

using machine::code::ok;

// A cylinder is 255 * 63 = 16065 sectors and a partial one is dropped: 204800 sectors give 12, as
// 12 * 16065 = 192780 and the 12020 left over do not fill another. Heads and track length stay the
// same even for an empty disk.
TEST(AutoGeometry, WholeCylindersOf255By63) {
    struct {
        std::uint64_t sectors, cylinders;
    } cases[] = {{0, 0}, {16064, 0}, {16065, 1}, {3 * 16065 + 16064, 3}, {204800, 12}, {1ull << 32, 267349}};
    for (const auto& c : cases) {
        machine::Geometry g = machine::auto_geometry(c.sectors);
        EXPECT_EQ(g.cylinders, c.cylinders) << c.sectors;
        EXPECT_EQ(g.heads, 255u);
        EXPECT_EQ(g.sectors_per_track, 63u);
    }
}

using testmachines::pattern;

class DiskIo : public testing::Test {
protected:
    void SetUp() override {
        img_ = dir_.path() / "disks/disk0.img";
        testsupport::make_image(img_, 64 * 512);
        testsupport::write_bytes(img_, 0, pattern(64, 1));
    }
    std::unique_ptr<machine::Machine> load(const std::string& disk0_extra, const std::string& more = "") {
        testmachines::write_ini(dir_.path(), "[disk0]\npath = disks/disk0.img\n" + disk0_extra + more);
        return machine::Machine::load(dir_.path());
    }

    testsupport::TempDir dir_;
    std::filesystem::path img_;
};

TEST_F(DiskIo, ReadsAndWritesTheImageBytes) {
    auto m = load("geometry = 2,4,8\n");
    machine::Disk& d = *m->disk(0);
    EXPECT_EQ(d.sector_count(), 64u);
    EXPECT_EQ(d.geometry().cylinders, 2u);  // as given, whatever the size
    EXPECT_EQ(d.geometry().heads, 4u);

    std::vector<std::uint8_t> buf(3 * 512);
    std::uint32_t done = 99;
    ASSERT_EQ(d.read(10, 3, buf.data(), done), ok);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(buf, testsupport::read_bytes(img_, 10 * 512, 3 * 512));

    auto data = pattern(2, 200);
    ASSERT_EQ(d.write(62, 2, data.data(), done), ok);  // the last two sectors
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(testsupport::read_bytes(img_, 62 * 512, 2 * 512), data);
}

TEST_F(DiskIo, TransferPastTheEndFailsAndMovesNothing) {
    auto m = load("");
    machine::Disk& d = *m->disk(0);
    auto before = testsupport::read_bytes(img_, 0, 64 * 512);
    // A fill that shows whether a refused read touched the caller's buffer.
    std::vector<std::uint8_t> buf(2 * 512, 0xEE);
    std::uint32_t done = 99;
    EXPECT_EQ(d.read(63, 2, buf.data(), done), machine::code::sector_not_found);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(buf, std::vector<std::uint8_t>(2 * 512, 0xEE));
    EXPECT_EQ(d.write(63, 2, buf.data(), done), machine::code::sector_not_found);
    // Sector 2^64 - 1 plus 2 wraps round to 1, which a check on the sum alone would take as inside
    // the disk.
    EXPECT_EQ(d.write(~0ull, 2, buf.data(), done), machine::code::sector_not_found);  // no wrap-around
    EXPECT_EQ(testsupport::read_bytes(img_, 0, 64 * 512), before);
    EXPECT_EQ(d.read(63, 1, buf.data(), done), ok);
}

// What a disk section may not say: the error names the file, the line and why.
TEST_F(DiskIo, ImpossibleDisksAreRefused) {
    std::filesystem::create_directories(dir_.path() / "other");
    std::filesystem::create_symlink("../disks/disk0.img", dir_.path() / "other/link.img");
    struct Case {
        const char* name;
        std::string disk0, more, error;
    };
    // 3,4,8 describes 96 sectors against the image's 64. 99999999,255,63 comes to over 1.6 *
    // 10^12, more than 32 bits hold, so the comparison needs a wider product.
    const Case cases[] = {
        {"geometry beyond the image", "geometry = 3,4,8\n", "", "machine.ini:2: disk0 '"},
        {"geometry of billions of sectors", "geometry = 99999999,255,63\n", "",
         "has 64 sectors, fewer than its geometry 99999999,255,63 describes"},
        {"a second section over the same image", "", "[disk1]\npath = disks/../disks/disk0.img\n",
         "machine.ini:4: disk1 '"},
        {"the same image through a link", "", "[disk3]\npath = other/link.img\n",
         "is the image of disk0 already; each disk needs its own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            load(c.disk0, c.more);
            ADD_FAILURE() << "accepted";
        } catch (const machine::MachineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // A geometry that covers the image no more than whole is one.
    EXPECT_EQ(load("geometry = 1,8,8\n")->disk(0)->geometry().cylinders, 1u);
}

// A signal that ends the program while a write is under way ends it after
// the write: the disk holds all of what was asked, or none of it when the
// signal came first, never a part.
TEST_F(DiskIo, AnEndingSignalWaitsForTheWriteUnderWay) {
    constexpr std::uint32_t kSectors = 128 * 1024;  // 64 MiB: a write that takes a while
    testsupport::make_image(img_, std::uint64_t{kSectors} * 512);
    // Loaded before the fork, like the buffer filled below, so the child can start the write as
    // soon as it has sent its ready byte.
    auto m = load("");
    std::vector<std::uint8_t> data(std::size_t{kSectors} * 512);
    for (std::size_t i = 0; i < data.size(); i += 512) std::memset(&data[i], 0xA5, 512);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::uint32_t done = 0;
        (void)!::write(ready[1], "w", 1);
        m->disk(0)->write(0, kSectors, data.data(), done);
        // The child never exits by itself, so the signal is what ends it even when the write has
        // already finished.
        for (;;) ::pause();
    }
    char c = 0;
    // Blocks until the child is about to write. The short sleep after it gives the write time to
    // begin; a signal that still comes first is allowed for, as no sectors written is a passing
    // outcome.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::usleep(2000);
    ::kill(child, SIGTERM);
    int status = 0;
    // The image is read only once the child is gone, so a write still running cannot be taken for
    // a partial one.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    const std::vector<std::uint8_t> after = testsupport::read_bytes(img_, 0, data.size());
    std::size_t written = 0;
    // A sector counts when both its first and last byte carry the fill, so one cut off in the
    // middle is left out and makes the total fall short of kSectors.
    for (std::size_t i = 0; i < after.size(); i += 512) written += after[i] == 0xA5 && after[i + 511] == 0xA5;
    EXPECT_TRUE(written == 0 || written == kSectors) << written << " of " << kSectors << " sectors written";
}

TEST_F(DiskIo, ReadOnlyDiskRefusesWrites) {
    auto m = load("read_only = 1\n");
    machine::Disk& d = *m->disk(0);
    auto before = testsupport::read_bytes(img_, 0, 512);
    std::vector<std::uint8_t> buf(512, 0);
    std::uint32_t done = 0;
    EXPECT_EQ(d.write(0, 1, buf.data(), done), machine::code::write_protect);
    EXPECT_EQ(testsupport::read_bytes(img_, 0, 512), before);
    EXPECT_EQ(d.read(0, 1, buf.data(), done), ok);
}

TEST_F(DiskIo, AbsentMediaIsNotReady) {
    testmachines::write_ini(dir_.path(), "[disk0]\nmedia = absent\n");
    auto m = machine::Machine::load(dir_.path());
    std::vector<std::uint8_t> buf(512);
    std::uint32_t done = 0;
    EXPECT_EQ(m->disk(0)->read(0, 1, buf.data(), done), machine::code::not_ready);
    EXPECT_EQ(m->layout(0), nullptr);
}

TEST_F(DiskIo, FaultMapFailsOrShortensTransfers) {
    testsupport::make_image(dir_.path() / "disks/disk1.img", 64 * 512);
    // Fault keys name a disk, an operation and a sector or range, with the code to return as the
    // value; short applies to reads and writes alike.
    auto m = load("", "[disk1]\npath = disks/disk1.img\n"
                      "[faults]\n"
                      "disk0.read.20 = 23\n"
                      "disk0.read.30-39 = 27\n"
                      "disk0.write.20 = 29\n"
                      "disk0.short.44 = 1\n"
                      "disk0.short.50 = 1\n"
                      "disk0.read.50 = 31\n"
                      "disk1.read.5 = 30\n");
    machine::Disk& d = *m->disk(0);
    // done is the count of sectors moved before the first fault: a read of 8 from sector 16 meets
    // the fault at 20 after 16 to 19, so it returns 23 with 4 done.
    struct Case {
        bool write;
        std::uint64_t first;
        std::uint32_t count;
        std::uint32_t code, done;
    } cases[] = {
        {false, 16, 8, 23, 4},   // sectors before the faulty one are read
        {false, 21, 8, ok, 8},   // past the fault
        {false, 28, 4, 27, 2},   // into a range
        {false, 35, 1, 27, 0},   // inside it
        {true, 20, 1, 29, 0},    // write faults are separate
        {true, 30, 4, ok, 4},    // read faults do not touch writes
        {false, 40, 8, ok, 4},   // short: success with fewer sectors
        {true, 44, 2, ok, 0},    // short at the first sector moves nothing
        {false, 50, 1, 31, 0},   // an error wins over a short at the same sector
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buf(c.count * 512, 0);
        std::uint32_t done = 99;
        std::uint32_t r = c.write ? d.write(c.first, c.count, buf.data(), done) : d.read(c.first, c.count, buf.data(), done);
        EXPECT_EQ(r, c.code) << (c.write ? "write " : "read ") << c.first;
        EXPECT_EQ(done, c.done) << (c.write ? "write " : "read ") << c.first;
    }
    std::vector<std::uint8_t> buf(512);
    std::uint32_t done = 0;
    EXPECT_EQ(d.read(5, 1, buf.data(), done), ok);  // disk1's fault is disk1's
    EXPECT_EQ(m->disk(1)->read(5, 1, buf.data(), done), machine::code::read_fault);
    EXPECT_TRUE(d.read_raw(20, 1, buf.data()));  // the machine's own reads see no faults
}

}  // namespace
