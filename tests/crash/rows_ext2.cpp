// Rows of the ext2 engine on the "demo" machine, whose first disk ends with
// the ext2 logical drive "linux" (cylinders 20 to 24).
#include "diskfixture.h"
#include "engine/batch_builder.h"
#include "engine/vmodel.h"
#include "ext2tools.h"
#include "harness.h"
#include "rows.h"

namespace crash {
namespace {

constexpr std::uint32_t LINUX_START = 20 * CYL + 63, LINUX_COUNT = 4 * CYL - 63;
constexpr std::uint32_t LINUX_SHORT = 3 * CYL - 63;
// The free cylinders behind BIGDATA, where the drive can move down to.
constexpr std::uint32_t LINUX_MOVED = 18 * CYL + 63;

const std::vector<VolumeCheck> kDemoFat = {{"SYSTEM", {63, 6 * CYL - 63}, {}, false, ""},
                                           {"TOOLS", {8 * CYL, 2 * CYL}, {}, false, ""},
                                           {"BIGDATA", {10 * CYL + 63, 8 * CYL - 63}, {}, false, ""}};

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

// The file system's block count, from its superblock.
std::uint32_t Blocks(const Machine& m) {
    return Le32(testsupport::read_bytes(m.image(), (std::uint64_t{LINUX_START} + 2) * 512, 8), 4);
}

}  // namespace

bool ShortenExt2(const Machine& m, std::uint32_t start, std::uint32_t count, std::uint32_t to) {
    // resize2fs cuts the file it resizes to the new size: a copy of the
    // volume, written back.
    const std::uint64_t at = std::uint64_t{start} * 512;
    const std::filesystem::path copy = m.dir() / "linux.img";
    testsupport::write_file(copy, testsupport::read_bytes(m.image(), at, std::size_t{count} * 512));
    auto r = testsupport::run({testsupport::sbin("resize2fs"), "-f", copy.string(), std::to_string(to / 2)});
    if (r.status == 0) testsupport::write_bytes(m.image(), at, testsupport::read_file(copy));
    std::filesystem::remove(copy);
    if (r.status != 0) return false;
    SizeEntry(m, std::uint64_t{start - 63} * 512 + 0x1BE, start, to);
    return true;
}

void SizeEntry(const Machine& m, std::uint64_t entry, std::uint32_t start, std::uint32_t count) {
    auto e = testsupport::read_bytes(m.image(), entry, 16);
    const std::uint32_t last = start + count - 1, cyl = last / CYL;
    e[5] = static_cast<std::uint8_t>(last / 63 % 255);
    e[6] = static_cast<std::uint8_t>((last % 63 + 1) | ((cyl >> 2) & 0xC0));
    e[7] = static_cast<std::uint8_t>(cyl);
    for (int b = 0; b < 4; ++b) e[12 + b] = static_cast<std::uint8_t>(count >> (8 * b));
    testsupport::write_bytes(m.image(), entry, e);
}

namespace {

// The drive, found at its size, queued to go to `to` as the windowed
// program's adjustment would.
bool Adjust(Queue& q, std::uint32_t count, Place to, std::string* why) {
    VPartitionView* p = q.at(LINUX_START);
    if (!p || p->entry.sectorCount != count) {
        *why = "no drive of " + std::to_string(count) + " sectors at " + std::to_string(LINUX_START);
        return false;
    }
    UNIQUE_PARTITION_ID id{};
    q.builder->GetUniqueID(p, &id);
    p->entry.startSector = to.start;
    p->entry.sectorCount = to.count;
    if (q.builder->AddAdjustOp(p, id) == 1) return true;
    *why = "AddAdjustOp";
    return false;
}

}  // namespace

void AddExt2Rows(std::vector<Row>* rows) {
    // The drive grows by the cylinder behind it: a partial last group is
    // filled and a whole group added, with its copy of the superblock.
    Row grow;
    grow.name = "Ext2GrowOfALogicalDrive";
    grow.layout = "demo";
    grow.prepare = [](Machine& m) {
        if (!ShortenExt2(m, LINUX_START, LINUX_COUNT, LINUX_SHORT)) return;
        Fill(m, LINUX_START, true);
        m.Ext2Put(LINUX_START, "BIG.BIN", Pattern(2u << 20, 3));
    };
    grow.queue = [](Queue& q, std::string* why) {
        return Adjust(q, LINUX_SHORT, {LINUX_START, LINUX_COUNT}, why);
    };
    grow.volumes = kDemoFat;
    grow.volumes.push_back({"linux", {LINUX_START, LINUX_SHORT}, {LINUX_START, LINUX_COUNT}, false, "", true});
    // The entry may grow before the file system does; the block count says
    // which of them the drive holds.
    grow.state = [](const Machine& m) {
        const std::uint32_t b = Blocks(m);
        return b == LINUX_SHORT / 2 ? "old" : b == LINUX_COUNT / 2 ? "new" : "";
    };
    grow.sample = 12;
    grow.focus = "linux";
    grow.newIsDone = true;
    rows->push_back(grow);

    // The drive moves down into the two free cylinders before it, over its
    // own old place; its file system writes its bad-block list at the end.
    Row move;
    move.name = "Ext2MoveOfALogicalDrive";
    move.layout = "demo";
    move.prepare = [](Machine& m) { Fill(m, LINUX_START, true); };
    move.queue = [](Queue& q, std::string* why) {
        return Adjust(q, LINUX_COUNT, {LINUX_MOVED, LINUX_COUNT}, why);
    };
    move.volumes = kDemoFat;
    move.volumes.push_back({"linux", {LINUX_START, LINUX_COUNT}, {LINUX_MOVED, LINUX_COUNT}, false, "", true});
    move.sample = 12;
    move.focus = "linux";
    move.newIsDone = true;
    rows->push_back(move);
}

}  // namespace crash
