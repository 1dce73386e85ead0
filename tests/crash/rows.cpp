// The table of operations the power cuts are tried on. A row for another
// file system or operation names its volumes, what it puts on them and what
// it queues; the harness does the rest.
#include <memory>

#include "core/limits.h"
#include "diskfixture.h"
#include "engine/batch_builder.h"
#include "engine/batch_ops.h"
#include "engine/vmodel.h"
#include "harness.h"
#include "rows.h"

namespace crash {

std::string Pattern(std::size_t bytes, int seed) {
    std::string text(bytes, '\0');
    for (std::size_t k = 0; k < bytes; ++k) text[k] = static_cast<char>('a' + (k * 7 + seed) % 26);
    return text;
}

// Files of several sizes, one folder among them.
void Fill(const Machine& m, std::uint32_t start, bool ext2) {
    auto put = [&](const std::string& name, const std::string& text) {
        ext2 ? m.Ext2Put(start, name, text) : m.Put(start, name, text);
    };
    for (int i = 0; i < 8; ++i) put("F" + std::to_string(i) + ".BIN", Pattern(1500u * (i * i + 1), i));
    put("DOCS/README.TXT", Pattern(700, 40));
    put("DOCS/A LONG NAME.TXT", Pattern(9000, 41));
    put("DOCS/DEEP/LAST.BIN", Pattern(70000, 42));
}

std::vector<VolumeCheck> DemoVolumes() {
    return {{"SYSTEM", {63, 6 * CYL - 63}, {}, false, ""},
            {"TOOLS", {8 * CYL, 2 * CYL}, {}, false, ""},
            {"BIGDATA", {10 * CYL + 63, 8 * CYL - 63}, {}, false, ""}};
}

namespace {

constexpr std::uint32_t C_NEW_COUNT = 3 * CYL - 63;
constexpr std::uint32_t D16_MOVED = 6 * CYL + 63;
// The free cylinders at the end of the extended partition.
constexpr std::uint32_t FREE_START = 22 * CYL, FREE_END = 30 * CYL;
constexpr std::uint32_t MADE_START = FREE_START + 63, MADE_COUNT = 5 * CYL - 63;
// The "demo" layout's first disk: C: over six cylinders, TOOLS, then in the
// extended partition BIGDATA and the ext2 drive "linux" at cylinder 20.
constexpr std::uint32_t DEMO_LINUX_START = 20 * CYL + 63, DEMO_LINUX_COUNT = 4 * CYL - 63;
constexpr std::uint32_t DEMO_LINUX_NEW_COUNT = 3 * CYL - 63;

const VolumeCheck kSystem{"SYSTEM", {C_START, C_COUNT}, {}, false, ""};
const VolumeCheck kData16{"DATA16", {D16_START, D16_COUNT}, {}, false, ""};
const VolumeCheck kData32{"DATA32", {D32_START, D32_COUNT}, {}, false, ""};

VolumeCheck Changed(VolumeCheck v, Place after) {
    v.after = after;
    return v;
}

std::vector<std::uint8_t> BootSector(const Machine& m, std::uint32_t start) {
    return testsupport::read_bytes(m.image(), std::uint64_t{start} * 512, 512);
}

// The partition at `start` with its id as the model had it, given its new
// size; null with the reason when there is none.
VPartitionView* Resized(Queue& q, std::uint32_t start, std::uint32_t count, UNIQUE_PARTITION_ID* id,
                        std::string* why) {
    VPartitionView* p = q.at(start);
    if (!p) {
        *why = "no partition at " + std::to_string(start);
        return nullptr;
    }
    q.builder->GetUniqueID(p, id);
    p->entry.sectorCount = count;
    return p;
}

}  // namespace

bool Delete(Queue& q, std::uint32_t start, std::string* why) {
    VPartitionView* p = q.at(start);
    if (!p) {
        *why = "no partition at " + std::to_string(start);
        return false;
    }
    UNIQUE_PARTITION_ID id{};
    q.builder->GetUniqueID(p, &id);
    if (q.builder->AddDeleteOp(p, id) != 1) {
        *why = "AddDeleteOp";
        return false;
    }
    // Gone from the model, as the windowed program shows it, for the plan.
    for (VPartitionView** link = &p->drive->firstPartition; *link; link = &(*link)->next)
        if (*link == p) {
            *link = p->next;
            break;
        }
    return true;
}

bool FatAdjust(Queue& q, std::uint32_t start, std::uint32_t count, u32 clusterBytes, u8 type, u32 root,
               std::string* why) {
    UNIQUE_PARTITION_ID id{};
    VPartitionView* p = Resized(q, start, count, &id, why);
    if (!p) return false;
    if (q.builder->AddFATAdjustOp(p, id, clusterBytes, type, root, p->pi->driveLetter) != 1) {
        *why = "AddFATAdjustOp";
        return false;
    }
    return true;
}

namespace {

std::vector<Row> MakeRows() {
    std::vector<Row> rows;

    Row shrink;
    shrink.name = "Fat16ShrinkOfC";
    // A file beyond the new end, with room for it in front: the shrink moves it.
    shrink.prepare = [](Machine& m) {
        m.Put(C_START, "FILL.BIN", Pattern(20u << 20, 1));
        m.Put(C_START, "TAIL.BIN", Pattern(3u << 20, 2));
        m.Remove(C_START, "FILL.BIN");
        Fill(m, C_START);
    };
    shrink.queue = [](Queue& q, std::string* why) {
        return FatAdjust(q, C_START, C_NEW_COUNT, 2048, FAT_LIMITS_FAT16, 512, why);
    };
    shrink.volumes = {Changed(kSystem, {C_START, C_NEW_COUNT}), kData16, kData32};
    shrink.windows = true;
    shrink.newIsDone = true;
    rows.push_back(shrink);

    Row cluster;
    cluster.name = "Fat32ClusterChange";
    cluster.prepare = [](Machine& m) { Fill(m, D32_START); };
    cluster.queue = [](Queue& q, std::string* why) {
        return FatAdjust(q, D32_START, D32_COUNT, 1024, FAT_LIMITS_FAT32, 0, why);
    };
    cluster.volumes = {kSystem, kData16, kData32};
    cluster.state = [](const Machine& m) {
        u8 spc = BootSector(m, D32_START)[13];
        return spc == 1 ? "old" : spc == 2 ? "new" : "";
    };
    cluster.newIsDone = true;
    rows.push_back(cluster);

    Row convert;
    convert.name = "Fat16ToFat32";
    convert.prepare = [](Machine& m) { Fill(m, D16_START); };
    convert.queue = [](Queue& q, std::string* why) {
        return FatAdjust(q, D16_START, D16_COUNT, 512, FAT_LIMITS_FAT32, 0, why);
    };
    convert.volumes = {kSystem, kData16, kData32};
    convert.state = [](const Machine& m) {
        auto b = BootSector(m, D16_START);
        std::string fat16(b.begin() + 54, b.begin() + 62), fat32(b.begin() + 82, b.begin() + 90);
        return fat16 == "FAT16   " ? "old" : fat32 == "FAT32   " ? "new" : "";
    };
    convert.newIsDone = true;
    rows.push_back(convert);

    Row move;
    move.name = "MoveOfALogicalDrive";
    move.prepare = [](Machine& m) { Fill(m, D16_START); };
    move.queue = [](Queue& q, std::string* why) { return Move(q, D16_START, D16_MOVED, why); };
    move.volumes = {kSystem, Changed(kData16, {D16_MOVED, D16_COUNT}), kData32};
    move.newIsDone = true;
    rows.push_back(move);

    Row copy;
    copy.name = "Copy";
    copy.prepare = [](Machine& m) { Fill(m, D16_START); };
    copy.queue = [](Queue& q, std::string* why) {
        VPartitionView* p = q.at(D16_START);
        UNIQUE_PARTITION_ID id{};
        q.builder->GetUniqueID(p, &id);
        if (q.builder->AddCopyOp(p, id, 0, FREE_START, FREE_START + 5 * CYL) != 1) {
            *why = "AddCopyOp";
            return false;
        }
        q.plan(MADE_START, MADE_COUNT, 0x06, VPART_LOGICAL);
        return true;
    };
    copy.volumes = {kSystem, kData16, kData32, {"COPY", {}, {MADE_START, MADE_COUNT}, true, "DATA16"}};
    rows.push_back(copy);

    Row create;
    create.name = "CreateWithFormat";
    create.queue = [](Queue& q, std::string* why) {
        return CreateLogical(q, FREE_START, FREE_END, FREE_START, FREE_START + 5 * CYL, "NEWVOL", why);
    };
    create.volumes = {kSystem, kData16, kData32, {"NEWVOL", {}, {MADE_START, MADE_COUNT}, true, ""}};
    rows.push_back(create);

    // The ext2 logical drive of the "demo" machine, a cylinder smaller, with
    // a file in the cylinder it gives up.
    Row ext2;
    ext2.name = "Ext2ShrinkOfALogicalDrive";
    ext2.layout = "demo";
    ext2.prepare = [](Machine& m) {
        m.Ext2Put(DEMO_LINUX_START, "FILL.BIN", Pattern(20u << 20, 1));
        m.Ext2Put(DEMO_LINUX_START, "TAIL.BIN", Pattern(3u << 20, 2));
        m.Ext2Remove(DEMO_LINUX_START, "FILL.BIN");
        Fill(m, DEMO_LINUX_START, true);
    };
    ext2.queue = [](Queue& q, std::string* why) {
        UNIQUE_PARTITION_ID id{};
        VPartitionView* p = Resized(q, DEMO_LINUX_START, DEMO_LINUX_NEW_COUNT, &id, why);
        if (!p) return false;
        if (q.builder->AddAdjustOp(p, id) == 1) return true;
        *why = "AddAdjustOp";
        return false;
    };
    ext2.volumes = DemoVolumes();
    ext2.volumes.push_back(
        {"linux", {DEMO_LINUX_START, DEMO_LINUX_COUNT}, {DEMO_LINUX_START, DEMO_LINUX_NEW_COUNT}, false, "", true});
    // Its machine is larger and slower to check: fewer cuts in CI, all of
    // them in the resize.
    ext2.sample = 12;
    ext2.newIsDone = true;
    ext2.focus = "linux";
    rows.push_back(ext2);
    AddExt2Rows(&rows);
    AddFixupRows(rows);
    AddBootFileRows(rows);
    AddFat32Rows(rows);
    AddFat16Rows(rows);
    AddFatGrowRows(rows);
    AddResumeRows(rows);
    AddCopyAgainRows(rows);
    AddLongMoveRows(rows);
    AppendHpfsRows(rows);
    AddNtfsMoveRows(rows);
    AddNtfsResizeRows(rows);
    AddNtfsBadRows(rows);
    return rows;
}

}  // namespace

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = MakeRows();
    return rows;
}

const Row* FindRow(const std::string& name) {
    for (const Row& r : Rows())
        if (r.name == name) return &r;
    return nullptr;
}

}  // namespace crash
