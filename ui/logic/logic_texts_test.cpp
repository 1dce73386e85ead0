/*
 * Checks the texts shown for sizes, labels, list columns, running operations and errors, none of
 * which needs a disk or an engine here. VL_GUI formats numbers with the separators it was built
 * with. For the banner, Op fills one record with a fixed source and target, and OperationBanner
 * picks a sentence by the operation type and fills it from that record.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "uilogic/banner.h"
#include "uilogic/columns.h"
#include "uilogic/vl_gui.h"

namespace {

TEST(SizeText, GroupsThousandsWithTheLocalesSeparators) {
    VL_GUI english;
    EXPECT_EQ(english.GetSizeString(1234.56, true), "1,234.6");
    EXPECT_EQ(english.GetSizeString(1234.56, false), "1234.6");
    EXPECT_EQ(english.GetSizeString(0.04, true), "0.0");
    EXPECT_EQ(english.GetSizeString(1234567.0, true), "1,234,567.0");
    // Rounding comes before grouping: 999.96 becomes 1000.0 and only then gets its comma.
    EXPECT_EQ(english.GetSizeString(999.96, true), "1,000.0");
    // The thousands separator is given first, then the decimal one. Stripping takes out the first
    // and keeps the second, so the decimal comma survives.
    VL_GUI german({'.', ','});
    EXPECT_EQ(german.GetSizeString(1234.56, true), "1.234,6");
    EXPECT_EQ(german.StripThousandSeparators("1.234.567,5"), "1234567,5");
    EXPECT_EQ(english.StripThousandSeparators("1,234,567.5"), "1234567.5");
}

TEST(PartitionTexts, SmallHelpers) {
    EXPECT_EQ(VL_GUI::EscapeAmpersands("A&B"), "A&&B");
    EXPECT_EQ(VL_GUI::EscapeAmpersands("&&"), "&&&&");
    EXPECT_EQ(VL_GUI::EscapeAmpersands(nullptr), "");
    // In category 1 the code picks the colour too, green for 1 and teal for 13; categories 6 and
    // 12 share one colour.
    struct {
        u8 category, code;
        COLORREF_ colour;
    } colours[] = {{1, 1, RgbColor(0, 255, 0)},   {1, 13, RgbColor(0, 128, 128)}, {2, 4, RgbColor(255, 0, 255)},
                   {3, 7, RgbColor(0, 0, 255)},   {4, 16, RgbColor(255, 255, 255)}, {5, 3, RgbColor(128, 128, 128)},
                   {8, 5, RgbColor(0, 255, 255)}, {10, 9, RgbColor(128, 0, 128)}, {12, 0, RgbColor(128, 0, 0)},
                   {6, 10, RgbColor(128, 0, 0)}};
    for (auto& c : colours) EXPECT_EQ(VL_GUI::GetPartColor(c.category, c.code), c.colour) << int(c.category);
    // Red lives in the low byte.
    EXPECT_EQ(RgbColor(255, 0, 0), 0x0000FFu);
    struct {
        u8 code;
        int length;
    } labels[] = {{1, 11}, {7, 11}, {13, 11}, {4, 32}, {9, 16}, {12, 0}, {3, 0}, {16, 0}};
    for (auto& l : labels) EXPECT_EQ(VL_GUI::GetMaxLabelLength(l.code), l.length) << int(l.code);
    // 3.5 is cut to 3. In the next check 100 * 4,294,967,295 does not fit in 32 bits, so a plain
    // u32 product would wrap before the division.
    EXPECT_EQ(VL_GUI::PercentOf(50, 7), 3u);
    EXPECT_EQ(VL_GUI::PercentOf(100, 4294967295u), 4294967295u);
    EXPECT_EQ(VL_GUI::PercentOf(33, 100), 33u);
}

// Columns count from 1. An empty field, the place behind a closing bar, a column past the end and
// column 0 all give an empty text, so a caller cannot tell a missing column from an empty one.
TEST(ColumnText, FieldsBetweenBars) {
    struct Case {
        const char* line;
        int column;
        const char* text;
    } cases[] = {
        {"a|b", 1, "a"}, {"a|b", 2, "b"},   {"a|b", 3, ""},   {"a|b", 9, ""},   {"a||c", 2, ""}, {"a||c", 3, "c"},
        {"|x", 1, ""},   {"|x", 2, "x"},    {"a|b|", 2, "b"}, {"a|b|", 3, ""},  {"", 1, ""},     {"a|b", 0, ""},
        {"x", 1, "x"},   {"1|2|3|4|5|6|7|8|9|10", 9, "9"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetColStringFromStr(c.line, c.column), c.text) << c.line << " " << c.column;
}

// Source and target differ in each field set for both, so a mix-up shows in the text. 2048 sectors
// print as 1.0 MB and 4096 as 2.0 MB. The distance of a move, 1.5 MB, is the target's extra, 3072
// / 2048; the source's 512 would be a quarter of a MB. The braces zero whatever is not set.
current_op_tag Op(u16 type) {
    current_op_tag op{};
    op.opIndex = 2;
    op.opCount = 5;
    op.opType = type;
    op.source.driveLetter = 'D';
    std::strcpy(op.source.label.text, "DATA");
    op.source.fsKind = 1;
    op.source.partClass = 4;
    op.source.sectorCount = 2048;
    op.source.extra = 512;
    op.source.diskPlusOne = 1;
    op.target.driveLetter = 'F';
    std::strcpy(op.target.label.text, "NEW");
    op.target.fsKind = 13;
    op.target.sectorCount = 4096;
    op.target.extra = 3072;
    op.target.diskPlusOne = 2;
    return op;
}

TEST(OperationBanner, EveryTypeFormatsItsSourceAndTarget) {
    struct Case {
        u16 type;
        const char* text;
    } cases[] = {
        {3, "Copying partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1) to free space on Disk:2"},
        {4, "Creating partition: D:DATA (FAT, Logical volume, 1.0 MB) on Disk:1"},
        {5, "Deleting partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1)"},
        {6, "Formatting partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1); new label and type: NEW (FAT32)"},
        {7, "Setting label on partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1) to NEW"},
        {10, "Resizing partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1), new size: 2.0 MB"},
        {11, "Moving partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1) up by: 1.5 MB"},
        {12, "Moving partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1) down by: 1.5 MB"},
        {13, "Moving partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1), up by: 1.5 MB, and resizing to: 2.0 "
             "MB"},
        {14, "Moving partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1), down by: 1.5 MB, and resizing to: "
             "2.0 MB"},
        {15, "Retesting for bad sectors on partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1)"},
        {16, "Hiding partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1)"},
        {17, "Unhiding partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1)"},
        {18, "Changing drive letter on partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1) to:F"},
        {19, "Resizing root directory on partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1)"},
        {20, "Setting partition active: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1)"},
        {21, "Converting partition: D:DATA (FAT, Logical volume, 1.0 MB on Disk:1) to type: FAT32"},
        {22, "Changing drive letter references from D: to F:"},
        {9, "Unknown operation"},
        {200, "Unknown operation"},
    };
    // A type without a sentence of its own, such as 9 or 200, still gets the heading with its
    // count; only the description falls back.
    for (const Case& c : cases) {
        Banner b = OperationBanner(Op(c.type));
        EXPECT_EQ(b.heading, "Current operation (2 of 5)") << c.type;
        EXPECT_EQ(b.description, c.text) << c.type;
    }
    // Type 0 reports the end of the run: index and count are still 2 and 5 in the record, but the
    // heading leaves them out.
    Banner done = OperationBanner(Op(0));
    EXPECT_EQ(done.heading, "All operations completed.");
    EXPECT_EQ(done.description, "");
}

TEST(OperationBanner, NamesOfKindsAndFileSystems) {
    // The banner has its own names, "Free space" here against "Free Space" in the partition list,
    // so one function cannot stand in for the other.
    EXPECT_EQ(GetFSTypeString(0), "Unknown");
    EXPECT_EQ(GetFSTypeString(3), "Free space");
    EXPECT_EQ(GetFSTypeString(5), "Extended");
    EXPECT_EQ(GetFSTypeString(10), "Boot manager");
    EXPECT_EQ(GetFSTypeString(16), "Not formatted");
    EXPECT_EQ(GetFSTypeString(17), "");
    EXPECT_EQ(GetLogPriString(0), "None");
    EXPECT_EQ(GetLogPriString(1), "Primary volume");
    EXPECT_EQ(GetLogPriString(2), "Extended volume");
    EXPECT_EQ(GetLogPriString(4), "Logical volume");
    // Kinds are matched as whole values: 3 is not read as 1 and 2 together.
    EXPECT_EQ(GetLogPriString(3), "None");
}

TEST(BridgeTexts, ErrorsFixesAndTheFinishedLine) {
    EXPECT_EQ(ErrorBoxText(601, 0, 0, 0), "Error #601\nError trying to write batch file");
    // A text whose "%s" is given a number prints the number.
    EXPECT_EQ(FormatErrorMessage(900, 1, 5, 0), "Test error String = 5");
    EXPECT_EQ(FixQuestionText(601, 0, 0, 0),
              "Error #601:   Error trying to write batch file\n   Would you like to fix this error?\n\n");
    // The flag picks the sentence. The leading blanks are part of the text, and the recovered
    // bytes are grouped by thousands.
    EXPECT_EQ(FinishedLine(false, 0), "       The operation completed successfully.");
    EXPECT_EQ(FinishedLine(true, 1234567), "           1,234,567 bytes of disk space recovered.");
    EXPECT_EQ(GroupedNumber(999), "999");
    EXPECT_EQ(GroupedNumber(1000), "1,000");
}

}  // namespace
