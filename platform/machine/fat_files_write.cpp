// The changes of a FAT12/16 volume that keep its directory entries where
// they are. Nothing is written before every check has passed, so an unsure
// answer leaves the volume as it was for mtools to change.
#include "fat_files.h"

#include <algorithm>
#include <cstring>

namespace machine::fatfs {
namespace {

constexpr std::uint32_t kEntry = 32;
constexpr std::uint8_t kChangeable = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

}  // namespace

bool Reader::write(std::uint64_t n, std::uint32_t count, const std::uint8_t* buf) {
    folders_.clear();
    return writable_ && writable_->write_file_sectors(start_ + n, count, buf);
}

void Reader::set_next(std::uint32_t c, std::uint32_t next) {
    if (bits_ == 12) {
        std::uint8_t* p = table_.data() + std::size_t{c} * 3 / 2;
        const std::uint32_t v = p[0] | p[1] << 8;
        put16(p, c & 1 ? (v & 0x000F) | next << 4 : (v & 0xF000) | (next & 0xFFF));
    } else {
        put16(table_.data() + std::size_t{c} * 2, next);
    }
}

bool Reader::copies_agree() {
    if (!load_fat()) return false;
    std::vector<std::uint8_t> copy(table_.size());
    for (std::uint32_t k = 1; k < fats_; ++k)
        if (!sector(fat_ + std::uint64_t{k} * fat_sectors_, fat_sectors_, copy.data()) || copy != table_) return false;
    return true;
}

// The file `path` names, when the volume may be changed in this process and
// the name is spelled as it is stored (mtools would write the name it is given).
Answer Reader::writable_file(const DosPath& path, Node& file) {
    if (!writable_ || !usable_ || path.parts.empty()) return Answer::unsure;
    if (Answer a = lookup(path, file); a != Answer::found) return a;
    if (file.entry.directory || file.entry.name != path.parts.back()) return Answer::unsure;
    return Answer::found;
}

Answer Reader::write_chain(const Node& old, const std::vector<std::uint8_t>& data, std::uint32_t& first) {
    if (data.size() > 0xFFFFFFFFu || !copies_agree()) return Answer::unsure;
    const std::size_t bytes = std::size_t{per_cluster_} * 512;
    std::vector<std::uint32_t> clusters;
    if (old.first_cluster != 0 && !chain(old.first_cluster, clusters)) return Answer::unsure;
    const std::size_t want = (data.size() + bytes - 1) / bytes;
    std::vector<std::uint32_t> freed;
    if (clusters.size() > want) {
        freed.assign(clusters.begin() + static_cast<std::ptrdiff_t>(want), clusters.end());
        clusters.resize(want);
    }
    for (std::uint32_t c = 2; clusters.size() < want && c < clusters_ + 2; ++c)
        if (next_of(c) == 0) clusters.push_back(c);
    if (clusters.size() < want) return Answer::unsure;  // mtools tells "Disk full"

    std::vector<std::uint8_t> unit(bytes);
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        const std::size_t at = i * bytes, n = std::min(bytes, data.size() - at);
        std::memcpy(unit.data(), data.data() + at, n);
        std::memset(unit.data() + n, 0, bytes - n);
        if (!write(cluster_sector(clusters[i]), per_cluster_, unit.data())) return i ? Answer::failed : Answer::unsure;
    }
    const std::vector<std::uint8_t> before = table_;
    const std::uint32_t end = bits_ == 12 ? 0xFFF : 0xFFFF;
    for (std::size_t i = 0; i < clusters.size(); ++i)
        set_next(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : end);
    for (std::uint32_t c : freed) set_next(c, 0);
    if (!write_fat_changes(before)) return Answer::failed;
    first = clusters.empty() ? 0 : clusters.front();
    return Answer::found;
}

// Only the runs of sectors that differ from `before`, in every copy: the
// whole table of a large volume would be written for a few entries.
bool Reader::write_fat_changes(const std::vector<std::uint8_t>& before) {
    for (std::uint32_t k = 0; k < fats_; ++k)
        for (std::uint32_t s = 0; s < fat_sectors_;) {
            auto differs = [&](std::uint32_t n) {
                return std::memcmp(table_.data() + std::size_t{n} * 512, before.data() + std::size_t{n} * 512, 512) != 0;
            };
            if (!differs(s)) {
                ++s;
                continue;
            }
            std::uint32_t e = s + 1;
            while (e < fat_sectors_ && differs(e)) ++e;
            if (!write(fat_ + std::uint64_t{k} * fat_sectors_ + s, e - s, table_.data() + std::size_t{s} * 512))
                return false;
            s = e;
        }
    return true;
}

Answer Reader::free_chain(const Node& file) {
    std::uint32_t first = 0;
    return write_chain(file, {}, first);
}

Answer Reader::free_entry(const Node& dir, std::uint64_t& sector, std::uint32_t& offset) {
    std::vector<std::uint8_t> raw;
    if (Answer a = folder_raw(dir, raw); a != Answer::found) return a;
    for (std::size_t at = 0; at + kEntry <= raw.size(); at += kEntry)
        if (raw[at] == 0x00 || raw[at] == 0xE5) {
            sector = raw_sector(dir, at);
            offset = static_cast<std::uint32_t>(at % 512);
            return Answer::found;
        }
    return Answer::unsure;
}

namespace {

// The 11 bytes of a name mcopy stores in a short entry alone: 8.3, of the
// characters a short name takes, each part in one case. A part in lower
// case gets its case bit (0x08 the base, 0x10 the extension); a part that
// mixes cases needs a long name.
bool short_form(const std::string& name, std::uint8_t out[11], std::uint8_t& caseBits) {
    static const std::string kOther = "!#$%&'()-@^_`{}~";
    std::memset(out, ' ', 11);
    caseBits = 0;
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string::npos && ext.empty())) return false;
    const std::pair<const std::string*, std::uint8_t> parts[] = {{&base, 0x08}, {&ext, 0x10}};
    std::size_t at = 0;
    for (const auto& [part, bit] : parts) {
        bool lower = false, upper = false;
        for (std::size_t i = 0; i < part->size(); ++i) {
            char c = (*part)[i];
            if (c >= 'a' && c <= 'z') {
                lower = true;
                c = static_cast<char>(c - 'a' + 'A');
            } else if (c >= 'A' && c <= 'Z') {
                upper = true;
            } else if (!(c >= '0' && c <= '9') && kOther.find(c) == std::string::npos) {
                return false;
            }
            out[at + i] = static_cast<std::uint8_t>(c);
        }
        if (lower && upper) return false;
        if (lower) caseBits |= bit;
        at = 8;
    }
    return true;
}

// A file's entry as mcopy leaves it: the archive bit alone, created,
// accessed and changed at `time` and `date`, its chain and size.
void stamp(std::uint8_t* e, std::uint16_t time, std::uint16_t date, std::uint32_t first, std::size_t size) {
    e[11] = kAttrArchive;
    e[13] = 0;  // creation time's hundredths
    put16(e + 14, time);
    put16(e + 16, date);
    put16(e + 18, date);
    put16(e + 22, time);
    put16(e + 24, date);
    put16(e + 26, first);
    put32(e + 28, static_cast<std::uint32_t>(size));
}

DosPath parent(const DosPath& p) {
    DosPath d = p;
    d.parts.pop_back();
    return d;
}

}  // namespace

Answer Reader::replace(const DosPath& path, const std::vector<std::uint8_t>& data, std::uint16_t time,
                       std::uint16_t date) {
    Node file;
    if (Answer a = writable_file(path, file); a != Answer::found) return a;
    // mtools writes the entry anew into the first free room of its folder,
    // which is where it stands only when no deleted entry comes before it.
    if ((file.attributes & kAttrReadOnly) || file.free_before) return Answer::unsure;
    std::vector<std::uint8_t> old;
    if (read(file, old) != Answer::found) return Answer::unsure;
    std::uint32_t first = 0;
    if (Answer a = write_chain(file, data, first); a != Answer::found) return a;

    std::uint8_t s[512];
    if (!sector(file.entry_sector, 1, s)) return Answer::failed;
    stamp(s + file.entry_offset, time, date, first, data.size());
    return write(file.entry_sector, 1, s) ? Answer::found : Answer::failed;
}

Answer Reader::create(const DosPath& path, const std::vector<std::uint8_t>& data, std::uint16_t time,
                      std::uint16_t date) {
    std::uint8_t name[11], caseBits = 0;
    if (!writable_ || !usable_ || path.parts.empty() || !short_form(path.parts.back(), name, caseBits))
        return Answer::unsure;
    Node dir, existing;
    if (Answer a = lookup(parent(path), dir); a != Answer::found) return a;
    if (!dir.root && !dir.entry.directory) return Answer::not_found;
    if (Answer a = lookup(path, existing); a != Answer::not_found) return a == Answer::found ? Answer::unsure : a;
    std::uint64_t at = 0;
    std::uint32_t offset = 0;
    if (Answer a = free_entry(dir, at, offset); a != Answer::found) return a;
    std::uint32_t first = 0;
    if (Answer a = write_chain(Node{}, data, first); a != Answer::found) return a;

    std::uint8_t s[512];
    if (!sector(at, 1, s)) return Answer::failed;
    std::uint8_t* e = s + offset;
    std::memset(e, 0, kEntry);
    std::memcpy(e, name, 11);
    e[12] = caseBits;
    stamp(e, time, date, first, data.size());
    return write(at, 1, s) ? Answer::found : Answer::failed;
}

// As mmove -D o leaves it: the entry under its new name in the first free
// entry of the folder once the target's and its own are deleted, the
// target's chain freed. A cut between two writes leaves the old or the new
// name holding a whole file, never two entries sharing a chain: where the
// entries lie in one sector that is one write; where they do not, the
// source's entry goes first (the old file stays whole under its name, the
// new one's clusters are lost), then the new entry, which stands before the
// old target's and so is the one every lookup finds, then the old target's.
// Entries of the new name that such a cut left behind its first go as well.
// The chains are freed last: a cut leaves lost clusters, never an entry over
// free ones. The entry keeps its case bits whatever the new name's case:
// mmove leaves them.
Answer Reader::rename(const DosPath& from, const DosPath& to) {
    std::uint8_t name[11], caseBits = 0;
    if (!writable_ || !usable_ || from.parts.empty() || to.parts.size() != from.parts.size() ||
        !short_form(from.parts.back(), name, caseBits) || !short_form(to.parts.back(), name, caseBits))
        return Answer::unsure;
    for (std::size_t i = 0; i + 1 < from.parts.size(); ++i)
        if (from.parts[i] != to.parts[i]) return Answer::unsure;
    Node source, dir;
    if (Answer a = writable_file(from, source); a != Answer::found) return a;
    if (source.long_name || lookup(parent(from), dir) != Answer::found) return Answer::unsure;
    std::vector<Node> entries;
    std::vector<std::uint8_t> raw;
    if (list(dir, entries) != Answer::found || folder_raw(dir, raw) != Answer::found) return Answer::unsure;
    const std::size_t from_at = std::size_t{source.slot} * kEntry;
    if (from_at + kEntry > raw.size()) return Answer::unsure;
    // Every entry of the new name: the first is the file lookups find.
    std::vector<Node> targets;
    for (const Node& n : entries) {
        if (!answers_to(n, to.parts.back())) continue;
        if (n.slot == source.slot || n.entry.directory || n.long_name || (n.attributes & kAttrReadOnly))
            return Answer::unsure;
        std::vector<std::uint8_t> old;
        if (read(n, old) != Answer::found) return Answer::unsure;
        targets.push_back(n);
    }
    if (!targets.empty() && !copies_agree()) return Answer::unsure;

    // Where the entry lands: the first free entry, the target's or its own.
    std::size_t land = from_at;
    for (std::size_t at = 0; at < from_at; at += kEntry)
        if (raw[at] == 0xE5) {
            land = at;
            break;
        }
    if (!targets.empty()) land = std::min(land, std::size_t{targets.front().slot} * kEntry);
    // With no file to keep under the new name, a landing in another sector
    // would leave a moment with no name or two: it is renamed in place.
    auto sector_of = [&](std::size_t at) { return raw_sector(dir, at); };
    if (targets.empty() && sector_of(land) != sector_of(from_at)) land = from_at;

    std::uint8_t entry[kEntry];
    std::memcpy(entry, raw.data() + from_at, kEntry);
    std::memcpy(entry, name, 11);
    // The folder's bytes as each write leaves them, each write one sector.
    std::vector<std::uint8_t> now = raw;
    auto put = [&](std::size_t at) -> bool {
        // A root of an odd entry count ends inside its last sector.
        const std::size_t first = at / 512 * 512, bytes = std::min<std::size_t>(512, now.size() - first);
        std::uint8_t buf[512];
        if (!sector(sector_of(at), 1, buf)) return false;
        std::memcpy(buf, now.data() + first, bytes);
        return write(sector_of(at), 1, buf);
    };
    if (sector_of(from_at) != sector_of(land)) {
        now[from_at] = 0xE5;
        if (!put(from_at)) return Answer::unsure;
    }
    bool wrote = sector_of(from_at) != sector_of(land);
    now[from_at] = 0xE5;
    for (const Node& n : targets)
        if (sector_of(std::size_t{n.slot} * kEntry) == sector_of(land)) now[std::size_t{n.slot} * kEntry] = 0xE5;
    std::memcpy(now.data() + land, entry, kEntry);
    if (!put(land)) return wrote ? Answer::failed : Answer::unsure;
    // The old target's entry and those behind it, a write a sector.
    for (const Node& n : targets) {
        const std::size_t at = std::size_t{n.slot} * kEntry;
        if (at == land || now[at] == 0xE5) continue;
        for (const Node& m : targets)
            if (sector_of(std::size_t{m.slot} * kEntry) == sector_of(at)) now[std::size_t{m.slot} * kEntry] = 0xE5;
        if (!put(at)) return Answer::failed;
    }
    if (targets.empty()) return Answer::found;
    const std::vector<std::uint8_t> before = table_;
    for (const Node& n : targets) {
        std::vector<std::uint32_t> clusters;
        if (n.first_cluster != 0 && !chain(n.first_cluster, clusters)) return Answer::failed;
        for (std::uint32_t c : clusters) set_next(c, 0);
    }
    return write_fat_changes(before) ? Answer::found : Answer::failed;
}

Answer Reader::set_attributes(const DosPath& path, std::uint8_t attributes) {
    Node file;
    if (Answer a = writable_file(path, file); a != Answer::found) return a;
    std::uint8_t s[512];
    if (!sector(file.entry_sector, 1, s)) return Answer::unsure;
    std::uint8_t& a = s[file.entry_offset + 11];
    a = static_cast<std::uint8_t>((a & ~kChangeable) | (attributes & kChangeable));
    return write(file.entry_sector, 1, s) ? Answer::found : Answer::unsure;
}

}  // namespace machine::fatfs
