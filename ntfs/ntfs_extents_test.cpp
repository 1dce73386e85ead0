// Files whose runs outgrow their record: spread over extension records
// through an attribute list, by the engine and by ntfs-3g, each read and
// changed by the other, with ntfs-3g's checks clean after every step.
#include <regex>

#include "ntfs3g_write.h"

#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs_fixture.h"

namespace ntfstest {
namespace {

class Extents : public NtfsDisk {
public:
    partition_info_tag* pi = nullptr;
    std::vector<u32> taken;

    void SetUp() override {
        NtfsDisk::SetUp();
        pi = Formatted(16065 * 3 - 63, "EXTENTS");
        ASSERT_NE(pi, nullptr);
    }

    // Every other piece of `piece` clusters taken in the bitmap only, so
    // whatever is allocated meanwhile gets runs of at most that many.
    void Fragment(NTFS_VOLUME* v, u32 piece = 1) {
        for (u32 c = 0; c < v->totalClusters; ++c)
            if (c / piece % 2 && v->volumeBitmap->IsClear(c)) v->volumeBitmap->Set(c), taken.push_back(c);
        v->state |= NV_BITMAP_CHANGED;
        ASSERT_EQ(v->WriteVolumeBitmap(), KX_OK);
    }
    void Unfragment(NTFS_VOLUME* v) {
        for (u32 c : taken) v->volumeBitmap->Clear(c);
        taken.clear();
        v->state |= NV_BITMAP_CHANGED;
        ASSERT_EQ(v->WriteVolumeBitmap(), KX_OK);
    }

    void Append(NTFS_VOLUME* v, const std::string& path, const Bytes& data, u32 piece = 65536) {
        NTFS_FILE_TAG* f = nullptr;
        ASSERT_EQ(v->OpenFile(path.c_str(), &f), KX_OK);
        ASSERT_EQ(v->Seek(f, v->GetFileSize(f)), KX_OK);
        for (std::size_t at = 0; at < data.size(); at += piece) {
            u32 n = static_cast<u32>(std::min<std::size_t>(piece, data.size() - at));
            ASSERT_EQ(v->Write(f, data.data() + at, n), KX_OK) << at;
        }
        ASSERT_EQ(v->CloseFile(f), KX_OK);
    }

    // The file grown by `more` while free space lies in pieces, then read
    // back through the same open.
    void GrowFragmented(const std::string& path, Bytes& data, const Bytes& more, u32 piece) {
        NTFS_VOLUME* v = Volume(pi);
        Fragment(v);
        Append(v, path, more, piece);
        Unfragment(v);
        data.insert(data.end(), more.begin(), more.end());
        EXPECT_EQ(ReadAll(v, path), data);
        Drop(v);
    }

    // The file's data cut to `clusters` of 512 bytes, the rest freed; how
    // many runs it had before, through *runs.
    void Cut(u32 record, u32 clusters, Bytes& data, std::size_t* runs = nullptr) {
        NTFS_VOLUME* v = Volume(pi);
        u32 freeBefore = v->CountFreeClusts();
        NTFS_FRS* frs = nullptr;
        NTFS_ATTRIBUTE* a = nullptr;
        ASSERT_EQ(v->OpenFrsAndAttribute(record, AT_DATA, 0, nullptr, &frs, &a), KX_OK);
        u32 had = static_cast<u32>(a->GetAllocatedLength() / 512);
        if (runs) *runs = RunCount(a);
        ASSERT_EQ(a->TruncateNonresident(clusters), KX_OK);
        ASSERT_EQ(a->SetAttributeSize(u64{clusters} * 512, NTFS_SIZE_DEFAULT, u64{clusters} * 512, 1, 1), KX_OK);
        ASSERT_EQ(frs->Write(), KX_OK);
        ASSERT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);
        ASSERT_EQ(v->WriteVolumeBitmap(), KX_OK);
        EXPECT_EQ(v->CountFreeClusts(), freeBefore + had - clusters);
        data.resize(std::size_t{clusters} * 512);
        Drop(v);
    }

    // The runs an attribute holds, by how many there are.
    static std::size_t RunCount(NTFS_ATTRIBUTE* a) {
        std::size_t n = 0;
        for (RUN_TAG* r = a->runs; r; r = r->next) ++n;
        return n;
    }

    u32 Record(NTFS_VOLUME* v, const std::string& path) {
        u32 record = 0, parent = 0;
        EXPECT_EQ(v->FindFile(path.c_str(), &record, &parent), KX_OK) << path;
        return record;
    }

    // The file's extents as ntfs-3g lists them: the records that hold $DATA.
    std::string Info(u32 record) { return ToolOk({"ntfsinfo", "-v", "-i", std::to_string(record), "-f", part.string()}); }

    void CheckedByNtfs3g(const std::map<std::string, Bytes>& files) {
        Extract();
        for (const auto& [name, data] : files) {
            std::string cat = ToolOk({"ntfscat", "-f", part.string(), name});
            EXPECT_EQ(Bytes(cat.begin(), cat.end()), data) << name;
        }
        ToolOk({"ntfsfix", "-n", part.string()});
        ToolOk({"ntfsresize", "--check", "-f", part.string()});
        ToolOk({"fsntfsinfo", part.string()});
    }
};

TEST_F(Extents, AFileTheEngineFragmentsSpillsIntoExtensionRecordsAndShrinksBack) {
    NTFS_VOLUME* v = Volume(pi);
    u32 record = 0, parent = 0;
    ASSERT_EQ(v->NtfsCreateFile("frag.bin", 0x20, &record, &parent), KX_OK);
    ASSERT_EQ(v->NtfsCreateFile("after.txt", 0x20, &record, &parent), KX_OK);
    Fragment(v);
    // 1,200 one-cluster runs: several extension records' worth of pairs.
    Bytes data = Pattern(1200 * 512, 7);
    Append(v, "frag.bin", data);
    Append(v, "after.txt", Pattern(300, 8));
    Unfragment(v);
    u32 frag = Record(v, "frag.bin");
    Drop(v);
    CheckedByNtfs3g({{"frag.bin", data}, {"after.txt", Pattern(300, 8)}});
    std::string info = Info(frag);
    EXPECT_NE(info.find("$ATTRIBUTE_LIST"), std::string::npos) << info;

    // Grown again and read back through a fresh open.
    v = Volume(pi);
    EXPECT_EQ(ReadAll(v, "frag.bin"), data);
    Drop(v);
    GrowFragmented("frag.bin", data, Pattern(700 * 512 + 33, 9), 4096);
    CheckedByNtfs3g({{"frag.bin", data}});

    // Cut to what one extent holds: the extension records that held the rest
    // are given back, and the clusters with them.
    std::size_t runs = 0;
    Cut(frag, 40, data, &runs);
    EXPECT_GT(runs, 1500u);
    v = Volume(pi);
    EXPECT_EQ(ReadAll(v, "frag.bin"), data);
    Drop(v);
    CheckedByNtfs3g({{"frag.bin", data}, {"after.txt", Pattern(300, 8)}});
}

TEST_F(Extents, DeletingASpreadFileFreesItsExtensionRecords) {
    NTFS_VOLUME* v = Volume(pi);
    u32 record = 0, parent = 0;
    ASSERT_EQ(v->NtfsCreateFile("gone.bin", 0x20, &record, &parent), KX_OK);
    auto inUse = [&] { return v->mftBitmapMap->GetSetCount(0, v->GetMftRecords() - 1, 0xFFFFFFFFu); };
    u32 records = inUse();
    u32 freeClusters = v->CountFreeClusts();
    Fragment(v);
    Append(v, "gone.bin", Pattern(900 * 512, 3));
    Unfragment(v);
    EXPECT_GT(inUse(), records);  // extension records beside the file's own
    ASSERT_EQ(v->DeleteFrsFromIndexes(record), KX_OK);
    ASSERT_EQ(v->DeleteFrs(record), KX_OK);
    EXPECT_EQ(v->CountFreeClusts(), freeClusters);
    EXPECT_EQ(inUse(), records - 1);
    Drop(v);
    CheckedByNtfs3g({});
}

// ntfs-3g moves attributes out of a full record into extension records
// that hold several of them: the engine keeps every one while it spreads
// and cuts the file's data among them.
TEST_F(Extents, WhatNtfs3gSpreadsTheEngineReadsGrowsAndCuts) {
    Extract();
    Bytes data = Pattern(3000, 11);
    std::vector<testsupport::NamedBytes> streams;
    for (int i = 0; i < 20; ++i) {
        std::string name = "s" + std::to_string(10 + i);
        streams.push_back({name, Pattern(100 + i, 100 + i)});
    }
    ASSERT_EQ(testsupport::ntfs3g_write_with_streams(part, {"spread.bin", data}, streams), "");
    // Its data small enough to stay in a record.
    Bytes tiny = Pattern(200, 21);
    ASSERT_EQ(testsupport::ntfs3g_write_with_streams(part, {"tiny.bin", tiny}, streams), "");
    PutBack();
    NTFS_VOLUME* v = Volume(pi);
    u32 spread = Record(v, "spread.bin");
    EXPECT_EQ(ReadAll(v, "spread.bin"), data);
    Drop(v);
    Extract();
    std::string info = Info(spread);
    ASSERT_NE(info.find("$ATTRIBUTE_LIST"), std::string::npos) << info;
    auto streamsIntact = [&] {
        for (const char* file : {"spread.bin", "tiny.bin"})
            for (const auto& [name, bytes] : streams) {
                std::string cat = ToolOk({"ntfscat", "-f", part.string(), "-a", "0x80", "-n", name, file});
                EXPECT_EQ(Bytes(cat.begin(), cat.end()), bytes) << file << ":" << name;
            }
    };
    streamsIntact();

    // The data leaves its record for clusters: the list names the new header.
    v = Volume(pi);
    EXPECT_EQ(ReadAll(v, "tiny.bin"), tiny);
    Bytes grown = Pattern(5000, 22);
    Append(v, "tiny.bin", grown);
    tiny.insert(tiny.end(), grown.begin(), grown.end());
    EXPECT_EQ(ReadAll(v, "tiny.bin"), tiny);
    Drop(v);
    CheckedByNtfs3g({{"tiny.bin", tiny}});
    streamsIntact();

    for (int round = 0; round < 2; ++round) {
        GrowFragmented("spread.bin", data, Pattern(800 * 512, 12 + round), 8192);
        CheckedByNtfs3g({{"spread.bin", data}});
        streamsIntact();
    }

    Cut(spread, 20, data);
    v = Volume(pi);
    EXPECT_EQ(ReadAll(v, "spread.bin"), data);
    Drop(v);
    CheckedByNtfs3g({{"spread.bin", data}, {"tiny.bin", tiny}});
    streamsIntact();
}

TEST_F(Extents, TheMftSpillsIntoItsReservedRecordsAndStaysReadable) {
    NTFS_VOLUME* v = Volume(pi);
    Fragment(v);
    // Each growth by 8 records takes 16 clusters of one each here.
    for (int i = 0; i < 24; ++i) ASSERT_EQ(v->EnlargeMft(8), KX_OK) << i;
    u32 records = v->GetMftRecords();
    EXPECT_EQ(records, 16u + 24 * 8);
    EXPECT_TRUE(v->mftFrs->flags & NF_LIST_LOADED);
    Unfragment(v);
    u32 record = 0, parent = 0;
    ASSERT_EQ(v->NtfsCreateFile("late.txt", 0x20, &record, &parent), KX_OK);
    Append(v, "late.txt", Pattern(2000, 5));
    Drop(v);

    v = Volume(pi);
    EXPECT_EQ(v->GetMftRecords(), records);
    EXPECT_EQ(ReadAll(v, "late.txt"), Pattern(2000, 5));
    Drop(v);
    CheckedByNtfs3g({{"late.txt", Pattern(2000, 5)}});
    std::string info = Info(0);
    // Its data's later extents sit in the reserved records, 15 first.
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(Attribute type:\s*0x80\s[^]*?MFT reference:\s*15 )"))) << info;
    // ntfs-3g adds to the spread MFT, and the engine reads what it added.
    Bytes extra = Pattern(5000, 6);
    ToolOk({"ntfscp", "-f", part.string(), HostFile("extra", extra).string(), "extra.bin"});
    PutBack();
    v = Volume(pi);
    EXPECT_EQ(ReadAll(v, "extra.bin"), extra);
}

// A spread that cannot write its extension record fails, and the file on
// the disk is the one before it: the base record that would name the new
// extent is never written. (The clusters and the record taken for it stay
// taken: lost, not shared.)
TEST_F(Extents, AnExtensionRecordThatCannotBeWrittenLeavesTheFileAsItWas) {
    NTFS_VOLUME* v = Volume(pi);
    u32 record = 0, parent = 0;
    ASSERT_EQ(v->NtfsCreateFile("frag.bin", 0x20, &record, &parent), KX_OK);
    Bytes old = Pattern(10000, 31);
    Append(v, "frag.bin", old);
    // The record the first extent will move to, and its sectors.
    u32 next = v->mftBitmapMap->GetNextClear(FRS_FIRST_USER);
    ASSERT_LT(next, v->GetMftRecords());
    u32 lcn = 0;
    ASSERT_EQ(v->mftData->GetRun(next * v->frsSize / v->bytesPerCluster, &lcn, nullptr, nullptr, nullptr, nullptr),
              KX_OK);
    u32 sector = lcn * v->sectorsPerCluster + next * v->frsSize % v->bytesPerCluster / 512;
    Drop(v);
    kxCloseAllHandles();
    kxLibClose();
    std::ofstream ini(machineDir / "machine.ini", std::ios::app);
    ini << "\n[faults]\ndisk1.write." << PART_START + sector << " = 29\n";
    ini.close();
    win32::ResetForTests();
    ASSERT_EQ(kxLibOpen(), KX_OK);
    pi = FindPi(PART_START);
    ASSERT_NE(pi, nullptr);

    v = Volume(pi);
    Fragment(v);
    NTFS_FILE_TAG* f = nullptr;
    ASSERT_EQ(v->OpenFile("frag.bin", &f), KX_OK);
    ASSERT_EQ(v->Seek(f, v->GetFileSize(f)), KX_OK);
    Bytes more = Pattern(1200 * 512, 32);
    ASSERT_EQ(v->Write(f, more.data(), static_cast<u32>(more.size())), KX_OK);
    EXPECT_NE(v->CloseFile(f), KX_OK);
    Unfragment(v);
    Drop(v);
    v = Volume(pi);
    EXPECT_EQ(ReadAll(v, "frag.bin"), old);
    Drop(v);
    Extract();
    std::string cat = ToolOk({"ntfscat", "-f", part.string(), "frag.bin"});
    EXPECT_EQ(Bytes(cat.begin(), cat.end()), old);
    ToolOk({"ntfsfix", "-n", part.string()});
}

// Record 0 must keep the runs of the MFT's first 16 records, or its
// extension records cannot be found: without room for them the commit is
// refused and the runs stay to be committed, nothing written.
TEST_F(Extents, AnMftWhoseFirstRunsDoNotFitRecordZeroIsRefused) {
    NTFS_VOLUME* v = Volume(pi);
    u32 room = v->frsSize - v->mftFrs->BytesInUse();
    Bytes pad(room - 40, 0);
    ASSERT_EQ(v->mftFrs->AddResidentAttr(AT_DATA, 3, u"pad", static_cast<u32>(pad.size()), pad.data(), nullptr),
              KX_OK);
    // The first 16 records in 40 pieces, in memory only.
    NTFS_ATTRIBUTE* data = v->mftData;
    ntfsDestroyList(&data->runs);
    for (u32 i = 0; i < 40; ++i) ASSERT_EQ(data->AddRun(1000 + 2 * i, 1), KX_OK);
    auto record0 = static_cast<u32>(ntfsGetLe64(v->boot + BS_MFT) * v->sectorsPerCluster);
    Bytes before = Sector(record0);
    EXPECT_EQ(data->CommitRunList(), NTFS_BAD_ATTR_POS);
    EXPECT_TRUE(data->flags & NA_RUNS_CHANGED);
    EXPECT_EQ(Sector(record0), before);
    v->mftFrs->flags &= ~NF_CHANGED;
    data->flags &= ~NA_RUNS_CHANGED;
}

}  // namespace
}  // namespace ntfstest
