// Fatal processor exceptions: the codes, the saved stack, the dump text, and
// a program that faults for real, dumps (on the screen and the diskette) and
// halts.
#include <sys/mman.h>
#include <csignal>
#include <cstring>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

#include "bootexec/ardboot.h"
#include "bootexec_fixture.h"
#include "diskfixture.h"

namespace {

using namespace bootexectest;

// Tests the exception code in three stages. The mapping of signals and codes is checked through
// plain calls; saving and formatting are checked with made-up records that Save passes on, the
// results being read from the shared globals; and real faults are raised in child processes. A
// child ends with status 3 once its dump is done and the bounded halt is over, and the parent then
// reads the screen file, or the diskette image, that the child left behind.
TEST(ArdbootExceptionCodes, FiveCodesAreHandled) {
    for (u32 code : {0xC0000005u, 0xC000001Du, 0xC0000094u, 0xC0000095u, 0xC0000096u})
        EXPECT_EQ(ExceptionFilter(code), 1) << std::hex << code;
    for (u32 code : {0u, 0x80000003u, 0xC0000006u, 0xC000008Eu, 0xC00000FDu, 0xC0000097u})
        EXPECT_EQ(ExceptionFilter(code), 0) << std::hex << code;

    struct Case {
        int signal;
        int code;
        u32 expected;
    };
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, EXCEPTION_ACCESS_VIOLATION}, {SIGSEGV, SEGV_ACCERR, EXCEPTION_ACCESS_VIOLATION},
        {SIGBUS, BUS_ADRERR, EXCEPTION_ACCESS_VIOLATION},   {SIGILL, ILL_ILLOPN, EXCEPTION_ILLEGAL_INSTRUCTION},
        {SIGILL, ILL_PRVOPC, EXCEPTION_PRIV_INSTRUCTION},   {SIGFPE, FPE_INTDIV, EXCEPTION_INT_DIVIDE_BY_ZERO},
        {SIGFPE, FPE_INTOVF, EXCEPTION_INT_OVERFLOW},       {SIGFPE, FPE_FLTDIV, 0},
        {SIGFPE, SI_TKILL, 0},                              {SIGABRT, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExceptionCodeOfSignal(c.signal, c.code), c.expected) << c.signal << " " << c.code;
}

// Saves an access violation at a fixed address with the given stack pointer. The locals may go
// when it returns, since ExceptionSaveContext copies them into the globals.
void Save(std::uintptr_t rsp) {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    record.ExceptionAddress = 0x401234;
    CONTEXT context{};
    context.Rsp = rsp;
    EXCEPTION_POINTERS pointers{&record, &context};
    ExceptionSaveContext(&pointers);
}

TEST(ArdbootExceptionStack, ReadsWhatTheStackHolds) {
    u32 words[STACK_DUMP_WORDS];
    for (int i = 0; i < STACK_DUMP_WORDS; ++i) words[i] = 0x11110000u + static_cast<u32>(i);
    // The array plays the stack: its address serves as the stack pointer.
    Save(reinterpret_cast<std::uintptr_t>(words));
    EXPECT_EQ(StackDumpWords, STACK_DUMP_WORDS);
    EXPECT_EQ(std::memcmp(StackDump, words, sizeof words), 0);

    // A wild stack pointer costs the words, not a second fault.
    Save(0x10);
    EXPECT_EQ(StackDumpWords, 0);
    // The previous call filled this word, so the zero also shows that the dump area is cleared
    // each time.
    EXPECT_EQ(StackDump[0], 0u);

    // A stack that ends within the dump: what lies before the end.
    long page = sysconf(_SC_PAGESIZE);
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* end = static_cast<char*>(map) + page;
    // With the second page unmapped, the memory behind the first is sure to be unreadable.
    ASSERT_EQ(munmap(end, page), 0);
    // The last 40 bytes before the hole make 10 words; word 10 would lie beyond it and has to stay
    // zero.
    std::memset(end - 40, 0xAB, 40);
    Save(reinterpret_cast<std::uintptr_t>(end - 40));
    EXPECT_EQ(StackDumpWords, 10);
    EXPECT_EQ(StackDump[9], 0xABABABABu);
    EXPECT_EQ(StackDump[10], 0u);
    munmap(map, page);
}

TEST(ArdbootExceptionStack, TheDumpHasTenLinesOfFourWords) {
    u32 words[STACK_DUMP_WORDS];
    for (int i = 0; i < STACK_DUMP_WORDS; ++i) words[i] = 0xC0DE0000u + static_cast<u32>(i);
    Save(reinterpret_cast<std::uintptr_t>(words));
    // The base is a global of the program, so it is put back before the first check can leave the
    // test.
    void* savedBase = pBaseAddress;
    pBaseAddress = reinterpret_cast<void*>(0x400000);
    char text[4096];
    std::size_t n = FormatExceptionDump(text, sizeof text);
    pBaseAddress = savedBase;
    std::string dump(text, n);
    // rfind with position 0 finds the text at the very start or not at all.
    EXPECT_EQ(dump.rfind("\n\n\nException C0000005 has occurred at address 00401234 (00000234) in Ardboot.exe.\n\n"
                         "StackAddr:\n",
                         0),
              0u)
        << dump;
    // 11 is the length of "StackAddr:" and its line break, so reading begins at the first line of
    // words.
    std::istringstream lines(dump.substr(dump.find("StackAddr:\n") + 11));
    std::string line;
    auto rsp = reinterpret_cast<std::uintptr_t>(words);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(std::getline(lines, line));
        char expected[128];
        std::snprintf(expected, sizeof expected, "%08llX:  %08X %08X %08X %08X",
                      static_cast<unsigned long long>(rsp + 16u * i), words[4 * i], words[4 * i + 1],
                      words[4 * i + 2], words[4 * i + 3]);
        EXPECT_EQ(line, expected) << i;
    }

    // A small buffer holds a cut, terminated dump.
    char small[40];
    // 39 characters and the terminator fill the 40 bytes.
    EXPECT_EQ(FormatExceptionDump(small, sizeof small), 39u);
    EXPECT_EQ(std::string(small), dump.substr(0, 39));
}

void AccessViolation(void*) {
    // Address 16 lies in the unmapped first page, and volatile keeps the compiler from dropping
    // the store.
    volatile int* p = reinterpret_cast<volatile int*>(16);
    *p = 1;
}
void IllegalInstruction(void*) { __builtin_trap(); }
void DivideByZero(void*) {
#if defined(__x86_64__)
    // Written in assembly because an integer division by zero is undefined in C++ and the compiler
    // might remove it. On other processors the function does nothing.
    asm volatile("xor %%ecx, %%ecx\n\tdiv %%ecx" ::: "eax", "ecx", "edx", "cc");
#endif
}
// A signal sent by raise carries SI_TKILL and not an arithmetic code, so the filter leaves it to
// the system.
void NotOurs(void*) { raise(SIGFPE); }

class ArdbootFault : public BootTest {};

TEST_F(ArdbootFault, TheDumpIsShownAndTheProgramHalts) {
    // The child goes on with this test's machine.
    GTEST_FLAG_SET(death_test_style, "fast");
    make("mixed");
    std::filesystem::path screen = folder_ / "state" / "screen.txt";
    struct Case {
        void (*body)(void*);
        const char* code;
    };
    const Case cases[] = {{AccessViolation, "C0000005"}, {IllegalInstruction, "C000001D"}, {DivideByZero, "C0000094"}};
    for (const Case& c : cases) {
        // Otherwise the dump of the case before could satisfy the checks of this one.
        std::filesystem::remove(screen);
        // The child reaches _exit(0) only if the body did not fault; a dump ends in Halt, which
        // leaves with 3 after 300 ms.
        EXPECT_EXIT(
            {
                nt::testing::SetScreenEcho(false);
                SetExceptionHaltTimeout(300);
                pBaseAddress = nt::NtCurrentPeb()->ImageBaseAddress;
                RunUnderExceptionFilter(c.body, nullptr);
                _exit(0);
            },
            testing::ExitedWithCode(3), "")
            << c.code;
        std::ifstream in(screen, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        EXPECT_NE(text.find(std::string("\n\n\nException ") + c.code + " has occurred at address "), std::string::npos)
            << text;
        std::size_t stack = text.find("StackAddr:");
        ASSERT_NE(stack, std::string::npos) << text;
        std::istringstream lines(text.substr(stack + 10));
        std::string line;
        // Takes the empty rest of the "StackAddr:" line, so that the loop starts at the first line
        // of words.
        std::getline(lines, line);
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(std::getline(lines, line));
            // Two blanks after the colon and one before each of the three other words make five.
            EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 5) << line;
        }
        // This machine has no diskette drive.
        EXPECT_NE(text.find("\nError C0000034 openning the floppy device\n"), std::string::npos) << text;
        // The success line is printed only when WriteToFloppy returns 0, which it cannot do here.
        EXPECT_EQ(text.find("has been written"), std::string::npos);
    }

    // Other exceptions are the system's: the program ends with the signal.
    EXPECT_EXIT(
        {
            SetExceptionHaltTimeout(300);
            RunUnderExceptionFilter(NotOurs, nullptr);
            _exit(0);
        },
        testing::KilledBySignal(SIGFPE), "");
}

// A drive without a diskette: the dump asks for one, and once it is in and a
// key is pressed the dump is on it.
TEST_F(ArdbootFault, TheDumpGoesToTheDisketteOnceOneIsIn) {
    GTEST_FLAG_SET(death_test_style, "fast");
    make("mixed");
    std::filesystem::path drive = folder_ / "floppy";
    std::filesystem::create_directory(drive);
    // The image is made under another name, so the drive starts out empty; renaming it to disk.img
    // puts the diskette in.
    auto mkfs = testsupport::run({testsupport::sbin("mkfs.fat"), "-C", (drive / "blank.img").string(), "1440"});
    ASSERT_EQ(mkfs.status, 0) << mkfs.out;
    std::filesystem::path screen = folder_ / "state" / "screen.txt";
    std::filesystem::remove(screen);
    // Keys come from about 300 ms after the keyboard opens, the diskette after 100.
    setenv("NTSIM_KEYS", "@300000 x @600000 y @900000 z", 1);
    EXPECT_EXIT(
        {
            nt::testing::SetScreenEcho(false);
            SetExceptionHaltTimeout(300);
            pBaseAddress = nt::NtCurrentPeb()->ImageBaseAddress;
            if (kxNtOpenKeyboard() != nt::STATUS_SUCCESS) _exit(9);
            std::thread([drive] {
                // 100 ms is after the dump has begun to ask and before the first key at about 300
                // ms, so the key press finds a diskette. A rename also shows the finished image at
                // once, not a half-written one.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::filesystem::rename(drive / "blank.img", drive / "disk.img");
            }).detach();
            RunUnderExceptionFilter(AccessViolation, nullptr);
            _exit(0);
        },
        testing::ExitedWithCode(3), "");
    std::ifstream in(screen, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    EXPECT_NE(text.find("\nInsert a floppy diskette in drive A: and press any key."), std::string::npos) << text;
    EXPECT_NE(text.find("\n\nThe exception dump has been written to file a:\\kxexcept.txt."), std::string::npos)
        << text;
    auto dump = testsupport::run({"mtype", "-i", (drive / "disk.img").string(), "::KXEXCEPT.TXT"});
    ASSERT_EQ(dump.status, 0) << dump.out;
    EXPECT_EQ(dump.out.rfind("\n\n\nException C0000005 has occurred at address ", 0), 0u) << dump.out;
    // The file must hold the same text as the screen, character for character.
    EXPECT_NE(text.find(dump.out), std::string::npos) << dump.out;
    // With -n fsck.fat changes nothing, and status 0 means it found no errors in the volume after
    // the write.
    auto fsck = testsupport::run({testsupport::sbin("fsck.fat"), "-n", (drive / "disk.img").string()});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// Compares the SIGSEGV handler before and after a body that returns; a null new action makes
// sigaction report the current one without changing it.
TEST_F(ArdbootFault, WithoutAFaultTheHandlersGoAgain) {
    struct sigaction before{};
    sigaction(SIGSEGV, nullptr, &before);
    RunUnderExceptionFilter([](void*) {}, nullptr);
    struct sigaction after{};
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(before.sa_sigaction, after.sa_sigaction);
}

}  // namespace
