/*
 * Checks the key script parser directly, then the keyboard device through the native calls. A
 * script reaches the device through NTSIM_KEYS or the state/keys file, and standard input takes
 * over when neither is there. The script is read when the keyboard opens, so the device tests set
 * up their source first and open afterwards. Waits are measured in machine time with
 * NtQuerySystemTime, in units of 100 ns.
 */
#include "keyboard.h"
#include "ntapi_fixture.h"

#include <atomic>
#include <functional>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

using namespace ntapitest;
using nt::KEY_BREAK;
using nt::KEY_E0;
using nt::KEY_MAKE;

struct Rec {
    std::int64_t at;
    nt::USHORT make;
    nt::USHORT flags;
    bool operator==(const Rec&) const = default;
};

std::vector<Rec> parsed(const std::string& text) {
    std::vector<nt::sim::KeyEvent> events;
    std::string error;
    // EXPECT and not ASSERT: a fatal assertion returns void, which a function with a result cannot
    // do.
    EXPECT_TRUE(nt::sim::parse_key_script(text, events, error)) << text << ": " << error;
    std::vector<Rec> out;
    for (const auto& e : events) out.push_back({e.at_ms, e.record.MakeCode, e.record.Flags});
    return out;
}

// A lone + or - is a character, not the start of a make code: + gives Shift around 0x0D, and -
// gives 0x0C at the time @5 set. +E048 becomes code 0x48 with the E0 flag, since the prefix is no
// part of the code.
TEST(NativeKeyScript, Tokens) {
    struct Case {
        const char* script;
        std::vector<Rec> records;
    } cases[] = {
        {"a", {{0, 0x1E, KEY_MAKE}, {0, 0x1E, KEY_BREAK}}},
        {"A", {{0, 0x2A, KEY_MAKE}, {0, 0x1E, KEY_MAKE}, {0, 0x1E, KEY_BREAK}, {0, 0x2A, KEY_BREAK}}},
        {"@1000 enter", {{1000, 0x1C, KEY_MAKE}, {1000, 0x1C, KEY_BREAK}}},
        // Alt held, pad 6 and pad 5, Alt released; an arrow key with its E0 prefix.
        {"+38 +4D -4D +4C -4C -38 +E048 -E048",
         {{0, 0x38, KEY_MAKE}, {0, 0x4D, KEY_MAKE}, {0, 0x4D, KEY_BREAK}, {0, 0x4C, KEY_MAKE}, {0, 0x4C, KEY_BREAK},
          {0, 0x38, KEY_BREAK}, {0, 0x48, KEY_MAKE | KEY_E0}, {0, 0x48, KEY_BREAK | KEY_E0}}},
        {"+ @5\n-", {{0, 0x2A, KEY_MAKE}, {0, 0x0D, KEY_MAKE}, {0, 0x0D, KEY_BREAK}, {0, 0x2A, KEY_BREAK},
                     {5, 0x0C, KEY_MAKE}, {5, 0x0C, KEY_BREAK}}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.script), c.records) << c.script;

    // Each is refused for its own reason: no digit after @, a negative time, text after the
    // digits, no hex digits, 0x1FF above 0x7F, a word that names no key, and a character no key
    // types.
    for (const char* bad : {"@x", "@-5", "@1x", "+XY", "+1FF", "hello", "\x01"}) {
        std::vector<nt::sim::KeyEvent> events;
        std::string error;
        EXPECT_FALSE(nt::sim::parse_key_script(bad, events, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

nt::HANDLE open_keyboard() {
    Opened k = open("\\Device\\KeyboardClass0", nt::GENERIC_READ | nt::SYNCHRONIZE, nt::FILE_SHARE_READ);
    EXPECT_EQ(k.status, nt::STATUS_SUCCESS);
    return k.handle;
}

nt::KEYBOARD_INPUT_DATA read_key(nt::HANDLE h) {
    nt::KEYBOARD_INPUT_DATA r{};
    nt::IO_STATUS_BLOCK io{};
    EXPECT_EQ(nt::NtReadFile(h, nullptr, nullptr, nullptr, &io, &r, sizeof r, nullptr, nullptr), nt::STATUS_SUCCESS);
    EXPECT_EQ(io.Information, sizeof r);
    return r;
}

class NativeKeyboard : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        std::filesystem::path m = make("fat");
        // The reads below wait up to a minute of machine time; at the normal pace that would be a
        // real minute.
        speed_up_clock(m, 1000);
        nt::testing::ResetForTests();
    }
};

TEST_F(NativeKeyboard, TimedKeysArriveInTheirOrderAndNotBeforeTheirTime) {
    setenv("NTSIM_KEYS", "x @3000 y", 1);
    // Taken before the open, t0 is no later than the time base of the script, so a key due at 3000
    // ms must show a difference of at least 30,000,000 units.
    nt::LARGE_INTEGER t0{}, t1{};
    nt::NtQuerySystemTime(&t0);
    nt::HANDLE k = open_keyboard();
    EXPECT_EQ(read_key(k).MakeCode, 0x2D);
    EXPECT_EQ(read_key(k).Flags, KEY_BREAK);
    nt::KEYBOARD_INPUT_DATA y = read_key(k);
    nt::NtQuerySystemTime(&t1);
    EXPECT_EQ(y.MakeCode, 0x15);
    EXPECT_EQ(y.Flags, KEY_MAKE);
    // Machine time: the key came three seconds after the keyboard opened.
    EXPECT_GE(t1.QuadPart - t0.QuadPart, 3000ll * 10000);
    nt::NtClose(k);
}

TEST_F(NativeKeyboard, ScriptFromTheMachineFolderAndRefusedReads) {
    const char* folder = std::getenv("NTSIM_MACHINE");
    ASSERT_NE(folder, nullptr);
    std::filesystem::create_directories(std::filesystem::path(folder) / "state");
    // The file counts only while NTSIM_KEYS is unset, as the variable is looked up first.
    std::ofstream(std::filesystem::path(folder) / "state" / "keys") << "esc\n";
    nt::HANDLE k = open_keyboard();
    EXPECT_EQ(read_key(k).MakeCode, 0x01);
    nt::KEYBOARD_INPUT_DATA r{};
    nt::IO_STATUS_BLOCK io{};
    EXPECT_EQ(nt::NtReadFile(k, nullptr, nullptr, nullptr, &io, &r, 4, nullptr, nullptr), nt::STATUS_BUFFER_TOO_SMALL);
    nt::NtClose(k);
    // The second handle of the boot-time program: no synchronous I/O, never read.
    Opened async = open("\\Device\\KeyboardClass0", nt::GENERIC_READ, nt::FILE_SHARE_READ);
    Name n("\\Device\\KeyboardClass0");
    nt::HANDLE h = nullptr;
    // No synchronous option is given, so the open succeeds but a read is refused instead of
    // waiting for a key.
    ASSERT_EQ(nt::NtCreateFile(&h, nt::GENERIC_READ, n.attributes(), &io, nullptr, 0, nt::FILE_SHARE_READ, nt::FILE_OPEN,
                               nt::FILE_NON_DIRECTORY_FILE, nullptr, 0),
              nt::STATUS_SUCCESS);
    EXPECT_EQ(nt::NtReadFile(h, nullptr, nullptr, nullptr, &io, &r, sizeof r, nullptr, nullptr), nt::STATUS_NOT_SUPPORTED);
    nt::NtClose(h);
    nt::NtClose(async.handle);
}

// Atomic because the waiting thread would write it while the test's thread reads it.
std::atomic<int> g_after_read{0};

nt::NTSTATUS wait_for_key(nt::PVOID keyboard) {
    read_key(static_cast<nt::HANDLE>(keyboard));
    g_after_read = 1;  // must never run: the thread is ended in the read
    return nt::STATUS_SUCCESS;
}

TEST_F(NativeKeyboard, AThreadEndedWhileItWaitsForAKeyRunsNoFurther) {
    setenv("NTSIM_KEYS", "@100000 a", 1);  // long after the test
    nt::HANDLE k = open_keyboard();
    nt::HANDLE thread = nullptr;
    ASSERT_EQ(nt::RtlCreateUserThread(nt::NtCurrentProcess(), nullptr, nt::FALSE, 0, nullptr, nullptr, wait_for_key, k,
                                      &thread, nullptr),
              nt::STATUS_SUCCESS);
    nt::LARGE_INTEGER quarter{};
    // Negative means relative: 0.25 s, time for the new thread to get into its read. The key is
    // due 100 s after the open.
    quarter.QuadPart = -2500000;
    nt::NtDelayExecution(nt::FALSE, &quarter);
    // The wait in Keyboard::read passes cancellation_point on every round, so a request to end is
    // noticed long before the key is due.
    EXPECT_EQ(nt::NtTerminateThread(thread, 1), nt::STATUS_SUCCESS);
    EXPECT_EQ(g_after_read, 0);
    nt::NtClose(thread);
    nt::NtClose(k);
}

// A script that cannot be read is no keyboard: the device does not open,
// and the reason is given.
TEST_F(NativeKeyboard, AScriptThatCannotBeReadOpensNoKeyboard) {
    // @1000 and x are good, yet the last token spoils the whole script: it is parsed to its end
    // when the device opens, before a key is given out.
    setenv("NTSIM_KEYS", "@1000 x hello", 1);
    testing::internal::CaptureStderr();
    Opened k = open("\\Device\\KeyboardClass0", nt::GENERIC_READ | nt::SYNCHRONIZE, nt::FILE_SHARE_READ);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(k.status, nt::STATUS_NO_SUCH_DEVICE);
    EXPECT_NE(said.find("keyboard script: unknown key 'hello'"), std::string::npos) << said;
}

// The machine's state/keys was read to its end, however long: a link to a
// device that never ends kept the program reading until memory ran out.
TEST_F(NativeKeyboard, AScriptFileTooLongToTypeOpensNoKeyboard) {
    const std::filesystem::path keys = std::filesystem::path(std::getenv("NTSIM_MACHINE")) / "state" / "keys";
    std::filesystem::create_directories(keys.parent_path());
    // 65,533 blanks and three letters make exactly 65,536 bytes. Blanks only separate tokens, so
    // the script is still the single key esc, code 0x01.
    std::string longest(64 * 1024 - 3, ' ');
    longest += "esc";
    struct Case {
        const char* name;
        std::function<void()> make;
        bool opens;
    } cases[] = {
        {"at the limit", [&] { std::ofstream(keys, std::ios::binary) << longest; }, true},
        {"a byte past it", [&] { std::ofstream(keys, std::ios::binary) << longest << ' '; }, false},
        {"a device without end", [&] { std::filesystem::create_symlink("/dev/zero", keys); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old file has to go first: a symbolic link cannot be created over an existing name.
        std::filesystem::remove(keys);
        c.make();
        nt::testing::ResetForTests();
        testing::internal::CaptureStderr();
        Opened k = open("\\Device\\KeyboardClass0", nt::GENERIC_READ | nt::SYNCHRONIZE, nt::FILE_SHARE_READ);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.opens) {
            ASSERT_EQ(k.status, nt::STATUS_SUCCESS) << said;
            EXPECT_EQ(read_key(k.handle).MakeCode, 0x01);
            nt::NtClose(k.handle);
        } else {
            EXPECT_EQ(k.status, nt::STATUS_NO_SUCH_DEVICE);
            EXPECT_NE(said.find("keyboard script: " + keys.string() + " is longer than 64 KiB"), std::string::npos)
                << said;
        }
    }
}

// With nobody to type (the script used up, or no input left to read) a
// read ends after a minute of machine time with Enter, and says so.
TEST_F(NativeKeyboard, WithNobodyToTypeAReadEndsAfterAMinute) {
    struct Case {
        const char* name;
        const char* script;  // null: standard input, here at its end
    };
    for (const Case& c : {Case{"script used up", "x"}, Case{"input ended", nullptr}}) {
        SCOPED_TRACE(c.name);
        nt::testing::ResetForTests();
        // Descriptor 0 belongs to the whole process, so it is kept here and put back at the end of
        // the case.
        int saved = ::dup(STDIN_FILENO);
        if (c.script) {
            setenv("NTSIM_KEYS", c.script, 1);
        } else {
            unsetenv("NTSIM_KEYS");
            // /dev/null is no terminal but is still polled and read; its first read returns 0
            // bytes, which marks the input as ended.
            std::FILE* null = std::fopen("/dev/null", "r");
            ASSERT_NE(null, nullptr);
            ::dup2(fileno(null), STDIN_FILENO);
            std::fclose(null);
        }
        nt::HANDLE k = open_keyboard();
        if (c.script) {
            // Press and release of x use up the script, so the next read finds nothing left.
            read_key(k);
            read_key(k);
        }
        nt::LARGE_INTEGER t0{}, t1{};
        // The minute counts from the first idle round of the one read below, not from the open, so
        // t0 is taken just before it.
        nt::NtQuerySystemTime(&t0);
        testing::internal::CaptureStderr();
        nt::KEYBOARD_INPUT_DATA enter = read_key(k);
        const std::string said = testing::internal::GetCapturedStderr();
        nt::NtQuerySystemTime(&t1);
        EXPECT_EQ(enter.MakeCode, 0x1C);
        EXPECT_EQ(enter.Flags, KEY_MAKE);
        // Enter's release was queued together with its press, so this read returns without a
        // second minute.
        EXPECT_EQ(read_key(k).Flags, KEY_BREAK);
        EXPECT_GE(t1.QuadPart - t0.QuadPart, 60ll * 10000000);
        EXPECT_NE(said.find("nobody can type"), std::string::npos) << said;
        nt::NtClose(k);
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
    }
}

}  // namespace
