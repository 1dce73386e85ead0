/*
 * Runs RenumberLinuxText over small fstab and lilo.conf texts held in memory and compares the
 * edited text and the returned flag with what is expected. Each Case row passes through one
 * parameterised test body, which works out the expected flag from whether the two texts differ. A
 * separate test repeats one growing replacement many times in a single string.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/bootfiles.h"

namespace {

// RenumberLinuxText compares the change only with 4, so 3 takes the path that raises numbers.
constexpr int kCreated = 3;
constexpr int kDeleted = 4;

struct Case {
    const char* name;
    std::string before;
    u32 disk, partition;
    int change;
    std::string after;
};

// GoogleTest finds this overload through the type of its argument and prints a failing case by
// name instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RenumberLinuxTextTest : public testing::TestWithParam<Case> {};

TEST_P(RenumberLinuxTextTest, Text) {
    const Case& c = GetParam();
    std::string text = c.before;
    // The function edits its argument in place, so it gets a copy and c.before stays available for
    // the comparison.
    EXPECT_EQ(RenumberLinuxText(text, c.disk, c.partition, c.change), c.before != c.after);
    EXPECT_EQ(text, c.after);
}

// The numbers leave a gap between 6 and 9, and 9 and 10 sit where a number gains or loses a digit:
// creating turns 9 into 10, deleting turns 10 into 9.
const std::string kFstab =
    "/dev/hda1 /dos vfat defaults 0 0\n"
    "/dev/hda5 / ext2 defaults 1 1\n"
    "/dev/hda6 /home ext2 defaults 1 2\n"
    "/dev/hda9 /usr ext2 defaults 1 2\n"
    "/dev/hda10 none swap sw 0 0\n";

// The lambda at the end makes each name part of the test's name, so names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenumberLinuxTextTest,
    testing::Values(
        Case{"CreateMovesTheNewNumberAndAllAbove", kFstab, 0, 6, kCreated,
             "/dev/hda1 /dos vfat defaults 0 0\n"
             "/dev/hda5 / ext2 defaults 1 1\n"
             "/dev/hda7 /home ext2 defaults 1 2\n"
             "/dev/hda10 /usr ext2 defaults 1 2\n"
             "/dev/hda11 none swap sw 0 0\n"},
        // The deleted partition's own line would name the partition that
        // moved into its number: it is commented out.
        Case{"DeleteCommentsOutTheDeletedAndLowersTheRest", kFstab, 0, 6, kDeleted,
             "/dev/hda1 /dos vfat defaults 0 0\n"
             "/dev/hda5 / ext2 defaults 1 1\n"
             "#/dev/hda6 /home ext2 defaults 1 2\n"
             "/dev/hda8 /usr ext2 defaults 1 2\n"
             "/dev/hda9 none swap sw 0 0\n"},
        Case{"ACommentedLineIsNotCommentedAgain", "  # /dev/hda6 old\nroot=/dev/hda7\n", 0, 6, kDeleted,
             "  # /dev/hda6 old\nroot=/dev/hda6\n"},
        Case{"LiloConf", "boot=/dev/hda\nimage=/vmlinuz\n\troot=/dev/hda7\n\tlabel=linux\nother=/dev/hda1\n", 0, 5,
             kCreated, "boot=/dev/hda\nimage=/vmlinuz\n\troot=/dev/hda8\n\tlabel=linux\nother=/dev/hda1\n"},
        Case{"SecondDisk", "/dev/hda7 /a\n/dev/hdb7 /b\n", 1, 5, kCreated, "/dev/hda7 /a\n/dev/hdb8 /b\n"},
        Case{"FifthDiskChangesNothing", "/dev/hde7 /a\n/dev/hda7 /b\n", 4, 5, kCreated, "/dev/hde7 /a\n/dev/hda7 /b\n"},
        Case{"NumbersAbove98Stay", "/dev/hda99 /a\n/dev/hda123 /b\n/dev/hda98 /c\n", 0, 5, kCreated,
             "/dev/hda99 /a\n/dev/hda123 /b\n/dev/hda99 /c\n"},
        Case{"PrimariesAndWholeDisksStay", "/dev/hda /x\n/dev/hda4 /y\n", 0, 5, kDeleted,
             "/dev/hda /x\n/dev/hda4 /y\n"},
        Case{"TenBecomesNineAtTheEnd", "/dev/hda10", 0, 5, kDeleted, "/dev/hda9"}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A file whose every number grows a digit needs more room than the file had.
TEST(RenumberLinuxText, ManyNumbersGrowingADigit) {
    // Each line grows from 10 to 11 characters, so 3000 become 3300, and a scan position that
    // slipped after one replacement would spoil the lines that follow.
    std::string text, want;
    for (int i = 0; i < 300; ++i) {
        text += "/dev/hda9\n";
        want += "/dev/hda10\n";
    }
    EXPECT_TRUE(RenumberLinuxText(text, 0, 9, kCreated));
    EXPECT_EQ(text, want);
}

}  // namespace
