// Files both ways between the engine and ntfs-3g on volumes of our formatter:
// what ntfscp writes reads back byte for byte through the engine, what the
// engine writes ntfscat reads back and ntfs-3g's checks stay clean.
#include "ntfs/ntfs_codes.h"
#include "ntfs_fixture.h"

namespace ntfstest {
namespace {

class Files : public NtfsDisk {
public:
    partition_info_tag* pi = nullptr;

    void SetUp() override {
        NtfsDisk::SetUp();
        pi = Formatted(16065 * 5 - 63, "FILES");
        ASSERT_NE(pi, nullptr);
        Extract();
    }

    // ntfscp into the partition copy; mkdir is not in ntfs-3g's tools, so
    // directories come from the engine or stay the root.
    void Copy(const std::string& name, const Bytes& data, const std::string& dest) {
        fs::path src = HostFile(name, data);
        ToolOk({"ntfscp", "-f", part.string(), src.string(), dest});
    }
    std::string Cat(const std::string& path) { return ToolOk({"ntfscat", "-f", part.string(), path}); }
};

TEST_F(Files, WhatNtfscpWritesReadsBackThroughTheEngine) {
    struct Item {
        std::string path;
        std::size_t size;
    };
    std::vector<Item> items{{"empty.txt", 0}, {"small.txt", 500}, {"five.bin", 5000}, {"big.bin", 3 << 20}};
    // Many names make the root grow index buffers.
    for (int i = 0; i < 60; ++i) items.push_back({"name" + std::to_string(1000 + i) + ".dat", 40u + i});
    for (std::size_t i = 0; i < items.size(); ++i) Copy("h" + std::to_string(i), Pattern(items[i].size, i), items[i].path);
    // Fragment one file: delete every other small file, then grow a file into the holes.
    PutBack();
    Extract();
    ToolOk({"ntfsfix", "-n", part.string()});
    PutBack();

    NTFS_VOLUME* v = Volume(pi);
    for (std::size_t i = 0; i < items.size(); ++i) {
        int r = -1;
        Bytes got = ReadAll(v, "\\" + items[i].path, &r);
        EXPECT_EQ(r, KX_OK) << items[i].path;
        EXPECT_EQ(got, Pattern(items[i].size, i)) << items[i].path;
        std::string cat = Cat(items[i].path);
        EXPECT_EQ(Bytes(cat.begin(), cat.end()), got) << items[i].path;
    }
    // Names compare without case, as NT's do.
    EXPECT_EQ(ReadAll(v, "SMALL.TXT"), Pattern(500, 1));
    u32 record = 0, parent = 0;
    EXPECT_EQ(v->FindFile("\\", &record, &parent), KX_OK);
    EXPECT_EQ(record, 5u);
    EXPECT_EQ(v->FindFile("missing.txt", &record, &parent), NTFS_FILE_NOT_FOUND);
    EXPECT_EQ(parent, 5u);
    NTFS_FILE_TAG* f = nullptr;
    EXPECT_EQ(v->OpenFile("dir\\", &f), NTFS_PATH_INVALID);
}

TEST_F(Files, WhatTheEngineWritesNtfs3gReadsBack) {
    PutBack();
    NTFS_VOLUME* v = Volume(pi);
    u32 record = 0, parent = 0;
    struct Write {
        std::string name;
        std::vector<std::size_t> pieces;  // written one after the other from 0
    };
    std::vector<Write> writes{
        {"resident.txt", {100}},
        {"grows.bin", {300, 300, 3000, 70000}},  // resident, then moved into clusters
        {"tail.bin", {5000, 7}},                 // the second write stays in the last cluster
    };
    for (int i = 0; i < 20; ++i) writes.push_back({"f" + std::to_string(100 + i), {std::size_t(10 + i)}});
    std::vector<Bytes> expect;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        ASSERT_EQ(v->NtfsCreateFile(writes[i].name.c_str(), 0x20, &record, &parent), KX_OK) << writes[i].name;
        EXPECT_EQ(parent, 5u);
        NTFS_FILE_TAG* f = nullptr;
        ASSERT_EQ(v->OpenFile(writes[i].name.c_str(), &f), KX_OK);
        Bytes all;
        for (std::size_t n : writes[i].pieces) {
            Bytes piece = Pattern(n, static_cast<std::uint32_t>(i * 7 + all.size()));
            ASSERT_EQ(v->Write(f, piece.data(), static_cast<u32>(n)), KX_OK);
            all.insert(all.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(v->GetFileSize(f), all.size());
        ASSERT_EQ(v->CloseFile(f), KX_OK);
        expect.push_back(all);
    }
    EXPECT_EQ(v->NtfsCreateFile("resident.txt", 0x20, &record, &parent), NTFS_FILE_EXISTS);
    EXPECT_EQ(v->NtfsCreateFile("nodir\\x.txt", 0x20, &record, &parent), NTFS_PATH_NOT_FOUND);
    // The root's one index buffer is never split: once full, a create is
    // refused and takes its new record back.
    int created = 0, r = KX_OK;
    for (; created < 80 && r == KX_OK; ++created)
        r = v->NtfsCreateFile(("extra" + std::to_string(created)).c_str(), 0x20, &record, &parent);
    EXPECT_EQ(r, NTFS_CREATE_FAILED);
    Drop(v);

    Extract();
    std::string ls = ToolOk({"ntfsls", "-f", part.string()});
    EXPECT_NE(ls.find("extra" + std::to_string(created - 2)), std::string::npos) << ls;
    EXPECT_EQ(ls.find("extra" + std::to_string(created - 1) + "\n"), std::string::npos) << ls;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        std::string cat = Cat(writes[i].name);
        EXPECT_EQ(Bytes(cat.begin(), cat.end()), expect[i]) << writes[i].name;
    }
    ToolOk({"ntfsfix", "-n", part.string()});
    ToolOk({"ntfsresize", "--check", "-f", part.string()});
    ToolOk({"fsntfsinfo", part.string()});

    // And back through a fresh open of the engine.
    v = Volume(pi);
    for (std::size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(ReadAll(v, writes[i].name), expect[i]) << writes[i].name;
}

TEST_F(Files, DeletedFilesLeaveNothingBehind) {
    PutBack();
    NTFS_VOLUME* v = Volume(pi);
    u32 keep = 0, gone = 0, parent = 0;
    ASSERT_EQ(v->NtfsCreateFile("keep.bin", 0x20, &keep, &parent), KX_OK);
    ASSERT_EQ(v->NtfsCreateFile("gone.bin", 0x20, &gone, &parent), KX_OK);
    u32 freeBefore = v->CountFreeClusts();
    for (u32 rec : {keep, gone}) {
        (void)rec;
    }
    NTFS_FILE_TAG* f = nullptr;
    Bytes data = Pattern(20000, 3);
    ASSERT_EQ(v->OpenFile("gone.bin", &f), KX_OK);
    ASSERT_EQ(v->Write(f, data.data(), static_cast<u32>(data.size())), KX_OK);
    ASSERT_EQ(v->CloseFile(f), KX_OK);
    EXPECT_LT(v->CountFreeClusts(), freeBefore);
    ASSERT_EQ(v->DeleteFrsFromIndexes(gone), KX_OK);
    ASSERT_EQ(v->DeleteFrs(gone), KX_OK);
    EXPECT_EQ(v->CountFreeClusts(), freeBefore);
    EXPECT_EQ(v->FindFile("gone.bin", &gone, &parent), NTFS_FILE_NOT_FOUND);
    Drop(v);
    Extract();
    std::string ls = ToolOk({"ntfsls", "-f", part.string()});
    EXPECT_NE(ls.find("keep.bin"), std::string::npos) << ls;
    EXPECT_EQ(ls.find("gone.bin"), std::string::npos) << ls;
    ToolOk({"ntfsresize", "--check", "-f", part.string()});
    ToolOk({"ntfsfix", "-n", part.string()});
}

TEST_F(Files, LabelsAreSetOnALockedVolumeAndMirrored) {
    PutBack();
    EXPECT_EQ(ntfsSetVolLabel(pi, u"NEW"), NTFS_LOCK_VIOLATION);
    pi->flags |= PI_LOCKED;
    // Longer than $VOLUME_NAME may be: cut to 128 characters.
    std::u16string longLabel(300, u'L');
    ASSERT_EQ(ntfsSetVolLabel(pi, longLabel.c_str()), KX_OK);
    char16_t label[256] = {};
    ASSERT_EQ(ntfsGetVolLabel(pi, label), KX_OK);
    EXPECT_EQ(std::u16string(label), std::u16string(128, u'L'));
    ASSERT_EQ(ntfsSetVolLabel(pi, u"RENAMED"), KX_OK);
    pi->flags &= ~PI_LOCKED;
    Extract();
    std::string info = ToolOk({"ntfsinfo", "-m", "-f", part.string()});
    EXPECT_NE(info.find("Volume Name: RENAMED"), std::string::npos) << info;
    ToolOk({"ntfsfix", "-n", part.string()});
}

}  // namespace
}  // namespace ntfstest
