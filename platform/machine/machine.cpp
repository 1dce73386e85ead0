/*
 * Ties a machine's disks to their partition layouts, drive letters, volume locks and restart
 * record. Both ways of making a machine end in a rescan, which reads the partition tables and then
 * assigns the letters; a change of the fixed letters repeats only the second step. Locks are kept
 * by disk and start sector rather than by letter, so they follow a partition through a change of
 * letters. The restart record lives in the machine's folder, or in memory when there is none.
 */
#include "machine/machine.h"

#include "machine/device_names.h"
#include "machine/error.h"
#include "machine/restart.h"

#include <cctype>

namespace machine {

// The clock, the power line and the faults are taken from cfg_ and not from the parameter, which
// has been moved from by then.
Machine::Machine(MachineConfig cfg)
    : cfg_(std::move(cfg)),
      clock_(cfg_.system.clock),
      power_(std::make_unique<PowerLine>(cfg_.folder, cfg_.power)),
      files_(*this) {}

std::unique_ptr<Machine> Machine::load(const std::filesystem::path& folder) {
    std::unique_ptr<Machine> m(new Machine(load_machine_config(folder)));
    for (const DiskConfig& d : m->cfg_.disks) {
        // The disk gets a plain pointer to the power line, which the machine owns.
        std::unique_ptr<Disk> disk = Disk::open(d, m->cfg_.faults.faults(), m->cfg_.ini_path.string(), m->power_.get());
        // Two disks over one image would each rewrite the other's sectors.
        for (const auto& earlier : m->disks_)
            if (disk->same_storage(*earlier))
                throw MachineError(m->cfg_.ini_path.string() + ":" + std::to_string(d.path_line ? d.path_line : d.line) +
                                   ": disk" + std::to_string(d.number) + " '" + d.path.string() +
                                   "' is the image of disk" + std::to_string(earlier->number()) +
                                   " already; each disk needs its own");
        // Added only after the comparison, or the disk would be found to share storage with
        // itself.
        m->disks_.push_back(std::move(disk));
    }
    m->rescan();
    return m;
}

// Builds a machine from disks the caller has already opened. The folder is emptied whatever the
// configuration said, which keeps the restart record in memory. Unlike load, it does not compare
// the disks' storage.
std::unique_ptr<Machine> Machine::assemble(MachineConfig cfg, std::vector<std::unique_ptr<Disk>> disks) {
    cfg.folder.clear();
    cfg.ini_path.clear();
    std::unique_ptr<Machine> m(new Machine(std::move(cfg)));
    m->disks_ = std::move(disks);
    m->rescan();
    return m;
}

Disk* Machine::disk(int number) const {
    for (const auto& d : disks_)
        if (d->number() == number) return d.get();
    return nullptr;
}

// The pointer is good only until the next rescan, which clears the layouts.
const DiskLayout* Machine::layout(int disk) const {
    auto it = layouts_.find(disk);
    return it == layouts_.end() ? nullptr : &it->second;
}

const LetteredVolume* Machine::volume(char letter) const {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const auto& v : volumes_)
        if (v.letter == letter) return &v;
    return nullptr;
}

// Needed after the partition tables change, since layouts and letters are worked out from what was
// read here. A disk that is not present gets no layout. Locks are left as they are, so one whose
// partition now starts elsewhere no longer matches it.
void Machine::rescan() {
    layouts_.clear();
    for (const auto& d : disks_)
        if (d->present()) layouts_[d->number()] = read_layout(*d);
    assign_letters();
}

// The tables are not read again; the letters are worked out from the layouts already held.
void Machine::set_fixed_letters(const FixedLetters& fixed) {
    fixed_ = fixed;
    assign_letters();
}

void Machine::assign_letters() {
    std::vector<DiskLayout> fixed_disks;
    // Only fixed disks take part in the assignment, in the order of the disk list.
    for (const auto& d : disks_)
        if (d->media() == Media::fixed) fixed_disks.push_back(layouts_[d->number()]);
    // All earlier device names go, so a letter whose partition has vanished does not linger.
    dos_devices_.clear();
    for (const LetteredVolume& v : assign_drive_letters(fixed_disks, fixed_))
        dos_devices_[v.letter] = {partition_device_name(v.disk, v.nt_number)};
    resolve_letters();
}

char Machine::windows_letter() const { return dos_path_letter(cfg_.system.windows_dir); }

// The letter is raised to upper case before the search, so the busy list matches only by its
// upper-case letters.
bool Machine::lock_refused(char letter) const {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    return letter == windows_letter() || cfg_.busy.find(letter) != std::string::npos;
}

std::uint32_t Machine::lock_volume(char letter, std::uint64_t owner) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    std::optional<PartitionRef> ref = volume_ref(letter);
    if (!ref) return code::file_not_found;
    // NT answers "access denied" for a volume with open files, the system's
    // own among them, and for one that another handle has locked.
    if (lock_refused(letter)) return code::access_denied;
    // The owner is not compared, so a second lock by the same handle is refused too.
    if (locks_.count(*ref)) return code::access_denied;
    locks_[*ref] = owner;
    return code::ok;
}

std::uint32_t Machine::unlock_volume(char, std::uint64_t owner) {
    // A handle locks one volume; its lock is released whatever letter the
    // volume has now.
    for (auto it = locks_.begin(); it != locks_.end(); ++it)
        if (it->second == owner) {
            locks_.erase(it);
            return code::ok;
        }
    return code::not_locked;
}

// A handle that holds a lock succeeds before the letter is even looked up. For the rest, an
// unknown letter gives file_not_found, and a volume locked by another handle or in use gives
// access_denied.
std::uint32_t Machine::dismount_volume(char letter, std::uint64_t owner) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const auto& [ref, holder] : locks_)
        if (holder == owner) return code::ok;
    std::optional<PartitionRef> ref = volume_ref(letter);
    if (!ref) return code::file_not_found;
    if (locks_.count(*ref)) return code::access_denied;
    // Unlocked: a volume in use cannot be dismounted; others can, and with
    // nothing cached here, dismounting changes nothing.
    return lock_refused(letter) ? code::access_denied : code::ok;
}

// A letter without a volume counts as not locked.
bool Machine::locked(char letter) const {
    std::optional<PartitionRef> ref = volume_ref(letter);
    return ref && locks_.count(*ref) != 0;
}

std::optional<PartitionRef> Machine::volume_ref(char letter) const {
    const LetteredVolume* v = volume(letter);
    if (!v) return std::nullopt;
    return PartitionRef{v->disk, v->start};
}

void Machine::release_locks(std::uint64_t owner) {
    // Erasing gives the next position, so the loop steps on only when it keeps an entry.
    for (auto it = locks_.begin(); it != locks_.end();)
        it = it->second == owner ? locks_.erase(it) : std::next(it);
}

// Without a folder the record would land in the current directory.
void Machine::request_restart(const std::string& reason) const {
    // The qualified name in the other branch is needed: unqualified, it would find this method and
    // not the function that writes the file.
    if (folder().empty())
        restart_ = reason;
    else
        machine::request_restart(folder(), reason);
}

std::optional<std::string> Machine::pending_restart() const {
    // The folder decides here as it does when the request is made, so both look in the same place.
    return folder().empty() ? restart_ : machine::pending_restart(folder());
}

void Machine::clear_restart() const {
    if (folder().empty())
        restart_.reset();
    else
        machine::clear_restart(folder());
}

}  // namespace machine
