/*
 * Tests link objects through the native calls, on a machine set up for each test: the names
 * present at boot, files reached through them, links made and removed, and drive letters taken
 * from the registry at the next boot. The rights a handle was opened with are checked along the
 * way.
 */
#include "ntapi_fixture.h"

#include <vector>

namespace {

using namespace ntapitest;

class NativeLinks : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        make("mixed");
    }
};

TEST_F(NativeLinks, BootLinksNameThePartitionsOfTheMixedMachine) {
    // The lower-case d: under \DosDevices shows that neither case nor spelling of the prefix
    // matters. Partition0 stands for the whole disk, so the ARC name without a partition part
    // leads to it.
    struct Case {
        const char* link;
        const char* target;
    } cases[] = {
        {"\\??\\C:", "\\Device\\Harddisk0\\Partition1"},
        {"\\DosDevices\\d:", "\\Device\\Harddisk1\\Partition1"},
        {"\\??\\E:", "\\Device\\Harddisk1\\Partition3"},
        {"\\??\\G:", "\\Device\\Harddisk0\\Partition2"},
        {"\\ArcName\\multi(0)disk(0)rdisk(0)partition(1)", "\\Device\\Harddisk0\\Partition1"},
        {"\\ArcName\\multi(0)disk(0)rdisk(1)partition(3)", "\\Device\\Harddisk1\\Partition3"},
        {"\\ArcName\\multi(0)disk(0)rdisk(1)", "\\Device\\Harddisk1\\Partition0"},
        {"\\SystemRoot", "\\Device\\Harddisk0\\Partition1\\WINNT"},
        {"\\??\\H:", ""},
        {"\\ArcName\\multi(0)disk(0)rdisk(2)", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(link(c.link), c.target) << c.link;
}

TEST_F(NativeLinks, FilesThroughALinkAreThoseOfItsPartition) {
    // The same boot.ini by letter, by ARC name and by device.
    std::vector<std::uint8_t> seen[3];
    const char* names[] = {"\\??\\C:\\BOOT.INI", "\\ArcName\\multi(0)disk(0)rdisk(0)partition(1)\\boot.ini",
                           "\\Device\\Harddisk0\\Partition1\\BOOT.INI"};
    for (int i = 0; i < 3; ++i) {
        Opened f = open(names[i]);
        ASSERT_EQ(f.status, nt::STATUS_SUCCESS) << names[i];
        // The buffer is taken to hold the whole file; it is cut to the bytes read below, or the
        // padding would count in the comparison.
        seen[i].resize(4096);
        nt::IO_STATUS_BLOCK io{};
        ASSERT_EQ(nt::NtReadFile(f.handle, nullptr, nullptr, nullptr, &io, seen[i].data(), 4096, nullptr, nullptr),
                  nt::STATUS_SUCCESS);
        seen[i].resize(io.Information);
        nt::NtClose(f.handle);
    }
    // Without this, three empty reads would pass as equal.
    EXPECT_FALSE(seen[0].empty());
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
    // A second opinion on the same file: mtools reads the disk image itself, from the partition's
    // start at byte 63 * 512 = 32256.
    auto typed = testsupport::run({"mtype", "-i", image(0).string() + "@@" + std::to_string(63 * 512), "::/BOOT.INI"});
    ASSERT_EQ(typed.status, 0) << typed.out;
    EXPECT_EQ(std::string(seen[0].begin(), seen[0].end()), typed.out);
    EXPECT_EQ(open("\\??\\H:\\BOOT.INI").status, nt::STATUS_OBJECT_PATH_NOT_FOUND);
}

TEST_F(NativeLinks, MadeAndRemovedDriveLetterLinks) {
    Name name("\\??\\K:");
    Name target("\\Device\\Harddisk1\\Partition5");
    nt::HANDLE h = nullptr;
    ASSERT_EQ(nt::NtCreateSymbolicLinkObject(&h, nt::SYMBOLIC_LINK_ALL_ACCESS, name.attributes(), target.str()),
              nt::STATUS_SUCCESS);
    EXPECT_EQ(link("\\??\\K:"), "\\Device\\Harddisk1\\Partition5");
    // This is the only handle left, so its close ends the object and takes the letter with it.
    nt::NtClose(h);
    // Made without OBJ_PERMANENT: gone with its handle.
    EXPECT_EQ(link("\\??\\K:"), "");

    name.attributes()->Attributes |= nt::OBJ_PERMANENT;
    ASSERT_EQ(nt::NtCreateSymbolicLinkObject(&h, nt::SYMBOLIC_LINK_ALL_ACCESS, name.attributes(), target.str()),
              nt::STATUS_SUCCESS);
    nt::NtClose(h);
    EXPECT_EQ(link("\\DosDevices\\K:"), "\\Device\\Harddisk1\\Partition5");
    nt::HANDLE again = nullptr;
    // The name is taken even though no handle from its creation is open, since the machine still
    // defines K:.
    EXPECT_EQ(nt::NtCreateSymbolicLinkObject(&again, nt::SYMBOLIC_LINK_ALL_ACCESS, name.attributes(), target.str()),
              nt::STATUS_OBJECT_NAME_COLLISION);

    // A permanent link goes when it is made temporary and its last handle closes.
    nt::HANDLE del = nullptr, other = nullptr;
    // Two handles with different rights share one object: del may mark it, and the mark counts
    // when other closes.
    ASSERT_EQ(nt::NtOpenSymbolicLinkObject(&del, nt::DELETE, name.attributes()), nt::STATUS_SUCCESS);
    ASSERT_EQ(nt::NtOpenSymbolicLinkObject(&other, nt::SYMBOLIC_LINK_QUERY, name.attributes()), nt::STATUS_SUCCESS);
    ASSERT_EQ(nt::NtMakeTemporaryObject(del), nt::STATUS_SUCCESS);
    nt::NtClose(del);
    EXPECT_EQ(link("\\??\\K:"), "\\Device\\Harddisk1\\Partition5");
    nt::NtClose(other);
    EXPECT_EQ(link("\\??\\K:"), "");

    // Without delete access the object stays.
    Name c("\\??\\C:");
    ASSERT_EQ(nt::NtOpenSymbolicLinkObject(&h, nt::SYMBOLIC_LINK_QUERY, c.attributes()), nt::STATUS_SUCCESS);
    EXPECT_EQ(nt::NtMakeTemporaryObject(h), nt::STATUS_ACCESS_DENIED);
    nt::NtClose(h);
    EXPECT_EQ(link("\\??\\C:"), "\\Device\\Harddisk0\\Partition1");
}

// Copies the value's bytes into the vector passed as context, so that the test can change them
// after the query.
nt::NTSTATUS keep_blob(const char16_t*, nt::ULONG, nt::PVOID data, nt::ULONG length, nt::PVOID context, nt::PVOID) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    static_cast<std::vector<std::uint8_t>*>(context)->assign(b, b + length);
    return nt::STATUS_SUCCESS;
}

TEST_F(NativeLinks, TheNextBootTakesTheLettersOfTheDiskRegistry) {
    std::vector<std::uint8_t> blob;
    // The second, zeroed entry ends the table.
    nt::RTL_QUERY_REGISTRY_TABLE t[2] = {};
    t[0].QueryRoutine = keep_blob;
    t[0].Name = u"Information";
    ASSERT_EQ(nt::RtlQueryRegistryValues(nt::RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SYSTEM\\DISK", t, &blob,
                                         nullptr),
              nt::STATUS_SUCCESS);
    // The entry of Harddisk0\Partition2 (G:, at sector 48195) asks for M:.
    std::uint64_t want = 48195ull * 512;
    bool found = false;
    // Tries every offset as the start of an entry instead of decoding what comes before. The
    // 52-byte bound keeps bytes 8 to 15 and byte 40 of a candidate inside the blob.
    for (std::size_t at = 0; at + 52 <= blob.size(); ++at) {
        std::uint64_t v = 0;
        // Little-endian: the byte at 15 goes in first and ends up highest. The wanted value is
        // 48195 * 512 = 24,675,840.
        for (int i = 7; i >= 0; --i) v = v << 8 | blob[at + 8 + i];
        // Both the start and the letter must fit, so a chance match of one alone changes nothing.
        if (v == want && blob[at + 40] == 'G') {
            blob[at + 40] = 'M';
            found = true;
            break;
        }
    }
    ASSERT_TRUE(found);
    ASSERT_EQ(nt::RtlWriteRegistryValue(nt::RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SYSTEM\\DISK", u"Information",
                                        nt::REG_BINARY, blob.data(), static_cast<nt::ULONG>(blob.size())),
              nt::STATUS_SUCCESS);
    EXPECT_EQ(link("\\??\\G:"), "\\Device\\Harddisk0\\Partition2");  // this boot's namespace stays
    // The reset stands for a boot: the letters are worked out again from the registry value
    // written above.
    nt::testing::ResetForTests();
    EXPECT_EQ(link("\\??\\M:"), "\\Device\\Harddisk0\\Partition2");
    EXPECT_EQ(link("\\??\\G:"), "");
    EXPECT_EQ(link("\\??\\C:"), "\\Device\\Harddisk0\\Partition1");
}

TEST_F(NativeLinks, QueryNeedsRoomAndRights) {
    Name c("\\??\\C:");
    nt::HANDLE h = nullptr;
    ASSERT_EQ(nt::NtOpenSymbolicLinkObject(&h, nt::SYMBOLIC_LINK_QUERY, c.attributes()), nt::STATUS_SUCCESS);
    char16_t small[8];
    // Room for 16 bytes, while the target takes 56; the needed size must be reported all the same.
    nt::UNICODE_STRING t{0, sizeof small, small};
    nt::ULONG need = 0;
    EXPECT_EQ(nt::NtQuerySymbolicLinkObject(h, &t, &need), nt::STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(need, 2u * std::string("\\Device\\Harddisk0\\Partition1").size());
    nt::NtClose(h);
    // DELETE alone opens the link but gives no right to read its target.
    ASSERT_EQ(nt::NtOpenSymbolicLinkObject(&h, nt::DELETE, c.attributes()), nt::STATUS_SUCCESS);
    EXPECT_EQ(nt::NtQuerySymbolicLinkObject(h, &t, &need), nt::STATUS_ACCESS_DENIED);
    nt::NtClose(h);
    // Nothing was opened since the close, so the old value cannot name another object.
    EXPECT_EQ(nt::NtQuerySymbolicLinkObject(h, &t, &need), nt::STATUS_INVALID_HANDLE);
}

}  // namespace
