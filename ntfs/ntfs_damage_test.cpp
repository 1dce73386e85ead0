// Damaged volumes: byte patches of records, attributes, mapping pairs and
// index entries. The engine refuses or reports them with a code, never
// crashes, hangs or reads outside its buffers, and writes nothing.
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs_fixture.h"

namespace ntfstest {
namespace {

// Where a record lies on the partition: the first 16 records are in one run at the MFT cluster.
std::uint64_t RecordByte(NTFS_VOLUME* v, std::uint32_t n) {
    return ntfsGetLe64(v->boot + BS_MFT) * v->bytesPerCluster + std::uint64_t{n} * v->frsSize;
}

struct Damage {
    std::string name;
    std::uint32_t record;  // patched record, fix-up kept valid by patching inside sector 0 only
    std::uint32_t offset;  // from the record start, or from its first attribute when `inAttr`
    Bytes bytes;
    bool inAttr;
    std::string path;  // what is opened afterwards
};
std::ostream& operator<<(std::ostream& os, const Damage& d) { return os << d.name; }

class Damaged : public NtfsDisk, public ::testing::WithParamInterface<Damage> {};

TEST_P(Damaged, IsReportedWithoutReadingPastItOrWriting) {
    const Damage& d = GetParam();
    partition_info_tag* pi = Formatted(16002, "DMG");
    ASSERT_NE(pi, nullptr);
    NTFS_VOLUME* v = Volume(pi);
    u32 rec = 0, parent = 0;
    ASSERT_EQ(v->NtfsCreateFile("victim.txt", 0x20, &rec, &parent), KX_OK);
    NTFS_FILE_TAG* f = nullptr;
    Bytes data = Pattern(9000, 1);
    ASSERT_EQ(v->OpenFile("victim.txt", &f), KX_OK);
    ASSERT_EQ(v->Write(f, data.data(), static_cast<u32>(data.size())), KX_OK);
    ASSERT_EQ(v->CloseFile(f), KX_OK);
    std::uint32_t target = d.record == 0xFFFF ? rec : d.record;
    std::uint64_t at = RecordByte(v, target);
    Drop(v);
    if (d.inAttr) at += kxGetLe16(testsupport::read_bytes(img, PART_START * 512ull + at + FRS_FIRST_ATTR, 2).data());
    Patch(at + d.offset, d.bytes);
    Bytes before = testsupport::read_file(img);

    NTFS_VOLUME* w = new NTFS_VOLUME(pi);
    volumes.push_back(w);
    int r = w->Init(0, 0, 0);
    if (r == KX_OK) {
        int rr = -1;
        Bytes got = ReadAll(w, d.path, &rr);
        EXPECT_NE(rr, KX_OK) << "read " << got.size() << " bytes";
    }
    Drop(w);
    EXPECT_EQ(testsupport::read_file(img), before);
}

// Offsets into the victim's first attribute ($STANDARD_INFORMATION at 56 in a 1 KiB record).
INSTANTIATE_TEST_SUITE_P(
    Patches, Damaged,
    ::testing::Values(
        Damage{"UsaAt48", 0xFFFF, FRS_USA_OFFSET, {48, 0}, false, "victim.txt"},
        Damage{"BytesInUsePastRecord", 0xFFFF, FRS_BYTES_IN_USE, {0x00, 0x10, 0, 0}, false, "victim.txt"},
        Damage{"FirstAttrOff", 0xFFFF, FRS_FIRST_ATTR, {0x40, 0}, false, "victim.txt"},
        Damage{"AttrLengthZero", 0xFFFF, AH_LENGTH, {0, 0, 0, 0}, true, "victim.txt"},
        Damage{"AttrLengthHuge", 0xFFFF, AH_LENGTH, {0xF8, 0xFF, 0, 0}, true, "victim.txt"},
        Damage{"FormTwo", 0xFFFF, AH_NONRESIDENT, {2}, true, "victim.txt"},
        Damage{"NameOffsetOutside", 0xFFFF, AH_NAME_LENGTH, {0x20, 0xF0, 0x03}, true, "victim.txt"},
        Damage{"InstanceTooLarge", 0xFFFF, AH_INSTANCE, {0xFF, 0x7F}, true, "victim.txt"},
        Damage{"MftSignature", 0, 0, {'X'}, false, "victim.txt"},
        Damage{"RootBytesInUse", 5, FRS_BYTES_IN_USE, {0x00, 0x10, 0, 0}, false, "victim.txt"}),
    [](const auto& i) { return i.param.name; });

// Mapping pairs decoded off a disk: a pair must end inside its area, with
// field sizes of at most 8 bytes.
TEST(MappingPairs, AreBoundedByTheirArea) {
    struct Case {
        Bytes pair;
        bool ok;
        std::uint64_t length;
        std::uint64_t offset;
    } cases[] = {
        {{0x11, 0x08, 0x20}, true, 8, 0x20},
        {{0x01, 0x08}, true, 8, 0},            // no offset field: no clusters
        {{0x21, 0x10, 0x00, 0x80}, true, 16, 0xFFFFFFFFFFFF8000ull},
        {{0x19, 0x01}, false, 0, 0},            // length field of 9 bytes
        {{0x91, 0x01}, false, 0, 0},            // offset field of 9 bytes
        {{0x44, 0x01, 0x02}, false, 0, 0},      // passes the end of the area
        {{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        const u8* next = nullptr;
        std::uint64_t length = 0;
        std::uint64_t offset = ntfsGetMappingPair(c.pair.data(), c.pair.data() + c.pair.size(), &next, &length);
        EXPECT_EQ(next != nullptr, c.ok) << int(c.pair.empty() ? 0 : c.pair[0]);
        if (c.ok) {
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(offset, c.offset);
        }
    }
    for (std::int64_t v : {0LL, 0x7FLL, 0x80LL, -128LL, -129LL, 0x123456789ALL, -1LL}) {
        u8 out[8];
        u32 n = ntfsSetMappingElement(static_cast<std::uint64_t>(v), out);
        EXPECT_EQ(static_cast<std::int64_t>(ntfsGetMappingElement(n, out)), v);
    }
    u8 b[8];
    EXPECT_EQ(ntfsSetMappingElement(0x80, b), 2u);
    EXPECT_EQ(ntfsSetMappingElement(static_cast<std::uint64_t>(-129), b), 2u);
    EXPECT_EQ(ntfsSetMappingElement(static_cast<std::uint64_t>(-128), b), 1u);
}

// The root's index buffer: an entry of length 0, and a last entry that
// names its own buffer as its sub-node.
class IndexDamage : public NtfsDisk, public ::testing::WithParamInterface<int> {};

TEST_P(IndexDamage, EndsTheWalkWithoutWriting) {
    {
        int damage = GetParam();
        partition_info_tag* pi = Formatted(16002, "IDX");
        ASSERT_NE(pi, nullptr);
        Extract();
        Bytes vol = testsupport::read_file(part);
        std::size_t at = 0;
        while (at + 4 <= vol.size() && !(vol[at] == 'I' && vol[at + 1] == 'N' && vol[at + 2] == 'D' && vol[at + 3] == 'X'))
            at += 512;
        ASSERT_LT(at, vol.size());
        std::size_t first = at + IAB_HEADER + kxGetLe32(vol.data() + at + IAB_HEADER + IH_FIRST);
        if (damage == 0) {
            Patch(first + IE_LENGTH, {0, 0});
        } else {
            // Turn the first entry into a last entry with a sub-node at VCN 0, its own buffer.
            Bytes e(24, 0);
            kxPutLe16(e.data() + IE_LENGTH, 24);
            kxPutLe16(e.data() + IE_FLAGS, IE_SUBNODE | IE_LAST);
            Patch(first, e);
        }
        Bytes before = testsupport::read_file(img);
        NTFS_VOLUME* v = Volume(pi);
        u32 rec = 0, parent = 0;
        EXPECT_NE(v->FindFile("$Volume", &rec, &parent), KX_OK);
        EXPECT_NE(v->NtfsCreateFile("new.txt", 0x20, &rec, &parent), KX_OK);
        Drop(v);
        EXPECT_EQ(testsupport::read_file(img), before);
    }
}

INSTANTIATE_TEST_SUITE_P(LengthZeroAndSelfLoop, IndexDamage, ::testing::Values(0, 1));

TEST_F(NtfsDisk, VersionThreeVolumesAreRefused) {
    MakeDisk(16002);
    Extract();
    ToolOk({"mkntfs", "-F", "-Q", "-q", part.string()});
    PutBack();
    partition_info_tag* pi = Open();
    ASSERT_NE(pi, nullptr);
    Bytes before = testsupport::read_file(img);
    Volume(pi, NTFS_BAD_USN);
    EXPECT_EQ(testsupport::read_file(img), before);
}

}  // namespace
}  // namespace ntfstest
