/*
 * Checks the memory layer's start state, refusals, trace text and size figures. That state is
 * global to the process, so the fixture resets it before and after each test to keep injected
 * figures or an allocation limit from leaking onward. Several tests drain the trace first, so that
 * the text they compare comes from the call under test alone.
 */
#include "core/kxmem.h"

#include <gtest/gtest.h>

#include <string>

#include "core/kxlist.h"
#include "win32/win32.h"

namespace {

constexpr u32 MiB = 1024 * 1024;

std::string takeTrace() {
    return win32::OutputDebugStringCapture(true);
}

class MemoryLayer : public ::testing::Test {
protected:
    void SetUp() override {
        kxMemResetForTests();
        // Drops trace text left by earlier tests.
        takeTrace();
    }
    void TearDown() override { kxMemResetForTests(); }
};

TEST_F(MemoryLayer, FreeBeforeStartIsRefusedAndKeepsThePointer) {
    int local = 0;
    // A stack address will do, since the start check returns before the pointer is examined or
    // freed.
    void* p = &local;
    EXPECT_EQ(kxFreeMemory(&p), 6u);
    EXPECT_EQ(p, &local);
    EXPECT_EQ(takeTrace(), "kxFreeMemory: called before kxGetMemory\n");
}

TEST_F(MemoryLayer, ZeroSizeFailsWithNullAndTrace) {
    LibOpenMem();
    // Removes the start-up lines, leaving just the size message to compare.
    takeTrace();
    int local = 0;
    void* p = &local;
    EXPECT_EQ(kxGetMemory(0, &p), 3u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(takeTrace(), "kxGetMemory: size = 0\n");
}

TEST_F(MemoryLayer, FreeNullsThePointerSoASecondFreeIsHarmless) {
    char* p = nullptr;
    ASSERT_EQ(kxGetMemory(100, &p), 0u);
    ASSERT_NE(p, nullptr);
    p[99] = 'x';
    EXPECT_EQ(kxFreeMemory(&p), 0u);
    EXPECT_EQ(p, nullptr);
    // The first call stored null, and null returns KX_OK without reaching the heap.
    EXPECT_EQ(kxFreeMemory(&p), 0u);
}

TEST_F(MemoryLayer, PointerNoHeapBlockCanHaveIsNotFreed) {
    char* block = nullptr;
    ASSERT_EQ(kxGetMemory(64, &block), 0u);
    takeTrace();
    // One byte in breaks the heap's alignment, so the pointer is traced and left alone, though the
    // result is still 0.
    char* inside = block + 1;
    EXPECT_EQ(kxFreeMemory(&inside), 0u);
    EXPECT_EQ(inside, block + 1);
    EXPECT_EQ(takeTrace().rfind("kxFreeMemory error: Bad pointer: 0x", 0), 0u);
    kxFreeMemory(&block);
}

TEST_F(MemoryLayer, StartTracesTheFiguresOnce) {
    KX_MEMORY_FIGURES f{64 * MiB, 40 * MiB, 100 * MiB};
    kxSetMemoryFigures(&f);
    EXPECT_EQ(LibOpenMem(), 0u);
    EXPECT_EQ(LibOpenMem(), 0u);
    // 64 MiB physical gives 64 - 6 = 58 MiB available. The 100 MiB page file exceeds physical
    // memory, so the optimum starts from 64 and loses an eighth: 56 MiB. The second LibOpenMem
    // returns early and adds no lines.
    EXPECT_EQ(takeTrace(),
              "LibOpenMem: QueryCorePhys    = 67108864\n"
              "LibOpenMem: kxQueryCoreAvail = 60817408\n"
              "LibOpenMem: kxQueryCoreOpt   = 58720256\n");
}

struct FiguresCase {
    const char* name;
    KX_MEMORY_FIGURES figures;
    bool useVirtual;
    u32 avail;
    u32 opt;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const FiguresCase& c, std::ostream* os) { *os << c.name; }

class MemoryFigures : public MemoryLayer, public ::testing::WithParamInterface<FiguresCase> {};

TEST_P(MemoryFigures, AvailableAndOptimal) {
    const FiguresCase& c = GetParam();
    kxSetMemoryFigures(&c.figures);
    if (c.useVirtual) kxMemSetUseVirtual();
    EXPECT_EQ(QueryCorePhys(), c.figures.totalPhys);
    EXPECT_EQ(kxQueryCoreAvail(), c.avail);
    EXPECT_EQ(kxQueryCoreOpt(), c.opt);
}

// In Phys64M the optimum takes the larger of 40 and 30 MiB and drops an eighth, 40 - 5 = 35;
// availability is 64 - 6 = 58.
INSTANTIATE_TEST_SUITE_P(
    Table, MemoryFigures,
    ::testing::Values(
        // 8 - 6 = 2 is not more than the 2 MiB floor.
        FiguresCase{"Phys8M", {8 * MiB, 1 * MiB, 1 * MiB}, false, 2 * MiB, 1 * MiB - MiB / 8},
        FiguresCase{"Phys4M", {4 * MiB, 0, 0}, false, 2 * MiB, 0},
        FiguresCase{"Phys64M", {64 * MiB, 40 * MiB, 30 * MiB}, false, 58 * MiB, 35 * MiB},
        // A page file larger than physical memory caps the cache at physical memory.
        FiguresCase{"PageFileAbovePhys", {64 * MiB, 10 * MiB, 100 * MiB}, false, 58 * MiB,
                    56 * MiB},
        FiguresCase{"UvmTakesPageFile", {64 * MiB, 10 * MiB, 100 * MiB}, true, 100 * MiB, 56 * MiB},
        FiguresCase{"UvmTakesPhysWhenLarger", {64 * MiB, 10 * MiB, 32 * MiB}, true, 64 * MiB,
                    28 * MiB},
        // Seven eighths rounded up: 9 - 9/8 = 8.
        FiguresCase{"OptRoundsUp", {64 * MiB, 9, 0}, false, 58 * MiB, 8},
        // A host past 4 GiB saturates instead of wrapping.
        FiguresCase{"Saturated", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, false,
                    0xFFFFFFFFu - 6 * MiB, 0xFFFFFFFFu - 0xFFFFFFFFu / 8}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(MemoryLayer, ExhaustedHeapYieldsNullEverywhere) {
    // Allows exactly one allocation, which the first sector buffer uses up.
    kxMemFailAfter(1);
    u8* sector = TempSectorBuf();
    ASSERT_NE(sector, nullptr);
    sector[511] = 1;
    EXPECT_EQ(TempSectorBuf(), nullptr);
    void* p = &p;
    EXPECT_EQ(kxGetMemory(16, &p), 3u);
    EXPECT_EQ(p, nullptr);
    // Engine objects come back null; nothing is thrown.
    KXLISTULONG* item = new KXLISTULONG(5);
    // A noexcept operator new that returns null makes the new expression skip the constructor and
    // yield null.
    EXPECT_EQ(item, nullptr);
    // Running out is silent; a zero size is what leaves a kxGetMemory trace.
    EXPECT_EQ(takeTrace().find("kxGetMemory"), std::string::npos);
    ReleaseSectorBuf(&sector);
    EXPECT_EQ(sector, nullptr);
}

// A zeroed block, small or large, after the heap gave out others' dirt;
// the same refusals as any request.
TEST_F(MemoryLayer, ZeroedBlocksAreZeroAndRefusedAsOthers) {
    for (u32 size : {100u, 3 * MiB}) {
        SCOPED_TRACE(size);
        u8* dirty = nullptr;
        ASSERT_EQ(kxGetMemory(size, &dirty), 0u);
        // Non-zero filler makes a reused, uncleared block show up in the count below.
        for (u32 i = 0; i < size; ++i) dirty[i] = 0xA5;
        kxFreeMemory(&dirty);
        u8* p = nullptr;
        ASSERT_EQ(kxGetZeroedMemory(size, &p), 0u);
        ASSERT_NE(p, nullptr);
        u32 nonZero = 0;
        for (u32 i = 0; i < size; ++i) nonZero += p[i] != 0;
        EXPECT_EQ(nonZero, 0u);
        kxFreeMemory(&p);
    }
    void* p = &p;
    EXPECT_EQ(kxGetZeroedMemory(0, &p), 3u);
    EXPECT_EQ(p, nullptr);
    kxMemFailAfter(0);
    p = &p;
    EXPECT_EQ(kxGetZeroedMemory(16, &p), 3u);
    EXPECT_EQ(p, nullptr);
}

}  // namespace
