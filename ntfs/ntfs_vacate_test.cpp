// A volume whose $MFT or $MFTMirr was moved out of a forbidden region keeps
// working: files written afterwards through the same open volume read back
// there, after a fresh open, and through ntfs-3g.
#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_resize.h"
#include "ntfs_fixture.h"

namespace ntfstest {
namespace {

constexpr u32 kSectors = 16002;

std::string Name(u32 i) { return "V" + std::to_string(i) + ".BIN"; }
// Large enough to be non-resident: the data lands in clusters of its own.
Bytes Content(u32 i, u32 round) { return Pattern(3000 + 517 * i, 100 * round + i); }

class Vacate : public NtfsDisk, public ::testing::WithParamInterface<u32> {
public:
    static void Put(NTFS_VOLUME* v, u32 i, const Bytes& data, bool create) {
        u32 record = 0, parent = 0;
        if (create) {
            ASSERT_EQ(v->NtfsCreateFile(Name(i).c_str(), 0x20, &record, &parent), KX_OK) << Name(i);
        }
        NTFS_FILE_TAG* f = nullptr;
        ASSERT_EQ(v->OpenFile(Name(i).c_str(), &f), KX_OK);
        ASSERT_EQ(v->SetFileSize(f, 0), KX_OK);
        ASSERT_EQ(v->Write(f, data.data(), static_cast<u32>(data.size())), KX_OK);
        ASSERT_EQ(v->CloseFile(f), KX_OK);
    }
    // The first run of the data of `record`.
    static std::pair<u32, u32> FirstRun(NTFS_VOLUME* v, u32 record) {
        NTFS_FRS* frs = nullptr;
        NTFS_ATTRIBUTE* a = nullptr;
        std::pair<u32, u32> run{0, 0};
        EXPECT_EQ(v->OpenFrsAndAttribute(record, AT_DATA, 0, nullptr, &frs, &a), KX_OK);
        if (a && a->runs) run = {a->runs->lcn, a->runs->length};
        EXPECT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);
        return run;
    }
    u64 BootField(u32 sector, u32 offset) {
        const Bytes b = Sector(sector);
        u64 x = 0;
        for (int i = 7; i >= 0; --i) x = (x << 8) | b[offset + i];
        return x;
    }
};

// Files written before, files created and rewritten after the move: all of
// them whole, and the boot sector and its copy name the new places.
TEST_P(Vacate, FilesWrittenAfterASystemFilesRunMovedReadBack) {
    const u32 moved = GetParam();
    partition_info_tag* pi = Formatted(kSectors, "VACATE");
    ASSERT_NE(pi, nullptr);
    NTFS_VOLUME* v = Volume(pi);
    constexpr u32 kBefore = 10, kAfter = 14;
    for (u32 i = 0; i < kBefore; ++i) ASSERT_NO_FATAL_FAILURE(Put(v, i, Content(i, 0), true));
    const auto [lcn, length] = FirstRun(v, moved);
    ASSERT_GT(length, 0u);
    ASSERT_NE(v->AddForbiddenRegion(lcn, length), nullptr);
    ASSERT_EQ(ntsizeVacate(v, nullptr, 0, 0), KX_OK);
    const u32 now = FirstRun(v, moved).first;
    ASSERT_NE(now, lcn) << "the run did not move";
    v->ClearForbiddenRegions();

    for (u32 i = kBefore; i < kBefore + kAfter; ++i) ASSERT_NO_FATAL_FAILURE(Put(v, i, Content(i, 0), true));
    for (u32 i = 0; i < kBefore + kAfter; i += 3) ASSERT_NO_FATAL_FAILURE(Put(v, i, Content(i, 1), false));
    auto expected = [](u32 i) { return Content(i, i % 3 == 0 ? 1 : 0); };
    for (u32 i = 0; i < kBefore + kAfter; ++i) EXPECT_EQ(ReadAll(v, Name(i)), expected(i)) << Name(i);
    Drop(v);

    const u32 field = moved == FRS_MFT ? BS_MFT : BS_MFTMIRR;
    EXPECT_EQ(BootField(0, field), now);
    EXPECT_EQ(BootField(partSectors - 1, field), now) << "the boot sector's copy";
    v = Volume(pi);
    for (u32 i = 0; i < kBefore + kAfter; ++i) EXPECT_EQ(ReadAll(v, Name(i)), expected(i)) << Name(i);
    Drop(v);
    kxCloseAllHandles();
    Extract();
    ToolOk({"ntfsfix", "-n", part.string()});
    for (u32 i = 0; i < kBefore + kAfter; ++i) {
        const std::string cat = ToolOk({"ntfscat", "-f", part.string(), Name(i)});
        EXPECT_EQ(Bytes(cat.begin(), cat.end()), expected(i)) << Name(i);
    }
}

INSTANTIATE_TEST_SUITE_P(SystemFiles, Vacate, ::testing::Values(FRS_MFT, FRS_MFTMIRR),
                         [](const ::testing::TestParamInfo<u32>& p) { return p.param == FRS_MFT ? "Mft" : "MftMirr"; });

}  // namespace
}  // namespace ntfstest
