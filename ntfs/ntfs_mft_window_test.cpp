// File records read ahead in blocks: what the volume reads back after its
// own writes (through its cache or past it) is what it wrote, and one
// unreadable record costs only that record.
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs_fixture.h"

namespace ntfstest {
namespace {

constexpr u32 kSectors = 16002;
constexpr u32 kFiles = 24;

std::string Name(u32 i) { return "F" + std::to_string(i) + ".TXT"; }

class MftWindow : public NtfsDisk {
public:
    std::vector<u32> records;

    void Create(NTFS_VOLUME* v, u32 i, const Bytes& data) {
        u32 record = 0, parent = 0;
        ASSERT_EQ(v->NtfsCreateFile(Name(i).c_str(), 0x20, &record, &parent), KX_OK) << Name(i);
        Rewrite(v, i, data);
        records.push_back(record);
    }
    static void Rewrite(NTFS_VOLUME* v, u32 i, const Bytes& data) {
        NTFS_FILE_TAG* f = nullptr;
        ASSERT_EQ(v->OpenFile(Name(i).c_str(), &f), KX_OK);
        ASSERT_EQ(v->SetFileSize(f, 0), KX_OK);
        ASSERT_EQ(v->Write(f, data.data(), static_cast<u32>(data.size())), KX_OK);
        ASSERT_EQ(v->CloseFile(f), KX_OK);
    }
    // Every record the volume holds, read once so that all are read ahead.
    static void ReadAllRecords(NTFS_VOLUME* v) {
        for (u32 n = 0; n < v->GetMftRecords(); ++n) {
            NTFS_FRS* frs = nullptr;
            if (v->OpenFrs(n, FRS_MODE_READ | FRS_MODE_RAW, &frs) == KX_OK) v->CloseFrs(&frs);
        }
    }
};

// Resident contents rewritten over records read ahead (each record in
// place), with clusters of one sector (a record spans two clusters and is
// written past the cache) and of four (the record within one cluster,
// through it): the same volume reads every file back as written, and so do
// a fresh open and ntfs-3g.
class MftWindowWrites : public MftWindow, public ::testing::WithParamInterface<u32> {};

TEST_P(MftWindowWrites, AVolumeReadsBackWhatItWroteOverRecordsReadAhead) {
    const u32 spc = GetParam();
    partition_info_tag* pi = Formatted(kSectors, "WINDOW", spc);
    ASSERT_NE(pi, nullptr);
    NTFS_VOLUME* v = Volume(pi);
    ASSERT_EQ(v->sectorsPerCluster, spc);
    for (u32 i = 0; i < kFiles; ++i) ASSERT_NO_FATAL_FAILURE(Create(v, i, Pattern(100, i)));
    ReadAllRecords(v);
    for (u32 i = 0; i < kFiles; i += 3) ASSERT_NO_FATAL_FAILURE(Rewrite(v, i, Pattern(150, 1000 + i)));
    auto expected = [](u32 i) { return i % 3 == 0 ? Pattern(150, 1000 + i) : Pattern(100, i); };
    for (u32 i = 0; i < kFiles; ++i) EXPECT_EQ(ReadAll(v, Name(i)), expected(i)) << Name(i);
    Drop(v);

    v = Volume(pi);
    for (u32 i = 0; i < kFiles; ++i) EXPECT_EQ(ReadAll(v, Name(i)), expected(i)) << Name(i);
    Drop(v);
    kxCloseAllHandles();
    Extract();
    ToolOk({"ntfsfix", "-n", part.string()});
    for (u32 i = 0; i < kFiles; i += 5) {
        const std::string cat = ToolOk({"ntfscat", "-f", part.string(), Name(i)});
        EXPECT_EQ(Bytes(cat.begin(), cat.end()), expected(i)) << Name(i);
    }
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, MftWindowWrites, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<u32>& p) { return "Spc" + std::to_string(p.param); });

// One record's sector unreadable: that record fails as a read alone would,
// its neighbours in the same block are read.
TEST_F(MftWindow, AnUnreadableRecordFailsAloneAndItsNeighboursAreRead) {
    partition_info_tag* pi = Formatted(kSectors, "WINDOW");
    ASSERT_NE(pi, nullptr);
    NTFS_VOLUME* v = Volume(pi);
    for (u32 i = 0; i < kFiles; ++i) ASSERT_NO_FATAL_FAILURE(Create(v, i, Pattern(100, i)));
    const u32 bad = records[kFiles / 2];
    u32 lcn = 0;
    const u64 byte = u64{bad} * v->frsSize;
    ASSERT_EQ(v->mftData->GetRun(static_cast<u32>(byte / v->bytesPerCluster), &lcn, nullptr, nullptr, nullptr, nullptr),
              KX_OK);
    const u64 sector = u64{lcn} * v->sectorsPerCluster + byte % v->bytesPerCluster / 512 + 1;
    Drop(v);
    pi = ReopenWith("disk1.read." + std::to_string(PART_START + sector) + " = 23\n");
    ASSERT_NE(pi, nullptr);
    v = Volume(pi);
    for (u32 n : records) {
        NTFS_FRS* frs = nullptr;
        const int r = v->OpenFrs(n, FRS_MODE_READ | FRS_MODE_RAW, &frs);
        if (r == KX_OK) v->CloseFrs(&frs);
        EXPECT_EQ(r == KX_OK, n != bad) << n << ": " << r;
    }
    for (u32 i = 0; i < kFiles; ++i) {
        if (records[i] == bad) continue;
        EXPECT_EQ(ReadAll(v, Name(i)), Pattern(100, i)) << Name(i);
    }
}

}  // namespace
}  // namespace ntfstest
