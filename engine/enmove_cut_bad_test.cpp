// A move of a FAT volume whose new place is tested first: a sector there
// that cannot be read, under a cluster the volume leaves free, is a bad
// cluster of the moved FAT also when a cut stops the move and the engine's
// start carries it on. Each cut in a child process the power line kills.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>

#include "core/kxhandle.h"
#include "enmove_test.h"

namespace enmovetest {
namespace {

namespace fs = std::filesystem;

class MoveCutBad : public MoveTest {
protected:
    // `body` in a child whose machine has `power` as its [power] section;
    // the child's status (killed at a cut). The library is open again
    // afterwards, without a power line.
    int InChild(const std::string& power, const std::function<int()>& body) {
        CloseLibrary();
        const fs::path ini = dir_ / "machine.ini";
        const std::vector<std::uint8_t> base = testsupport::read_file(ini);
        std::error_code ec;
        for (const char* name : {"power", "power.log", "power-off"}) fs::remove(dir_ / "state" / name, ec);
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            AddToIni("[power]\n" + power);
            Open();
            _exit(body());
        }
        int status = -1;
        waitpid(child, &status, 0);
        testsupport::write_file(ini, base);
        win32::ResetForTests();
        Open();
        return status;
    }

    // The disk writes of the last child's power log, each "N diskD FIRST COUNT".
    std::vector<std::string> Writes() const {
        const std::vector<std::uint8_t> b = testsupport::read_file(dir_ / "state" / "power.log");
        std::istringstream log(std::string(b.begin(), b.end()));
        std::vector<std::string> writes;
        for (std::string line; std::getline(log, line);)
            if (line.find(" disk") != std::string::npos && line.compare(0, 5, "flush") != 0) writes.push_back(line);
        return writes;
    }

    // The FAT12 entry of the cluster that holds `sector` of the volume at start.
    std::uint32_t EntryOver(u32 start, u32 sector) const {
        const auto boot = Sector(DISK, start);
        const u32 reserved = boot[14] | boot[15] << 8, fats = boot[16], rootEntries = boot[17] | boot[18] << 8;
        const u32 fatSectors = boot[22] | boot[23] << 8, perCluster = boot[13];
        const u32 firstData = reserved + fats * fatSectors + rootEntries * 32 / 512;
        const u32 cluster = (sector - start - firstData) / perCluster + 2;
        const auto fat = testsupport::read_bytes(Image(DISK), (u64{start} + reserved) * 512 + cluster * 3 / 2, 2);
        const u32 pair = fat[0] | fat[1] << 8;
        return cluster & 1 ? pair >> 4 : pair & 0xFFF;
    }
};

TEST_F(MoveCutBad, ABadSectorTheTestFoundIsABadClusterAfterEveryCut) {
    const u32 target = CYL + TRACK;  // the free cylinders behind the FAT12 primary, a track in
    const u32 bad = target + kP12.count - 200;  // in the data area, free
    Reopen("[faults]\ndisk1.read." + std::to_string(bad) + " = 23");
    // What the cuts put back: the table, the record's track, both places.
    const u64 kept = u64{3} * CYL * 512;
    const std::vector<std::uint8_t> before = testsupport::read_bytes(Image(DISK), 0, kept);
    const auto move = [&] {
        partition_info_tag* pi = At(kP12.start);
        return pi && kxMove(pi, target, 1) == KX_OK ? 0 : 1;
    };

    ASSERT_EQ(InChild("log = 1\n", move), 0);
    ExpectVolumeAt(kP12, target);
    ASSERT_EQ(EntryOver(target, bad), 0xFF7u) << "the uncut move marks the cluster";
    const std::vector<std::string> writes = Writes();
    ASSERT_GE(writes.size(), 4u);
    // The record's second write names what the test found; a cut before it
    // comes before the test or before anything knows the sector.
    const std::string record = " disk1 " + std::to_string(TRACK - 1) + " 1";
    std::size_t noted = 0;
    for (std::size_t n = 0, seen = 0; n < writes.size() && !noted; ++n)
        if (writes[n].size() > record.size() &&
            writes[n].compare(writes[n].size() - record.size(), record.size(), record) == 0 && ++seen == 2)
            noted = n + 1;
    ASSERT_GT(noted, 0u);

    // Every write with MOVE_CUTS=all, else the first, those around the
    // note, the last two and a spread between.
    const char* all = std::getenv("MOVE_CUTS");
    const bool every = all && std::string(all) == "all";
    std::size_t moved = 0;
    for (std::size_t cut = 1; cut <= writes.size(); ++cut) {
        if (!every && cut != 1 && cut + 1 < writes.size() && (cut < noted - 1 || cut > noted + 1) &&
            cut % std::max<std::size_t>(writes.size() / 4, 1) != 0)
            continue;
        SCOPED_TRACE("cut at " + writes[cut - 1] + " of " + std::to_string(writes.size()));
        CloseLibrary();
        testsupport::write_bytes(Image(DISK), 0, before);
        win32::ResetForTests();
        Open();
        EXPECT_TRUE(WIFSIGNALED(InChild("cut = " + std::to_string(cut) + "\ntorn = 1\n", move)));
        EXPECT_EQ(enRecoverInterrupted(), KX_OK) << Trace();
        kxCloseAllHandles();
        const bool there = Entry(target).size != 0;
        ExpectVolumeAt(kP12, there ? target : kP12.start);
        // Moved after the test was noted, the volume names the sector it found.
        if (there && cut > noted) {
            EXPECT_EQ(EntryOver(target, bad), 0xFF7u);
        }
        moved += there;
    }
    std::printf("FAT move with a bad sector found: %zu writes, %zu cuts carried on\n", writes.size(), moved);
}


// The engine's start carries a move on from its record; a second cut while
// it does must leave a record the next start can carry on from again. P16
// moves down by a cylinder and holds more than three times that: a start
// that carried it on from the same count twice would read old data that
// its first run had written over.
TEST_F(MoveCutBad, ACutWhileAMoveIsCarriedOnIsCarriedOnAgain) {
    const u32 target = 2 * CYL;
    const u64 kept = u64{8} * CYL * 512;
    const std::vector<std::uint8_t> before = testsupport::read_bytes(Image(DISK), 0, kept);
    const auto move = [&] {
        partition_info_tag* pi = At(kP16.start);
        return pi && kxMove(pi, target, 0) == KX_OK ? 0 : 1;
    };
    const auto recover = [] { return enRecoverInterrupted() == KX_OK ? 0 : 1; };
    const std::string record = " disk1 " + std::to_string(TRACK - 1) + " 1";
    const auto ends = [](const std::string& line, const std::string& tail) {
        return line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };

    // The move cut at the record's second write: the record has counted
    // nothing, some of the data is at the new place.
    ASSERT_EQ(InChild("log = 1\n", move), 0);
    std::size_t second = 0;
    {
        const std::vector<std::string> writes = Writes();
        for (std::size_t n = 0, seen = 0; n < writes.size() && !second; ++n)
            if (ends(writes[n], record) && ++seen == 2) second = n + 1;
    }
    ASSERT_GT(second, 0u);
    CloseLibrary();
    testsupport::write_bytes(Image(DISK), 0, before);
    win32::ResetForTests();
    Open();
    ASSERT_TRUE(WIFSIGNALED(InChild("cut = " + std::to_string(second) + "\n", move)));
    const std::vector<std::uint8_t> cut = testsupport::read_bytes(Image(DISK), 0, kept);

    // The start's run counted, then cut where it has carried three times
    // the distance: its 24th write of a whole chunk.
    ASSERT_EQ(InChild("log = 1\n", recover), 0);
    std::size_t late = 0;
    {
        const std::vector<std::string> writes = Writes();
        for (std::size_t n = 0, chunks = 0; n < writes.size() && !late; ++n)
            if (ends(writes[n], " 2048") && ++chunks == 24) late = n + 1;
    }
    ASSERT_GT(late, 0u) << "the start carried on fewer than 24 chunks";
    CloseLibrary();
    testsupport::write_bytes(Image(DISK), 0, cut);
    win32::ResetForTests();
    Open();
    ASSERT_TRUE(WIFSIGNALED(InChild("cut = " + std::to_string(late) + "\n", recover)));

    EXPECT_EQ(enRecoverInterrupted(), KX_OK) << Trace();
    kxCloseAllHandles();
    ExpectVolumeAt(kP16, target);
}

}  // namespace
}  // namespace enmovetest
