// Power-cut rows of NTFS partitions moved and copied, on the "ntfsmove"
// machine: C: at 63 over four cylinders, the NTFS volume NTFSDATA (with the
// machine's sample files) at cylinder 4 over four, cylinders 8 to 16 free.
#include "engine/batch_builder.h"
#include "engine/vmodel.h"
#include "harness.h"

namespace crash {
namespace {

constexpr std::uint32_t NTFS_START = 4 * CYL, NTFS_COUNT = 4 * CYL;
// Two cylinders on, so that the old and the new place overlap.
constexpr std::uint32_t NTFS_MOVED = 6 * CYL;
constexpr std::uint32_t COPY_START = 8 * CYL;

const VolumeCheck kSystem{"SYSTEM", {C_START, C_COUNT}, {}, false, ""};

VolumeCheck Ntfs(Place after) {
    VolumeCheck v{"NTFSDATA", {NTFS_START, NTFS_COUNT}, after, false, ""};
    v.ntfs = true;
    return v;
}

// The NTFS partition and its id as the model has them; null with the reason.
VPartitionView* Source(Queue& q, UNIQUE_PARTITION_ID* id, std::string* why) {
    VPartitionView* p = q.at(NTFS_START);
    if (!p) *why = "no NTFS partition";
    else q.builder->GetUniqueID(p, id);
    return p;
}

}  // namespace

void AddNtfsMoveRows(std::vector<Row>& rows) {
    Row move;
    move.name = "NtfsMove";
    move.layout = "ntfsmove";
    move.queue = [](Queue& q, std::string* why) {
        UNIQUE_PARTITION_ID id{};
        VPartitionView* p = Source(q, &id, why);
        if (!p) return false;
        p->entry.startSector = NTFS_MOVED;
        if (q.builder->AddAdjustOp(p, id) == 1) return true;
        *why = "AddAdjustOp";
        return false;
    };
    move.volumes = {kSystem, Ntfs({NTFS_MOVED, NTFS_COUNT})};
    // Each cut costs several boots and ntfs-3g's reading of every file.
    move.sample = 8;
    rows.push_back(move);

    Row copy;
    copy.name = "NtfsCopy";
    copy.layout = "ntfsmove";
    copy.queue = [](Queue& q, std::string* why) {
        UNIQUE_PARTITION_ID id{};
        VPartitionView* p = Source(q, &id, why);
        if (!p) return false;
        if (q.builder->AddCopyOp(p, id, 0, COPY_START, COPY_START + NTFS_COUNT) != 1) {
            *why = "AddCopyOp";
            return false;
        }
        q.plan(COPY_START, NTFS_COUNT, 0x07, VPART_PRIMARY);
        return true;
    };
    VolumeCheck made{"COPY", {}, {COPY_START, NTFS_COUNT}, true, "NTFSDATA"};
    made.ntfs = true;
    copy.volumes = {kSystem, Ntfs({}), made};
    copy.sample = 8;
    rows.push_back(copy);
}

}  // namespace crash
