// The builder on the "mixed" machine: operations queued through a small
// model of the live partitions, applied in-process or handed to the
// boot-time executor; results read with mtools, sfdisk and hivexget.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/batch_builder.h"
#include "engine/enapi.h"
#include "entest.h"
#include "entest_model.h"
#include "recording_bridge.h"

namespace {

using entest::ModelFs;

// Takes the builder through an Apply on a simulated machine. The fixture starts the builder and
// mirrors disk 0 into a drive view; the tests queue operations on identities taken from that
// view's partitions. A label edit goes into the model first, and the identity then gets the label
// from the live record, so the two may differ until the list has run. Commit either runs the batch
// file in this process or leaves it for the next boot, and the results are read back from the disk
// image, the file and the registry hive.
class BatchBuilder : public entest::BuilderTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        StartBuilder("mixed");
        // A fatal assertion inside a helper returns from that helper alone, so SetUp has to stop
        // here itself and not model a disk that may not be open.
        if (HasFatalFailure()) return;
        entest::ModelDisk(GetDi(0), drive, fss, parts);
    }
    VPartitionView* At(u32 start) { return ModelAt(0, start); }
    ModelFs* Fs(VPartitionView* p) { return static_cast<ModelFs*>(p->fileSystem); }
    std::string LabelAt(u32 start) {
        return testsupport::run({"mlabel", "-s", "-i", ImageAt(0, start), "::"}).out;
    }
    std::string File() { return Mtype("/KX_AX20.KXB"); }

    VDriveView drive;
};

// C: FAT16 at 63 holds the Windows directory; G: FAT12 at 48195 can be locked.
constexpr u32 kC = 63, kG = 48195;

TEST_F(BatchBuilder, ApplyRunsTheFileInProcess) {
    VPartitionView* g = At(kG);
    UNIQUE_PARTITION_ID id{};
    EXPECT_EQ(builder.GetUniqueID(g, &id), 1);
    EXPECT_EQ(builder.AddSetActiveOp(g, id), 1);
    // The new name is in the model alone at this point; the disk keeps its old label until the
    // list runs.
    Fs(g)->label = "NEWNAME";
    EXPECT_EQ(builder.GetUniqueID(g, &id), 1);
    id.label = kxBatchLabel(g->pi->label);  // the identity is what the disk holds now
    EXPECT_EQ(builder.AddSetVolLabelOp(g, id), 1);
    // With the flag at 0 Commit runs the list in this process, which is what lets it fill in the
    // changed flag below.
    EXPECT_EQ(builder.IsRebootNeeded(), 0u);
    EXPECT_EQ(builder.GetOperationCount(), 2);

    // Starts at -1 so that a Commit that left it alone would show.
    int changed = -1;
    EXPECT_EQ(builder.Commit(&changed), KX_OK);
    EXPECT_EQ(changed, 1);  // set active changed the table
    EXPECT_EQ(builder.HasOperations(), 0);
    EXPECT_NE(LabelAt(kG).find("NEWNAME"), std::string::npos) << LabelAt(kG);
    auto d = testsupport::run({"sfdisk", "-d", Image(0).string()});
    EXPECT_NE(d.out.find("start=       48195, size=       16065, type=1, bootable"), std::string::npos) << d.out;
    // The dump as a whole does contain the word bootable, for 48195, so the check is confined to
    // the text line of the partition at 63.
    std::size_t c = d.out.find("start=          63,");
    ASSERT_NE(c, std::string::npos) << d.out;
    EXPECT_EQ(d.out.substr(c, d.out.find('\n', c) - c).find("bootable"), std::string::npos) << d.out;

    std::string file = File();
    // A search backwards from position 0 can match at the start alone, so this tests for a prefix:
    // the marker stands ahead of the header line.
    ASSERT_EQ(file.rfind("BATCH_FILE_PROCESSED \r\nVelmoraBatch ", 0), 0u) << file;
    // WriteBatchList fills in the Windows directory when a reboot is needed, so a file run
    // in-process has no such line.
    EXPECT_EQ(file.find("WINDOWS_DIR"), std::string::npos);
    // Every chain entry of both disks, free regions and boot records too.
    std::size_t entries = 0;
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next) ++entries;
    std::size_t lines = 0;
    // Stepping one character past each match keeps the same record from being counted twice, and
    // the leading line break ties the keyword to the start of a line.
    for (std::size_t at = 0; (at = file.find("\r\nPARTITION_CONFIG ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, entries);
    EXPECT_FALSE(RestartRecorded());
}

TEST_F(BatchBuilder, ASystemVolumeChangeIsHandedToTheBootTimeExecutor) {
    VPartitionView* c = At(kC);
    UNIQUE_PARTITION_ID id{};
    // A conversion to NTFS goes through the system's converter and needs no lock.
    EXPECT_EQ(builder.GetUniqueIDForOp(c, &id, FS_NTFS), 1);
    EXPECT_EQ(builder.IsRebootNeeded(), 0u);
    Fs(c)->label = "RENAMED";
    // 0 where G: gives 1: this volume holds the Windows directory and cannot be locked.
    EXPECT_EQ(builder.GetUniqueID(c, &id), 0);
    id.label = kxBatchLabel(c->pi->label);
    builder.AddSetVolLabelOp(c, id);
    EXPECT_EQ(builder.IsRebootNeeded(), 1u);
    // A lockable partition does not clear the flag again.
    EXPECT_EQ(builder.GetUniqueID(At(kG), &id), 1);
    EXPECT_EQ(builder.IsRebootNeeded(), 1u);

    // Read before Commit, so the comparison afterwards shows that the rename is still waiting for
    // the boot.
    std::string before = LabelAt(kC);
    EXPECT_EQ(builder.Commit(nullptr), KX_OK);
    EXPECT_TRUE(RestartRecorded() || entest::gExits > 0);
    EXPECT_EQ(LabelAt(kC), before);
    std::string boot = HivexGet("ControlSet001\\Control\\Session Manager", "BootExecute");
    EXPECT_EQ(boot.rfind("autocheck ardboot", 0), 0u) << boot;
    EXPECT_NE(boot.find("KX_AX20.KXB"), std::string::npos) << boot;
    std::string file = File();
    EXPECT_EQ(file.rfind("VelmoraBatch ", 0), 0u) << file;
    EXPECT_NE(file.find("\r\nWINDOWS_DIR WinDir:C:\\WINNT\r\n"), std::string::npos) << file;
    // One search string spans both records, so they have to follow each other directly. 63 and
    // 32067 are the start and size of C:, which Commit looked up from the drive letter of the
    // Windows directory.
    EXPECT_NE(file.find("\r\nNEW_WINDOWS_PARTITION WinDrv:0 WinStartSect:63 WinNumSects:32067\r\nREBOOT_NEEDED\r\n"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("\r\nLABEL "), std::string::npos);
}

TEST_F(BatchBuilder, RemovingTheLastOperation) {
    VPartitionView* g = At(kG);
    UNIQUE_PARTITION_ID id{};
    builder.FillUniqueID(g, &id);
    // Removing from an empty list is allowed and gives 0.
    EXPECT_EQ(builder.RemoveLastOperation(), 0);
    EXPECT_EQ(builder.HasOperations(), 0);
    builder.AddHideOp(g, id);
    builder.AddSetActiveOp(g, id);
    builder.AddDeleteOp(g, id);
    // The newest of the three goes, the delete, which leaves hide followed by set active.
    EXPECT_EQ(builder.RemoveLastOperation(), 0);
    ASSERT_EQ(builder.GetOperationCount(), 2);
    EXPECT_EQ(builder.LastOperation()->GetOperationType(), BATCH_SET_ACTIVE);
    // The operation that is now last must not still point at the one taken away.
    EXPECT_EQ(builder.LastOperation()->next, nullptr);
    builder.RemoveLastOperation();
    builder.RemoveLastOperation();
    EXPECT_EQ(builder.HasOperations(), 0);
    // The tail has to be reset with the list, or the next operation would be linked behind one
    // that is gone.
    EXPECT_EQ(builder.lists.opTail, nullptr);
    // Nothing queued: Apply writes nothing.
    EXPECT_EQ(builder.Commit(nullptr), KX_OK);
    // Starts true, so the test passes only if the read reports the file as absent.
    bool there = true;
    Mtype("/KX_AX20.KXB", &there);
    EXPECT_FALSE(there);
}

TEST_F(BatchBuilder, AHiddenOldFileIsReplaced) {
    Mput("/KX_AX20.KXB", "old\r\n");
    Mtools({"mattrib", "+h", "::/KX_AX20.KXB"});
    UNIQUE_PARTITION_ID id{};
    builder.FillUniqueID(At(kG), &id);
    builder.AddHideOp(At(kG), id);
    // WriteBatchList is called directly here, so the disk records that Commit would have added are
    // built by hand.
    ASSERT_EQ(builder.BuildDiskConfig(), KX_OK);
    EXPECT_EQ(builder.WriteBatchList("C:\\KX_AX20.KXB"), KX_OK);
    EXPECT_EQ(File().rfind("VelmoraBatch ", 0), 0u) << File();
    // A successful write empties the builder's lists, because the file now carries the operations.
    EXPECT_EQ(builder.HasOperations(), 0);
}

}  // namespace
