// Every finding of the checker by its problem code: the engine code it is
// logged with, its severity, and whether the checker repairs it. Nobody is
// asked per finding: this table decides.
#include "ext2_glue.h"

namespace {

// In the table the checker repairs WARN rows and leaves CRIT and INFO rows unrepaired, so a new
// row should keep its severity and PR_FIX in step.
constexpr u32 INFO = 32, WARN = 64, CRIT = 128;
// Zero alone does not select the library's code, since the silent rows and 0x01002E hold 0 as
// well. PR_LIBRARY_CODE tells the two apart, so a row using LIB needs that flag too.
constexpr u32 LIB = 0;  // the engine code comes from the context's library code

// A row holds problem code, engine code, severity and flags. Rows are not sorted by problem code
// (0x030001 stands among those of pass 1), so a lookup has to scan. Several findings may share one
// engine code: 0x050001 and 0x050002 both give 1223, WARN and PR_FIX.
constexpr pr_xlate problem_table[] = {
    // superblock
    {0x000001, 1201, CRIT, 0}, {0x000002, 1201, CRIT, 0}, {0x000003, 1201, CRIT, 0},
    {0x000004, 1201, CRIT, 0}, {0x000005, 1201, CRIT, 0}, {0x000006, 1201, CRIT, 0},
    {0x000007, 1201, CRIT, 0}, {0x000008, 1201, CRIT, 0}, {0x00000B, 1201, CRIT, 0},
    {0x000009, 1202, INFO, 0},
    // pass headers and findings nobody needs to see
    {0x010000, 0, INFO, PR_SILENT}, {0x020000, 0, INFO, PR_SILENT}, {0x030000, 0, INFO, PR_SILENT},
    {0x040000, 0, INFO, PR_SILENT}, {0x050000, 0, INFO, PR_SILENT}, {0x10001B, 0, INFO, PR_SILENT},
    {0x10001C, 0, INFO, PR_SILENT}, {0x10002D, 0, INFO, PR_SILENT},
    // pass 1
    {0x010001, 1203, CRIT, 0}, {0x030001, 1203, CRIT, 0}, {0x030014, 1203, CRIT, 0},
    {0x030015, 1203, CRIT, 0},
    {0x010002, 1204, WARN, PR_FIX},
    {0x010003, 1205, WARN, PR_FIX},
    {0x010004, 1206, WARN, PR_FIX | PR_INODE_ARG},
    {0x010005, 1207, WARN, PR_FIX | PR_INODE_ARG},
    {0x010006, 1208, WARN, PR_FIX | PR_INODE_ARG},
    {0x010007, 1213, CRIT, 0}, {0x010008, 1213, CRIT, 0}, {0x010009, 1213, CRIT, 0},
    {0x01000F, 1213, CRIT, 0}, {0x100019, 1213, CRIT, 0}, {0x10001A, 1213, CRIT, 0},
    {0x01000A, 1209, CRIT, 0}, {0x01000B, 1209, CRIT, 0},
    {0x01000C, 1210, WARN, PR_FIX | PR_INODE_ARG},
    {0x01000D, 1211, WARN, PR_FIX | PR_INODE_ARG},
    {0x01000E, 1212, CRIT, PR_INODE_ARG | PR_BLOCK_ARG}, {0x010012, 1212, CRIT, PR_INODE_ARG | PR_BLOCK_ARG},
    {0x010015, 1212, CRIT, PR_INODE_ARG | PR_BLOCK_ARG},
    {0x010014, 1233, CRIT, 0},
    {0x100024, 3, CRIT, 0}, {0x100025, 3, CRIT, 0}, {0x100026, 3, CRIT, 0}, {0x100027, 3, CRIT, 0},
    {0x02001E, 3, CRIT, 0},
    {0x100028, LIB, CRIT, PR_LIBRARY_CODE}, {0x100029, LIB, CRIT, PR_LIBRARY_CODE},
    {0x10002A, LIB, CRIT, PR_LIBRARY_CODE}, {0x10002B, LIB, CRIT, PR_LIBRARY_CODE},
    {0x10002C, LIB, CRIT, PR_LIBRARY_CODE}, {0x02001F, LIB, CRIT, PR_LIBRARY_CODE},
    {0x020020, LIB, CRIT, PR_LIBRARY_CODE}, {0x020021, LIB, CRIT, PR_LIBRARY_CODE},
    {0x030011, LIB, CRIT, PR_LIBRARY_CODE},
    {0x01002E, 0, WARN, PR_FIX | PR_INODE_ARG},
    // pass 2
    {0x020001, 1216, CRIT, PR_INODE_ARG},
    {0x020002, 1109, CRIT, PR_INODE_ARG}, {0x020004, 1109, CRIT, PR_INODE_ARG},
    {0x020005, 1109, CRIT, PR_INODE_ARG}, {0x020006, 1109, CRIT, PR_INODE_ARG},
    {0x020007, 1109, CRIT, PR_INODE_ARG}, {0x020008, 1109, CRIT, PR_INODE_ARG},
    {0x020009, 1109, CRIT, PR_INODE_ARG}, {0x02000A, 1109, CRIT, PR_INODE_ARG},
    {0x02000B, 1109, CRIT, PR_INODE_ARG}, {0x02000C, 1109, CRIT, PR_INODE_ARG},
    {0x020013, 1109, CRIT, PR_INODE_ARG}, {0x020014, 1109, CRIT, PR_INODE_ARG},
    {0x020015, 1109, CRIT, PR_INODE_ARG}, {0x020016, 1109, CRIT, PR_INODE_ARG},
    {0x020017, 1109, CRIT, PR_INODE_ARG}, {0x02001A, 1109, CRIT, PR_INODE_ARG},
    {0x02001B, 1109, CRIT, PR_INODE_ARG}, {0x02001D, 1109, CRIT, PR_INODE_ARG},
    {0x200024, 1109, CRIT, PR_INODE_ARG}, {0x030005, 1109, CRIT, PR_INODE_ARG},
    {0x020003, 1217, WARN, PR_FIX | PR_INODE_ARG},
    {0x02000D, 1218, CRIT, PR_INODE_ARG}, {0x02000E, 1218, CRIT, PR_INODE_ARG},
    {0x02000F, 1218, CRIT, PR_INODE_ARG}, {0x020010, 1218, CRIT, PR_INODE_ARG},
    {0x020011, 1218, CRIT, PR_INODE_ARG}, {0x020012, 1218, CRIT, PR_INODE_ARG},
    {0x020018, 1218, CRIT, PR_INODE_ARG}, {0x020019, 1218, CRIT, PR_INODE_ARG},
    // passes 3 and 4
    {0x030003, 1219, CRIT, PR_INODE_ARG},
    {0x040001, 1220, WARN, PR_FIX},
    {0x040002, 1221, CRIT, PR_INODE_ARG},
    {0x040003, 1222, WARN, PR_FIX | PR_INODE_ARG},
    // pass 5
    {0x050001, 1223, WARN, PR_FIX}, {0x050002, 1223, WARN, PR_FIX},
    {0x050004, 1224, WARN, PR_FIX | PR_BLOCK_ARG},
    {0x050005, 1225, WARN, PR_FIX | PR_BLOCK_ARG},
    {0x050008, 1226, WARN, PR_FIX | PR_INODE_ARG},
    {0x050009, 1227, WARN, PR_FIX | PR_INODE_ARG},
    {0x05000B, 1228, WARN, PR_FIX},
    {0x05000C, 1229, WARN, PR_FIX},
    {0x05000D, 1230, WARN, PR_FIX},
    {0x05000E, 1231, WARN, PR_FIX},
    {0x05000F, 1232, WARN, PR_FIX},
};
// Adding or dropping a row stops the build until this count changes with it. Only the number is
// checked; a repeated or mistyped problem code still compiles.
static_assert(sizeof problem_table / sizeof problem_table[0] == 101);

}  // namespace

// Scans from the top, so if two rows had the same problem code the first would win. The result
// points into the constant table: it stays valid for the whole run and must not be freed.
const pr_xlate* find_problem(u32 problem) {
    for (const pr_xlate& row : problem_table)
        if (row.problem == problem) return &row;
    // A problem without a row gives null, which a caller has to test before reading severity or
    // flags.
    return nullptr;
}

// Resets every field, so that nothing of an earlier finding is carried into the next one. The
// pointer must not be null.
void clear_problem_context(problem_context* pctx) {
    *pctx = problem_context{};
    // This and the group are set after the struct is cleared, or the clearing would undo them.
    // Zero is a real group number, so -1 stands for none given.
    pctx->blkcount = -1;
    pctx->group = -1;
}
