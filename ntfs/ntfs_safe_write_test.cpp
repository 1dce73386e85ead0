// Engine writes of files on NTFS whole or old: a write that fails while a
// file's records, bitmap or data go in place leaves the partition marked
// with its recovery record, and the engine's next start writes the journal
// again; one that fails before that leaves the old volume. ntfs-3g's tools
// judge the volume and read every file afterwards.
#include "core/kxpartedit.h"
#include "core/recrecord.h"
#include "engine/enapi.h"
#include "ntfs_safe_write_fixture.h"

namespace ntfstest {
namespace {

struct Case {
    const char* name;
    const char* file;  // the one written
    std::uint32_t at;  // offset of the write
    std::uint32_t length;
    // Where the write fails: the second half of the file's record, the
    // recovery record's sector (nothing is in place yet), or nowhere.
    enum { kRecord, kRecoveryRecord, kNowhere } fault;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SafeWrite : public SafeWriteDisk, public ::testing::WithParamInterface<Case> {};

TEST_P(SafeWrite, AFailedWriteLeavesTheOldFileOrTheNextStartFinishesIt) {
    const Case& c = GetParam();
    partition_info_tag* pi = Prepared();
    ASSERT_NE(pi, nullptr);
    std::map<std::string, Bytes> after = files;
    Bytes& changed = after[c.file];
    const Bytes data = Pattern(c.length, 9);
    if (changed.size() < c.at + data.size()) changed.resize(c.at + data.size());
    std::copy(data.begin(), data.end(), changed.begin() + c.at);

    std::string fault;
    if (c.fault != Case::kNowhere) {
        u32 record = 0, parent = 0;
        NTFS_VOLUME* v = Volume(pi);
        ASSERT_EQ(v->FindFile(c.file, &record, &parent), KX_OK);
        Drop(v);
        const std::uint32_t s = c.fault == Case::kRecoveryRecord ? pi->disk->sectorsPerTrack - 1 : PART_START + RecordSector(record) + 1;
        fault = "disk1.write." + std::to_string(s) + " = 29\n";
        pi = ReopenWith(fault);
        ASSERT_NE(pi, nullptr);
    }
    const int wrote = EngineWrite(pi, c.file, c.at, data);
    if (c.fault == Case::kNowhere) {
        EXPECT_EQ(wrote, KX_OK);
        EXPECT_EQ(Type(), 0x07);
        VolumeHolds(after);
    } else {
        EXPECT_NE(wrote, KX_OK);
        // Cut in place: kept from use under the marker type until the start.
        if (c.fault == Case::kRecord) {
            EXPECT_EQ(Type(), PT_TYPE_RECOVERABLE);
        }
        pi = ReopenWith("");
        ASSERT_NE(pi, nullptr);
        EXPECT_EQ(enRecoverInterrupted(), KX_OK);
        EXPECT_EQ(Type(), 0x07);
        VolumeHolds(c.fault == Case::kRecord ? after : files);
    }
    // No record is left on the first track.
    RECOVERY_RECORD rec;
    u32 at = 0;
    EXPECT_NE(kxNextRecord(pi->disk, 1, &at, &rec), KX_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeWrite,
    testing::Values(Case{"ResidentRewritten", "small.ini", 0, 200, Case::kRecord},
                    Case{"ResidentGrownIntoClusters", "small.ini", 100, 5000, Case::kRecord},
                    Case{"MarkOverwrittenInPlace", "mark.kxb", 8000, 64, Case::kRecord},
                    Case{"GrownIntoNewClusters", "mark.kxb", 8990, 30000, Case::kRecord},
                    Case{"MarkFailsBeforeAnythingInPlace", "mark.kxb", 8000, 64, Case::kRecoveryRecord},
                    Case{"WithoutAFault", "mark.kxb", 100, 20000, Case::kNowhere}),
    [](const auto& p) { return std::string(p.param.name); });

// Under a change that captures the partition already (a resize's switch),
// a file's writes join that capture: the disk stays as it was, and the
// change's own capture is not taken from it.
TEST_F(SafeWriteDisk, AFileWrittenUnderAnotherCaptureJoinsIt) {
    partition_info_tag* pi = Prepared();
    ASSERT_NE(pi, nullptr);
    SECTOR_CAPTURE outer;
    kxPartCapture(pi, &outer);
    const Case c{"", "mark.kxb", 0, 700, Case::kNowhere};
    EXPECT_EQ(EngineWrite(pi, c.file, c.at, Pattern(700, 9)), KX_OK);
    EXPECT_TRUE(kxPartCaptured(pi));
    kxPartCapture(pi, nullptr);
    EXPECT_FALSE(outer.sectors.empty());
    VolumeHolds(files);
}

}  // namespace
}  // namespace ntfstest
