// Time, waits, system figures, the heap, strings and the screen.
#include "boot.h"
#include "ntapi_fixture.h"

#include <cstring>
#include <vector>

namespace {

using namespace ntapitest;

// Gives each test a machine folder of its own with a fast clock, so that waits of machine seconds
// take host milliseconds.
class NativeSystem : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        folder_ = make("fat");
        speed_up_clock(folder_, 1000);
        // Comes last: it drops any machine an earlier test loaded, so the first native call of the
        // test loads one after the folder and its clock speed are set.
        nt::testing::ResetForTests();
    }
    std::filesystem::path folder_;
};

TEST_F(NativeSystem, TheMachineClockAndItsWaits) {
    // The clock starts at 1999-06-01 12:00:00 UTC.
    nt::LARGE_INTEGER now{};
    ASSERT_EQ(nt::NtQuerySystemTime(&now), nt::STATUS_SUCCESS);
    nt::TIME_FIELDS f{};
    nt::RtlTimeToTimeFields(&now, &f);
    // Only the date is checked, because the clock is already running at its raised speed when it
    // is read.
    EXPECT_EQ(f.Year, 1999);
    EXPECT_EQ(f.Month, 6);
    EXPECT_EQ(f.Day, 1);
    EXPECT_EQ(f.Weekday, 2);  // a Tuesday

    // Five machine seconds, relative and absolute; both return.
    nt::LARGE_INTEGER five{};
    // Negative means relative, in units of 100 ns: 50000000 units are five seconds. At a speed of
    // 1000 sleep_machine turns them into 5000 host microseconds.
    five.QuadPart = -5ll * 10000000;
    EXPECT_EQ(nt::NtDelayExecution(nt::FALSE, &five), nt::STATUS_SUCCESS);
    nt::LARGE_INTEGER after{};
    nt::NtQuerySystemTime(&after);
    // A lower bound only, since the host may sleep longer than asked and the speed-up multiplies
    // any excess.
    EXPECT_GE(after.QuadPart - now.QuadPart, 5ll * 10000000);
    nt::LARGE_INTEGER until{};
    // A positive value is a point in machine time. NtDelayExecution subtracts the present time, so
    // the wait is whatever is left of the five seconds.
    until.QuadPart = after.QuadPart + 5ll * 10000000;
    EXPECT_EQ(nt::NtDelayExecution(nt::FALSE, &until), nt::STATUS_SUCCESS);
}

// The cases pin the start of the 1601 count, the Unix epoch and a leap day. The last value is
// 10000 units, one millisecond, before 2000-03-01, so each time field is at its maximum and any
// rounding up would change the date.
TEST(NativeTimeFields, Dates) {
    struct Case {
        std::int64_t time;
        nt::TIME_FIELDS f;
    } cases[] = {
        {0, {1601, 1, 1, 0, 0, 0, 0, 1}},
        {116444736000000000ll, {1970, 1, 1, 0, 0, 0, 0, 4}},
        // 2000-02-29 23:59:59.999, a Tuesday.
        {125963423999990000ll, {2000, 2, 29, 23, 59, 59, 999, 2}},
    };
    for (const Case& c : cases) {
        nt::LARGE_INTEGER t{};
        t.QuadPart = c.time;
        nt::TIME_FIELDS f{};
        nt::RtlTimeToTimeFields(&t, &f);
        // Compares all the fields at once, the weekday included; the message spells them out
        // because memcmp does not tell which one differs.
        EXPECT_EQ(std::memcmp(&f, &c.f, sizeof f), 0) << c.time << ": " << f.Year << "-" << f.Month << "-" << f.Day
                                                      << " " << f.Hour << ":" << f.Minute << ":" << f.Second << "."
                                                      << f.Milliseconds << " day " << f.Weekday;
    }
}

TEST_F(NativeSystem, InformationClassesAndSizes) {
    nt::SYSTEM_BASIC_INFORMATION b{};
    nt::ULONG got = 0;
    ASSERT_EQ(nt::NtQuerySystemInformation(nt::SystemBasicInformation, &b, sizeof b, &got), nt::STATUS_SUCCESS);
    // The size a 32-bit NT program expects, so a field of the wrong width shows up here.
    EXPECT_EQ(got, 44u);
    EXPECT_GT(b.NumberOfPhysicalPages, 0u);
    // Holds on hosts with more than 4 GiB too, because the page count is capped at 1048575.
    EXPECT_LE(std::uint64_t{b.NumberOfPhysicalPages} * 4096, 0xFFFFFFFFull);
    nt::SYSTEM_PERFORMANCE_INFORMATION p{};
    ASSERT_EQ(nt::NtQuerySystemInformation(nt::SystemPerformanceInformation, &p, sizeof p, nullptr), nt::STATUS_SUCCESS);
    EXPECT_LE(p.AvailablePages, b.NumberOfPhysicalPages);
    nt::SYSTEM_CONFIGURATION_INFORMATION c{};
    ASSERT_EQ(nt::NtQuerySystemInformation(nt::SystemConfigurationInformation, &c, sizeof c, nullptr), nt::STATUS_SUCCESS);
    // The machine has disk 0 only, so the count stops at number 1.
    EXPECT_EQ(c.DiskCount, 1u);
    // Four bytes too many must fail just as too few do.
    EXPECT_EQ(nt::NtQuerySystemInformation(nt::SystemConfigurationInformation, &c, sizeof c + 4, nullptr),
              nt::STATUS_INFO_LENGTH_MISMATCH);

    nt::QUOTA_LIMITS q{};
    ASSERT_EQ(nt::NtQueryInformationProcess(nt::NtCurrentProcess(), nt::ProcessQuotaLimits, &q, sizeof q, nullptr),
              nt::STATUS_SUCCESS);
    // Both limits are raised together: a minimum of 4000000 against the default maximum of 1413120
    // would be refused. The earlier query filled the other fields, which the set call writes back
    // unchanged.
    q.MinimumWorkingSetSize = 4000000;
    q.MaximumWorkingSetSize = 5000000;
    ASSERT_EQ(nt::NtSetInformationProcess(nt::NtCurrentProcess(), nt::ProcessQuotaLimits, &q, sizeof q),
              nt::STATUS_SUCCESS);
    nt::QUOTA_LIMITS back{};
    nt::NtQueryInformationProcess(nt::NtCurrentProcess(), nt::ProcessQuotaLimits, &back, sizeof back, nullptr);
    EXPECT_EQ(back.MaximumWorkingSetSize, 5000000u);
}

TEST(NativeHeap, OnlyLiveBlocksAreValidAndFreed) {
    nt::PVOID heap = nt::NtCurrentPeb()->ProcessHeap;
    void* p = nt::RtlAllocateHeap(heap, 0, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(nt::RtlValidateHeap(heap, 0, p));
    int local = 0;
    // Neither a foreign address nor one inside a live block counts as a block; only the exact
    // pointer that was handed out does.
    EXPECT_FALSE(nt::RtlValidateHeap(heap, 0, &local));
    EXPECT_FALSE(nt::RtlValidateHeap(heap, 0, static_cast<char*>(p) + 8));
    EXPECT_FALSE(nt::RtlFreeHeap(heap, 0, &local));
    EXPECT_TRUE(nt::RtlFreeHeap(heap, 0, p));
    // After the free the same pointer must be refused by both calls, so a double free is reported
    // as FALSE.
    EXPECT_FALSE(nt::RtlValidateHeap(heap, 0, p));
    EXPECT_FALSE(nt::RtlFreeHeap(heap, 0, p));
    // An address that is not the process heap yields no memory.
    EXPECT_EQ(nt::RtlAllocateHeap(&local, 0, 100), nullptr);
}

TEST(NativeStrings, AnsiAndUnicodeInCodePage1252) {
    // Eight bytes, three of them above 0x7F. The byte 0x80 lies in the range where code page 1252
    // and Unicode differ, while 0xFC and 0xDF keep their values.
    const char text[] = "Gr\xFC\xDF \x80 5";
    nt::ANSI_STRING a{};
    nt::RtlInitAnsiString(&a, text);
    EXPECT_EQ(a.Length, 8);
    nt::UNICODE_STRING u{};
    ASSERT_EQ(nt::RtlAnsiStringToUnicodeString(&u, &a, nt::TRUE), nt::STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(u.Buffer, u.Length / 2), u"Gr\u00FC\u00DF \u20AC 5");
    nt::ANSI_STRING back{};
    ASSERT_EQ(nt::RtlUnicodeStringToAnsiString(&back, &u, nt::TRUE), nt::STATUS_SUCCESS);
    // The round trip must restore the bytes, which needs the table search in to_ansi to undo
    // to_unicode.
    EXPECT_EQ(std::string(back.Buffer, back.Length), text);
    nt::RtlFreeUnicodeString(&u);
    nt::RtlFreeAnsiString(&back);
    EXPECT_EQ(u.Buffer, nullptr);

    char16_t cjk[] = u"\u4E00!";
    nt::UNICODE_STRING w{};
    nt::RtlInitUnicodeString(&w, cjk);
    // Two characters need two bytes, so one byte must give an overflow status and not a shortened
    // string.
    char small[1];
    nt::ANSI_STRING out{0, sizeof small, small};
    EXPECT_EQ(nt::RtlUnicodeStringToAnsiString(&out, &w, nt::FALSE), nt::STATUS_BUFFER_OVERFLOW);
    char room[4];
    out = {0, sizeof room, room};
    ASSERT_EQ(nt::RtlUnicodeStringToAnsiString(&out, &w, nt::FALSE), nt::STATUS_SUCCESS);
    // The ideograph has no place in the code page and becomes '?', while the character after it
    // survives.
    EXPECT_EQ(std::string(room, out.Length), "?!");
}

TEST_F(NativeSystem, TheScreenTranscript) {
    char16_t hello[] = u"Hello\r\nbo\u00EEte\n";
    nt::UNICODE_STRING s{};
    nt::RtlInitUnicodeString(&s, hello);
    ASSERT_EQ(nt::NtDisplayString(&s), nt::STATUS_SUCCESS);
    // The transcript is UTF-8: U+00EE becomes the bytes C3 AE, and line ends stay as they were
    // written.
    EXPECT_EQ(nt::testing::ScreenTranscript(), "Hello\r\nbo\xC3\xAEte\n");
    // Read while the machine is still loaded, so the text must have reached the file by the time
    // NtDisplayString returns. Binary mode keeps the carriage return comparable.
    std::ifstream f(folder_ / "state" / "screen.txt", std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(saved, "Hello\r\nbo\xC3\xAEte\n");
}

TEST_F(NativeSystem, TheRestartDriverRecordsTheRestartAndEndsTheProgram) {
    // The body runs in a child process. Exit code 3 means the device did not open and 4 that the
    // restart call returned; only an exit with 0 passes.
    EXPECT_EXIT(
        {
            Opened d = open("\\Device\\KXNTDRV", nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE);
            if (d.status != nt::STATUS_SUCCESS) std::exit(3);
            nt::IO_STATUS_BLOCK io{};
            nt::NtDeviceIoControlFile(d.handle, nullptr, nullptr, nullptr, &io, nt::IOCTL_KXNTDRV_RESTART, nullptr, 0,
                                      nullptr, 0);
            std::exit(4);
        },
        testing::ExitedWithCode(0), "");
    // The child's memory is gone but its files remain, so the record is read from the folder. A
    // missing file leaves the line empty and fails the check.
    std::ifstream f(folder_ / "state" / "restart");
    std::string line;
    std::getline(f, line);
    EXPECT_NE(line.find("KXNTDRV"), std::string::npos) << line;
}

// The NT disk registry's letters: its blob is outside input, so every count
// and offset is checked.
TEST(NativeRegistryLetters, BlobsThatHoldTogetherAndOnesThatDoNot) {
    // Builds a 160-byte value: a 44-byte header with the disk part's offset at 12 and size at 16,
    // then the disk count, and at 48 one disk with its partition count, signature and two 52-byte
    // partitions. A sound disk part is 4 + 8 + 104 = 116 bytes long.
    auto blob = [](std::uint16_t disks, std::uint16_t parts, std::uint32_t info_size, std::uint32_t offset = 44) {
        std::vector<std::uint8_t> b(44 + 4 + 8 + 52 * 2, 0);
        auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        put32(12, offset);
        put32(16, info_size);
        b[44] = static_cast<std::uint8_t>(disks);
        b[45] = static_cast<std::uint8_t>(disks >> 8);
        b[48] = static_cast<std::uint8_t>(parts);
        b[49] = static_cast<std::uint8_t>(parts >> 8);
        put32(52, 0x12345678);
        // Partition 1 at sector 63: letter K; partition 2 at 16065: no letter.
        put32(56 + 8, 63 * 512);
        b[56 + 40] = 'K';
        b[56 + 41] = 1;
        put32(56 + 52 + 8, 16065 * 512);
        b[56 + 52 + 41] = 0;
        return b;
    };
    std::vector<nt::sim::DiskSignature> sigs = {{0, 0x12345678}};
    machine::FixedLetters good = nt::sim::registry_letters(blob(1, 2, 4 + 8 + 104), sigs);
    // The partition without a letter has an entry too, with the value 0, hence two entries.
    ASSERT_EQ(good.size(), 2u);
    EXPECT_EQ((good[{0, 63}]), 'K');
    EXPECT_EQ((good[{0, 16065}]), 0);
    // A signature that matches no disk of the machine gives no letters.
    EXPECT_TRUE(nt::sim::registry_letters(blob(1, 2, 4 + 8 + 104), {{0, 0x99}}).empty());
    // The large values aim at sums that wrap: in 32 bits, offset 0xFFFFFFF8 plus size 16 would
    // come to 8 and seem to lie inside the value.
    struct Bad {
        const char* what;
        std::vector<std::uint8_t> b;
    } bad[] = {
        {"more partitions than the value holds", blob(1, 3, 4 + 8 + 104)},
        {"a partition count that wraps", blob(1, 0xFFFF, 4 + 8 + 104)},
        {"more disks than the value holds", blob(2, 2, 4 + 8 + 104)},
        {"a disk part past the value's end", blob(1, 2, 0xFFFFFFF0u)},
        {"an offset past the end", blob(1, 2, 16, 0xFFFFFFF8u)},
        {"a value shorter than its header", std::vector<std::uint8_t>(20, 0)},
    };
    for (const Bad& c : bad) EXPECT_TRUE(nt::sim::registry_letters(c.b, sigs).empty()) << c.what;
}

}  // namespace
