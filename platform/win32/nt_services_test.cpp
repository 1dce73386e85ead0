// The ntdll and token services the NT layer asks: symbolic links, the
// product type, the token's groups.
#include "diskfixture.h"
#include "testsupport.h"
#include "win32/modules.h"
#include "win32/ntdll.h"
#include "win32/security.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Sectors in one cylinder of 255 heads with 63 sectors each: 16065.
constexpr std::uint64_t kCyl = 255 * 63;

// Each test builds its own machine in a temporary folder. The reset in TearDown drops handles that
// a failed assertion left open and the loaded machine.
class NtServices : public ::testing::Test {
protected:
    // Writes two disk images and a machine.ini whose [system] section holds the given lines, so
    // these must end in a newline. The BIOS numbers are crossed on purpose: disk0 has 0x81 and
    // disk1 has 0x80, which lets the link tests tell BIOS order from disk order.
    void machine(const std::string& system) {
        auto img = dir_.path() / "disks/disk0.img";
        testsupport::make_image(img, 4 * kCyl * 512);
        // The first partition covers sectors 63 to 16064 and the second 16065 to 32129, both
        // inside the image of 64260 sectors.
        testsupport::write_layout(img, {{0x06, 63, kCyl - 63, true}, {0x06, kCyl, kCyl}});
        testsupport::make_image(dir_.path() / "disks/disk1.img", 2 * kCyl * 512);
        std::ofstream(dir_.path() / "machine.ini", std::ios::binary)
            << "[system]\n" << system << "[disk0]\npath = disks/disk0.img\nbios = 0x81\n"
            << "[disk1]\npath = disks/disk1.img\nbios = 0x80\n";
        testsupport::use_machine(dir_.path());
        // Without the reset, a second call within one test would still be answered by the machine
        // loaded before.
        win32::ResetForTests();
    }
    void TearDown() override { win32::ResetForTests(); }
    testsupport::TempDir dir_;
};

// The name is copied because UNICODE_STRING takes a pointer to writable characters. Its lengths
// are in bytes, hence twice the character count.
NTSTATUS open_link(const std::u16string& name, HANDLE* h, DWORD access = SYMBOLIC_LINK_QUERY) {
    std::u16string copy = name;
    UNICODE_STRING u{static_cast<USHORT>(2 * copy.size()), static_cast<USHORT>(2 * copy.size()), copy.data()};
    OBJECT_ATTRIBUTES a{sizeof a, nullptr, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    return NtOpenSymbolicLinkObject(h, access, &a);
}

TEST_F(NtServices, SymbolicLinks) {
    machine("");
    struct Case {
        std::u16string name;
        NTSTATUS status;
        std::u16string target;
    };
    // rdisk counts in BIOS order, so rdisk(0) is disk1 and rdisk(1) is disk0; without a partition
    // the link leads to Partition0. The failing names are a third disk that does not exist, a
    // device path that is a target and not a link, and a letter outside ASCII.
    const Case cases[] = {
        {u"\\ArcName\\multi(0)disk(0)rdisk(0)", STATUS_SUCCESS, u"\\Device\\Harddisk1\\Partition0"},
        {u"\\ArcName\\multi(0)disk(0)rdisk(1)partition(2)", STATUS_SUCCESS, u"\\Device\\Harddisk0\\Partition2"},
        {u"\\DosDevices\\c:", STATUS_SUCCESS, u"\\Device\\Harddisk0\\Partition1"},
        {u"\\ArcName\\multi(0)disk(0)rdisk(2)", STATUS_OBJECT_NAME_NOT_FOUND, u""},
        {u"\\Device\\Harddisk0\\Partition1", STATUS_OBJECT_NAME_NOT_FOUND, u""},
        {u"\\DosDevices\\\u00C4:", STATUS_OBJECT_NAME_NOT_FOUND, u""},
    };
    for (const Case& c : cases) {
        HANDLE h = nullptr;
        ASSERT_EQ(open_link(c.name, &h), c.status);
        if (c.status != STATUS_SUCCESS) continue;
        std::vector<char16_t> buf(512);
        UNICODE_STRING t{0, static_cast<USHORT>(2 * buf.size()), buf.data()};
        ULONG need = 0;
        ASSERT_EQ(NtQuerySymbolicLinkObject(h, &t, &need), STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(buf.data(), t.Length / 2), c.target);
        EXPECT_EQ(need, 2 * c.target.size());
        // Ten bytes hold five characters, fewer than any target in the table.
        UNICODE_STRING tiny{0, 10, buf.data()};
        EXPECT_EQ(NtQuerySymbolicLinkObject(h, &tiny, &need), STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(NtClose(h), STATUS_SUCCESS);
        EXPECT_EQ(NtQuerySymbolicLinkObject(h, &t, &need), STATUS_INVALID_HANDLE);
    }
    HANDLE h = nullptr;
    ASSERT_EQ(open_link(u"\\??\\C:", &h, 0), STATUS_SUCCESS);
    std::vector<char16_t> buf(512);
    UNICODE_STRING t{0, static_cast<USHORT>(2 * buf.size()), buf.data()};
    EXPECT_EQ(NtQuerySymbolicLinkObject(h, &t, nullptr), STATUS_ACCESS_DENIED);
    NtClose(h);
}

// Goes the way a program does, by library and function name, since RtlGetNtProductType can be
// reached only through GetProcAddress.
TEST_F(NtServices, ProductType) {
    for (auto [product, want] : {std::pair{"server", NtProductServer}, std::pair{"workstation", NtProductWinNt}}) {
        machine(std::string("product = ") + product + "\n");
        auto fn = reinterpret_cast<PRTLGETNTPRODUCTTYPE>(GetProcAddress(LoadLibraryA("ntdll.dll"), "RtlGetNtProductType"));
        ASSERT_NE(fn, nullptr);
        DWORD got = 0;
        EXPECT_TRUE(fn(&got));
        EXPECT_EQ(got, want) << product;
    }
}

// Walks the group list in a raw answer buffer and compares the first 16 bytes of each SID with the
// wanted one.
bool has_administrators(const std::vector<std::uint8_t>& buf) {
    const auto* tg = reinterpret_cast<const TOKEN_GROUPS*>(buf.data());
    // The entries run past the array declared in TOKEN_GROUPS, so they are reached by offset and
    // GroupCount bounds the walk.
    const auto* groups = reinterpret_cast<const SID_AND_ATTRIBUTES*>(buf.data() + offsetof(TOKEN_GROUPS, Groups));
    for (DWORD i = 0; i < tg->GroupCount; ++i) {
        const auto* sid = static_cast<const std::uint8_t*>(groups[i].Sid);
        const std::uint8_t want[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
        if (std::equal(std::begin(want), std::end(want), sid)) return true;
    }
    return false;
}

TEST_F(NtServices, TokenGroupsHoldAdministratorsForAnAdministrator) {
    for (bool admin : {true, false}) {
        machine(std::string("admin = ") + (admin ? "1" : "0") + "\n");
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        DWORD need = 0;
        // The first call brings no buffer and must fail, leaving in need the size that the second
        // call then uses.
        EXPECT_FALSE(GetTokenInformation(token, TokenGroups, nullptr, 0, &need));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<std::uint8_t> buf(need);
        ASSERT_TRUE(GetTokenInformation(token, TokenGroups, buf.data(), need, &need));
        EXPECT_EQ(has_administrators(buf), admin);
        // The same token and buffer fail for TokenPrivileges, so the refusal comes from the
        // information class asked for.
        EXPECT_FALSE(GetTokenInformation(token, TokenPrivileges, buf.data(), need, &need));
        CloseHandle(token);
        // A token opened without TOKEN_QUERY must be refused even though the buffer is large
        // enough, which the check for ERROR_ACCESS_DENIED tells apart from a size error.
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
        EXPECT_FALSE(GetTokenInformation(token, TokenGroups, buf.data(), need, &need));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        CloseHandle(token);
    }
}

}  // namespace
