// Rows of runs of more than one operation: a cut in one of them is checked
// at the next start against the layout the operations before it leave, and
// the run goes on from there.
#include "core/kxtypes.h"
#include "harness.h"
#include "rows.h"

namespace crash {
namespace {

// The ext2 logical drive of the "demo" machine (cylinders 20 to 24, the
// container's end), and the free cylinders behind BIGDATA.
constexpr std::uint32_t LINUX_START = 20 * CYL + 63, LINUX_COUNT = 4 * CYL - 63;
constexpr std::uint32_t LINUX_MOVED = 18 * CYL + 63, LINUX_GROWN = 6 * CYL - 63;

}  // namespace

void AddResumeRows(std::vector<Row>& rows) {
    // The drive moves down over its own old place, then grows into the
    // cylinders the move left free behind it: each a run of its own kind
    // (a move's record, a resize's journalled switch).
    Row row;
    row.name = "Ext2MoveThenGrowOfALogicalDrive";
    row.layout = "demo";
    row.prepare = [](Machine& m) { Fill(m, LINUX_START, true); };
    row.queue = [](Queue& q, std::string* why) {
        return Move(q, LINUX_START, LINUX_MOVED, why) && Resize(q, LINUX_MOVED, LINUX_GROWN, why);
    };
    row.volumes = DemoVolumes();
    row.volumes.push_back({"linux", {LINUX_START, LINUX_COUNT}, {LINUX_MOVED, LINUX_GROWN}, false, "", true});
    row.sample = 12;
    row.focus = "linux";
    row.newIsDone = true;
    // Each operation either finished or can run again: a cut never leaves
    // the run refused.
    row.check = [](const Machine&, const std::string& state, std::vector<std::string>* problems) {
        if (state != "new") problems->push_back("the run did not go on to its end");
    };
    rows.push_back(row);
}

}  // namespace crash
