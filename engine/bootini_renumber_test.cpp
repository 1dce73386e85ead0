/*
 * Checks RenumberBootIni as plain text in, plain text out: each case gives a boot.ini, the change,
 * the disk and partition number, and the exact text expected back. Entry and Ini build the usual
 * texts with CR LF line ends, while cases about other line ends or a missing section spell theirs
 * out. A single parameterised body compares the whole result, so a stray change to a byte outside
 * the renumbered entries fails as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/bootfiles.h"

namespace {

// These must equal the codes RenumberBootIni tests its change argument against; with another value
// it copies the entries unchanged and the cases that expect a shift fail.
constexpr int kCreated = 3;
constexpr int kDeleted = 4;

// The default tail carries a title after "="; a default= value has to be built without one,
// because the renumbering looks for that value as a prefix of the entry line.
std::string Entry(int rdisk, int partition, const char* rest = "\\WINNT=\"NT\"") {
    return "multi(0)disk(0)rdisk(" + std::to_string(rdisk) + ")partition(" + std::to_string(partition) + ")" + rest;
}

// A boot.ini with the default and one line per entry.
std::string Ini(const std::string& def, std::initializer_list<std::string> entries) {
    // The default line stands before the section, so it is copied with the head of the text and
    // altered only afterwards, when its entry was seen to change.
    std::string s = "[boot loader]\r\ntimeout=30\r\ndefault=" + def + "\r\n[operating systems]\r\n";
    for (const std::string& e : entries) s += e + "\r\n";
    return s;
}

struct Case {
    const char* name;
    std::string before;
    int change;
    // The changed partition. Creating partition 3 raises entries numbered 3 and up; deleting 3
    // drops its entry and lowers those from 4 up.
    u32 rdisk, partition;
    std::string after;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case; a
// failure then shows the name instead of a byte dump.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RenumberBootIniTest : public testing::TestWithParam<Case> {};

TEST_P(RenumberBootIniTest, Text) {
    const Case& c = GetParam();
    EXPECT_EQ(RenumberBootIni(c.before, c.change, c.rdisk, c.partition), c.after);
}

// Prefix of the line Entry(0, 3) gives, which is how that line is recognised as the default.
const std::string kDef3 = Entry(0, 3, "\\WINNT");
const std::string kDef2 = Entry(0, 2, "\\WINNT");

// In DeletedDefaultBecomesTheFirstRemainingEntry partition 2 goes: its line is dropped, 3 becomes
// 2, and the default takes the first remaining path up to its "=", partition(1)\NT40. In
// MalformedEntriesStay the number 1234567890 has ten digits where at most nine are read, so the
// line is copied. GoogleTest accepts only letters, digits and underscores in the names, and each
// must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenumberBootIniTest,
    testing::Values(
        Case{"CreateShiftsFromTheNewNumber", Ini(kDef3, {Entry(0, 2), Entry(0, 3)}), kCreated, 0, 3,
             Ini(Entry(0, 4, "\\WINNT"), {Entry(0, 2), Entry(0, 4)})},
        Case{"CreateKeepsTheRestOfTheLine",
             Ini(kDef2, {Entry(0, 2, "\\WINNT=\"NT [VGA]\" /basevideo /sos")}), kCreated, 0, 1,
             Ini(Entry(0, 3, "\\WINNT"), {Entry(0, 3, "\\WINNT=\"NT [VGA]\" /basevideo /sos")})},
        Case{"CreateGrowsANumberByADigit", Ini(Entry(0, 1, "\\WINNT"), {Entry(0, 9)}), kCreated, 0, 9,
             Ini(Entry(0, 1, "\\WINNT"), {Entry(0, 10)})},
        Case{"DeleteDropsTheLineAndShiftsTheRest", Ini(Entry(0, 1, "\\WINNT"), {Entry(0, 1), Entry(0, 2), Entry(0, 3)}),
             kDeleted, 0, 2, Ini(Entry(0, 1, "\\WINNT"), {Entry(0, 1), Entry(0, 2)})},
        Case{"DeletedDefaultBecomesTheFirstRemainingEntry",
             Ini(kDef2, {Entry(0, 1, "\\NT40=\"Old\""), Entry(0, 2), Entry(0, 3)}), kDeleted, 0, 2,
             Ini(Entry(0, 1, "\\NT40"), {Entry(0, 1, "\\NT40=\"Old\""), Entry(0, 2)})},
        Case{"DeletedDefaultWithoutEntriesBecomesTheRoot", Ini(kDef2, {Entry(0, 2), "C:\\=\"MS-DOS\""}), kDeleted, 0,
             2, Ini("C:\\", {"C:\\=\"MS-DOS\""})},
        Case{"DeleteBelowTheDefaultLowersIt", Ini(kDef3, {Entry(0, 1), Entry(0, 3)}), kDeleted, 0, 1,
             Ini(kDef2, {Entry(0, 2)})},
        Case{"OtherDisksStay", Ini(Entry(1, 3, "\\WINNT"), {Entry(1, 3), Entry(0, 3)}), kCreated, 0, 3,
             Ini(Entry(1, 3, "\\WINNT"), {Entry(1, 3), Entry(0, 4)})},
        Case{"LowerNumbersStay", Ini(kDef2, {Entry(0, 1), Entry(0, 2)}), kCreated, 0, 3,
             Ini(kDef2, {Entry(0, 1), Entry(0, 2)})},
        // Without the section the default line is scanned like an entry; its
        // partition gone, it stays rather than being glued to the next line.
        Case{"NoSectionRenumbersButKeepsItsDefaultLine",
             "[boot loader]\r\ndefault=" + kDef3 + "\r\n" + Entry(0, 3) + "\r\n" + Entry(0, 4) + "\r\n", kDeleted, 0, 3,
             "[boot loader]\r\ndefault=" + kDef3 + "\r\n" + Entry(0, 3) + "\r\n"},
        Case{"NoSectionCreateRaisesTheDefaultLineToo", "default=" + kDef3 + "\r\n" + Entry(0, 3) + "\r\n", kCreated, 0,
             2, "default=" + Entry(0, 4, "\\WINNT") + "\r\n" + Entry(0, 4) + "\r\n"},
        Case{"MalformedEntriesStay",
             Ini(kDef3, {"multi(0)disk(0)rdisk(0)partition(3\\WINNT", "multi(0)disk(0)rdisk(0)partition(1234567890)\\X",
                         "multi(0)disk(0)rdisk(0)partition()\\Y", "multi(0)disk(0)rdisk(0\\Z"}),
             kCreated, 0, 1,
             Ini(kDef3,
                 {"multi(0)disk(0)rdisk(0)partition(3\\WINNT", "multi(0)disk(0)rdisk(0)partition(1234567890)\\X",
                  "multi(0)disk(0)rdisk(0)partition()\\Y", "multi(0)disk(0)rdisk(0\\Z"})},
        Case{"LastLineWithoutLineEnd", "[operating systems]\r\n" + Entry(0, 5), kDeleted, 0, 4,
             "[operating systems]\r\n" + Entry(0, 4)},
        Case{"LastLineDroppedWithoutLineEnd", "[operating systems]\r\n" + Entry(0, 1) + "\r\n" + Entry(0, 4), kDeleted, 0,
             4, "[operating systems]\r\n" + Entry(0, 1) + "\r\n"},
        // Lines that end in a line feed alone, as a Unix editor saves them:
        // each line is an entry of its own, and a deleted one takes no other.
        Case{"LineFeedsDeleteOneLine",
             "[boot loader]\ndefault=" + kDef2 + "\n[operating systems]\n" + Entry(0, 2) + "\n" + Entry(0, 3) + "\n" +
                 Entry(0, 4) + "\n",
             kDeleted, 0, 2,
             "[boot loader]\ndefault=" + Entry(0, 2, "\\WINNT") + "\n[operating systems]\n" + Entry(0, 2) + "\n" +
                 Entry(0, 3) + "\n"},
        Case{"LineFeedsCreateRenumbersEveryLine",
             "[boot loader]\ndefault=" + kDef3 + "\n[operating systems]\n" + Entry(0, 2) + "\n" + Entry(0, 3) + "\n",
             kCreated, 0, 2,
             "[boot loader]\ndefault=" + Entry(0, 4, "\\WINNT") + "\n[operating systems]\n" + Entry(0, 3) + "\n" +
                 Entry(0, 4) + "\n"}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
