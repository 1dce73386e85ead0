// Rows of runs of more than one operation: a cut in one of them is checked
// at the next start against the layout the operations before it leave, and
// the run goes on from there.
#include "core/kxtypes.h"
#include "core/limits.h"
#include "engine/batch_builder.h"
#include "entest_model.h"
#include "engine/vmodel.h"
#include "harness.h"
#include "rows.h"

namespace crash {
namespace {

// The ext2 logical drive of the "demo" machine (cylinders 20 to 24, the
// container's end), and the free cylinders behind BIGDATA.
constexpr std::uint32_t LINUX_START = 20 * CYL + 63, LINUX_COUNT = 4 * CYL - 63;
constexpr std::uint32_t LINUX_MOVED = 18 * CYL + 63, LINUX_GROWN = 6 * CYL - 63;

// On the "crash" layout: DATA16 a cylinder up or a cylinder smaller, and a
// copy in the free cylinders at the container's end.
constexpr std::uint32_t D16_UP = 6 * CYL + 63, D16_SMALLER = 4 * CYL - 63;
constexpr std::uint32_t FREE_START = 22 * CYL, COPY_START = FREE_START + 63, COPY_COUNT = 5 * CYL - 63;
constexpr std::uint8_t FAT32_HIDDEN = 0x1B;

VPartitionView* Found(Queue& q, std::uint32_t start, UNIQUE_PARTITION_ID* id, std::string* why) {
    VPartitionView* p = q.at(start);
    if (!p) *why = "no partition at " + std::to_string(start);
    else q.builder->GetUniqueID(p, id);
    return p;
}

bool Hide(Queue& q, std::uint32_t start, std::string* why) {
    UNIQUE_PARTITION_ID id{};
    VPartitionView* p = Found(q, start, &id, why);
    if (!p) return false;
    if (q.builder->AddHideOp(p, id) != 1) {
        *why = "AddHideOp";
        return false;
    }
    // Hidden in the model, for the planned disk registry.
    p->entry.type = static_cast<u8>(p->entry.type | 0x10);
    static_cast<entest::ModelFs*>(p->fileSystem)->letter = '*';
    return true;
}

bool Format(Queue& q, std::uint32_t start, const char* label, std::string* why) {
    UNIQUE_PARTITION_ID id{};
    VPartitionView* p = Found(q, start, &id, why);
    if (!p) return false;
    static_cast<entest::ModelFs*>(p->fileSystem)->label = label;
    if (q.builder->AddFormatOp(p, id) != 1) {
        *why = "AddFormatOp";
        return false;
    }
    return true;
}

bool CopyToTheEnd(Queue& q, std::uint32_t start, std::string* why) {
    UNIQUE_PARTITION_ID id{};
    VPartitionView* p = Found(q, start, &id, why);
    if (!p) return false;
    if (q.builder->AddCopyOp(p, id, 0, FREE_START, FREE_START + 5 * CYL) != 1) {
        *why = "AddCopyOp";
        return false;
    }
    q.plan(COPY_START, COPY_COUNT, 0x06, VPART_LOGICAL);
    return true;
}

// The type byte of the entry at one of the places, or -1.
int TypeAt(const Machine& m, std::initializer_list<std::uint32_t> places) {
    for (const Machine::Entry& e : m.Table())
        for (std::uint32_t at : places)
            if (e.start == at) return static_cast<int>(e.type);
    return -1;
}

// The FAT16 label field of the volume whose entry starts at one of the places.
std::string FatLabelAt(const Machine& m, std::initializer_list<std::uint32_t> places) {
    for (const Machine::Entry& e : m.Table())
        for (std::uint32_t at : places)
            if (e.start == at) {
                auto b = testsupport::read_bytes(m.image(), e.start * 512, 512);
                return std::string(b.begin() + 43, b.begin() + 54);
            }
    return "";
}

// Each operation either finished or runs again: a cut never leaves the run
// refused, nor its volumes half old and half new.
void RunsToItsEnd(const Machine&, const std::string& state, std::vector<std::string>* problems) {
    if (state != "new") problems->push_back("the run did not go on to its end");
}

Row TwoOperations(const char* name) {
    Row row;
    row.name = name;
    row.sample = 8;
    row.newIsDone = true;
    row.check = RunsToItsEnd;
    return row;
}

const VolumeCheck kSystem{"SYSTEM", {C_START, C_COUNT}, {}, false, ""};
const VolumeCheck kData16{"DATA16", {D16_START, D16_COUNT}, {}, false, ""};
const VolumeCheck kData32{"DATA32", {D32_START, D32_COUNT}, {}, false, ""};

VolumeCheck Deleted(VolumeCheck v) {
    v.deleted = true;
    return v;
}

VolumeCheck At(VolumeCheck v, Place after) {
    v.after = after;
    return v;
}

// Runs whose first operation writes the table in one go (a delete, a hide)
// or makes a partition (a copy) or a file system (a format), cut in either
// of their two operations.
void AddTwoOperationRows(std::vector<Row>& rows) {
    Row deleteThenShrink = TwoOperations("DeleteThenShrinkOfTheDriveBefore");
    deleteThenShrink.prepare = [](Machine& m) { Fill(m, D16_START); };
    deleteThenShrink.queue = [](Queue& q, std::string* why) {
        return Delete(q, D32_START, why) && FatAdjust(q, D16_START, D16_SMALLER, 1024, FAT_LIMITS_FAT16, 512, why);
    };
    deleteThenShrink.volumes = {kSystem, At(kData16, {D16_START, D16_SMALLER}), Deleted(kData32)};
    rows.push_back(deleteThenShrink);

    Row hideThenMove = TwoOperations("HideThenMoveOfTheDriveBefore");
    hideThenMove.prepare = [](Machine& m) {
        Fill(m, D16_START);
        Fill(m, D32_START);
    };
    hideThenMove.queue = [](Queue& q, std::string* why) {
        return Hide(q, D32_START, why) && Move(q, D16_START, D16_UP, why);
    };
    hideThenMove.volumes = {kSystem, At(kData16, {D16_UP, D16_COUNT}), kData32};
    hideThenMove.state = [](const Machine& m) {
        const int type = TypeAt(m, {D32_START});
        return type == FAT32_HIDDEN ? "new" : type == 0x0B ? "old" : "";
    };
    rows.push_back(hideThenMove);

    Row copyThenDelete = TwoOperations("CopyThenDeleteOfTheSource");
    copyThenDelete.prepare = [](Machine& m) { Fill(m, D16_START); };
    copyThenDelete.queue = [](Queue& q, std::string* why) {
        return CopyToTheEnd(q, D16_START, why) && Delete(q, D16_START, why);
    };
    copyThenDelete.volumes = {kSystem, Deleted(kData16), kData32,
                              {"COPY", {}, {COPY_START, COPY_COUNT}, true, "DATA16"}};
    rows.push_back(copyThenDelete);

    // DATA16 emptied first: the format leaves no file to compare.
    Row formatThenMove = TwoOperations("FormatThenMoveOfTheFormattedDrive");
    formatThenMove.prepare = [](Machine& m) {
        testsupport::run({"mdeltree", "-i", m.At(D16_START), "::DATA"});
        m.Remove(D16_START, "README.TXT");
        m.Remove(D16_START, "Long File Name Example.txt");
        Fill(m, D32_START);
    };
    formatThenMove.queue = [](Queue& q, std::string* why) {
        return Format(q, D16_START, "FRESH", why) && Move(q, D16_START, D16_UP, why);
    };
    formatThenMove.volumes = {kSystem, At(kData16, {D16_UP, D16_COUNT}), kData32};
    formatThenMove.state = [](const Machine& m) {
        const std::string label = FatLabelAt(m, {D16_START, D16_UP});
        return label == "FRESH      " ? "new" : label == "DATA16     " ? "old" : "";
    };
    rows.push_back(formatThenMove);
}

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
    AddTwoOperationRows(rows);
}

}  // namespace crash
