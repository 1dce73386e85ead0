// The tables between libext2fs and the engine: library codes, findings,
// the pass progress, the runs of moved blocks and the size estimate.
#include <gtest/gtest.h>

#include "core/kxerrormgr.h"
#include "core/progress.h"
#include "e2fsck.h"
#include "ext2/ext2.h"
#include "recording_bridge.h"
#include "resize.h"

namespace {

struct XlateCase {
    long code;
    KXRESULT result;
};

// Googletest finds this by the argument's type and uses it in failure messages in place of a dump
// of the bytes.
void PrintTo(const XlateCase& c, std::ostream* os) {
    if (c.code >= EXT2_ET_BASE) *os << "library offset " << c.code - EXT2_ET_BASE;
    else *os << "engine code " << c.code;
    *os << " to " << c.result;
}

class Translation : public ::testing::TestWithParam<XlateCase> {};

TEST_P(Translation, LibraryCodeToEngineCode) {
    EXPECT_EQ(kx_ext2_err_xlate(GetParam().code), GetParam().result) << std::hex << GetParam().code;
}

constexpr long L(long offset) { return EXT2_ET_BASE + offset; }

// The cases take both ends of the run 1 to 15, offsets inside gaps (0, 16, 18, 75) and offsets
// past the last row (82, 181), which fall back to 1100. The engine codes lie below the library's
// base and skip the table.
INSTANTIATE_TEST_SUITE_P(
    Ext2, Translation,
    ::testing::Values(XlateCase{L(1), 1102}, XlateCase{L(15), 1102}, XlateCase{L(16), 1100}, XlateCase{L(18), 1100},
                      XlateCase{L(19), 1103}, XlateCase{L(20), 510}, XlateCase{L(67), 510}, XlateCase{L(68), 510},
                      XlateCase{L(21), 1104}, XlateCase{L(33), 1105}, XlateCase{L(31), 1106}, XlateCase{L(26), 1107},
                      XlateCase{L(44), 1113}, XlateCase{L(55), 1114}, XlateCase{L(64), 1117}, XlateCase{L(70), 3},
                      XlateCase{L(71), 4}, XlateCase{L(72), 1120}, XlateCase{L(73), 1121}, XlateCase{L(76), 504},
                      XlateCase{L(80), 1101}, XlateCase{L(81), 7}, XlateCase{L(0), 1100}, XlateCase{L(75), 1100},
                      // Codes the library gained since: journals, extents, checksums.
                      XlateCase{L(82), 1100}, XlateCase{L(181), 1100},
                      // Engine codes pass unchanged.
                      XlateCase{59, 59}, XlateCase{0, 0}, XlateCase{56, 56}),
    [](const auto& p) {
        // Test names must be unique and hold only letters and digits, so the prefix keeps the two
        // ranges apart: L(15) becomes Offset15 and 59 becomes Engine59.
        const long code = p.param.code;
        return code >= EXT2_ET_BASE ? "Offset" + std::to_string(code - EXT2_ET_BASE) : "Engine" + std::to_string(code);
    });

// A finding logged through the error manager the engine has, and what the
// check does with the answer.
struct ProblemCase {
    // Also the generated test's name, so letters and digits only.
    const char* name;
    u32 problem;
    errcode_t errcode;  // the context's library code
    int fixed;          // the table's answer
    bool logged;
    int code;
    u32 severity;
    // The arguments expected with the finding, arg1 before arg2; empty when it carries none.
    std::vector<u32> args;
    bool aborts;
    KXRESULT abortCode;
};

void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class Problems : public ::testing::TestWithParam<ProblemCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(mgr.SetupErrorList(100, 30, KX_SEV_ERROR), 0);
        G_pErrorList = &mgr;
    }
    // The manager is a member of the fixture, so the global pointer must be cleared before the
    // fixture is destroyed.
    void TearDown() override { G_pErrorList = nullptr; }
    testsupport::RecordingBridge bridge;
    KXERRORMGR mgr;
};

TEST_P(Problems, LoggedAndAnswered) {
    const ProblemCase& c = GetParam();
    e2fsck_struct ctx;
    problem_context pctx;
    clear_problem_context(&pctx);
    // The inode and block numbers differ so that the logged arguments show which field each came
    // from: {12, 345} is inode then block, {345} the block alone.
    pctx.ino = 12;
    pctx.blk = 345;
    pctx.errcode = c.errcode;
    EXPECT_EQ(fix_problem(&ctx, c.problem, &pctx), c.fixed);
    ASSERT_EQ(bridge.displayed.size(), c.logged ? 1u : 0u);
    if (c.logged) {
        const auto& e = bridge.displayed[0];
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.severity, c.severity);
        // Built from argCount, so a wrong number of arguments fails the comparison as well as a
        // wrong value.
        std::vector<u32> args;
        if (e.argCount > 0) args.push_back(e.arg1);
        if (e.argCount > 1) args.push_back(e.arg2);
        EXPECT_EQ(args, c.args);
    }
    EXPECT_EQ((ctx.flags & E2F_FLAG_ABORT) != 0, c.aborts);
    EXPECT_EQ(ctx.abort_code, c.abortCode);
}

// Findings of severity 64 answer 1 and let the check go on; those of 128 answer 0 and set the
// abort flag with code 7. The unlisted problem is logged as 1200 with its own number as the
// argument. Where the library's code is translated, the logged code comes from errcode:
// EXT2_ET_BAD_IND_BLOCK gives 1114.
INSTANTIATE_TEST_SUITE_P(
    Ext2, Problems,
    ::testing::Values(
        ProblemCase{"BlockMarkedButUnusedIsRepaired", 0x050004, 0, 1, true, 1224, 64, {345}, false, 0},
        ProblemCase{"IllegalBlockIsCriticalAndStops", 0x01000E, 0, 0, true, 1212, 128, {12, 345}, true, 7},
        ProblemCase{"InodeArgumentAlone", 0x010005, 0, 1, true, 1207, 64, {12}, false, 0},
        ProblemCase{"NoArguments", 0x05000F, 0, 1, true, 1232, 64, {}, false, 0},
        ProblemCase{"PassHeaderIsSilent", 0x020000, 0, 0, false, 0, 0, {}, false, 0},
        ProblemCase{"UnlistedProblemStopsWithItsCode", 0x030004, 0, 0, true, 1200, 128, {0x030004}, true, 7},
        ProblemCase{"LibraryCodeTranslated", 0x100029, EXT2_ET_BAD_IND_BLOCK, 0, true, 1114, 128, {}, true, 7},
        ProblemCase{"OutOfMemory", 0x100024, 0, 0, true, 3, 128, {}, true, 7}),
    [](const auto& p) { return std::string(p.param.name); });

// Warnings are repaired and the check goes on until the list is full.
TEST(ProblemLimits, AFullListStopsTheCheck) {
    testsupport::RecordingBridge bridge;
    KXERRORMGR mgr;
    ASSERT_EQ(mgr.SetupErrorList(3, 30, KX_SEV_ERROR), 0);
    G_pErrorList = &mgr;
    e2fsck_struct ctx;
    problem_context pctx;
    clear_problem_context(&pctx);
    EXPECT_EQ(fix_problem(&ctx, 0x050004, &pctx), 1);
    EXPECT_EQ(fix_problem(&ctx, 0x050004, &pctx), 1);
    EXPECT_EQ(ctx.flags & E2F_FLAG_ABORT, 0u);
    // The list was set up for three entries and this is the third. Only the abort flag and its
    // code are checked here, not the answer.
    fix_problem(&ctx, 0x050004, &pctx);
    EXPECT_NE(ctx.flags & E2F_FLAG_ABORT, 0u);
    EXPECT_EQ(ctx.abort_code, 983u);
    G_pErrorList = nullptr;
}

// The table's percentages are cumulative: pass 1 runs from 0 to 70, so 4 of 8 is 35, and pass 2
// from 70 to 90, so 2 of 4 is 80. The text moves on with the pass, 221 for the first and 222 for
// the second.
TEST(Progress, PassesFillTheirShareOfTheCheck) {
    testsupport::RecordingBridge bridge;
    PROGRESS top(PROGRESS_CANCEL_ALLOWED);
    e2_progress_struct ps{&top, nullptr, TEXT_CHECK_PASSES, ext2_check_progress_table};
    // The first update of a pass opens its scope; the update whose current value reaches the
    // maximum closes it and sets ps.pass back to null.
    EXPECT_EQ(e2_update_progress(&ps, 1, 0, 8), 0);
    ASSERT_NE(ps.pass, nullptr);
    EXPECT_EQ(e2_update_progress(&ps, 1, 4, 8), 0);
    EXPECT_EQ(PROGRESS::Record().overall, 35);
    EXPECT_EQ(static_cast<u32>(PROGRESS::Record().levelText[0]), 221u);
    EXPECT_EQ(e2_update_progress(&ps, 1, 8, 8), 0);
    EXPECT_EQ(ps.pass, nullptr);
    EXPECT_EQ(PROGRESS::Record().overall, 70);
    e2_update_progress(&ps, 0, 0, 0);
    e2_update_progress(&ps, 2, 0, 4);
    e2_update_progress(&ps, 2, 2, 4);
    EXPECT_EQ(PROGRESS::Record().overall, 80);
    EXPECT_EQ(static_cast<u32>(PROGRESS::Record().levelText[0]), 222u);
    // A pass that reports a maximum of nothing ends at once.
    e2_update_progress(&ps, 2, 3, 0);
    EXPECT_EQ(ps.pass, nullptr);
    EXPECT_EQ(PROGRESS::Record().overall, 90);
    // Passes outside 0 to 5 are not the check's.
    EXPECT_EQ(e2_update_progress(&ps, 6, 0, 4), 0);
    EXPECT_EQ(ps.pass, nullptr);
}

TEST(Progress, ACancelAnswersOne) {
    testsupport::RecordingBridge bridge;
    bridge.cancelAfterProgressCalls = 2;
    PROGRESS top(PROGRESS_CANCEL_ALLOWED);
    e2_progress_struct ps{&top, nullptr, TEXT_RESIZE_PASSES, ext2_shrink_progress_table};
    int answer = 0;
    // The loop ends at the first answer of 1, as a caller would, so the pass never reaches its
    // maximum and its scope is left for e2_end_progress to close.
    for (unsigned long i = 0; i <= 10 && !answer; ++i) answer = e2_update_progress(&ps, 2, i, 10);
    EXPECT_EQ(answer, 1);
    e2_end_progress(&ps);
    EXPECT_EQ(ps.pass, nullptr);
}

TEST(ExtentTable, RunsAndTheirNewPlaces) {
    kx_extent_table* t = nullptr;
    ASSERT_EQ(kx_create_extent_table(&t, 0), 0);
    // A run grows only while the old and the new block both advance by one. Blocks 20 and 21 below
    // are neighbours, but their new places 700 and 900 are not, so they stay two runs.
    for (u32 b = 100; b < 110; ++b) ASSERT_EQ(kx_add_extent_entry(t, b, b + 400), 0);
    // Out of order, and a run that does not continue the last one.
    ASSERT_EQ(kx_add_extent_entry(t, 20, 700), 0);
    ASSERT_EQ(kx_add_extent_entry(t, 21, 900), 0);
    ASSERT_EQ(t->list.size(), 3u) << "100-109 to 500-509 is one run";
    EXPECT_EQ(kx_extent_translate(t, 105), 505u);
    EXPECT_EQ(kx_extent_translate(t, 100), 500u);
    EXPECT_EQ(kx_extent_translate(t, 109), 509u);
    // Zero means the block is in no run. Blocks 110 and 99 lie just outside the run 100-109 on
    // either side.
    EXPECT_EQ(kx_extent_translate(t, 110), 0u);
    EXPECT_EQ(kx_extent_translate(t, 99), 0u);
    EXPECT_EQ(kx_extent_translate(t, 20), 700u);
    EXPECT_EQ(kx_extent_translate(t, 21), 900u);
    EXPECT_EQ(kx_extent_translate(t, 0xFFFFFFFFu), 0u);
    u32 o = 0, n = 0, s = 0;
    // Null pointers rewind the iteration. The calls after it give the runs by ascending old block,
    // 20, 21, then 100, whatever order they were added in, and a size of 0 marks the end.
    kx_iterate_extent(t, nullptr, nullptr, nullptr);
    kx_iterate_extent(t, &o, &n, &s);
    EXPECT_EQ(o, 20u);
    EXPECT_EQ(s, 1u);
    kx_iterate_extent(t, &o, &n, &s);
    kx_iterate_extent(t, &o, &n, &s);
    EXPECT_EQ(o, 100u);
    EXPECT_EQ(n, 500u);
    EXPECT_EQ(s, 10u);
    kx_iterate_extent(t, &o, &n, &s);
    EXPECT_EQ(s, 0u);
    kx_free_extent_table(t);
}

// The translation finds every entry of many scattered runs.
TEST(ExtentTable, InterpolationFindsEveryRun) {
    kx_extent_table* t = nullptr;
    ASSERT_EQ(kx_create_extent_table(&t, 0), 0);
    u32 old = 1;
    for (u32 i = 0; i < 2000; ++i) {
        // The step is between 1 and 97: the first entries are at 2 and 65. New places lie three
        // apart, so no two entries merge and the table holds 2000 runs of one block.
        old += 1 + (i * 7919) % 97;  // gaps of uneven size
        ASSERT_EQ(kx_add_extent_entry(t, old, 1000000 + i * 3), 0);
    }
    // Starting again from 1 repeats the same sequence of old blocks without storing it.
    old = 1;
    for (u32 i = 0; i < 2000; ++i) {
        old += 1 + (i * 7919) % 97;
        ASSERT_EQ(kx_extent_translate(t, old), 1000000 + i * 3) << i;
        // The block after an entry is mapped only when the next step is 1, which happens when i +
        // 1 is a multiple of 97. For i = 0 block 3 gives 0; for i = 96 the neighbour is the next
        // entry and gives 1000291.
        ASSERT_EQ(kx_extent_translate(t, old + 1), (1 + ((i + 1) * 7919) % 97) == 1 ? 1000000 + (i + 1) * 3 : 0u) << i;
    }
    kx_free_extent_table(t);
}

struct LayoutCase {
    u32 sectors, sectorsPerBlock, files, result;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.sectors << " sectors, " << c.sectorsPerBlock << " per block, " << c.files << " files";
}

class GroupLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(GroupLayout, SectorsOfANewFileSystem) {
    const LayoutCase& c = GetParam();
    EXPECT_EQ(ext2CalcGroupLayout(c.sectors, c.sectorsPerBlock, c.files), c.result);
}

// With 2 sectors per block, 16384 sectors are 8192 blocks, and (260 + 13) * 2 gives 546. The first
// case passes 0 sectors per block and expects that same figure. A size that cannot hold a file
// system answers 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Ext2, GroupLayout,
    ::testing::Values(
        // One whole group: descriptor, 256 inode-table blocks, three more; 13
        // blocks for no files.
        LayoutCase{16384, 0, 0, 546}, LayoutCase{16384, 2, 100, (260 + 63) * 2},
        // The second group would be shorter than its metadata and 50 blocks:
        // its 30 blocks count as used.
        LayoutCase{16444, 2, 0, (260 + 30 + 13) * 2},
        // A single group too small for its own metadata.
        LayoutCase{20, 2, 0, 0xFFFFFFFFu}, LayoutCase{1, 2, 0, 0xFFFFFFFFu}),
    [](const auto& p) {
        // Sectors per block is not part of the name, so two cases that differ only in it would
        // clash.
        return "Sectors" + std::to_string(p.param.sectors) + "Files" + std::to_string(p.param.files);
    });

// Zero has no logarithm and answers 0, the same as 1; values between powers round down, so 5 gives
// 2.
TEST(Log2, FloorOfTheLogarithm) {
    EXPECT_EQ(ext2_log2(0), 0u);
    EXPECT_EQ(ext2_log2(1), 0u);
    EXPECT_EQ(ext2_log2(2), 1u);
    EXPECT_EQ(ext2_log2(4), 2u);
    EXPECT_EQ(ext2_log2(5), 2u);
    EXPECT_EQ(ext2_log2(0x80000000u), 31u);
}

}  // namespace
