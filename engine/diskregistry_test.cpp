/*
 * Checks the rebuilt and the planned disk registry values on a machine made of disk images. A test
 * typically changes the stored value or raw image bytes, opens the engine, makes one call and
 * reads the value back as plain bytes. A decoder with literal offsets, sfdisk and the signature in
 * sector 0 serve as witnesses independent of the engine's structures, so a wrong structure cannot
 * confirm itself. Image bytes are changed before OpenLibrary, and the failure tests also require
 * that the stored value stays as it was.
 */
#include "engine/diskregistry.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/kxmem.h"
#include "engine/enapi.h"
#include "engine/vmodel.h"
#include "entest.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The value decoded field by field from the layout NT 4.0 gives it, apart
// from the engine's own structures.
struct Part {
    // The field order matters: the expected tables and Decode fill this by position, and the
    // defaulted comparison covers every field.
    std::uint32_t ftType, ftState;
    std::uint64_t start, length;
    char letter;
    bool assign;
    std::uint16_t logical, group;
    bool operator==(const Part&) const = default;
};
struct Disk {
    std::uint32_t signature;
    std::vector<Part> parts;
};
struct Member {
    std::uint32_t signature, offset, logical;
};
// Offsets and sizes are kept as the header states them, so tests can compare them with the real
// length of the value.
struct Decoded {
    std::uint32_t diskOffset = 0, diskSize = 0, ftOffset = 0, ftSize = 0;
    std::vector<Disk> disks;
    std::vector<Member> members;
    std::size_t length = 0;
};

// Bytes are put together by hand, so the result does not depend on alignment. at() throws on a
// short value instead of reading past its end.
std::uint16_t Le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8); }
std::uint32_t Le32(const Bytes& b, std::size_t at) { return Le16(b, at) | std::uint32_t{Le16(b, at + 2)} << 16; }
std::uint64_t Le64(const Bytes& b, std::size_t at) { return Le32(b, at) | std::uint64_t{Le32(b, at + 4)} << 32; }
void Put16(Bytes& b, std::size_t at, std::uint16_t v) { b.at(at) = v & 0xFF, b.at(at + 1) = v >> 8; }
void Put32(Bytes& b, std::size_t at, std::uint32_t v) { Put16(b, at, v & 0xFFFF), Put16(b, at + 2, v >> 16); }

// Follows the counts of a value expected to be well formed: 4 bytes for the registry record, 8 for
// a disk, 52 for a partition, 12 for a component and 16 for a member. The first disk is thus at 48
// and its first partition at 56.
Decoded Decode(const Bytes& b) {
    Decoded d;
    d.diskOffset = Le32(b, 12), d.diskSize = Le32(b, 16), d.ftOffset = Le32(b, 20), d.ftSize = Le32(b, 24);
    d.length = b.size();
    std::size_t at = d.diskOffset;
    std::uint16_t disks = Le16(b, at);
    at += 4;
    for (int i = 0; i < disks; ++i) {
        Disk disk{Le32(b, at + 4), {}};
        std::uint16_t parts = Le16(b, at);
        at += 8;
        for (int p = 0; p < parts; ++p, at += 52)
            disk.parts.push_back({Le32(b, at), Le32(b, at + 4), Le64(b, at + 8), Le64(b, at + 16),
                                  static_cast<char>(b.at(at + 40)), b.at(at + 41) != 0, Le16(b, at + 42),
                                  Le16(b, at + 44)});
        d.disks.push_back(disk);
    }
    // Without a fault-tolerance part the offset may point at the end of the value, where no count
    // can be read.
    if (d.ftSize) {
        at = d.ftOffset;
        std::uint16_t comps = Le16(b, at);
        at += 4;
        for (int c = 0; c < comps; ++c) {
            std::uint16_t members = Le16(b, at);
            at += 12;
            for (int m = 0; m < members; ++m, at += 16) d.members.push_back({Le32(b, at + 4), Le32(b, at + 8), Le32(b, at + 12)});
        }
    }
    return d;
}

// The partitions sfdisk lists that NT describes, and the disk's label id.
struct SfdiskDisk {
    std::uint32_t id = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;  // start, size in sectors
};

SfdiskDisk Sfdisk(const std::filesystem::path& image) {
    auto r = testsupport::run({testsupport::sbin("sfdisk"), "-d", image.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    SfdiskDisk out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // The label id is printed in hexadecimal, and it is the same number as the signature in
        // the boot sector.
        if (line.rfind("label-id: ", 0) == 0) out.id = static_cast<std::uint32_t>(std::stoul(line.substr(10), nullptr, 16));
        std::size_t s = line.find("start="), z = line.find("size="), t = line.find("type=");
        // Header lines of the dump have no start and are skipped; partition lines carry all three
        // fields.
        if (s == std::string::npos) continue;
        unsigned type = static_cast<unsigned>(std::stoul(line.substr(t + 5), nullptr, 16));
        // Takes the fault-tolerance bits off: 0x87 becomes 7 and counts, while 0x82 becomes 2 and
        // does not.
        unsigned low = (type & 0x80) ? (type & 0x3F) : type;
        if (low == 1 || low == 4 || low == 6 || low == 7 || low == 0xB || low == 0xC || low == 0xE)
            out.parts.push_back({std::stoull(line.substr(s + 6)), std::stoull(line.substr(z + 5))});
    }
    // The dump follows the table order, but the blob lists partitions by start.
    std::sort(out.parts.begin(), out.parts.end());
    return out;
}

class DiskRegistry : public entest::MachineTest {
protected:
    Bytes Value(const char* name) const {
        std::string v = entest::GetValue("SYSTEM\\DISK", name);
        return {v.begin(), v.end()};
    }
    void SetBlob(const char* name, const Bytes& b) const {
        ASSERT_EQ(entest::SetValue("SYSTEM\\DISK", name, REG_BINARY, std::string(b.begin(), b.end())), ERROR_SUCCESS);
    }
    // The stored value as hivexget reads it from the hive file.
    Bytes HiveValue(const char* name) const {
        std::string v = HivexGet("DISK", name);
        return {v.begin(), v.end()};
    }
    // Only the first two disks are compared, as descriptions of disks not attached may follow
    // them. Starts and lengths are bytes in the blob and sectors in the dump.
    void ExpectMatchesSfdisk(const Decoded& d) {
        // A fatal check, since the loop below indexes both disks.
        ASSERT_GE(d.disks.size(), 2u);
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE(n);
            SfdiskDisk sf = Sfdisk(Image(n));
            EXPECT_EQ(d.disks[n].signature, sf.id);
            EXPECT_EQ(d.disks[n].signature, entest::Le32(Sector(n, 0), 440));
            ASSERT_EQ(d.disks[n].parts.size(), sf.parts.size());
            for (std::size_t i = 0; i < sf.parts.size(); ++i) {
                EXPECT_EQ(d.disks[n].parts[i].start, sf.parts[i].first * 512);
                EXPECT_EQ(d.disks[n].parts[i].length, sf.parts[i].second * 512);
            }
        }
    }
};

// The mixed machine as NT 4.0 sees it: letters, numbers, FT fields.
const std::vector<Part> kDisk0 = {
    {4, 0, 63 * 512ull, 32067 * 512ull, 'C', true, 1, 0xFFFF},
    {4, 0, 48195 * 512ull, 16065 * 512ull, 'G', true, 2, 0xFFFF},
    {4, 0, 64323 * 512ull, 80262 * 512ull, 0, false, 3, 0xFFFF},
};
// The numbers skip 2 and 4 because partitions that are not described still use up a number.
const std::vector<Part> kDisk1 = {
    {4, 0, 63 * 512ull, 32067 * 512ull, 'D', true, 1, 0xFFFF},
    {4, 0, 64323 * 512ull, 16002 * 512ull, 'E', true, 3, 0xFFFF},
    {4, 0, 128583 * 512ull, 16002 * 512ull, 'F', true, 5, 0xFFFF},
};

TEST_F(DiskRegistry, RebuildWithoutAValueDescribesEveryDisk) {
    Make("mixed");
    // Makes the read fall back to the empty blob, so whatever the result holds comes from the
    // disks.
    ASSERT_EQ(entest::DeleteValue("SYSTEM\\DISK", "Information"), ERROR_SUCCESS);
    ASSERT_EQ(OpenLibrary(), KX_OK);
    ASSERT_EQ(ntDiskInfoRebuild(), KX_OK);
    Bytes hive = HiveValue("Information");
    Decoded d = Decode(hive);
    EXPECT_EQ(d.diskOffset, 44u);
    EXPECT_EQ(d.ftSize, 0u);
    // With no fault-tolerance part the value ends where the disk part does; a longer one would
    // mean unused buffer bytes were written.
    EXPECT_EQ(d.length, 44u + d.diskSize);
    ASSERT_EQ(d.disks.size(), 2u);
    EXPECT_EQ(d.disks[0].parts, kDisk0);
    EXPECT_EQ(d.disks[1].parts, kDisk1);
    ExpectMatchesSfdisk(d);
}

TEST_F(DiskRegistry, UnchangedDisksWriteNothing) {
    Make("mixed");
    Bytes before = Value("Information");
    ASSERT_EQ(OpenLibrary(), KX_OK);
    Trace();
    ASSERT_EQ(ntDiskInfoRebuild(), KX_OK);
    // The values being equal would not show a needless write of the same bytes, so the trace is
    // searched as well.
    EXPECT_EQ(Trace().find("successfully written"), std::string::npos);
    EXPECT_EQ(Value("Information"), before);
    ExpectMatchesSfdisk(Decode(before));
}

TEST_F(DiskRegistry, DisksWithoutSignaturesGetDistinctOnesAfterTheValue) {
    Make("mixed");
    // Offset 440 of the boot sector holds the disk signature; four zero bytes mean there is none.
    for (int n = 0; n < 2; ++n) testsupport::write_bytes(Image(n), 440, {0, 0, 0, 0});
    ASSERT_EQ(OpenLibrary(), KX_OK);
    ASSERT_EQ(ntDiskInfoRebuild(), KX_OK);
    Decoded d = Decode(HiveValue("Information"));
    // The old signatures stay as descriptions of disks not attached now.
    ASSERT_EQ(d.disks.size(), 4u);
    EXPECT_NE(d.disks[0].signature, 0u);
    EXPECT_NE(d.disks[1].signature, 0u);
    // Both signatures are formed within one run, where the clock may not have moved between them.
    EXPECT_NE(d.disks[0].signature, d.disks[1].signature);
    // Ties the registry to the images: the same new numbers must have reached both.
    ExpectMatchesSfdisk(d);
    EXPECT_TRUE(diFirst->flags & DI_HAS_SIGNATURE);
}

TEST_F(DiskRegistry, ReadOnlyDiskGetsNoSignature) {
    Make("mixed");
    testsupport::write_bytes(Image(1), 440, {0, 0, 0, 0});
    ASSERT_EQ(OpenLibrary(), KX_OK);
    // Set after opening and before the rebuild, which must then leave this disk's missing
    // signature alone.
    ASSERT_EQ(enSetDiskOption(1, 1), KX_OK);
    ASSERT_EQ(ntDiskInfoRebuild(), KX_OK);
    EXPECT_EQ(entest::Le32(Sector(1, 0), 440), 0u);
    // The disk is still described, with signature 0, so its place in the list is kept.
    EXPECT_EQ(Decode(Value("Information")).disks.at(1).signature, 0u);
}

TEST_F(DiskRegistry, AbsentDiskKeepsItsDescription) {
    Make("mixed");
    Bytes b = Value("Information");
    // A third disk, not attached now, with one partition.
    Bytes disk(8 + 52, 0);
    // A record of one partition: the count at 0, the signature at 4, then the entry with its type
    // at 8. Type 4 is a plain partition.
    Put16(disk, 0, 1);
    Put32(disk, 4, 0x12345678);
    Put32(disk, 8, 4);
    disk[8 + 40] = 'H';
    disk[8 + 41] = 1;
    // Goes in at the end of the disk part, behind the attached disks, which is where a rebuild
    // puts remembered ones. Elsewhere the final byte comparison would fail.
    b.insert(b.begin() + 44 + Le32(b, 16), disk.begin(), disk.end());
    Put16(b, 44, 3);
    // The new record has 8 + 52 = 60 bytes. The disk part grows by that much, and the offset of
    // what follows moves by the same.
    Put32(b, 16, Le32(b, 16) + 60);
    Put32(b, 20, Le32(b, 20) + 60);
    SetBlob("Information", b);
    // Something to rebuild: the stored value lost a letter.
    Bytes stored = b;
    // The letter byte of disk 0's first partition: 44 for the header, 4 and 8 for the records
    // before it, 40 within the entry.
    stored[44 + 4 + 8 + 40] = 'Q';
    SetBlob("Information", stored);
    ASSERT_EQ(OpenLibrary(), KX_OK);
    ASSERT_EQ(ntDiskInfoRebuild(), KX_OK);
    // Equal bytes show both that the letter came back and that the third disk was carried over
    // untouched.
    EXPECT_EQ(HiveValue("Information"), b);
}

// G: of the mixed machine as the one member of a volume set: type 0x87 in its
// table slot, an FT entry in the stored value and one FT component.
class FtRegistry : public DiskRegistry {
protected:
    void SetUp() override {
        DiskRegistry::SetUp();
        Make("mixed");
        // The partition table begins at 0x1BE with entries of 16 bytes, and the type is the fifth
        // byte of an entry, so this is byte 466 of the sector.
        testsupport::write_bytes(Image(0), 0x1BE + 16 + 4, {0x87});
        blob_ = Value("Information");
        // 108, the offset at which the member has to end up after a rebuild.
        gEntry_ = 44 + 4 + 8 + 52;  // disk 0, second partition
        Put32(blob_, gEntry_, 3);   // volume set
        Put16(blob_, gEntry_ + 44, 0);  // group 0
        blob_[gEntry_ + 40] = 'G';
    }
    // An FT part with one component and one member pointing at `offset`.
    Bytes WithFt(Bytes b, std::uint32_t offset) {
        // One record of each kind, 32 bytes in all: the component starts at 4 and its member at
        // 16.
        Bytes ft(4 + 12 + 16, 0);
        Put16(ft, 0, 1);
        Put16(ft, 4, 1);
        Put16(ft, 6, 3);
        // Copies the signature of disk 0, which lies at 52 in the value.
        Put32(ft, 16 + 4, Le32(b, 44 + 4 + 4));
        Put32(ft, 16 + 8, offset);
        Put32(ft, 16 + 12, 2);
        // The part goes right behind the disk part, so its offset is computed from the header
        // before the bytes are appended.
        Put32(b, 20, Le32(b, 12) + Le32(b, 16));
        Put32(b, 24, static_cast<std::uint32_t>(ft.size()));
        b.insert(b.end(), ft.begin(), ft.end());
        return b;
    }
    Bytes blob_;
    std::uint32_t gEntry_ = 0;
};

TEST_F(FtRegistry, MembersFollowTheirEntriesAcrossTheRebuild) {
    // The stored value lacks C:, so G:'s entry moves up by one place.
    Bytes stored = blob_;
    // Removes the 52 bytes from 56 to 108. The count and the size of the disk part are lowered to
    // match, or the value would be refused as damaged.
    stored.erase(stored.begin() + 44 + 4 + 8, stored.begin() + 44 + 4 + 8 + 52);
    Put16(stored, 44 + 4, 2);
    Put32(stored, 16, Le32(stored, 16) - 52);
    // The member points at 56 here and has to point at 108 afterwards, so a reference copied
    // unchanged would fail the test.
    stored = WithFt(stored, gEntry_ - 52);
    SetBlob("Information", stored);
    ASSERT_EQ(OpenLibrary(), KX_OK);
    ASSERT_EQ(ntDiskInfoRebuild(), KX_OK);
    Bytes now = HiveValue("Information");
    Decoded d = Decode(now);
    ASSERT_EQ(d.members.size(), 1u);
    EXPECT_EQ(d.members[0].offset, gEntry_);
    // Checks the target itself: the entry at the new offset must start at the sector of G:.
    EXPECT_EQ(Le64(now, d.members[0].offset + 8), 48195 * 512ull);
    EXPECT_EQ(Le32(now, d.members[0].offset), 3u) << "the FT entry is copied as it was";
    EXPECT_EQ(d.disks.at(0).parts.size(), 3u);
    EXPECT_EQ(d.ftOffset, 44u + d.diskSize);
    // Numbers after a copied member count it out.
    Bytes expected = WithFt(blob_, gEntry_);
    // The third partition has number 3, less the one member copied before it, which gives 2.
    Put16(expected, gEntry_ + 52 + 42, 2);
    EXPECT_EQ(now, expected);
}

TEST_F(FtRegistry, BrokenReferencesWriteNothing) {
    struct Case {
        const char* name;
        Bytes stored;
    };
    Bytes plainEntry = blob_;
    Put32(plainEntry, gEntry_, 4);
    const Case cases[] = {
        {"member between entries", WithFt(blob_, gEntry_ + 4)},
        {"member past the disk part", WithFt(blob_, 44 + Le32(blob_, 16) + 8)},
        {"member on a plain entry", WithFt(plainEntry, gEntry_)},
        {"FT partition the value does not describe", [&] {
             Bytes b = blob_;
             // Here the value is consistent and has no fault-tolerance part; the failure comes
             // from the disk, whose 0x87 partition finds no stored entry to copy.
             b.erase(b.begin() + gEntry_, b.begin() + gEntry_ + 52);
             Put16(b, 44 + 4, 2);
             Put32(b, 16, Le32(b, 16) - 52);
             Put32(b, 20, Le32(b, 20) - 52);
             return b;
         }()},
    };
    ASSERT_EQ(OpenLibrary(), KX_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetBlob("Information", c.stored);
        EXPECT_EQ(ntDiskInfoRebuild(), KX_ERR_DISK_REGISTRY);
        // A refused rebuild must leave even a bad value as it was, so nothing is lost for a later
        // repair.
        EXPECT_EQ(Value("Information"), c.stored);
    }
}

TEST_F(DiskRegistry, DamagedValueIsRefused) {
    Make("mixed");
    Bytes good = Value("Information");
    struct Case {
        const char* name;
        Bytes stored;
    };
    Bytes longer = good;
    // The value ends with its disk part, so a single byte more already reaches beyond it.
    Put32(longer, 16, Le32(good, 16) + 1);
    Bytes moreDisks = good;
    Put16(moreDisks, 44, 9);
    Bytes moreParts = good;
    // 65535 partitions of 52 bytes would need over 3 MB, far more than the value has.
    Put16(moreParts, 48, 0xFFFF);
    Bytes ftBeyond = good;
    // Claims 4 bytes at the very end of the value, where none are left.
    Put32(ftBeyond, 24, 4);
    const Case cases[] = {
        {"disk part beyond the value", longer},
        {"more disks than bytes", moreDisks},
        {"more partitions than bytes", moreParts},
        {"FT part beyond the value", ftBeyond},
        {"shorter than a header", Bytes(good.begin(), good.begin() + 20)},
        {"larger than the buffer", Bytes(DISK_BLOB_BUFFER + 1, 0)},
    };
    ASSERT_EQ(OpenLibrary(), KX_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetBlob("Information", c.stored);
        EXPECT_EQ(ntDiskInfoRebuild(), KX_ERR_DISK_REGISTRY);
        EXPECT_EQ(Value("Information"), c.stored);
    }
}

TEST_F(DiskRegistry, OutOfMemoryWritesNothing) {
    Make("mixed");
    ASSERT_EQ(entest::DeleteValue("SYSTEM\\DISK", "Information"), ERROR_SUCCESS);
    ASSERT_EQ(OpenLibrary(), KX_OK);
    // The stored value, the listing's sector buffers, the new blob, the layouts.
    for (u32 n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        kxMemFailAfter(n);
        // The listing drops its own failures, so where its sector buffers fail, the error has to
        // come from a later allocation that fails too.
        EXPECT_EQ(ntDiskInfoRebuild(), KX_ERR_NO_MEMORY);
        // Lifts the limit before the value is read back, so the check itself is not starved.
        kxMemFailAfter(0xFFFFFFFFu);
        EXPECT_EQ(entest::GetValue("SYSTEM\\DISK", "Information"), "<no value>");
    }
}

TEST_F(DiskRegistry, StopRebuildsAndOnlyReportsAFailure) {
    Make("mixed");
    ASSERT_EQ(entest::DeleteValue("SYSTEM\\DISK", "Information"), ERROR_SUCCESS);
    SetArgs({});
    u32 out = 0;
    ASSERT_EQ(enStartEngine(EN_START_ARGLIST, nullptr, Argc(), Argv(), &out), KX_OK);
    ASSERT_EQ(enStopEngine(), KX_OK);
    Decoded d = Decode(HiveValue("Information"));
    ASSERT_EQ(d.disks.size(), 2u);
    EXPECT_EQ(d.disks[1].parts, kDisk1);

    // Thirty bytes are less than a header, so the rebuild at the stop is bound to fail.
    SetBlob("Information", Bytes(30, 0));
    ASSERT_EQ(enStartEngine(EN_START_ARGLIST, nullptr, Argc(), Argv(), &out), KX_OK);
    Trace();
    // The stop still succeeds, and the failure shows only in the trace.
    EXPECT_EQ(enStopEngine(), KX_OK);
    EXPECT_NE(Trace().find("enStopEngine: error 101 writing HKLM\\SYSTEM\\DISK\n"), std::string::npos);
}

// A planned layout: the model's drives over the engine's disks.
class FakeFs : public VFileSystemView {
public:
    explicit FakeFs(char letter) : letter_(letter) {}
    u8 GetFSType() override { return FS_FAT; }
    int GetVolumeLabel(char* buffer, u32, int, void*) override {
        buffer[0] = '\0';
        return 0;
    }
    char GetDriveLetter() override { return letter_; }

private:
    char letter_;
};

// Owns what it hands out as raw pointers. The objects sit behind unique_ptr, so those pointers
// stay good when the vectors grow.
struct FakeModel : VEngineView {
    std::vector<std::unique_ptr<VDriveView>> drives;
    std::vector<std::unique_ptr<VPartitionView>> parts;
    std::vector<std::unique_ptr<FakeFs>> fs;
    u16 GetDriveCount() override { return static_cast<u16>(drives.size()); }
    VDriveView* GetDrive(u32 i) override { return i < drives.size() ? drives[i].get() : nullptr; }
    // Appends at the tail, so the partitions of a drive keep the order of the calls. The drive
    // must have been added before.
    void Add(u32 drive, u32 cls, u8 type, u32 start, u32 count, char letter) {
        auto p = std::make_unique<VPartitionView>();
        p->partClass = cls;
        p->entry = VPartEntry(0, type, start, count, nullptr);
        p->drive = drives[drive].get();
        fs.push_back(std::make_unique<FakeFs>(letter));
        p->fileSystem = fs.back().get();
        VPartitionView** tail = &drives[drive]->firstPartition;
        while (*tail) tail = &(*tail)->next;
        *tail = p.get();
        parts.push_back(std::move(p));
    }
};

TEST_F(DiskRegistry, PlannedLayoutBecomesVirtualInfo) {
    Make("mixed");
    Bytes information = Value("Information");
    SetBlob("Backup_Info", {1, 2, 3});
    ASSERT_EQ(OpenLibrary(), KX_OK);
    FakeModel model;
    // One drive for each engine disk, in the same order, so that index 0 and 1 below mean the same
    // disks.
    for (disk_info_tag* di = diFirst; di; di = di->next) {
        model.drives.push_back(std::make_unique<VDriveView>());
        model.drives.back()->di = di;
        model.drives.back()->diskNumber = di->diskNumber;
    }
    // Disk 0: C: stays, G: deleted, a new primary in its place, the logical
    // FAT32 drive kept. Disk 1: D: becomes K:, the swap stays, E: loses its letter.
    model.Add(0, VPART_PRIMARY, 0x04, 63, 32067, 'C');
    // Starts where G: did but is shorter and has another letter, so an answer taken from the real
    // disk would show.
    model.Add(0, VPART_PRIMARY, 0x06, 48195, 8000, 'H');
    model.Add(0, VPART_EXTENDED, 0x05, 64260, 112455, '*');
    model.Add(0, VPART_LOGICAL, 0x0B, 64323, 80262, '*');
    model.Add(1, VPART_PRIMARY, 0x04, 63, 32067, 'K');
    // Swap is not described but still takes number 2, which is why the logical partition after it
    // is expected as number 3.
    model.Add(1, VPART_PRIMARY, 0x82, 32130, 16065, '*');
    model.Add(1, VPART_EXTENDED, 0x05, 64260, 80325, '*');
    model.Add(1, VPART_LOGICAL, 0x01, 64323, 16002, '*');
    ASSERT_EQ(ntDiskInfoBuildVirtual(&model), KX_OK);
    // Planning must leave the description of the real disks alone.
    EXPECT_EQ(Value("Information"), information);
    bool backup = true;
    HivexGet("DISK", "Backup_Info", &backup);
    // The old backup value has to be gone once the plan is stored.
    EXPECT_FALSE(backup);
    Decoded d = Decode(HiveValue("VirtualInfo"));
    ASSERT_EQ(d.disks.size(), 2u);
    EXPECT_EQ(d.disks[0].signature, diFirst->diskSignature);
    const std::vector<Part> disk0 = {
        {4, 0, 63 * 512ull, 32067 * 512ull, 'C', true, 1, 0xFFFF},
        {4, 0, 48195 * 512ull, 8000 * 512ull, 'H', true, 2, 0xFFFF},
        {4, 0, 64323 * 512ull, 80262 * 512ull, 0, false, 3, 0xFFFF},
    };
    const std::vector<Part> disk1 = {
        {4, 0, 63 * 512ull, 32067 * 512ull, 'K', true, 1, 0xFFFF},
        {4, 0, 64323 * 512ull, 16002 * 512ull, 0, false, 3, 0xFFFF},
    };
    EXPECT_EQ(d.disks[0].parts, disk0);
    EXPECT_EQ(d.disks[1].parts, disk1);
}

}  // namespace
