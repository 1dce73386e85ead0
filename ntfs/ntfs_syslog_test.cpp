// The system's log of NTFS writes as the engine meets it, each cut in a
// process of its own that the machine's power line kills (torn after one
// sector where a write has more): a log a cut left is written by the
// engine's start before the engine's own writes, so that a later mount has
// nothing older to put back over them; and an engine file write without a
// first-track sector for its record goes through the same log, whole or
// old at every cut, or is refused whole when the log cannot hold it.
#include "core/recrecord.h"
#include "engine/enapi.h"
#include "machine/ntfs_log.h"
#include "ntfs_cut_fixture.h"

namespace ntfstest {
namespace {

class SystemLog : public PowerCutDisk {
public:
    machine::ntfs::Partition System() const { return {win32::LoadedMachine()->disk(1), PART_START, partSectors}; }
    std::uint32_t SystemWrite(const std::string& file, const Bytes& data) {
        return win32::LoadedMachine()->files().write_file(d + "\\" + file, data).code;
    }
    // Through the system's file layer: a mount, which writes a log it finds.
    Bytes SystemRead(const std::string& file) {
        Bytes data;
        EXPECT_EQ(win32::LoadedMachine()->files().read_file(d + "\\" + file, data).code, 0u) << file;
        return data;
    }

    static Bytes With(Bytes b, std::uint32_t at, const Bytes& put) {
        if (b.size() < at + put.size()) b.resize(at + put.size());
        std::copy(put.begin(), put.end(), b.begin() + at);
        return b;
    }

    Bytes FirstTrack() { return testsupport::read_bytes(img, 512, (pi->disk->sectorsPerTrack - 1) * 512ull); }
};

// The system's rewrite of a file cut at each of its writes; the engine
// starts and writes the same file before the system mounts the volume
// again. The engine's start has written a whole log, so the mount finds
// none, and the file is the old or the new one with the engine's change.
TEST_F(SystemLog, TheEnginesStartWritesALogTheSystemLeftBeforeItsOwnWrites) {
    const Bytes old = Pattern(300000, 4), now = Pattern(310000, 5), mark = Pattern(1000, 6);
    ASSERT_EQ(SystemWrite("hive", old), 0u);
    ASSERT_GT(machine::ntfs::log_slots(System()).size(), now.size() / 512 + 64) << "the rewrite fits the log";
    const Bytes base = PartitionBytes();
    ASSERT_EQ(InChild("log = 1\n", [&] { return SystemWrite("hive", now) == 0 ? 0 : 1; }), 0);
    const std::vector<std::string> writes = Writes();
    ASSERT_GE(writes.size(), 4u);
    std::size_t whole = 0;
    for (std::size_t cut : Cuts(writes.size())) {
        SCOPED_TRACE("cut at " + writes[cut - 1] + " of " + std::to_string(writes.size()));
        PutPartition(base);
        EXPECT_TRUE(WIFSIGNALED(InChild("cut = " + std::to_string(cut) + "\ntorn = 1\n",
                                        [&] { return SystemWrite("hive", now) == 0 ? 0 : 1; })));
        ASSERT_NE(pi, nullptr);
        EXPECT_EQ(enRecoverInterrupted(), KX_OK);
        EXPECT_FALSE(machine::ntfs::replay_log(System())) << "a log left for the next mount";
        ASSERT_EQ(EngineWrite(pi, "hive", 0, mark), KX_OK);
        const Bytes got = SystemRead("hive");
        const bool isNew = got == With(now, 0, mark);
        EXPECT_TRUE(isNew || got == With(old, 0, mark));
        // The last write clears the header of a log that is whole.
        if (cut == writes.size()) {
            EXPECT_TRUE(isNew);
        }
        whole += isNew;
        std::map<std::string, Bytes> expect = files;
        expect["hive"] = got;
        VolumeHolds(expect);
    }
    std::printf("System rewrite: %zu writes, %zu cuts left the new file\n", writes.size(), whole);
}

// A disk whose first track has no sector free for a recovery record.
class NoRecordSector : public SystemLog {
public:
    void SetUp() override {
        SystemLog::SetUp();
        if (HasFatalFailure()) return;
        kxCloseAllHandles();
        testsupport::write_bytes(img, 512, Bytes((pi->disk->sectorsPerTrack - 1) * 512ull, 0x5A));
        pi = ReopenWith("");
        ASSERT_NE(pi, nullptr);
        u32 sector = 0;
        ASSERT_NE(kxRecordSector(pi->disk, pi, &sector), KX_OK);
    }
};

// The mark rewritten in place (its data sector and its file record) at
// every cut: the next start leaves the old mark or the new one, the volume
// clean and the first track as it was.
TEST_F(NoRecordSector, AnEngineWriteGoesThroughTheSystemsLog) {
    const Bytes put = Pattern(64, 9), track = FirstTrack(), base = PartitionBytes();
    ASSERT_EQ(InChild("log = 1\n", [&] { return EngineWrite(pi, "mark.kxb", 8000, put) == KX_OK ? 0 : 1; }), 0);
    const std::vector<std::string> writes = Writes();
    ASSERT_GE(writes.size(), 3u);
    std::map<std::string, Bytes> after = files;
    after["mark.kxb"] = With(files["mark.kxb"], 8000, put);
    std::size_t whole = 0;
    for (std::size_t cut : Cuts(writes.size())) {
        SCOPED_TRACE("cut at " + writes[cut - 1] + " of " + std::to_string(writes.size()));
        PutPartition(base);
        EXPECT_TRUE(WIFSIGNALED(InChild("cut = " + std::to_string(cut) + "\ntorn = 1\n",
                                        [&] { return EngineWrite(pi, "mark.kxb", 8000, put) == KX_OK ? 0 : 1; })));
        ASSERT_NE(pi, nullptr);
        EXPECT_EQ(enRecoverInterrupted(), KX_OK);
        const bool isNew = SystemRead("mark.kxb") == after["mark.kxb"];
        if (cut == writes.size()) {
            EXPECT_TRUE(isNew);
        }
        whole += isNew;
        VolumeHolds(isNew ? after : files);
        EXPECT_EQ(FirstTrack(), track);
        EXPECT_EQ(Type(), 0x07);
    }
    std::printf("Engine write through the log: %zu writes, %zu cuts left the new mark\n", writes.size(), whole);
    // Uncut, the write is whole and leaves no log.
    PutPartition(base);
    pi = ReopenWith("");
    ASSERT_EQ(EngineWrite(pi, "mark.kxb", 8000, put), KX_OK);
    EXPECT_FALSE(machine::ntfs::replay_log(System()));
    VolumeHolds(after);
    EXPECT_EQ(FirstTrack(), track);
}

// More than the log holds, rewritten in place: refused, nothing written.
TEST_F(NoRecordSector, AWriteTheLogCannotHoldIsRefusedWhole) {
    const std::size_t room = machine::ntfs::log_slots(System()).size() * 512;
    ASSERT_GT(room, 0u);
    const Bytes big = Pattern(room + 128 * 1024, 10);
    ASSERT_EQ(SystemWrite("big.bin", big), 0u);
    const Bytes track = FirstTrack(), before = PartitionBytes();
    EXPECT_NE(EngineWrite(pi, "big.bin", 0, Pattern(room + 64 * 1024, 11)), KX_OK);
    kxCloseAllHandles();
    EXPECT_TRUE(PartitionBytes() == before);
    EXPECT_EQ(FirstTrack(), track);
    std::map<std::string, Bytes> expect = files;
    expect["big.bin"] = big;
    VolumeHolds(expect);
}

}  // namespace
}  // namespace ntfstest
