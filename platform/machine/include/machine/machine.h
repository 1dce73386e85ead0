// The simulated NT machine: what machine.ini describes, with its disks opened,
// partition tables read and drive letters given as at a boot.
#pragma once

#include "machine/clock.h"
#include "machine/config.h"
#include "machine/disk.h"
#include "machine/drive_letters.h"
#include "machine/partition_table.h"
#include "machine/power.h"
#include "machine/volume_files.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

class Machine {
public:
    // Reads FOLDER/machine.ini and opens every disk. Throws MachineError.
    static std::unique_ptr<Machine> load(const std::filesystem::path& folder);
    // The machine of machine_folder().
    static std::unique_ptr<Machine> load_default() { return load(machine_folder()); }
    // A machine of disks the caller made (held in memory, say) and no folder:
    // it serves no volume files or hives, and keeps a restart request to itself.
    static std::unique_ptr<Machine> assemble(MachineConfig cfg, std::vector<std::unique_ptr<Disk>> disks);

    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineConfig& config() const { return cfg_; }
    const std::filesystem::path& folder() const { return cfg_.folder; }
    const Clock& clock() const { return clock_; }

    // Disks in number order; gaps in the numbers stay gaps.
    const std::vector<std::unique_ptr<Disk>>& disks() const { return disks_; }
    Disk* disk(int number) const;
    // The partition tables of a disk with media, as read at load or rescan().
    const DiskLayout* layout(int disk) const;

    // Lettered volumes, ordered by letter: the DOS devices whose newest target
    // names a partition that exists.
    const std::vector<LetteredVolume>& volumes() const { return volumes_; }
    const LetteredVolume* volume(char letter) const;
    // The NT disk registry's assignments; letters are given again with them.
    void set_fixed_letters(const FixedLetters& fixed);
    // Reads the partition tables again and gives the letters anew, as a boot does.
    void rescan();

    // The DOS devices of this boot ("C:" -> "\Device\Harddisk0\Partition1"),
    // made from the letters a boot gives. A name keeps its earlier targets
    // beneath a newer one, as NT's do: newest first. Letters are A to Z in
    // either case; the rest of the namespace is not served.
    std::vector<std::string> dos_device(char letter) const;
    void define_dos_device(char letter, const std::string& target);
    // Removes the newest target, or the one equal to `target` (any case).
    // 0, or file_not_found when there is no such definition.
    std::uint32_t remove_dos_device(char letter, const std::string* target);
    // Object-manager links: \ArcName\multi(0)disk(0)rdisk(R) to the disk whose
    // BIOS number is 0x80 + R, ...partition(M) to its partition M, and
    // \DosDevices\X: or \??\X: to the newest DOS device target. Any case.
    std::optional<std::string> symbolic_link(std::string_view name) const;
    // A disk's tables were written: reads them again. Partitions whose start
    // and length are unchanged keep their numbers (the DOS devices name them by
    // number), the others take the lowest number free, as NT 4.0's disk driver
    // renumbers until the next boot.
    void layout_written(int disk);

    // The volume of the Windows directory, and the busy ones, cannot be locked.
    char windows_letter() const;
    bool lock_refused(char letter) const;
    // Volume locks, held by an owner (a handle) on the partition the letter
    // names when the lock is taken: a later change of letters leaves the lock
    // on its volume, and the owner releases it. Return 0 or a system error.
    std::uint32_t lock_volume(char letter, std::uint64_t owner);
    std::uint32_t unlock_volume(char letter, std::uint64_t owner);
    std::uint32_t dismount_volume(char letter, std::uint64_t owner);
    bool locked(char letter) const;
    // Drops every lock the owner holds (its handle is closed).
    void release_locks(std::uint64_t owner);

    VolumeFiles& files() { return files_; }
    PowerLine& power() { return *power_; }

    void request_restart(const std::string& reason) const;
    std::optional<std::string> pending_restart() const;
    void clear_restart() const;

private:
    explicit Machine(MachineConfig cfg);
    void assign_letters();
    void resolve_letters();
    std::optional<PartitionRef> volume_ref(char letter) const;

    MachineConfig cfg_;
    Clock clock_;
    std::unique_ptr<PowerLine> power_;
    std::vector<std::unique_ptr<Disk>> disks_;
    std::map<int, DiskLayout> layouts_;
    FixedLetters fixed_;
    std::vector<LetteredVolume> volumes_;
    std::map<char, std::vector<std::string>> dos_devices_;  // newest target first
    std::map<PartitionRef, std::uint64_t> locks_;          // volume -> owner
    VolumeFiles files_;
    mutable std::optional<std::string> restart_;  // of an assembled machine
};

}  // namespace machine
