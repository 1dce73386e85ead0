// An NTFS volume moved and copied by the boot-time executor: on the
// "ntfsmove" machine, with the NTFS volume in use, the builder queues a move
// of it and, after that restart, a copy; `ntsim boot` runs the real ardboot,
// which checks the volume and carries each out. ntfs-3g's tools then find every file, at the
// new place and in the copy, as it was.
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/batch_builder.h"
#include "engine/enapi.h"
#include "entest.h"
#include "entest_model.h"
#include "ntfstools.h"
#include "recording_bridge.h"

namespace {

constexpr u32 CYL = 16065;
constexpr u32 NTFS_START = 4 * CYL, NTFS_COUNT = 4 * CYL, MOVED = 12 * CYL, COPY = 4 * CYL;

#ifdef ARDBOOT_BIN
constexpr const char* kArdboot = ARDBOOT_BIN;
#else
constexpr const char* kArdboot = nullptr;
#endif

using Tree = std::map<std::string, std::vector<std::uint8_t>>;

class NtfsHandover : public entest::MachineTest {
protected:
    // Every file of the volume at start, which ntfsfix -n finds sound.
    Tree Files(u32 start) {
        const auto v = tmp_.path() / "ntfs.img";
        testsupport::write_file(v, testsupport::read_bytes(Image(0), u64{start} * 512, std::size_t{NTFS_COUNT} * 512));
        auto fix = testsupport::run({testsupport::sbin("ntfsfix"), "-n", v.string()});
        EXPECT_EQ(fix.status, 0) << fix.out;
        Tree tree = testsupport::ntfs_tree(v.string());
        std::filesystem::remove(v);
        return tree;
    }
    // One operation on the NTFS volume at start queued by the builder while
    // the volume is in use, so that it waits for the restart.
    template <typename Add>
    void Queue(u32 start, Add add) {
        SetArgs({});
        KXBatchMgrBuild builder;
        testsupport::RecordingBridge bridge;
        u32 out = 0;
        ASSERT_EQ(builder.StartEngine(EN_START_ARGLIST, nullptr, Argc(), Argv(), &out), KX_OK) << Trace();
        VDriveView drive;
        std::vector<std::unique_ptr<entest::ModelFs>> fss;
        std::vector<std::unique_ptr<VPartitionView>> parts;
        entest::ModelDisk(GetDi(0), drive, fss, parts);
        VPartitionView* ntfs = entest::ModelPartAt(parts, 0, start);
        ASSERT_TRUE(ntfs);
        ASSERT_EQ(ntfs->pi->fsKind, FS_NTFS);
        UNIQUE_PARTITION_ID id{};
        EXPECT_EQ(builder.GetUniqueID(ntfs, &id), 0) << "D: is in use";
        ASSERT_EQ(add(builder, ntfs, id), 1);
        EXPECT_EQ(builder.IsRebootNeeded(), 1u);
        EXPECT_EQ(builder.Commit(nullptr), KX_OK) << Trace();
        EXPECT_TRUE(RestartRecorded() || entest::gExits > 0);
        builder.PurgeLists();
        EXPECT_EQ(builder.StopEngine(), KX_OK);
        CloseLibrary();
    }
    // The restart: ardboot runs the batch file and shows the operation.
    void Boot(const std::string& operation) {
        auto keys = tmp_.path() / "keys";
        const std::string press = "@600000 enter";
        testsupport::write_file(keys, {press.begin(), press.end()});
        auto boot = testsupport::run({"env", std::string("ARDBOOT_BIN=") + kArdboot, testsupport::ntsim_bin(),
                                      "boot", dir_.string(), "--keys", keys.string()});
        EXPECT_EQ(boot.status, 0) << boot.out;
        for (const std::string& shown : {operation, std::string("All operations completed.")})
            EXPECT_NE(boot.out.find(shown), std::string::npos) << shown << "\n" << boot.out;
    }
    std::string Sfdisk() const { return testsupport::run({testsupport::sbin("sfdisk"), "-d", Image(0).string()}).out; }
};

TEST_F(NtfsHandover, AMoveAndACopyOfABusyNtfsVolumeRunAtBoot) {
    ASSERT_NE(kArdboot, nullptr) << "the boot-time program (target ardboot) is not built";
    Make("ntfsmove");
    SetIni("clock", "1999-06-01 12:00:00 x200");
    SetIni("busy", "D");
    const Tree before = Files(NTFS_START);
    ASSERT_GT(before.size(), 3u);

    // Up behind the free cylinders, then copied back into them.
    Queue(NTFS_START, [&](KXBatchMgrBuild& builder, VPartitionView* ntfs, UNIQUE_PARTITION_ID id) {
        ntfs->entry.startSector = MOVED;
        return builder.AddAdjustOp(ntfs, id);
    });
    Boot("Moving partition");
    SetIni("busy", "D");
    Queue(MOVED, [&](KXBatchMgrBuild& builder, VPartitionView* ntfs, UNIQUE_PARTITION_ID id) {
        return builder.AddCopyOp(ntfs, id, 0, COPY, COPY + NTFS_COUNT);
    });
    Boot("Copying partition");

    const std::string table = Sfdisk();
    for (u32 start : {MOVED, COPY})
        EXPECT_TRUE(std::regex_search(table, std::regex("start=\\s*" + std::to_string(start) + ", size=\\s*" +
                                                        std::to_string(NTFS_COUNT) + ", type=7\\b")))
            << start << "\n" << table;
    EXPECT_EQ(Files(MOVED), before);
    EXPECT_EQ(Files(COPY), before);
}

}  // namespace
