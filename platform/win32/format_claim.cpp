/*
 * Locks a lettered volume for formatting and describes where it lies on the disk image. take()
 * runs its checks and the lock under the state's mutex, then fills the target, and the destructor
 * releases the lock, so the VolumeClaim must outlive the formatting work.
 */
#include "format_claim.h"

#include "state.h"

#include <chrono>

namespace win32 {
namespace {

// The destructor has to unlock with the same owner number that take() locked with.
constexpr std::uint64_t kFormatOwner = ~std::uint64_t{0};

}  // namespace

void mark_written(const FormatTarget& t) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.machine)
        if (machine::Disk* d = s.machine->disk(t.disk)) d->mark_written();
}

VolumeClaim::~VolumeClaim() {
    if (!held_) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.machine) s.machine->unlock_volume(letter_, kFormatOwner);
}

std::string VolumeClaim::take(FormatTarget& t) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = machine_of(s);
    if (!m) return "the machine cannot be loaded";
    const machine::LetteredVolume* v = m->volume(letter_);
    if (!v) return std::string("no volume behind ") + letter_ + ":";
    const machine::Disk* d = m->disk(v->disk);
    if (d->read_only()) return "the disk is read-only";
    if (m->lock_refused(letter_) || m->locked(letter_) || m->lock_volume(letter_, kFormatOwner))
        return "the volume is in use";
    // Set only once the lock is held, so a refused claim does not release a lock belonging to
    // someone else.
    held_ = true;
    t.disk = v->disk;
    t.start = v->start;
    t.sectors = v->sectors;
    t.hidden = v->start;
    // A logical drive counts hidden sectors from its own partition table: start 96453 with the
    // table at 96390 gives 63. Otherwise the volume's start stands.
    if (const machine::DiskLayout* l = m->layout(v->disk))
        for (const machine::PartitionEntry& e : l->entries)
            if (!e.container && e.nt_number == v->nt_number && e.logical) t.hidden = e.start - e.table_sector;
    t.geometry = d->geometry();
    t.image = d->path();
    t.machine_folder = m->folder();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(m->clock().now().time_since_epoch()).count();
    t.serial = static_cast<std::uint32_t>(secs) ^ static_cast<std::uint32_t>(secs << 16);
    return "";
}

}  // namespace win32
