// A copy whose disk has no free sector on its first track for the recovery
// record: a cut leaves its entry with nothing but its type to tell how far
// its data got, and the next start writes the copy again over that entry.
#include "core/kxtypes.h"
#include "diskfixture.h"
#include "engine/batch_builder.h"
#include "engine/vmodel.h"
#include "harness.h"
#include "rows.h"

namespace crash {
namespace {

// The "demo" machine's ext2 drive made two cylinders long, and the two
// cylinders it leaves free at the container's end, where the copy goes: the
// last logical drive, numbered after every other partition of the disk.
constexpr std::uint32_t LINUX_START = 20 * CYL + 63, LINUX_COUNT = 4 * CYL - 63, LINUX_SHORT = 2 * CYL - 63;
constexpr std::uint32_t REGION_START = 22 * CYL;
constexpr std::uint32_t COPY_COUNT = 2 * CYL - 63;
constexpr std::uint32_t LINKS_START = 10 * CYL;
// The free cylinders between BIGDATA and the ext2 drive.
constexpr std::uint32_t FRONT_START = 18 * CYL;

// Every empty sector of the first track after the table's given something,
// as another program's boot code or settings would.
void FillFirstTrack(const Machine& m) {
    for (std::uint64_t s = 1; s < 63; ++s) {
        auto b = testsupport::read_bytes(m.image(), s * 512, 512);
        bool empty = true;
        for (std::uint8_t c : b) empty = empty && c == 0;
        if (!empty) continue;
        for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(0xA5 ^ k ^ s);
        testsupport::write_bytes(m.image(), s * 512, b);
    }
}

// The "demo" machine's ext2 drive made two cylinders long, with the first
// track filled, copied into `region`: behind itself, or into the free
// cylinders in front of it, where the copy is numbered before it.
Row CopyWithoutARecord(const char* name, std::uint32_t regionStart) {
    Row row;
    row.name = name;
    row.layout = "demo";
    row.prepare = [](Machine& m) {
        if (!ShortenExt2(m, LINUX_START, LINUX_COUNT, LINUX_SHORT)) return;
        // The link before it, named by BIGDATA's extended boot record, ends
        // with it.
        SizeEntry(m, std::uint64_t{LINKS_START} * 512 + 0x1CE, LINUX_START - 63, 2 * CYL);
        Fill(m, LINUX_START, true);
        FillFirstTrack(m);
    };
    row.queue = [regionStart](Queue& q, std::string* why) {
        VPartitionView* p = q.at(LINUX_START);
        if (!p) {
            *why = "no ext2 drive at " + std::to_string(LINUX_START);
            return false;
        }
        UNIQUE_PARTITION_ID id{};
        q.builder->GetUniqueID(p, &id);
        if (q.builder->AddCopyOp(p, id, 0, regionStart, regionStart + 2 * CYL) != 1) {
            *why = "AddCopyOp";
            return false;
        }
        q.plan(regionStart + 63, COPY_COUNT, 0x83, VPART_LOGICAL);
        return true;
    };
    row.volumes = DemoVolumes();
    row.volumes.push_back({"linux", {LINUX_START, LINUX_SHORT}, {}, false, "", true});
    row.volumes.push_back({"COPY", {}, {regionStart + 63, COPY_COUNT}, true, "linux", true});
    row.sample = 10;
    row.focus = "linux";
    row.newIsDone = true;
    // The copy was written again where a cut left its entry: no cut leaves
    // the run refused.
    row.check = [](const Machine&, const std::string& state, std::vector<std::string>* problems) {
        if (state != "new") problems->push_back("the run did not go on to its end");
    };
    return row;
}

}  // namespace

void AddCopyAgainRows(std::vector<Row>& rows) {
    rows.push_back(CopyWithoutARecord("Ext2CopyWithoutARecord", REGION_START));
    rows.push_back(CopyWithoutARecord("Ext2CopyWithoutARecordBeforeTheSource", FRONT_START));
}

}  // namespace crash
