// The program's entries out of BootExecute, read back from the SYSTEM hive
// with hivexget.
#include <string>
#include <vector>

#include "bootexec/ardboot.h"
#include "bootexec_fixture.h"

namespace {

using namespace bootexectest;

// Runs RemoveArdbootFromRegistry against a simulated machine and checks what is left of the
// BootExecute value. Each test writes raw bytes with put, mostly built by list out of Utf16
// strings, calls the removal, and then reads the result back. The reading goes through hivexget,
// which takes the hive file out of the disk image and lists it with an outside tool, so an error
// in the registry code cannot hide itself; one test queries the raw bytes instead, as their exact
// count matters there.
std::vector<std::uint8_t> Utf16(const std::string& s) {
    std::vector<std::uint8_t> out;
    for (char c : s) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

class BootExecuteRemoval : public BootTest {
protected:
    // The removal allocates its copy of the value from hProcessHeap, so the heap must be set
    // before a test calls it.
    void SetUp() override {
        BootTest::SetUp();
        make("mixed");
        hProcessHeap = nt::NtCurrentPeb()->ProcessHeap;
    }
    // Writes the value's bytes as they stand.
    void put(const std::vector<std::uint8_t>& bytes, nt::ULONG type = nt::REG_MULTI_SZ) {
        ASSERT_EQ(nt::RtlWriteRegistryValue(nt::RTL_REGISTRY_CONTROL, u"Session Manager", u"BootExecute", type,
                                            bytes.data(), static_cast<nt::ULONG>(bytes.size())),
                  nt::STATUS_SUCCESS);
    }
    // The strings, each with its terminator, and the list's final one.
    static std::vector<std::uint8_t> list(const std::vector<std::string>& strings) {
        std::vector<std::uint8_t> out;
        for (const std::string& s : strings) {
            std::vector<std::uint8_t> w = Utf16(s);
            out.insert(out.end(), w.begin(), w.end());
            out.push_back(0);
            out.push_back(0);
        }
        out.push_back(0);
        out.push_back(0);
        return out;
    }
    std::string hivexget(const char* file) {
        std::filesystem::path copy = dir_.path() / "hive-copy";
        // mcopy asks before it overwrites a file, and a leftover copy would show the state before
        // the removal.
        std::filesystem::remove(copy);
        auto c = testsupport::run({"mcopy", "-i", at(image(0), 63), std::string("::/WINNT/SYSTEM32/CONFIG/") + file,
                                   copy.string()});
        // EXPECT and not ASSERT, since the function returns a string and ASSERT needs a void one.
        EXPECT_EQ(c.status, 0) << c.out;
        auto r = testsupport::run({"hivexget", copy.string(), "ControlSet001\\Control\\Session Manager", "BootExecute"});
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    }
};

// The name is looked for anywhere in a string, so "other ardboot2" goes as well, while the strings
// that stay keep their order and their text.
TEST_F(BootExecuteRemoval, KeepsEveryStringWithoutTheName) {
    struct Case {
        std::vector<std::string> before;
        std::string after;  // as hivexget lists it, one string a line
    };
    const Case cases[] = {
        {{"autocheck ardboot /bat=C:\\WINNT\\system32\\KX_AX20.KXB", "autocheck autochk *"}, "autocheck autochk *\n\n"},
        {{"autocheck autochk *", "autocheck ardboot /bat=x", "other ardboot2"}, "autocheck autochk *\n\n"},
        // The test is case-sensitive.
        {{"autocheck ARDBOOT /bat=x", "autocheck ardboot"}, "autocheck ARDBOOT /bat=x\n\n"},
        {{"autocheck ardboot /bat=x"}, "\n\n"},
        {{"autocheck autochk *", "b"}, "autocheck autochk *\nb\n\n"},
    };
    for (const Case& c : cases) {
        put(list(c.before));
        EXPECT_EQ(RemoveArdbootFromRegistry(), nt::STATUS_SUCCESS);
        // Both hive files are compared, so a rewrite that reached one of them alone is noticed.
        for (const char* file : {"system", "system.alt"}) EXPECT_EQ(hivexget(file), c.after) << c.after << file;
    }
}

// With no string kept the length is set to 4 bytes; the usual sum, (0 + 1) * 2, would give 2.
TEST_F(BootExecuteRemoval, AnEmptyListIsTwoZeroCharacters) {
    put(list({"autocheck ardboot /bat=x"}));
    ASSERT_EQ(RemoveArdbootFromRegistry(), nt::STATUS_SUCCESS);
    std::vector<std::uint8_t> data;
    nt::RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // With NOEXPAND the routine gets the whole value in one call instead of one call per string.
    // The lambda captures nothing, as it must convert to a function pointer, so the vector comes
    // in through EntryContext.
    table[0].QueryRoutine = [](const char16_t*, nt::ULONG, nt::PVOID value, nt::ULONG length, nt::PVOID,
                               nt::PVOID entry) -> nt::NTSTATUS {
        auto* out = static_cast<std::vector<std::uint8_t>*>(entry);
        auto* b = static_cast<const std::uint8_t*>(value);
        out->assign(b, b + length);
        return nt::STATUS_SUCCESS;
    };
    table[0].Flags = nt::RTL_QUERY_REGISTRY_NOEXPAND;
    table[0].Name = u"BootExecute";
    table[0].EntryContext = &data;
    ASSERT_EQ(nt::RtlQueryRegistryValues(nt::RTL_REGISTRY_CONTROL, u"Session Manager", table, nullptr, nullptr),
              nt::STATUS_SUCCESS);
    EXPECT_EQ(data, std::vector<std::uint8_t>(4, 0));
}

TEST_F(BootExecuteRemoval, ValuesOfOtherToolsAreReadWithinTheirLength) {
    // No final terminators at all: the last string ends with the data.
    std::vector<std::uint8_t> open = Utf16("autocheck autochk *");
    // This zero character ends the first string; the second gets none, so the value's length alone
    // stops the walk.
    open.push_back(0);
    open.push_back(0);
    std::vector<std::uint8_t> tail = Utf16("autocheck ardboot /bat=x");
    open.insert(open.end(), tail.begin(), tail.end());
    put(open);
    EXPECT_EQ(RemoveArdbootFromRegistry(), nt::STATUS_SUCCESS);
    EXPECT_EQ(hivexget("system"), "autocheck autochk *\n\n");

    // A list longer than the rewrite's buffer stays as it is.
    std::vector<std::string> many(40, std::string(250, 'k'));
    // The strings before this one take 40 * 251 = 10040 characters with their terminators. The
    // walk gives up at the first string without room, and the removal still reports success though
    // it wrote nothing.
    many.push_back("autocheck ardboot /bat=x");
    put(list(many));
    std::string before = hivexget("system");
    EXPECT_EQ(RemoveArdbootFromRegistry(), nt::STATUS_SUCCESS);
    EXPECT_EQ(hivexget("system"), before);
}

// The query routine turns down any type but REG_MULTI_SZ, and its status comes back as the result
// of the removal, before anything is written.
TEST_F(BootExecuteRemoval, RefusesAValueOfAnotherType) {
    std::vector<std::uint8_t> text = Utf16("autocheck ardboot /bat=x");
    text.push_back(0);
    text.push_back(0);
    put(text, nt::REG_SZ);
    EXPECT_EQ(RemoveArdbootFromRegistry(), nt::STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(hivexget("system"), "autocheck ardboot /bat=x\n");
}

}  // namespace
