/*
 * Keeps each drive letter's stack of device names, newest first, and works out from the front one
 * which partition the letter stands for. Defining or removing a name, or a newly written partition
 * table, ends in resolve_letters, which rebuilds the volume list from the names and the disk
 * layouts; nothing else here touches that list. The same names answer object-link queries, beside
 * links that reach a disk by its BIOS number.
 */
#include "machine/device_names.h"
#include "machine/machine.h"

#include "machine/error.h"

#include <cctype>

namespace machine {
namespace {

// 0 stands for anything but A to Z and is never stored as a key, so lookups with a bad letter find
// nothing. The unsigned char cast keeps toupper defined for negative chars.
char upper_letter(char letter) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    return c >= 'A' && c <= 'Z' ? c : 0;
}

bool take(std::string_view& s, std::string_view prefix) {
    if (s.size() < prefix.size() || !same_object_name(s.substr(0, prefix.size()), prefix)) return false;
    s.remove_prefix(prefix.size());
    return true;
}

// "N)" with a small decimal N.
bool take_count(std::string_view& s, int& out) {
    // At most four digits are read, so v stays within 9999; "12)partition(" gives 12 and leaves
    // "partition(". On failure s and out are unchanged.
    std::size_t n = 0;
    int v = 0;
    while (n < s.size() && n < 4 && std::isdigit(static_cast<unsigned char>(s[n]))) v = v * 10 + (s[n++] - '0');
    if (n == 0 || n >= s.size() || s[n] != ')') return false;
    s.remove_prefix(n + 1);
    out = v;
    return true;
}

// "X:" after a DOS-device directory.
char dos_name_letter(std::string_view s) {
    return s.size() == 2 && s[1] == ':' ? upper_letter(s[0]) : 0;
}

}  // namespace

std::vector<std::string> Machine::dos_device(char letter) const {
    auto it = dos_devices_.find(upper_letter(letter));
    return it == dos_devices_.end() ? std::vector<std::string>{} : it->second;
}

void Machine::define_dos_device(char letter, const std::string& target) {
    char l = upper_letter(letter);
    if (!l) return;
    std::vector<std::string>& targets = dos_devices_[l];
    targets.insert(targets.begin(), target);
    resolve_letters();
}

std::uint32_t Machine::remove_dos_device(char letter, const std::string* target) {
    auto it = dos_devices_.find(upper_letter(letter));
    if (it == dos_devices_.end()) return code::file_not_found;
    std::vector<std::string>& targets = it->second;
    // Without a target the newest name goes; with one, the newest that matches.
    auto gone = targets.begin();
    if (target) {
        while (gone != targets.end() && !same_object_name(*gone, *target)) ++gone;
        if (gone == targets.end()) return code::file_not_found;
    }
    targets.erase(gone);
    // A letter is kept only while it has a name: symbolic_link and resolve_letters take front()
    // without checking.
    if (targets.empty()) dos_devices_.erase(it);
    resolve_letters();
    return code::ok;
}

std::optional<std::string> Machine::symbolic_link(std::string_view name) const {
    std::string_view s = name;
    if (take(s, "\\DosDevices\\") || take(s, "\\??\\")) {
        char l = dos_name_letter(s);
        auto it = l ? dos_devices_.find(l) : dos_devices_.end();
        if (it == dos_devices_.end()) return std::nullopt;
        return it->second.front();
    }
    int rdisk = 0, part = 0;
    if (!take(s, "\\ArcName\\multi(0)disk(0)rdisk(") || !take_count(s, rdisk)) return std::nullopt;
    bool has_part = take(s, "partition(");
    // Refuses trailing text and partition(0); the whole disk is asked for by leaving the partition
    // out.
    if ((has_part && !take_count(s, part)) || !s.empty() || (has_part && part == 0)) return std::nullopt;
    for (const auto& d : disks_) {
        // rdisk(1) means BIOS number 0x81, whatever the disk's own number; the first present match
        // decides.
        if (!d->present() || d->bios() != 0x80 + rdisk) continue;
        if (!has_part) return partition_device_name(d->number(), 0);
        const DiskLayout* l = layout(d->number());
        if (!l) return std::nullopt;
        for (const PartitionEntry& e : l->entries)
            if (!e.container && e.nt_number == part) return partition_device_name(d->number(), part);
        return std::nullopt;
    }
    return std::nullopt;
}

void Machine::layout_written(int disk) {
    const Disk* d = this->disk(disk);
    if (!d || !d->present()) return;
    DiskLayout fresh = read_layout(*d);
    auto it = layouts_.find(disk);
    // Must come before the store: the old layout is what the partition numbers are carried over
    // from.
    if (it != layouts_.end()) keep_partition_numbers(it->second, fresh);
    layouts_[disk] = std::move(fresh);
    resolve_letters();
}

void Machine::resolve_letters() {
    volumes_.clear();
    for (const auto& [letter, targets] : dos_devices_) {
        std::optional<PartitionDevice> dev = parse_partition_device(targets.front());
        // Partition0 is the whole disk, and a name that is no partition device gives nothing to
        // look up. Neither gives the letter a volume, even if an older name beneath it would.
        if (!dev || dev->number == 0) continue;
        const DiskLayout* l = layout(dev->disk);
        if (!l) continue;
        for (const PartitionEntry& e : l->entries)
            if (!e.container && e.nt_number == dev->number) {
                volumes_.push_back({letter, dev->disk, e.nt_number, e.start, e.sectors, e.type});
                break;
            }
    }
}

}  // namespace machine
