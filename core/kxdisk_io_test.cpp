// Whole-disk sector I/O over the machine's fault map: each system error's
// engine code, short transfers, and the overlay remapping.
#include <signal.h>

#include "core/kxdebug.h"
#include "kxtest_engine.h"

namespace kxtest {
namespace {

// A system error and the engine codes expected from a read and a write. They differ only for
// system error 31, which gives 50 on a read and 49 on a write, the same codes as the plain read
// and write faults 30 and 29.
struct FaultCase {
    u32 system;
    KXRESULT read;
    KXRESULT write;
};

// Read faults at 1000 + i, write faults at 2000 + i of disk 0.
const std::vector<FaultCase> kFaults = {
    {19, 41, 41},   {21, 44, 44},   {23, 45, 45},   {27, 48, 48},   {29, 49, 49},   {30, 50, 50},
    {31, 50, 49},   {33, 53, 53},   {108, 53, 53},  {142, 44, 44},  {167, 27, 27},  {1, 702, 702},
    {87, 702, 702}, {119, 40, 40},  {5, 10005, 10005}, {1117, 11117, 11117},
};

class SectorIo : public EngineTest {
protected:
    Image sys = systemDisk();

    // faults holds lines such as "disk0.read.1000 = 19", naming disk, operation, sector and system
    // error; extra is added to the settings of disk 0 alone.
    void openWith(const std::string& faults, const std::string& extra = "") {
        Disk d = fixed(0, sys);
        d.extra = extra;
        ASSERT_EQ(open({d}, faults), KX_OK);
    }
};

TEST_F(SectorIo, SystemErrorsBecomeEngineCodes) {
    std::string faults;
    for (std::size_t i = 0; i < kFaults.size(); ++i) {
        faults += "disk0.read." + std::to_string(1000 + i) + " = " + std::to_string(kFaults[i].system) + "\n";
        faults += "disk0.write." + std::to_string(2000 + i) + " = " + std::to_string(kFaults[i].system) + "\n";
    }
    // Sector 1500 lies outside both ranges of the table and serves the multi-sector read below,
    // which covers 1498 to 1501.
    faults += "disk0.read.1500 = 23\n";
    openWith(faults);
    disk_info_tag* di = GetDi(0);
    std::vector<u8> buf(4 * 512);
    for (std::size_t i = 0; i < kFaults.size(); ++i) {
        const FaultCase& c = kFaults[i];
        EXPECT_EQ(phyRead(di, static_cast<u32>(1000 + i), buf.data(), 1), c.read) << "read, system " << c.system;
        EXPECT_EQ(phyWrite(di, static_cast<u32>(2000 + i), buf.data(), 1), c.write) << "write, system " << c.system;
    }
    // The fault sits inside a longer transfer.
    EXPECT_EQ(phyRead(di, 1498, buf.data(), 4), KX_ERR_CRC);
    EXPECT_EQ(phyRead(di, 3000, buf.data(), 4), KX_OK);
    // The trace names the start and length of the request, not the sector that failed.
    EXPECT_NE(std::string(win32::OutputDebugStringCapture(false)).find("phyRead: 1884 1498 4\n"), std::string::npos);
}

TEST_F(SectorIo, ShortTransfersAreErrors) {
    openWith("disk0.short.3000 = 1\n");
    disk_info_tag* di = GetDi(0);
    std::vector<u8> buf(2 * 512);
    // Sector 2999 moves and 3000 does not, so a transfer that is only partly done must fail as a
    // whole.
    EXPECT_EQ(phyRead(di, 2999, buf.data(), 2), KX_ERR_READ_FAULT) << "one of two sectors moved";
    EXPECT_EQ(phyWrite(di, 2999, buf.data(), 2), KX_ERR_WRITE_FAULT);
    EXPECT_EQ(phyRead(di, 3000, buf.data(), 1), KX_ERR_READ_FAULT) << "nothing moved";
    EXPECT_EQ(phyWrite(di, 3000, buf.data(), 1), KX_ERR_WRITE_FAULT);
    std::string trace = win32::OutputDebugStringCapture(false);
    // The last two numbers are the start sector and the sector count of the request.
    EXPECT_NE(trace.find("phyRead: 1889 3000 1\n"), std::string::npos);
    EXPECT_NE(trace.find("phyWrite: 2199 3000 1\n"), std::string::npos);
}

TEST_F(SectorIo, ReadBackWhatWasWrittenAndPastTheEndFails) {
    openWith("");
    disk_info_tag* di = GetDi(0);
    std::vector<u8> out(3 * 512), in(3 * 512);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<u8>(i * 7);
    ASSERT_EQ(phyWrite(di, 500, out.data(), 3), KX_OK);
    ASSERT_EQ(phyRead(di, 500, in.data(), 3), KX_OK);
    EXPECT_EQ(in, out);
    // Reads the image without the engine, so the data must have reached the disk itself. Sector
    // 501 is the second of the three, bytes 512 to 1023 of the buffer.
    EXPECT_EQ(sys.read(501), std::vector<u8>(out.begin() + 512, out.begin() + 1024));
    // Sectors count from 0, so totalSectors is the first one outside. The next read starts on the
    // last valid sector and runs over by one.
    EXPECT_NE(phyRead(di, di->totalSectors, in.data(), 1), KX_OK);
    EXPECT_NE(phyRead(di, di->totalSectors - 1, in.data(), 2), KX_OK);
}

namespace {
// Changed inside a signal handler, which calls for a volatile sig_atomic_t.
volatile sig_atomic_t g_hangups = 0;
void OnHangup(int) { g_hangups = g_hangups + 1; }
}  // namespace

// The writes of a run are held as one against the ending signals: one that
// comes between two of them acts when the run ends, and every write of the
// run lands.
TEST_F(SectorIo, AnEndingSignalBetweenTheWritesOfARunWaitsForItsEnd) {
    openWith("");
    disk_info_tag* di = GetDi(0);
    struct sigaction a {}, old {};
    a.sa_handler = OnHangup;
    sigemptyset(&a.sa_mask);
    // Without a handler SIGHUP would end the test process. The old action is kept to be put back
    // at the end.
    ASSERT_EQ(::sigaction(SIGHUP, &a, &old), 0);
    g_hangups = 0;
    std::vector<u8> out(512, 0x5A);
    {
        // The run lasts as long as this object, so the inner braces decide when the held signal
        // may act.
        PHY_WRITE_RUN run;
        EXPECT_EQ(phyWrite(di, 600, out.data(), 1), KX_OK);
        ::raise(SIGHUP);
        EXPECT_EQ(phyWrite(di, 601, out.data(), 1), KX_OK);
        // Checked after the second write, since the end of a single write must not let the signal
        // in while the run is open.
        EXPECT_EQ(g_hangups, 0) << "let in by a write inside the run";
    }
    EXPECT_EQ(g_hangups, 1) << "still held after the run";
    ::sigaction(SIGHUP, &old, nullptr);
    EXPECT_EQ(sys.read(600), out);
    EXPECT_EQ(sys.read(601), out);
}

TEST_F(SectorIo, ReadOnlyDiskGivesWriteProtect) {
    openWith("", "read_only = 1\n");
    std::vector<u8> buf(512);
    // Reading must still work, so the failure below comes from the write alone.
    EXPECT_EQ(phyRead(GetDi(0), 10, buf.data(), 1), KX_OK);
    EXPECT_EQ(phyWrite(GetDi(0), 10, buf.data(), 1), KX_ERR_WRITE_PROTECTED);
}

// On this disk the engine's sector 0 is the device's sector 1, where the real partition table
// lies. Sector 0 of the device belongs to the overlay.
TEST_F(EngineTest, EzDriveSectorZeroIsSectorOneAndOnlyAlone) {
    Image sys = systemDisk();
    Image ez = image(1, 16);
    ez.table(0, {{0x55, 1, 62}});
    ez.table(1, {{0x06, S, 2 * C - S}});
    ez.poke(3, 200, {'A', 'E', 'R', 'M', 'H'});
    ez.poke(3, 90, {0x01});
    ez.poke(1, 0, {0xC1});
    ASSERT_EQ(open({fixed(0, sys), fixed(1, ez)}), KX_OK);
    disk_info_tag* di = GetDi(1);
    ASSERT_EQ(di->flags & (DI_EZDRIVE | DI_EZDRIVE_MBR_IN_1), DI_EZDRIVE | DI_EZDRIVE_MBR_IN_1);
    std::vector<u8> buf(2 * 512);
    ASSERT_EQ(phyRead(di, 0, buf.data(), 1), KX_OK);
    // 0xC1 was put in device sector 1, so finding it proves the remapping.
    EXPECT_EQ(buf[0], 0xC1);
    // Only a single-sector transfer is remapped. One that starts at 0 and goes on is refused in
    // both directions.
    EXPECT_EQ(phyRead(di, 0, buf.data(), 2), KX_ERR_READ_FAULT);
    EXPECT_EQ(phyWrite(di, 0, buf.data(), 2), KX_ERR_WRITE_FAULT);
    std::string trace = win32::OutputDebugStringCapture(false);
    EXPECT_NE(trace.find("\nphyRead: EZDrive error, overwriting EZDrive sectors."), std::string::npos);
    EXPECT_NE(trace.find("\nphyWrite: EZDrive error, overwriting EZDrive sectors."), std::string::npos);
    buf[0] = 0xC2;
    ASSERT_EQ(phyWrite(di, 0, buf.data(), 1), KX_OK);
    EXPECT_EQ(ez.read(1)[0], 0xC2);
    // Byte 4 of a table's first entry is its type; 0x55 was set on the device's sector 0 and must
    // survive the write.
    EXPECT_EQ(ez.read(0)[0x1BE + 4], 0x55) << "the overlay's own sector 0 is untouched";
}

TEST_F(EngineTest, EzDriveBitClearKeepsSectorZero) {
    Image sys = systemDisk();
    Image ez = image(1, 16);
    ez.table(0, {{0x06, S, 2 * C - S}});
    ez.poke(2, 0, {'A', 'E', 'R', 'M', 'H'});
    ASSERT_EQ(open({fixed(0, sys), fixed(1, ez)}), KX_OK);
    EXPECT_EQ(GetDi(1)->flags & (DI_EZDRIVE | DI_EZDRIVE_MBR_IN_1), DI_EZDRIVE);
    // The partition comes from the table in device sector 0, so no remapping took place.
    EXPECT_EQ(ChainOf(GetDi(1)).front().start, S);
}

// Here the whole disk is shifted by 63 sectors, not just sector 0: engine sector 10 is device
// sector 73, and engine sector 0 is device sector 63.
TEST_F(EngineTest, DiskManagerSectorZeroIsDeviceSector63) {
    Image sys = systemDisk();
    Image dm = image(1, 16);
    dm.table(0, {{0x54, 1, 62}});
    dm.poke(0, 2, {0x00, 0x01});
    dm.poke(0, 0x100, {0xAA, 0x55});
    dm.table(63, {{0x06, S, 2 * C - S}});
    dm.poke(63 + 10, 0, {0xD7});
    ASSERT_EQ(open({fixed(0, sys), fixed(1, dm)}), KX_OK);
    disk_info_tag* di = GetDi(1);
    std::vector<u8> buf(512);
    ASSERT_EQ(phyRead(di, 10, buf.data(), 1), KX_OK);
    EXPECT_EQ(buf[0], 0xD7);
    buf[0] = 0xD8;
    ASSERT_EQ(phyWrite(di, 0, buf.data(), 1), KX_OK);
    EXPECT_EQ(dm.read(63)[0], 0xD8);
}

TEST_F(EngineTest, ReversedDiskManagerSignatureOnlyFlagsIt) {
    Image sys = systemDisk();
    Image dm = image(1, 16);
    dm.table(0, {{0x54, 1, 62}});
    dm.poke(0, 2, {0x00, 0x01});
    dm.poke(0, 0x100, {0x55, 0xAA});
    ASSERT_EQ(open({fixed(0, sys), fixed(1, dm)}), KX_OK);
    // With the two signature bytes swapped, neither the installed flag nor the shift flag may
    // appear, only the reversed one.
    EXPECT_EQ(GetDi(1)->flags & (DI_DISKMGR | DI_DISKMGR_SHIFT | DI_DISKMGR_REVERSED), DI_DISKMGR_REVERSED);
}

}  // namespace
}  // namespace kxtest
