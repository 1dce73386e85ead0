// Partition- and file-system-level rules of the model: type names and
// hidden forms, the legal-operation words, type bytes by address range,
// planned FAT layouts and the limits' root-directory steps, and the drive
// letters of a system that hands them out itself.
#include <algorithm>

#include "core/prefs.h"
#include "vmodel/estimates.h"
#include "vmodel_fixture.h"

namespace vmtest {
namespace {

TEST_F(ModelTest, TypeNamesAndHiddenForms) {
    Load("fat");
    if (HasFatalFailure()) return;
    VPartition* c = At(0, 63);
    ASSERT_TRUE(c);
    const u8 type = c->Type();
    const struct {
        u8 type;
        const char* name;
    } names[] = {{0x06, "FAT16B"}, {0x0E, "FAT16X"}, {0x42, "Type 42"}, {0x87, "NT Stripe/Vol Set"},
                 {0x3C, "KxRP"},   {0xDB, "CP/M, Concurrent DOS, CTOS"}, {0x00, "Type 00"}};
    for (const auto& n : names) {
        // The type byte is written straight into the loaded node's entry, so each name is looked
        // up without a command. The byte read before the loop goes back in afterwards.
        c->entry.type = n.type;
        EXPECT_EQ(c->GetTypeName(), n.name) << int(n.type);
    }
    c->entry.type = type;

    // Each row is a type with its hidden and its unhidden form. 0x06 becomes 0x16 by adding 0x10,
    // but 0x65 pairs with 0x3D, so the mapping is not plain arithmetic. A type without a hidden
    // form maps to itself (0x83), and one that is already hidden stays as it is when hidden again
    // (0x17).
    const struct {
        u8 from, hidden, unhidden;
    } forms[] = {{0x06, 0x16, 0x06}, {0x0C, 0x1C, 0x0C}, {0x65, 0x3D, 0x65}, {0x83, 0x83, 0x83},
                 {0x84, 0x84, 0x04}, {0x17, 0x17, 0x07}};
    for (const auto& f : forms) {
        EXPECT_EQ(VHiddenForm(f.from), f.hidden) << int(f.from);
        EXPECT_EQ(VUnhiddenForm(f.from), f.unhidden) << int(f.from);
    }
    // 0x93 counts as hidden although VHiddenForm never produces it from 0x83, so the test for
    // hidden types is wider than the set of forms the rows above reach.
    EXPECT_TRUE(VIsHiddenType(0x93));
    EXPECT_FALSE(VIsHiddenType(0x06));
}

TEST_F(ModelTest, LegalOperationWords) {
    // "fat": C: FAT16 holds the Windows directory; DATA32 a FAT32 logical drive.
    Load("fat");
    if (HasFatalFailure()) return;
    VPartition* c = At(0, 63);
    // The logical drive starts one track behind the extended boot record at cylinder 2: 2 * 16065
    // + 63 = 32193.
    VPartition* data = At(0, 2 * CYL + 63);
    ASSERT_TRUE(c && data);
    const u32 cw = c->FS()->GetLegalOperations(), dw = data->FS()->GetLegalOperations();
    EXPECT_TRUE(cw & VFS_OP_RESIZE);
    EXPECT_FALSE(cw & VFS_OP_FORMAT) << "the Windows drive is never formatted";
    EXPECT_FALSE(cw & VFS_OP_CHECK) << "a volume that cannot be locked is not checked";
    EXPECT_FALSE(c->GetOperations() & VP_OP_DELETE);
    EXPECT_FALSE(c->GetOperations() & VP_OP_HIDE) << "the active partition of disk 0";
    for (u32 bit : {VFS_OP_CHECK, VFS_OP_FORMAT, VFS_OP_LABEL, VFS_OP_CLUSTER, VFS_OP_DEFRAG, VFS_OP_INFO})
        EXPECT_TRUE(dw & bit) << std::hex << bit;
    EXPECT_FALSE(dw & VFS_OP_RESIZE_ROOT) << "FAT32 has no fixed root";
    EXPECT_FALSE(data->GetOperations() & VP_OP_SET_ACTIVE) << "logical drives are never active";
    EXPECT_TRUE(data->GetOperations() & VP_OP_DELETE);
    VPartition* ext = engine->GetDrive(0)->GetExtendedPartition();
    ASSERT_TRUE(ext);
    EXPECT_FALSE(ext->GetOperations() & VP_OP_DELETE) << "a used logical drive follows";

    // A boot sector that failed its check takes the operations that touch it.
    data->pi->flags |= PI_UNREADABLE;
    // The flag alone is not enough: the operation words are worked out again here, and only then
    // read back into bad.
    engine->UpdateLegalOperations();
    const u32 bad = data->FS()->GetLegalOperations();
    for (u32 bit : {VFS_OP_RESIZE, VFS_OP_MOVE, VFS_OP_LABEL, VFS_OP_COPY, VFS_OP_CLUSTER, VFS_OP_RETEST})
        EXPECT_FALSE(bad & bit) << std::hex << bit;
    // Checking stays legal on an unreadable volume, while the operations in the loop above are
    // withdrawn.
    EXPECT_TRUE(bad & VFS_OP_CHECK);
    data->pi->flags &= ~PI_UNREADABLE;
}

TEST_F(ModelTest, TypeByteFollowsTheAddressRange) {
    // demo: C: FAT16 of six cylinders, two free cylinders behind it.
    Load("demo");
    if (HasFatalFailure()) return;
    VPartition* c = At(0, 63);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->Type(), 0x06);
    // The address limit is pulled down to sector 96390, exactly where C: ends, so that growing by
    // a single cylinder on this small disk crosses it.
    c->Drive()->below1024 = 6 * CYL;
    {
        CI_RESIZE grow(CI_KIND_RESIZE, c);
        // C: starts at sector 63, so taking 63 off the size puts the end on a cylinder boundary:
        // 63 + (7 * 16065 - 63) = 112455, one cylinder past the limit.
        grow.SetSizeSectors(7 * CYL - 63);
        ASSERT_EQ(grow.Apply(), KX_OK);
        // RunBridge::InitProgress returns 0 whatever the command did, so the result of Execute is
        // checked separately from that of Apply.
        ASSERT_EQ(bridge.lastCode, KX_OK);
    }
    EXPECT_EQ(At(0, 63)->Type(), 0x0E);
    {
        CI_RESIZE back(CI_KIND_RESIZE, At(0, 63));
        back.SetSizeSectors(6 * CYL - 63);
        ASSERT_EQ(back.Apply(), KX_OK);
    }
    // The end is back at 96390, equal to the limit. A partition that ends exactly on it still gets
    // 0x06; only one reaching beyond it gets 0x0E.
    EXPECT_EQ(At(0, 63)->Type(), 0x06);
    // Both resizes of C: are one adjust operation.
    EXPECT_EQ(Builder()->GetOperationCount(), 1);
    EXPECT_EQ(Builder()->IsRebootNeeded(), 1u) << "C: cannot be locked";
}

TEST_F(ModelTest, PlannedFatLayoutsAndSizeBounds) {
    Load("fat");
    if (HasFatalFailure()) return;
    VDrive* d = engine->GetDrive(0);
    // 16408 and 16409 sectors lie on either side of the switch from fatKind 1 to fatKind 2; 60000
    // shows that the second kind holds further up.
    for (const auto& [size, kind] : {std::pair<u32, u8>{16408, 1}, {16409, 2}, {60000, 2}}) {
        VPartition node(d, -1, VPartEntry(0, 0, 10 * CYL, size, &d->geometry), VPART_PRIMARY, 1);
        VFatFileSystem fs(&node, '*', FS_FAT);
        ASSERT_EQ(fs.Init(nullptr), KX_OK) << size;
        EXPECT_EQ(fs.fatKind, kind) << size;
        EXPECT_EQ(fs.GetUsedSectors() + fs.GetFreeSectors(), size);
        // Sectors behind the last whole cluster count as used, so the free space is a whole number
        // of clusters. With 1003 data sectors and 4 per cluster, the 3 left over are added to
        // firstDataSector and 1000 stay free.
        EXPECT_EQ(fs.GetUsedSectors(), fs.firstDataSector + (size - fs.firstDataSector) % fs.sectorsPerCluster);
    }
    VPartition node(d, -1, VPartEntry(0, 0, 10 * CYL, 20 * CYL, &d->geometry), VPART_PRIMARY, 1);
    VFileSystem ntfs(&node, '*', FS_NTFS);
    ASSERT_EQ(ntfs.Init(nullptr), KX_OK);
    EXPECT_EQ(ntfs.GetUsedSectors(), ntfsEstimateFormatSects(20 * CYL, 0, 1));
    VFileSystem swap(&node, '*', FS_LINUX_SWAP);
    ASSERT_EQ(swap.Init(nullptr), KX_OK);
    EXPECT_EQ(swap.GetUsedSectors(), 8u);

    ASSERT_TRUE(gPrefs);
    // The preferences are a global that outlives this test, so the option word is saved before the
    // cluster setting is switched both ways, and put back below.
    const u32 options = gPrefs->options;
    gPrefs->SetAllow64KClusters(0);
    // The object is NTFS, but the limit asked for is that of the kind passed in. Allowing 64 KB
    // clusters about doubles the largest FAT size, from 4178367 sectors (2040 MB) to 8356159 (4080
    // MB).
    EXPECT_EQ(ntfs.GetMaxSize(FS_FAT), 4178367u);
    gPrefs->SetAllow64KClusters(1);
    EXPECT_EQ(ntfs.GetMaxSize(FS_FAT), 8356159u);
    gPrefs->options = options;
    EXPECT_EQ(ntfs.GetMinSize(FS_FAT32), 525356u);
}

TEST_F(ModelTest, RootEntriesStepByClusters) {
    Load("mixed");
    if (HasFatalFailure()) return;
    // The caller owns the limits object that GetLimits returns, hence the unique_ptr. The cast
    // below must succeed, because the root directory fields exist only in the FAT variant.
    std::unique_ptr<VLimits> base(At(0, 3 * CYL)->GetLimits(0, VLIM_CHANGE));
    auto* fat = dynamic_cast<VFatLimits*>(base.get());
    ASSERT_TRUE(fat);
    // Cluster size and root entries are set by hand, current and initial values alike, so the
    // numbers below do not depend on how the layout formatted the volume.
    fat->clusterBytes = fat->initialClusterBytes = 4096;
    fat->rootEntries = fat->initialRootEntries = 512;
    fat->initialSize = fat->size;
    // A directory entry takes 32 bytes, so one 4096-byte cluster holds 128 of them. The root grows
    // in such steps, and a request in between is rounded up: 600 becomes 5 * 128 = 640, and 1000
    // becomes 1024.
    EXPECT_EQ(fat->GetRootEntryStep(), 128u);
    EXPECT_EQ(fat->GetMaxRootEntries(), 1024u);
    EXPECT_EQ(fat->GetMinRootEntries(), 512u);
    fat->SetRootEntries(600);
    EXPECT_EQ(fat->GetRootEntries(), 640u);
    fat->SetRootEntries(1000);
    EXPECT_EQ(fat->GetRootEntries(), 1024u);
    fat->SetRootEntries(2000);  // outside the range: kept
    EXPECT_EQ(fat->GetRootEntries(), 1024u);
}

TEST_F(ModelTest, LimitsKeepWholeCylinders) {
    Load("mixed");
    if (HasFatalFailure()) return;
    std::unique_ptr<VLimits> l(At(0, 3 * CYL)->GetLimits(0, VLIM_CHANGE));
    ASSERT_TRUE(l);
    // The requests run from far below the minimum to far above the maximum. SetSize has to bring
    // each into range and still leave the end on a cylinder boundary.
    for (u32 asked : {1u, 20000u, 40000u, 0xFFFFFFFFu}) {
        l->SetSize(asked);
        EXPECT_EQ(l->End() % CYL, 0u) << asked;
        EXPECT_LE(l->size, l->maximumSize) << asked;
        EXPECT_GE(l->size, l->minimumSize) << asked;
    }
    l->SetSize(0xFFFFFFFFu);
    // The maximum itself need not be whole cylinders, so the largest size reached is the maximum
    // cut down. The node starts on a cylinder, so cutting the size also aligns the end. A maximum
    // of 40000 would give 2 * 16065 = 32130.
    EXPECT_EQ(l->size, l->maximumSize - l->maximumSize % CYL);
    // The size is still the largest one from the call above while the start is moved. Sector 0 and
    // the unaligned requests must all end up on a cylinder boundary no lower than lowestStart.
    for (u32 sector : {0u, 20000u, 2 * CYL + 5, 3 * CYL}) {
        l->SetStartSector(sector, 0);
        EXPECT_EQ(l->start % CYL, 0u) << sector;
        EXPECT_GE(l->start, l->lowestStart) << sector;
    }
}

TEST_F(ModelTest, LettersOfASystemThatHandsThemOutItself) {
    Load("mixed", {});
    if (HasFatalFailure()) return;
    u8 table[26];
    // The table has one byte per letter, with A: at index 0. A: and B: are not offered for a
    // partition.
    engine->GetAvailableDriveLetters(table, At(0, 3 * CYL), nullptr);
    EXPECT_FALSE(table[0] || table[1]);
    // NT: a letter given stays, the others too.
    std::vector<Shown> before = UsedNodes(*engine);
    engine->SetDriveLetter(At(0, 3 * CYL), 'F');
    std::vector<Shown> after = UsedNodes(*engine);
    // Nodes are compared by position, which works because changing a letter neither adds nor
    // reorders them. The changed node is told apart by disk and start together, since another disk
    // may have a node at the same sector.
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i].start != 3 * CYL || after[i].disk != 0) {
            EXPECT_EQ(after[i].letter, before[i].letter);
        }
    }
    EXPECT_EQ(At(0, 3 * CYL)->FS()->GetDriveLetter(), 'F');
}

class LettersOnWin98 : public ModelTest {};

TEST_F(LettersOnWin98, AreHandedOutInOrderAndShiftOnAChange) {
    // The engine starts only on NT; the model asks the system afresh.
    Load("mixed");
    if (HasFatalFailure()) return;
    // The order matters: the loaded model is dropped, the platform is changed in the ini, and only
    // then does Load read the system again.
    engine->Clear();
    SetIni("platform", "win98");
    SetIni("version", "4.10.1998");
    ASSERT_EQ(engine->Load(0), KX_OK) << Trace();
    ASSERT_FALSE(VIsNT(engine->GetOSType()));
    // First primaries of each disk, then logical drives, then other primaries.
    EXPECT_EQ(At(0, 63)->FS()->GetDriveLetter(), 'C');
    EXPECT_EQ(At(1, 63)->FS()->GetDriveLetter(), 'D');
    std::vector<char> letters;
    for (VPartition* p = engine->GetFirstPartition(); p; p = engine->GetNextPartition(p))
        if (p->FS()->GetDriveLetter() != '*') letters.push_back(p->FS()->GetDriveLetter());
    std::sort(letters.begin(), letters.end());
    // Once sorted, the letters must run from C: upwards without a gap or a duplicate: index 0 is
    // C:, index 2 is E:.
    for (std::size_t i = 0; i < letters.size(); ++i) EXPECT_EQ(letters[i], 'C' + static_cast<char>(i));
    const char tools = At(0, 3 * CYL)->FS()->GetDriveLetter();
    // TOOLS has to sit above D:, or giving it D: would push nothing up.
    ASSERT_GT(tools, 'D');
    // Giving D: to TOOLS moves D: and everything above up by one.
    const char last = letters.back();
    engine->SetDriveLetter(At(0, 3 * CYL), 'D');
    EXPECT_EQ(At(0, 3 * CYL)->FS()->GetDriveLetter(), 'D');
    EXPECT_EQ(At(1, 63)->FS()->GetDriveLetter(), 'E');
    EXPECT_EQ(At(0, 63)->FS()->GetDriveLetter(), 'C');
    char highest = 'A';
    for (VPartition* p = engine->GetFirstPartition(); p; p = engine->GetNextPartition(p))
        if (p->FS()->GetDriveLetter() != '*') highest = std::max(highest, p->FS()->GetDriveLetter());
    // The shift takes up the letter TOOLS gives away, so the run gets no longer. With C: to F: in
    // use and TOOLS at F:, the old D: and E: become E: and F:, and the highest stays F:.
    EXPECT_EQ(highest, tools > last ? tools : last);
    u8 table[26];
    engine->GetAvailableDriveLetters(table, At(0, 3 * CYL), nullptr);
    int offered = 0;
    for (int i = 0; i < 26; ++i) offered += table[i];
    EXPECT_EQ(offered, 1);
    EXPECT_FALSE(table[0] || table[1]);
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

TEST_F(ModelTest, ALogicalDriveWithoutContainerQueuesTheContainerFirst) {
    // "fat": C: and an extended partition holding DATA32; both go, then a
    // logical drive is asked for in the free space they leave.
    Load("fat");
    if (HasFatalFailure()) return;
    VDrive* d = engine->GetDrive(0);
    // The logical drive has to go first, because the extended partition cannot be deleted while a
    // used logical drive follows it.
    ASSERT_EQ(CI_DELETE(At(0, 2 * CYL + 63)).Execute(), KX_OK);
    ASSERT_EQ(CI_DELETE(d->GetExtendedPartition()).Execute(), KX_OK);
    ASSERT_FALSE(d->GetExtendedPartition());
    CI_CREATE c(FreeAround(0, 3 * CYL));
    // A logical drive is allowed here even though the disk has no extended partition left.
    // Choosing that class changes the message to one about the container that will be created too.
    ASSERT_TRUE(c.CanBeLogical());
    c.SetPartitionClass(VPART_LOGICAL);
    EXPECT_EQ(c.GetMessageId(), VS_MSG_EXTENDED_CREATED);
    ASSERT_EQ(c.Apply(), KX_OK);
    ASSERT_EQ(bridge.lastCode, KX_OK);
    std::vector<s16> types;
    for (KXBatchOperation* op = Builder()->lists.opHead; op; op = op->next) types.push_back(op->GetOperationType());
    // One Apply queued two creates behind the two deletes: the container, then the drive inside
    // it.
    EXPECT_EQ(types, (std::vector<s16>{BATCH_DELETE, BATCH_DELETE, BATCH_CREATE, BATCH_CREATE}));
    VPartition* ext = d->GetExtendedPartition();
    ASSERT_TRUE(ext);
    ASSERT_TRUE(ext->Next());
    EXPECT_EQ(ext->Next()->Kind(), VPART_LOGICAL);
    EXPECT_FALSE(ext->Next()->IsFree());
    // The first track of the container is kept for its table sector, so the drive begins 63
    // sectors in.
    EXPECT_EQ(ext->Next()->Start(), ext->Start() + 63);
    KXBatchLists lists;
    ReadBack(&lists);
    // The cast relies on the order checked above: behind two deletes, the third operation is the
    // create of the container and the fourth that of the logical drive.
    auto* container = static_cast<KXBatchCreate*>(lists.opHead->next->next);
    EXPECT_EQ(container->fsKind, FS_EXTENDED);
    EXPECT_EQ(static_cast<KXBatchCreate*>(container->next)->newClass, VPART_LOGICAL);
}

TEST_F(ModelTest, ALogicalDriveGrownPastItsContainerTakesTheContainerAlong) {
    // "mixed" disk 0: the ext2 drive is the last logical; a free cylinder
    // lies behind the extended partition.
    Load("mixed");
    if (HasFatalFailure()) return;
    VPartition* ext2Drive = At(0, 10 * CYL + 63);
    ASSERT_TRUE(ext2Drive);
    CI_RESIZE grow(CI_KIND_RESIZE, ext2Drive);
    // The maximum already counts the free cylinder outside the container. Although the size is
    // given in megabytes, the new end lands on a cylinder boundary, 12 * 16065 = 192780.
    grow.SetSizeMB(grow.GetMaxSizeMB());
    ASSERT_EQ(grow.Apply(), KX_OK);
    ASSERT_EQ(bridge.lastCode, KX_OK);
    VPartition* ext = engine->GetDrive(0)->GetExtendedPartition();
    EXPECT_EQ(ext->End(), 12 * CYL);
    EXPECT_EQ(At(0, 10 * CYL + 63)->End(), 12 * CYL);
    KXBatchLists lists;
    ReadBack(&lists);
    ASSERT_TRUE(lists.opHead && lists.opHead->next);
    auto* first = static_cast<KXBatchAdjust*>(lists.opHead);
    auto* second = static_cast<KXBatchAdjust*>(lists.opHead->next);
    // The container must be widened before the drive, which would otherwise reach past it. Both
    // lines carry the same new end.
    EXPECT_EQ(first->id.partClass, BATCH_CLASS_EXTENDED);
    EXPECT_EQ(first->newEnd, 12 * CYL);
    EXPECT_EQ(second->id.startSector, 10 * CYL + 63);
    EXPECT_EQ(second->newEnd, 12 * CYL);
}

}  // namespace
}  // namespace vmtest
