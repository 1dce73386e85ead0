// The registry calls on a machine made by `ntsim create`: keys and values
// through their life, and the error number of each refusal.
#include "registry_fixture.h"

#include <functional>

namespace {

using namespace regtest;

// Follows one key from creation to deletion. The steps build on each other: the counts rely on
// exactly four values, and the parent can go only after its subkey.
TEST_F(Registry, KeysAndValuesThroughTheirLife) {
    DWORD disp = 0;
    HKEY k = create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ardentix\\Settings", &disp);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    // Key names are matched without regard to case, so this spelling finds the key made above
    // instead of making a second one.
    HKEY again = create_key(HKEY_LOCAL_MACHINE, "software\\ardentix\\settings", &disp);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(RegCloseKey(again), ERROR_SUCCESS);

    const BYTE blob[] = {1, 2, 3, 0, 5};
    // The bytes are a, NUL, b, c, NUL, NUL. That makes sizeof 6, with two strings and the empty
    // one that closes the list.
    const char list[] = "a\0bc\0";  // and the array's own NUL ends the list
    ASSERT_EQ(set_sz(k, "Name", "disk map"), ERROR_SUCCESS);
    ASSERT_EQ(set_dword(k, "Count", 7), ERROR_SUCCESS);
    // The zero in the middle of the blob shows that binary data isn't cut at a NUL.
    ASSERT_EQ(RegSetValueExA(k, "Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list), sizeof list),
              ERROR_SUCCESS);

    // Size first, then a buffer too small, then one that fits.
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExA(k, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // Eight characters and the NUL, counted in ANSI bytes.
    EXPECT_EQ(size, 9u);
    char small[4] = {'x', 'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(k, "Name", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    // The call replaces the 4 passed in with the size needed, so a caller can make room and try
    // again.
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(query(k, "Name"), std::string("disk map", 9));
    // A DWORD comes back as its four bytes with the lowest first.
    EXPECT_EQ(query(k, "Count", &type), std::string("\x07\0\0\0", 4));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(query(k, "Blob"), std::string(reinterpret_cast<const char*>(blob), sizeof blob));
    EXPECT_EQ(query(k, "List", &type), std::string(list, sizeof list));
    EXPECT_EQ(type, REG_MULTI_SZ);

    // Values come in the order they were added.
    std::vector<std::pair<std::string, DWORD>> values;
    for (DWORD i = 0;; ++i) {
        char name[32];
        // n is both input and output, so it must hold the full buffer size again before each call.
        DWORD n = sizeof name, t = 0;
        // The data pointers are null, so names and types are listed without fetching any data.
        LONG r = RegEnumValueA(k, i, name, &n, nullptr, &t, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        values.emplace_back(std::string(name, n), t);
    }
    EXPECT_EQ(values, (std::vector<std::pair<std::string, DWORD>>{
                          {"Name", REG_SZ}, {"Count", REG_DWORD}, {"Blob", REG_BINARY}, {"List", REG_MULTI_SZ}}));

    // nsub starts at 9 so that the 0 expected below can only come from the call.
    DWORD nsub = 9, nval = 0, max_name = 0, max_data = 0;
    ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &nsub, nullptr, nullptr, &nval, &max_name, &max_data,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(nsub, 0u);
    EXPECT_EQ(nval, 4u);
    EXPECT_EQ(max_name, 5u);   // "Count"
    // Nine units with the NUL, at two bytes each. This is the stored size, not the 9 bytes that a
    // query reports.
    EXPECT_EQ(max_data, 18u);  // "disk map" in UTF-16

    HKEY parent = open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ardentix", KEY_READ);
    EXPECT_EQ(subkeys(parent), std::vector<std::string>{"Settings"});

    ASSERT_EQ(RegDeleteValueA(k, "Count"), ERROR_SUCCESS);
    // A second delete gives the same error as a query, since the value is no longer there for
    // either.
    EXPECT_EQ(RegQueryValueExA(k, "Count", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(k, "Count"), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ardentix"), ERROR_ACCESS_DENIED);  // has a subkey
    // The parent handle was opened with KEY_READ only, so deleting a subkey doesn't depend on a
    // write right of the handle.
    ASSERT_EQ(RegDeleteKeyA(parent, "Settings"), ERROR_SUCCESS);
    // A handle on a deleted key stays a handle, but its key is gone.
    EXPECT_EQ(RegQueryValueExA(k, "Name", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    // Writing through the old handle must fail too and not bring the key back.
    EXPECT_EQ(RegSetValueExA(k, "Name", 0, REG_BINARY, blob, 1), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // An empty subkey name means the key of the handle itself. It has no subkeys left, so it can
    // be deleted now.
    ASSERT_EQ(RegDeleteKeyA(parent, ""), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ardentix", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
}

// Sets up one key with one subkey and one value, and handles that each lack something, then runs a
// table of calls that must all fail.
TEST_F(Registry, EachRefusalHasItsNumber) {
    // A single create call names both levels, which gives T the subkey that the enumeration and
    // deletion cases need.
    HKEY t = create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\T\\Child");
    ASSERT_EQ(RegCloseKey(t), ERROR_SUCCESS);
    t = open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\T");
    ASSERT_EQ(set_sz(t, "Value", "0123456789"), ERROR_SUCCESS);
    // This handle may query but not set, and the next one may set but not query, so each right is
    // tested apart from the other.
    HKEY reader = open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", KEY_READ);
    HKEY setter = open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", KEY_SET_VALUE);
    HKEY closed = open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\T");
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    // A value made up here, not returned by any open call.
    HKEY never = reinterpret_cast<HKEY>(std::uintptr_t{0x1236});

    HKEY out = nullptr;
    DWORD size = 0;
    char buf[16];
    // The calls made through this are expected to fail, so nothing placed in out has to be closed.
    auto open = [&](HKEY root, const char* path) { return RegOpenKeyExA(root, path, 0, KEY_READ, &out); };
    // n is the lambda's own copy, which the call may overwrite without touching the caller's
    // number.
    auto enum_key = [&](HKEY k, DWORD i, DWORD n) { return RegEnumKeyExA(k, i, buf, &n, nullptr, nullptr, nullptr, nullptr); };
    // Name and data share one buffer, which does no harm because only the return code is looked
    // at.
    auto enum_value = [&](HKEY k, DWORD i, DWORD n, DWORD data) {
        return RegEnumValueA(k, i, buf, &n, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &data);
    };
    struct Case {
        const char* what;
        std::function<LONG()> call;
        LONG expected;
    };
    // T has one subkey and one value, so index 1 is past the end of both lists. "Child" and
    // "Value" need 6 bytes with the NUL, so a name buffer of 5 is one short. The data "0123456789"
    // needs 11, so 10 is one short too.
    const Case cases[] = {
        {"open a missing key", [&] { return open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing"); }, ERROR_FILE_NOT_FOUND},
        {"open a hive the machine has not", [&] { return open(HKEY_LOCAL_MACHINE, "HARDWARE"); }, ERROR_FILE_NOT_FOUND},
        {"query a missing value", [&] { return RegQueryValueExA(t, "None", nullptr, nullptr, nullptr, &size); },
         ERROR_FILE_NOT_FOUND},
        {"delete a missing value", [&] { return RegDeleteValueA(t, "None"); }, ERROR_FILE_NOT_FOUND},
        {"delete a missing key", [&] { return RegDeleteKeyA(t, "None"); }, ERROR_FILE_NOT_FOUND},
        {"a handle never given", [&] { return RegQueryValueExA(never, "Value", nullptr, nullptr, nullptr, &size); },
         ERROR_INVALID_HANDLE},
        {"a closed handle", [&] { return open(closed, ""); }, ERROR_INVALID_HANDLE},
        {"closing it again", [&] { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE},
        {"no place for the result", [&] { return RegOpenKeyExA(t, "Child", 0, KEY_READ, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"data without its size",
         [&] { return RegQueryValueExA(t, "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), nullptr); },
         ERROR_INVALID_PARAMETER},
        {"an empty name between backslashes", [&] { return open(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\T"); },
         ERROR_INVALID_PARAMETER},
        {"delete a key with subkeys", [&] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T"); },
         ERROR_ACCESS_DENIED},
        {"delete a hive", [&] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE"); }, ERROR_ACCESS_DENIED},
        {"create a key beside the hives",
         [&] { return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "NEW", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr); },
         ERROR_ACCESS_DENIED},
        {"set through a read handle", [&] { return set_sz(reader, "Value", "x"); }, ERROR_ACCESS_DENIED},
        {"create below a read handle",
         [&] { return RegCreateKeyExA(reader, "New", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr); },
         ERROR_ACCESS_DENIED},
        {"query through a set-only handle",
         [&] { return RegQueryValueExA(setter, "Value", nullptr, nullptr, nullptr, &size); }, ERROR_ACCESS_DENIED},
        {"keys past the end", [&] { return enum_key(t, 1, sizeof buf); }, ERROR_NO_MORE_ITEMS},
        {"values past the end", [&] { return enum_value(t, 1, sizeof buf, sizeof buf); }, ERROR_NO_MORE_ITEMS},
        {"a key name longer than its buffer", [&] { return enum_key(t, 0, 5); }, ERROR_MORE_DATA},
        {"a value name longer than its buffer", [&] { return enum_value(t, 0, 5, sizeof buf); }, ERROR_MORE_DATA},
        {"value data longer than its buffer", [&] { return enum_value(t, 0, sizeof buf, 10); }, ERROR_MORE_DATA},
        {"a volatile key",
         [&] {
             // A volatile key is meant to vanish at the next boot. The option is refused with an
             // error and not quietly taken as an ordinary key.
             return RegCreateKeyExA(t, "V", 0, nullptr, REG_OPTION_VOLATILE, KEY_READ, nullptr, &out, nullptr);
         },
         ERROR_NOT_SUPPORTED},
    };
    // EXPECT lets the remaining cases run after a failure, and the text tells which one it was.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // The refused set calls aimed at this value, so it must still hold its ten digits and the NUL.
    EXPECT_EQ(query(t, "Value"), std::string("0123456789", 11));

    // Keys do not outlive a fresh start of the layer.
    win32::ResetForTests();
    // The handle t was still open at the reset, so its number must have lost its meaning and not
    // reach the key again.
    EXPECT_EQ(RegQueryValueExA(t, "Value", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

// Writes a value through each root and then looks for it with hivexget in the file that should
// hold it. This checks both the choice of the file and the path inside it.
TEST_F(Registry, RootsAreTheirHiveFiles) {
    struct Case {
        HKEY root;
        const char* key;
        std::string file;
        const char* in_file;
    };
    // A named string, because the table keeps only a pointer to its characters and reads them
    // later in the loop.
    const std::string user = std::string(machine::kRegistryUserSid) + "\\Software\\ViaUsers";
    // Paths in a file start below the hive's own name, so SOFTWARE\Maker is \Maker there.
    // HKEY_CLASSES_ROOT lands under \Classes of the software hive, while HKEY_CURRENT_USER and the
    // user's SID under HKEY_USERS lead to the same file.
    const Case cases[] = {
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Maker", kSoftware, "\\Maker"},
        {HKEY_CLASSES_ROOT, ".kxb", kSoftware, "\\Classes\\.kxb"},
        {HKEY_CURRENT_USER, "Software\\Maker", kUser, "\\Software\\Maker"},
        {HKEY_USERS, ".DEFAULT\\Software\\Maker", kDefault, "\\Software\\Maker"},
        {HKEY_USERS, user.c_str(), kUser, "\\Software\\ViaUsers"},
    };
    for (const Case& c : cases) {
        HKEY k = create_key(c.root, c.key);
        // The key's path serves as the value, so finding it shows that this very case wrote it.
        ASSERT_EQ(set_sz(k, "Where", c.key), ERROR_SUCCESS);
        RegCloseKey(k);
        EXPECT_EQ(hivexget(c.file, c.in_file, "Where"), c.key) << c.file;
    }
    // These two roots aren't keys in a file. Their subkeys are the hives that can be opened below
    // them.
    EXPECT_EQ(subkeys(HKEY_LOCAL_MACHINE), (std::vector<std::string>{"SOFTWARE", "SYSTEM"}));
    EXPECT_EQ(subkeys(HKEY_USERS), (std::vector<std::string>{".DEFAULT", machine::kRegistryUserSid}));
}

// CurrentControlSet stands for the numbered set that the Current value of SYSTEM\Select names. The
// test changes that number between opens and checks which set each handle reaches.
TEST_F(Registry, CurrentControlSetFollowsSelectCurrent) {
    const char* sm = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    // The name is resolved at this open, while Current leads to ControlSet001.
    HKEY first = open_key(HKEY_LOCAL_MACHINE, sm);
    DWORD type = 0;
    // The text has 19 characters, then its own NUL and the one that ends the list, which makes 21.
    EXPECT_EQ(query(first, "BootExecute", &type), std::string("autocheck autochk *\0\0", 21));
    EXPECT_EQ(type, REG_MULTI_SZ);
    ASSERT_EQ(set_sz(first, "Marker", "one"), ERROR_SUCCESS);

    HKEY select = open_key(HKEY_LOCAL_MACHINE, "SYSTEM\\Select");
    ASSERT_EQ(set_dword(select, "Current", 2), ERROR_SUCCESS);
    // The same path as before now leads to ControlSet002.
    HKEY second = open_key(HKEY_LOCAL_MACHINE, sm);
    ASSERT_EQ(set_sz(second, "Marker", "two"), ERROR_SUCCESS);
    // A key opened before the change stays the key it was.
    EXPECT_EQ(query(first, "Marker"), std::string("one", 4));

    const std::string in_file = "\\Control\\Session Manager";
    // The file holds both markers in separate sets, so the second write didn't go over the first.
    EXPECT_EQ(hivexget(kSystem, "\\ControlSet001" + in_file, "Marker"), "one");
    EXPECT_EQ(hivexget(kSystem, "\\ControlSet002" + in_file, "Marker"), "two");

    HKEY system = open_key(HKEY_LOCAL_MACHINE, "SYSTEM", KEY_READ);
    // CurrentControlSet is listed beside the numbered sets, and the count below has to include it
    // to reach 6.
    EXPECT_EQ(subkeys(system), (std::vector<std::string>{"ControlSet001", "ControlSet002", "CurrentControlSet",
                                                         "DISK", "Select", "Setup"}));
    DWORD count = 0;
    ASSERT_EQ(RegQueryInfoKeyA(system, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 6u);

    // A current set that does not exist leaves CurrentControlSet nowhere.
    ASSERT_EQ(set_dword(select, "Current", 7), ERROR_SUCCESS);
    HKEY none = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, sm, 0, KEY_READ, &none), static_cast<LONG>(ERROR_BADDB));
    // The failed open leaves no key to close, so none isn't in this list.
    for (HKEY k : {first, second, select, system}) RegCloseKey(k);
}

}  // namespace
