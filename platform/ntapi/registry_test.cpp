// The Rtl registry calls against the hive files, read back with hivexget.
#include "ntapi_fixture.h"

#include <string>
#include <vector>

namespace {

using namespace ntapitest;

// One call of a query routine, with its own copies of the name and data, since the originals need
// not outlive the call.
struct Call {
    std::u16string name;
    nt::ULONG type;
    std::vector<std::uint8_t> data;
};

// Appends each delivery to the vector passed as context, so a test can check the number and order
// of calls as well as their contents.
nt::NTSTATUS record(const char16_t* name, nt::ULONG type, nt::PVOID data, nt::ULONG length, nt::PVOID context,
                    nt::PVOID) {
    auto* calls = static_cast<std::vector<Call>*>(context);
    const auto* b = static_cast<const std::uint8_t*>(data);
    calls->push_back({name, type, {b, b + length}});
    return nt::STATUS_SUCCESS;
}

// Touches none of its arguments, which lets a test pass a null context.
nt::NTSTATUS refuse(const char16_t*, nt::ULONG, nt::PVOID, nt::ULONG, nt::PVOID, nt::PVOID) {
    return nt::STATUS_INSUFFICIENT_RESOURCES;
}

// Widens by adding a zero high byte, so it suits ASCII text only. The terminator is included
// because the registry calls count it in the length: "ab" gives 6 bytes.
std::vector<std::uint8_t> utf16(const std::string& s) {
    std::vector<std::uint8_t> out;
    for (char c : s) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

class NativeRegistry : public NativeTest {
protected:
    void SetUp() override {
        // The base class must run first: it clears the key input and resets the simulation before
        // make() builds a machine and resets again to boot from it.
        NativeTest::SetUp();
        make("mixed");
    }
    // hivexget's answer for a value of a hive file of C:.
    std::string hivexget(const std::string& file, const std::string& key, const std::string& value) {
        std::filesystem::path copy = dir_.path() / "hive-copy";
        // The copy's name is reused by every call, so the previous one is removed to make sure a
        // fresh hive is examined.
        std::filesystem::remove(copy);
        // The @@ suffix gives mcopy a byte offset into the disk image, here 63 * 512 = 32256,
        // where the volume begins.
        auto c = testsupport::run({"mcopy", "-i", image(0).string() + "@@" + std::to_string(63 * 512),
                                   "::/WINNT/SYSTEM32/CONFIG/" + file, copy.string()});
        EXPECT_EQ(c.status, 0) << c.out;
        auto r = testsupport::run({"hivexget", copy.string(), key, value});
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    }
    std::vector<Call> query(nt::ULONG relative, const char16_t* path, const char16_t* name, nt::ULONG flags,
                            nt::NTSTATUS expect = nt::STATUS_SUCCESS) {
        std::vector<Call> calls;
        // The zeroed second entry ends the table. The zeroed default type in the first means that
        // a missing value yields no call unless flags require it.
        nt::RTL_QUERY_REGISTRY_TABLE t[2] = {};
        t[0].QueryRoutine = record;
        t[0].Flags = flags;
        t[0].Name = name;
        EXPECT_EQ(nt::RtlQueryRegistryValues(relative, path, t, &calls, nullptr), expect);
        return calls;
    }
};

TEST_F(NativeRegistry, BootExecuteWholeOrStringByString) {
    // With NOEXPAND the list arrives in a single call, terminators included, instead of one call
    // per string.
    std::vector<Call> whole = query(nt::RTL_REGISTRY_CONTROL, u"Session Manager", u"BootExecute",
                                    nt::RTL_QUERY_REGISTRY_REQUIRED | nt::RTL_QUERY_REGISTRY_NOEXPAND);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].type, nt::REG_MULTI_SZ);
    // hivexget lists the strings one a line.
    std::string listed;
    // Joins each byte pair into a character and turns zeros into line ends. The list's closing
    // empty string thus becomes a blank last line, as in hivexget's output.
    for (std::size_t i = 0; i + 1 < whole[0].data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(whole[0].data[i] | whole[0].data[i + 1] << 8);
        listed += c ? static_cast<char>(c) : '\n';
    }
    // The file has to be asked for ControlSet001, the set to which the call resolves
    // CurrentControlSet.
    EXPECT_EQ(listed, hivexget("system", "ControlSet001\\Control\\Session Manager", "BootExecute"));

    // Without the flag the closing empty string ends the list and is not delivered, which leaves
    // one call of type REG_SZ.
    std::vector<Call> each = query(nt::RTL_REGISTRY_CONTROL, u"Session Manager", u"BootExecute", 0);
    ASSERT_EQ(each.size(), 1u);
    EXPECT_EQ(each[0].type, nt::REG_SZ);
    EXPECT_EQ(each[0].data, utf16("autocheck autochk *"));
}

TEST_F(NativeRegistry, DiskInformationAndSystemPartition) {
    // The capitals in the path show that the registry prefix is matched without regard to case.
    std::vector<Call> disk = query(nt::RTL_REGISTRY_ABSOLUTE, u"\\REGISTRY\\MACHINE\\SYSTEM\\DISK", u"Information",
                                   nt::RTL_QUERY_REGISTRY_REQUIRED);
    ASSERT_EQ(disk.size(), 1u);
    EXPECT_EQ(disk[0].type, nt::REG_BINARY);
    std::string raw = hivexget("system", "DISK", "Information");
    // Compared as strings with explicit ends, so zero bytes inside the binary value do not cut the
    // comparison short.
    EXPECT_EQ(std::string(disk[0].data.begin(), disk[0].data.end()), raw);

    std::vector<Call> setup = query(nt::RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SYSTEM\\Setup",
                                    u"SystemPartition", nt::RTL_QUERY_REGISTRY_REQUIRED | nt::RTL_QUERY_REGISTRY_NOEXPAND);
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_EQ(setup[0].data, utf16("\\Device\\Harddisk0\\Partition1"));
}

TEST_F(NativeRegistry, MissingValuesKeysAndRefusingRoutines) {
    // The same missing value is an error when required and a success without calls when not.
    EXPECT_TRUE(query(nt::RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SYSTEM\\DISK", u"VirtualInfo",
                      nt::RTL_QUERY_REGISTRY_REQUIRED, nt::STATUS_OBJECT_NAME_NOT_FOUND)
                    .empty());
    EXPECT_TRUE(query(nt::RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SYSTEM\\DISK", u"VirtualInfo", 0).empty());
    query(nt::RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SYSTEM\\NoSuchKey", u"X", 0,
          nt::STATUS_OBJECT_NAME_NOT_FOUND);
    // The optional bit turns the missing key of the query above into a success.
    query(nt::RTL_REGISTRY_ABSOLUTE | nt::RTL_REGISTRY_OPTIONAL, u"\\Registry\\Machine\\SYSTEM\\NoSuchKey", u"X", 0);
    // Only the SYSTEM and SOFTWARE hives are known, so this path fails before any hive is loaded.
    query(nt::RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\HARDWARE", u"X", 0, nt::STATUS_OBJECT_NAME_NOT_FOUND);

    nt::RTL_QUERY_REGISTRY_TABLE t[2] = {};
    t[0].QueryRoutine = refuse;
    t[0].Name = u"Information";
    // The routine's own status must come back unchanged, not replaced by a general failure.
    EXPECT_EQ(nt::RtlQueryRegistryValues(nt::RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SYSTEM\\DISK", t, nullptr,
                                         nullptr),
              nt::STATUS_INSUFFICIENT_RESOURCES);

    // Every value of a key when no name is given.
    std::vector<Call> all = query(nt::RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SYSTEM\\Select", nullptr, 0);
    // A null name takes the branch that walks the whole key; the hive's order is kept, so Current
    // comes first.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].name, u"Current");
}

TEST_F(NativeRegistry, WritesReachBothSystemHives) {
    std::vector<std::uint8_t> list = utf16("autocheck ardboot /bat=C:\\WINNT\\system32\\KX_AX20.KXB");
    std::vector<std::uint8_t> tail = utf16("autocheck autochk *");
    // A REG_MULTI_SZ value is its terminated strings back to back, followed by one more terminator
    // for the empty string that closes the list.
    list.insert(list.end(), tail.begin(), tail.end());
    list.push_back(0);
    list.push_back(0);
    ASSERT_EQ(nt::RtlWriteRegistryValue(nt::RTL_REGISTRY_CONTROL, u"Session Manager", u"BootExecute", nt::REG_MULTI_SZ,
                                        list.data(), static_cast<nt::ULONG>(list.size())),
              nt::STATUS_SUCCESS);
    // Holds a zero in the middle and a 255, so text handling or sign extension of binary data
    // would show.
    std::vector<std::uint8_t> blob = {1, 2, 3, 0, 255};
    ASSERT_EQ(nt::RtlWriteRegistryValue(nt::RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SYSTEM\\DISK", u"VirtualInfo",
                                        nt::REG_BINARY, blob.data(), static_cast<nt::ULONG>(blob.size())),
              nt::STATUS_SUCCESS);
    // One write has to reach both the hive and its alternate, so each file is read back
    // separately.
    for (const char* file : {"system", "system.alt"}) {
        EXPECT_EQ(hivexget(file, "ControlSet001\\Control\\Session Manager", "BootExecute"),
                  "autocheck ardboot /bat=C:\\WINNT\\system32\\KX_AX20.KXB\nautocheck autochk *\n\n")
            << file;
        EXPECT_EQ(hivexget(file, "DISK", "VirtualInfo"), std::string(blob.begin(), blob.end())) << file;
    }
    // Deleted from both, and a second delete finds nothing.
    EXPECT_EQ(nt::RtlDeleteRegistryValue(nt::RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SYSTEM\\DISK", u"VirtualInfo"),
              nt::STATUS_SUCCESS);
    // The status shows that the first deletion was saved: this call loads the hive again and no
    // longer finds the value.
    EXPECT_EQ(nt::RtlDeleteRegistryValue(nt::RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SYSTEM\\DISK", u"VirtualInfo"),
              nt::STATUS_OBJECT_NAME_NOT_FOUND);
    for (const char* file : {"system", "system.alt"}) {
        std::filesystem::path copy = dir_.path() / "hive-copy";
        std::filesystem::remove(copy);
        testsupport::run({"mcopy", "-i", image(0).string() + "@@" + std::to_string(63 * 512),
                          std::string("::/WINNT/SYSTEM32/CONFIG/") + file, copy.string()});
        // Here hivexget has to fail, which is why the fixture's helper, which expects it to
        // succeed, is not used.
        EXPECT_NE(testsupport::run({"hivexget", copy.string(), "DISK", "VirtualInfo"}).status, 0) << file;
    }
}

}  // namespace
