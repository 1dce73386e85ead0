// Every command on the "mixed" machine: what it does to the model, the one
// batch operation it queues (its line read back by the engine's reader),
// and the code of a refused request, which changes nothing.
#include <functional>

#include "vmodel_fixture.h"

namespace vmtest {
namespace {

// Disk 0 of "mixed": C: FAT16 at 63, a free cylinder, TOOLS FAT12 at
// cylinder 3, the extended partition from cylinder 4 with BIGDATA FAT32 and
// an ext2 drive, a free cylinder at the end.
constexpr u32 kC = 63, kTools = 3 * CYL, kExt = 4 * CYL, kBig = 4 * CYL + 63, kEnd = 11 * CYL;

// One case of the table. run issues the request and returns the code under test, and the other
// fields say what that request must leave behind.
struct Row {
    const char* name;
    // Takes the fixture as an argument because the rows are plain data outside the class. It may
    // also hold checks of its own on the steps before the last one.
    std::function<KXRESULT(ModelTest&)> run;
    KXRESULT code;
    // An empty list with KX_OK is a valid expectation too: a create followed by its own delete
    // leaves the queue empty.
    std::vector<s16> ops;  // operation types queued, in order
    // The model afterwards and the operations as read back.
    std::function<void(ModelTest&, KXBatchLists&)> check;
};

// googletest finds this by argument lookup and prints the row's name in failure messages instead
// of dumping the bytes of the struct.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Commands : public ModelTest, public testing::WithParamInterface<Row> {
public:
    VPartition* Tools() { return At(0, kTools); }
};

// Runs one row on a freshly loaded "mixed": snapshot, request, queue, then the model. The row's
// own check comes last, so it sees both the changed nodes and the operations after their trip
// through the batch text.
TEST_P(Commands, ChangeTheModelAndQueueTheirOperation) {
    const Row& row = GetParam();
    Load("mixed");
    // A fatal assertion inside Load leaves Load alone, so the test has to stop here itself before
    // it touches engine.
    if (HasFatalFailure()) return;
    // Taken before run, because a refused request is judged by comparing the nodes with this copy.
    const std::vector<Shown> before = UsedNodes(*engine);
    EXPECT_EQ(row.run(*this), row.code);
    std::vector<s16> types;
    // The order counts as well as the types: hide then unhide must give BATCH_HIDE, BATCH_UNHIDE
    // and not the reverse.
    for (KXBatchOperation* op = Builder()->lists.opHead; op; op = op->next) types.push_back(op->GetOperationType());
    EXPECT_EQ(types, row.ops);
    if (row.code != KX_OK) {
        EXPECT_EQ(UsedNodes(*engine), before) << Describe(UsedNodes(*engine));
    }
    KXBatchLists lists;
    // Read back for refused rows as well, where the queue is expected to be empty.
    ReadBack(&lists);
    // Rows that pass nullptr have nothing to verify beyond the code, the queue and, when refused,
    // the unchanged model.
    if (row.check) row.check(*this, lists);
}

// The partition at start of disk 0 now.
VPartition* Node(ModelTest& t, u32 start) {
    // Looks the node up by start sector at the moment of the call. Rows call it again after a
    // command instead of keeping a pointer, since a command may replace or merge nodes.
    VDrive* d = t.engine->GetDrive(0);
    for (VPartition* p = d->First(); p; p = p->Next())
        if (p->Start() == start) return p;
    // No node starts there. The Delete row relies on this result to show that the partition is
    // gone as a node of its own.
    return nullptr;
}

const Row kRows[] = {
    {"Label",
     [](ModelTest& t) {
         CI_LABEL c(Node(t, kTools));
         EXPECT_EQ(c.GetLabel(), "TOOLS");
         // The text is normalised on the way in: "new lbl  " comes out as "NEW LBL", in capitals
         // and without the trailing blanks.
         EXPECT_EQ(c.SetNewLabel("new lbl  ", 0), KX_OK);
         return c.ApplyLabel(0);
     },
     KX_OK, {BATCH_LABEL},
     [](ModelTest& t, KXBatchLists& l) {
         EXPECT_STREQ(Node(t, kTools)->FS()->GetVolLabelRecord().text, "NEW LBL");
         auto* op = static_cast<KXBatchSetVolLabel*>(l.opHead);
         EXPECT_STREQ(op->newLabel.text, "NEW LBL");
         // The id part describes the partition as it was before the operation, so it still carries
         // the old label while newLabel carries the new one.
         EXPECT_STREQ(op->id.label.text, "TOOLS");
         EXPECT_EQ(op->id.startSector, kTools);
     }},
    {"LabelTooLong", [](ModelTest& t) {
         CI_LABEL c(Node(t, kTools));
         // Twelve characters, one more than the eleven a FAT label holds. The result of this call
         // is dropped, as the code under test is the one ApplyLabel returns.
         c.SetNewLabel("TWELVECHARSX", 0);
         return c.ApplyLabel(0);
     },
     CI_ERR_LABEL_TOO_LONG, {}, nullptr},
    {"LabelWithAFullStop", [](ModelTest& t) {
         CI_LABEL c(Node(t, kTools));
         c.SetNewLabel("A.B", 0);
         return c.ApplyLabel(0);
     },
     CI_ERR_LABEL_CHARS, {}, nullptr},
    {"Hide", [](ModelTest& t) { return CI_HIDE(Node(t, kTools)).Apply(); }, KX_OK, {BATCH_HIDE},
     [](ModelTest& t, KXBatchLists& l) {
         // Hiding adds 0x10 to the type byte, 0x01 becoming 0x11, and the drive letter turns into
         // '*'. The queued id keeps 0x01, the type found before the operation.
         EXPECT_EQ(Node(t, kTools)->Type(), 0x11);
         EXPECT_EQ(Node(t, kTools)->FS()->GetDriveLetter(), '*');
         EXPECT_EQ(l.opHead->id.partType, 0x01);
         EXPECT_EQ(Node(t, kTools)->GetOperations() & VP_OP_UNHIDE, VP_OP_UNHIDE);
     }},
    {"HideThenUnhide",
     [](ModelTest& t) {
         EXPECT_EQ(CI_HIDE(Node(t, kTools)).Apply(), KX_OK);
         return CI_UNHIDE(Node(t, kTools)).Apply();
     },
     KX_OK, {BATCH_HIDE, BATCH_UNHIDE},
     [](ModelTest& t, KXBatchLists& l) {
         EXPECT_EQ(Node(t, kTools)->Type(), 0x01);
         EXPECT_NE(Node(t, kTools)->FS()->GetDriveLetter(), '*');
         // The pair is not cancelled out. The second operation is identified by the state the
         // first one leaves, so its type is 0x11 although the model is back at 0x01.
         EXPECT_EQ(l.opHead->next->id.partType, 0x11);
     }},
    {"SetActiveHidesTheOtherPrimaries", [](ModelTest& t) { return CI_SET_ACTIVE(Node(t, kTools)).Apply(); }, KX_OK,
     {BATCH_SET_ACTIVE},
     [](ModelTest& t, KXBatchLists&) {
         EXPECT_EQ(Node(t, kTools)->entry.bootIndicator, 0x80);
         EXPECT_EQ(Node(t, kC)->entry.bootIndicator, 0);
         // C: was 0x04 and is hidden as a side effect, 0x04 + 0x10 = 0x14. That happens in the
         // model without a BATCH_HIDE, so the one BATCH_SET_ACTIVE stands for the whole change.
         EXPECT_EQ(Node(t, kC)->Type(), 0x14);  // FAT16 under 32 MB
     }},
    {"Delete",
     [](ModelTest& t) {
         CI_DELETE c(Node(t, kTools));
         // The typed label is compared without regard to case: "tools" is accepted for TOOLS.
         c.SetTypedLabel("tools");
         EXPECT_EQ(c.CheckLabel(), KX_OK);
         return c.Apply();
     },
     KX_OK, {BATCH_DELETE},
     [](ModelTest& t, KXBatchLists& l) {
         EXPECT_EQ(Node(t, kTools), nullptr);
         // The freed cylinder 3 joins the free cylinder 2 before it, so the region is found at 2 *
         // CYL and runs to kExt at 4 * CYL. Looking at kTools would find no node.
         VPartition* free = Node(t, 2 * CYL);
         ASSERT_TRUE(free && free->IsFree());
         EXPECT_EQ(free->End(), kExt);
         EXPECT_EQ(l.opHead->id.startSector, kTools);
     }},
    {"DeleteWithTheWrongLabel",
     [](ModelTest& t) {
         CI_DELETE c(Node(t, kTools));
         c.SetTypedLabel("NO NAME");
         // Stops at the label check. Apply is not called, so this row covers the refusal by
         // CheckLabel alone.
         return c.CheckLabel();
     },
     CI_ERR_WRONG_LABEL, {}, nullptr},
    {"CreatePrimary",
     [](ModelTest& t) {
         CI_CREATE c(Node(t, kEnd));
         EXPECT_EQ(c.GetFSType(), FS_FAT);
         c.SetPartitionClass(VPART_PRIMARY);
         c.SetNewLabel("FRESH", FS_FAT);
         return c.Apply();
     },
     KX_OK, {BATCH_CREATE},
     [](ModelTest& t, KXBatchLists& l) {
         VPartition* p = Node(t, kEnd);
         ASSERT_TRUE(p);
         EXPECT_EQ(p->FS()->GetFSType(), FS_FAT);
         EXPECT_EQ(p->Kind(), VPART_PRIMARY);
         EXPECT_EQ(p->End(), 12 * CYL);
         // C:, TOOLS and the extended partition are there already, and the new primary gets
         // ordinal 3.
         EXPECT_EQ(p->mbrOrdinal, 3);
         auto* op = static_cast<KXBatchCreate*>(l.opHead);
         EXPECT_EQ(op->newStart, kEnd);
         EXPECT_EQ(op->newEnd, 12 * CYL);
         EXPECT_EQ(op->newClass, VPART_PRIMARY);
         EXPECT_EQ(op->fsKind, FS_FAT);
         EXPECT_STREQ(op->newLabel.text, "FRESH");
         // The letter is compared with the one the model gave the partition, not with a fixed
         // letter, so the row does not depend on which letters are free.
         EXPECT_EQ(op->driveLetter, p->FS()->GetDriveLetter());
     }},
    {"CreateThenDeleteLeavesNothing",
     [](ModelTest& t) {
         CI_CREATE c(Node(t, kEnd));
         c.SetPartitionClass(VPART_PRIMARY);
         EXPECT_EQ(c.Apply(), KX_OK);
         // The delete meets a create that is still in the queue, and both vanish: nothing on the
         // disk has to change.
         return CI_DELETE(Node(t, kEnd)).Execute();
     },
     KX_OK, {},
     [](ModelTest& t, KXBatchLists&) { EXPECT_TRUE(Node(t, kEnd)->IsFree()); }},
    {"CreateFormatsInOneOperation",
     [](ModelTest& t) {
         CI_CREATE c(Node(t, kEnd));
         c.SetPartitionClass(VPART_PRIMARY);
         EXPECT_EQ(c.Apply(), KX_OK);
         CI_FORMAT f(Node(t, kEnd));
         f.newLabel = "LATER";
         // The format is folded into the queued create, whose label becomes "LATER". No
         // BATCH_FORMAT follows it.
         return f.Apply(FS_FAT);
     },
     KX_OK, {BATCH_CREATE},
     [](ModelTest&, KXBatchLists& l) { EXPECT_STREQ(static_cast<KXBatchCreate*>(l.opHead)->newLabel.text, "LATER"); }},
    {"Move",
     [](ModelTest& t) {
         CI_RESIZE c(CI_KIND_RESIZE, Node(t, kTools));
         EXPECT_EQ(c.GetFreeBeforeSectors(), CYL);
         // With no free space before it, TOOLS slides from cylinder 3 to cylinder 2 and keeps its
         // size. The free cylinder ends up behind it, at 3 * CYL.
         c.SetFreeBeforeMB(0);
         EXPECT_EQ(c.GetSizeMB(), c.GetOriginalSizeMB());
         return c.Apply();
     },
     KX_OK, {BATCH_ADJUST_FAT},
     [](ModelTest& t, KXBatchLists& l) {
         VPartition* p = Node(t, 2 * CYL);
         ASSERT_TRUE(p);
         EXPECT_EQ(p->Size(), CYL);
         auto* op = static_cast<KXBatchFATAdjust*>(l.opHead);
         EXPECT_EQ(op->id.startSector, kTools);
         EXPECT_EQ(op->newStart, 2 * CYL);
         EXPECT_EQ(op->newEnd, 3 * CYL);
         EXPECT_TRUE(Node(t, 3 * CYL)->IsFree());
     }},
    {"MoveThenGrowMerge",
     [](ModelTest& t) {
         CI_RESIZE c(CI_KIND_RESIZE, Node(t, kTools));
         c.SetFreeBeforeMB(0);
         EXPECT_EQ(c.Apply(), KX_OK);
         // Sets the label on a temporary that is never applied, so the expected queue has no
         // BATCH_LABEL.
         CI_LABEL(Node(t, 2 * CYL)).SetNewLabel("X", 0);
         EXPECT_EQ(CI_HIDE(Node(t, kC)).Execute(), KX_OK);  // another partition's hide keeps the merge
         CI_RESIZE g(CI_KIND_RESIZE, Node(t, 2 * CYL));
         // The largest size takes the free cylinder behind the moved partition as well. The two
         // steps become one operation from 2 * CYL to kExt, placed before the hide that was queued
         // between them.
         g.SetSizeMB(g.GetMaxSizeMB());
         return g.Apply();
     },
     KX_OK, {BATCH_ADJUST_FAT, BATCH_HIDE},
     [](ModelTest&, KXBatchLists& l) {
         auto* op = static_cast<KXBatchFATAdjust*>(l.opHead);
         EXPECT_EQ(op->newStart, 2 * CYL);
         EXPECT_EQ(op->newEnd, kExt);
     }},
    {"ResizeOffTheCylinderGrid",
     [](ModelTest& t) {
         std::unique_ptr<VLimits> l(Node(t, kTools)->GetLimits(0, VLIM_CHANGE));
         l->start = 2 * CYL;
         // Starts on a cylinder and still fits before kExt, but ends at 3 * CYL + 1, one sector
         // past a cylinder boundary. So alignment is the reason for the refusal, not lack of room.
         l->size = CYL + 1;
         return Node(t, kTools)->Resize(l.get(), 1);
     },
     VM_ERR_NOT_ALIGNED, {}, nullptr},
    {"ResizeToTheSameValue", [](ModelTest& t) { return CI_RESIZE(CI_KIND_RESIZE, Node(t, kTools)).Apply(); },
     CI_ERR_SAME_VALUE, {}, nullptr},
    {"Format",
     [](ModelTest& t) {
         CI_FORMAT c(Node(t, kTools));
         EXPECT_EQ(c.confirmationLabel, "TOOLS");
         c.newLabel = "FMT";
         return c.Apply(FS_FAT);
     },
     KX_OK, {BATCH_FORMAT},
     [](ModelTest& t, KXBatchLists& l) {
         auto* op = static_cast<KXBatchFormat*>(l.opHead);
         EXPECT_EQ(op->fsKind, FS_FAT);
         EXPECT_STREQ(op->newLabel.text, "FMT");
         EXPECT_EQ(Node(t, kTools)->pi, nullptr);
     }},
    {"ConvertFat32ToFat", [](ModelTest& t) { return CI_CONVERT(Node(t, kBig), FS_FAT).Execute(); }, KX_OK,
     {BATCH_ADJUST_FAT},
     [](ModelTest& t, KXBatchLists& l) {
         VPartition* p = Node(t, kBig);
         EXPECT_EQ(p->FS()->GetFSType(), FS_FAT);
         EXPECT_EQ(p->Type(), 0x06);
         auto* op = static_cast<KXBatchFATAdjust*>(l.opHead);
         // The conversion travels as a FAT adjustment that keeps the start sector: id.fsKind names
         // the old FAT32 and fatType the new FAT16.
         EXPECT_EQ(op->fatType, FAT_LIMITS_FAT16);
         EXPECT_EQ(op->id.fsKind, FS_FAT32);
         EXPECT_EQ(op->newStart, kBig);
     }},
    {"ConvertToNtfs", [](ModelTest& t) { return CI_CONVERT(Node(t, kTools), FS_NTFS).Execute(); }, KX_OK,
     {BATCH_CONVERT},
     [](ModelTest& t, KXBatchLists& l) {
         EXPECT_EQ(Node(t, kTools)->FS()->GetFSType(), FS_NTFS);
         EXPECT_EQ(Node(t, kTools)->Type(), 0x07);
         EXPECT_EQ(static_cast<KXBatchConvertTo*>(l.opHead)->targetKind, FS_NTFS);
     }},
    {"DriveLetter",
     [](ModelTest& t) {
         CI_CHGDRVLET c(Node(t, kTools));
         // Letters are indexed from zero, A being 0, so 'R' - 'A' is 17. A and B must not be
         // offered.
         EXPECT_TRUE(c.availableLetters['R' - 'A']);
         EXPECT_FALSE(c.availableLetters[0] || c.availableLetters[1]);
         c.SetLetter('R' - 'A');
         return c.Apply();
     },
     KX_OK, {BATCH_CHANGE_DRIVELETTER},
     [](ModelTest& t, KXBatchLists& l) {
         EXPECT_EQ(Node(t, kTools)->FS()->GetDriveLetter(), 'R');
         EXPECT_EQ(static_cast<KXBatchChangeDriveLetter*>(l.opHead)->driveLetter, 'R');
     }},
    {"DriveLetterUnchanged",
     [](ModelTest& t) {
         CI_CHGDRVLET c(Node(t, kTools));
         c.SetLetter(c.initialIndex);
         return c.Apply();
     },
     CI_ERR_SAME_VALUE, {}, nullptr},
    {"Retest", [](ModelTest& t) { return CI_RETEST(Node(t, kTools)).Apply(); }, KX_OK, {BATCH_BADSECTOR_RETEST},
     nullptr},
    {"CreateASecondExtended",
     [](ModelTest& t) {
         std::unique_ptr<VLimits> l(Node(t, kEnd)->GetLimits(0, VLIM_NEW));
         // Bypasses the command classes and asks the drive itself, to reach its own rule that a
         // disk has one extended partition.
         l->SetFSType(FS_EXTENDED, 1);
         return t.engine->GetDrive(0)->CreatePartition(Node(t, kEnd), l.get());
     },
     VM_ERR_EXTENDED_EXISTS, {}, nullptr},
    {"CreateOnAUsedPartition",
     [](ModelTest& t) {
         std::unique_ptr<VLimits> l(Node(t, kEnd)->GetLimits(0, VLIM_NEW));
         // The limits belong to the free region at the end while the target is TOOLS, so the
         // target being in use is what gets refused.
         return t.engine->GetDrive(0)->CreatePartition(Node(t, kTools), l.get());
     },
     VM_ERR_NOT_FREE, {}, nullptr},
    {"CopyIntoATooSmallRegion",
     [](ModelTest& t) { return t.engine->GetDrive(0)->CopyPartition(Node(t, kBig), Node(t, 2 * CYL)); },
     VM_ERR_COPY_TOO_SMALL, {}, nullptr},
    {"CopyWithNoRegionThatHoldsIt",
     [](ModelTest& t) {
         CI_COPY c(Node(t, kBig));
         // BIGDATA fits no region, so the command starts without a target. Apply must then report
         // the size error rather than use the missing index.
         EXPECT_EQ(c.GetTargetIndex(), CI_NO_TARGET);
         return c.Apply();
     },
     VM_ERR_COPY_TOO_SMALL, {}, nullptr},
    {"Copy",
     [](ModelTest& t) {
         CI_COPY c(Node(t, kTools));
         EXPECT_NE(c.GetTargetIndex(), CI_NO_TARGET);
         c.SetTargetDrive(1);
         EXPECT_NE(c.GetTargetIndex(), CI_NO_TARGET);
         return c.Apply();
     },
     KX_OK, {BATCH_COPY},
     [](ModelTest& t, KXBatchLists& l) {
         auto* op = static_cast<KXBatchCopy*>(l.opHead);
         EXPECT_EQ(op->id.startSector, kTools);
         EXPECT_EQ(op->dstDisk, 1);
         VPartition* copy = nullptr;
         for (VPartition* p = t.engine->GetDrive(1)->First(); p; p = p->Next())
             if (p->Start() == op->dstStart) copy = p;
         ASSERT_TRUE(copy);
         EXPECT_EQ(copy->End(), op->dstEnd);
         EXPECT_EQ(copy->FS()->GetFSType(), FS_FAT);
         EXPECT_EQ(copy->FS()->GetUsedSectors(), Node(t, kTools)->FS()->GetUsedSectors());
         EXPECT_STREQ(copy->FS()->GetVolLabelRecord().text, "TOOLS");
     }},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Mixed, Commands, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vmtest
