// What the registry calls leave in the hive files, seen by hivex's tools and
// by direct edits, and the writes the machine refuses.
#include "hive/hive.h"
#include "registry_fixture.h"

namespace {

using namespace regtest;

TEST_F(Registry, HiveFileHoldsWhatWasWrittenAndItsAlternateIsIdentical) {
    HKEY disk = open_key(HKEY_LOCAL_MACHINE, "SYSTEM\\DISK");
    std::vector<BYTE> blob(300);
    // The product wraps at 256, so index 37 gives 259 - 256 = 3. As 7 is odd and there are over
    // 256 bytes, every byte value occurs, NUL included.
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<BYTE>(i * 7);
    ASSERT_EQ(RegSetValueExA(disk, "Information", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())),
              ERROR_SUCCESS);
    // Code page 1252: o-umlaut, sharp s and the euro sign.
    const std::string ansi = "Gr\xF6\xDF" "e \x80";
    ASSERT_EQ(set_sz(disk, "Label", ansi), ERROR_SUCCESS);
    RegCloseKey(disk);

    EXPECT_EQ(hivexget(kSystem, "\\DISK", "Information"), std::string(blob.begin(), blob.end()));
    // The byte 0x80 must arrive as the euro sign. Read as Latin-1 it would be a control character,
    // so this tells the two code pages apart.
    EXPECT_EQ(hivexget(kSystem, "\\DISK", "Label"), "Gr\u00f6\u00dfe \u20ac");
    EXPECT_EQ(hivexget(kSystem, "\\Setup", "SystemPartition"), "\\Device\\Harddisk0\\Partition1");
    EXPECT_EQ(bytes(kSystemAlt), bytes(kSystem));

    disk = open_key(HKEY_LOCAL_MACHINE, "SYSTEM\\DISK", KEY_READ);
    // The trip back to ANSI must give the same bytes, with the NUL that set_sz stored.
    EXPECT_EQ(query(disk, "Label"), ansi + '\0');
    RegCloseKey(disk);
}

TEST_F(Registry, EveryCallReadsTheFileAsItIsNow) {
    HKEY k = create_key(HKEY_LOCAL_MACHINE, "SYSTEM\\DISK");
    ASSERT_EQ(set_sz(k, "Ours", "first"), ERROR_SUCCESS);

    // The boot-time program edits the file itself, between two calls.
    std::vector<std::uint8_t> file = bytes(kSystem);
    hive::Result<hive::Hive> h = hive::Hive::load(file);
    ASSERT_TRUE(h.ok()) << h.status.message;
    ASSERT_TRUE(h.value.set_value("DISK", "Theirs", hive::reg_sz, hive::sz_bytes(u"direct")).ok());
    // The handle k stays open while the file is replaced beneath it.
    put(kSystem, h.value.save());

    // The length 7 takes in the literal's own NUL, which is part of the stored data.
    EXPECT_EQ(query(k, "Theirs"), std::string("direct", 7));
    // This write must start from the edited file. Saving a hive kept from the first call would
    // lose "Theirs".
    ASSERT_EQ(set_sz(k, "Ours", "second"), ERROR_SUCCESS);
    EXPECT_EQ(hivexget(kSystem, "\\DISK", "Theirs"), "direct");
    EXPECT_EQ(hivexget(kSystem, "\\DISK", "Ours"), "second");
    RegCloseKey(k);
}

TEST_F(Registry, RefusedWritesLeaveTheHiveAsItWas) {
    // A failed ASSERT in here leaves only the lambda, and the test goes on.
    auto mattrib = [&](const char* change) {
        ASSERT_EQ(testsupport::run({"mattrib", "-i", at_, change, kSystem}).status, 0);
    };
    struct Case {
        const char* what;
        std::function<void()> refuse, undo;
        LONG expected;
    };
    // Each undo brings back a writable machine, so that the next case meets its own obstacle and
    // not the last one.
    const Case cases[] = {
        {"a read-only disk", [&] { edit_ini("bios = 0x80\n", "bios = 0x80\nread_only = 1\n"); },
         [&] { edit_ini("read_only = 1\n", ""); }, ERROR_WRITE_PROTECT},
        {"a read-only hive file", [&] { mattrib("+r"); }, [&] { mattrib("-r"); }, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.refuse();
        // Taken after the refusal is set up, so the comparison covers only what the calls below
        // do.
        const std::vector<std::uint8_t> before = bytes(kSystem);
        // Opening with full access still succeeds. The refusal comes from the calls that write.
        HKEY k = open_key(HKEY_LOCAL_MACHINE, "SYSTEM\\Setup");
        EXPECT_EQ(set_sz(k, "SystemPartition", "\\Device\\Harddisk0\\Partition2"), c.expected);
        HKEY created = nullptr;
        EXPECT_EQ(RegCreateKeyExA(k, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr), c.expected);
        EXPECT_EQ(bytes(kSystem), before);
        // The new text was set in a hive in memory before the save failed, so this shows that the
        // next call doesn't see it.
        EXPECT_EQ(query(k, "SystemPartition"), std::string("\\Device\\Harddisk0\\Partition1") + '\0');
        RegCloseKey(k);
        c.undo();
    }
}

TEST_F(Registry, OnlyAnAdministratorChangesTheMachinesHives) {
    // edit_ini also resets the layer, so the calls below load the machine without administrator
    // rights.
    edit_ini("admin = 1", "admin = 0");
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\DISK", 0, KEY_ALL_ACCESS, &k), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\Setup"), ERROR_ACCESS_DENIED);

    // Reading is allowed, and the most a user may have is reading.
    k = open_key(HKEY_LOCAL_MACHINE, "SYSTEM\\DISK", MAXIMUM_ALLOWED);
    DWORD size = 0;
    // Null data with a size pointer asks only for the size.
    EXPECT_EQ(RegQueryValueExA(k, "Information", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_GT(size, 44u);
    EXPECT_EQ(set_sz(k, "Information", "x"), ERROR_ACCESS_DENIED);
    RegCloseKey(k);

    // The user's own hive is the user's.
    k = create_key(HKEY_CURRENT_USER, "Software\\Mine");
    EXPECT_EQ(set_sz(k, "Ok", "yes"), ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST_F(Registry, DamagedOrMissingHives) {
    // A file of zeros is present but is no hive, which gives ERROR_BADDB. The deleted file below
    // gives ERROR_FILE_NOT_FOUND instead.
    put(kSoftware, std::vector<std::uint8_t>(4096, 0));
    ASSERT_EQ(testsupport::run({"mdel", "-i", at_, kDefault}).status, 0);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &k), static_cast<LONG>(ERROR_BADDB));
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, ".DEFAULT", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    // The other hives are untouched by it.
    k = open_key(HKEY_LOCAL_MACHINE, "SYSTEM\\Setup", KEY_READ);
    RegCloseKey(k);
}

}  // namespace
