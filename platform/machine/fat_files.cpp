/*
 * Reads a FAT12 or FAT16 volume straight from a disk's raw sectors: finds a path, lists a folder,
 * loads a file. describe takes the layout from the boot sector and sets usable_ only when it all
 * fits; after that a lookup lists folder by folder, and folder_raw and read follow cluster chains
 * through one copy of the FAT held in memory. That copy and the folders read are kept and reused
 * by later calls. Whatever does not parse exactly is answered with unsure rather than a guess.
 */
#include "fat_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace machine::fatfs {
namespace {

constexpr std::uint8_t kLongName = 0x0F;
constexpr std::uint8_t kVolumeLabel = 0x08;
constexpr std::uint32_t kEntry = 32;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The 8.3 name as mdir shows it: the parts trimmed, in lower case where the
// entry's case bits ask for it. false for bytes outside ASCII, whose shown
// form depends on mtools' code page.
bool short_name(const std::uint8_t* e, std::string& out) {
    auto part = [&](int from, int len, bool lower, std::string& s) {
        for (int i = 0; i < len; ++i) {
            std::uint8_t c = e[from + i];
            // 0x05 stands for a first byte of 0xE5, which would otherwise mark the entry deleted.
            // That is outside ASCII, so the next line rejects the name.
            if (from == 0 && i == 0 && c == 0x05) c = 0xE5;
            if (c >= 0x80 || c < 0x20) return false;
            s.push_back(lower ? static_cast<char>(std::tolower(c)) : static_cast<char>(c));
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return true;
    };
    std::string base, ext;
    if (!part(0, 8, e[12] & 0x08, base) || !part(8, 3, e[12] & 0x10, ext) || base.empty()) return false;
    out = ext.empty() ? base : base + "." + ext;
    return true;
}

std::uint8_t checksum(const std::uint8_t* e) {
    std::uint8_t sum = 0;
    // Rotates the sum right by one bit and adds the next byte, modulo 256: 0x01 becomes 0x80
    // before the addition.
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[i]);
    return sum;
}

// Collects the long-name entries before a short entry. Anything but a whole,
// well-ordered ASCII run that matches its short entry makes the listing unsure.
struct LongName {
    std::vector<std::uint16_t> units;  // in name order, 13 per entry
    int expect = 0;                    // the next sequence number wanted; 0: none pending
    std::uint8_t sum = 0;
    bool broken = false;

    // Entries come last piece first. A 20-character name is sequence byte 0x42, then 0x01: the
    // first sizes units for 26 and sets expect to 2, and each one stored counts it down towards 0.
    void add(const std::uint8_t* e) {
        const int seq = e[0] & 0x1F;
        if (e[0] & 0x40) {
            if (pending()) broken = true;
            units.assign(std::size_t{13} * static_cast<std::size_t>(seq), 0xFFFF);
            expect = seq;
            sum = e[13];
        } else if (units.empty() || seq != expect || e[13] != sum) {
            broken = true;
        }
        // Sequence 0 would index before the start of units. Once broken is set, pending() is true
        // even with units empty, so the listing cannot miss the bad run.
        if (broken || seq == 0) {
            broken = true;
            return;
        }
        static constexpr int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int i = 0; i < 13; ++i) units[static_cast<std::size_t>((seq - 1) * 13 + i)] = le16(e + kAt[i]);
        --expect;
    }
    // The name for the short entry `e`; false when the run does not belong to it.
    bool take(const std::uint8_t* e, std::string& name) {
        // No run at all is fine and leaves name untouched; a broken one with no units is not.
        if (units.empty()) return !broken;
        bool ok = !broken && expect == 0 && checksum(e) == sum;
        name.clear();
        // Stops at the zero unit, or at the end when the name fills its last entry exactly.
        for (std::size_t i = 0; ok && i < units.size() && units[i] != 0; ++i) {
            if (units[i] >= 0x80 || units[i] < 0x20) ok = false;
            name.push_back(static_cast<char>(units[i]));
        }
        ok = ok && !name.empty();
        units.clear();
        expect = 0;
        broken = false;
        return ok;
    }
    bool pending() const { return !units.empty() || broken; }
};

}  // namespace

// The cast picks the const constructor; without it this one would delegate to itself.
Reader::Reader(Disk& disk, std::uint64_t start, std::uint64_t sectors) : Reader(static_cast<const Disk&>(disk), start, sectors) {
    writable_ = &disk;
}

Reader::Reader(Disk& disk, std::uint64_t start, std::uint64_t sectors, const std::uint8_t (&boot)[512])
    : disk_(disk), writable_(&disk), start_(start) {
    describe(boot, sectors);
}

Reader::Reader(const Disk& disk, std::uint64_t start, std::uint64_t sectors) : disk_(disk), start_(start) {
    std::uint8_t bs[512];
    if (sector(0, 1, bs)) describe(bs, sectors);
}

void Reader::describe(const std::uint8_t* bs, std::uint64_t sectors) {
    const std::uint32_t reserved = le16(bs + 14), fats = bs[16];
    per_cluster_ = bs[13];
    root_entries_ = le16(bs + 17);
    fat_sectors_ = le16(bs + 22);
    const std::uint32_t total = le16(bs + 19) ? le16(bs + 19) : le32(bs + 32);
    if (le16(bs + 11) != 512 || per_cluster_ == 0 || (per_cluster_ & (per_cluster_ - 1)) != 0 || reserved == 0 ||
        fats == 0 || fat_sectors_ == 0 || total > sectors)
        return;
    fat_ = reserved;
    fats_ = fats;
    root_ = fat_ + std::uint64_t{fats} * fat_sectors_;
    // Rounds the root folder up to whole sectors: 512 entries of 32 bytes take 32 sectors, 1 entry
    // takes 1.
    data_ = root_ + (std::uint64_t{root_entries_} * kEntry + 511) / 512;
    // Also keeps the unsigned subtraction below from wrapping.
    if (data_ >= total) return;
    const std::uint64_t count = (total - data_) / per_cluster_;
    // The cluster count alone decides the FAT width: 4084 is still 12 bits, 4085 is 16, and from
    // 65525 on the volume is not handled. The size check then asks for two more entries, since
    // clusters are numbered from 2; one FAT12 sector holds 341, enough for 339 clusters.
    bits_ = count < 4085 ? 12 : count < 65525 ? 16 : 0;
    clusters_ = static_cast<std::uint32_t>(count);
    // The FAT must hold an entry for every cluster.
    if (bits_ == 0 || std::uint64_t{fat_sectors_} * 512 * 8 / static_cast<std::uint64_t>(bits_) < count + 2) return;
    usable_ = true;
}

bool Reader::sector(std::uint64_t n, std::uint32_t count, std::uint8_t* buf) const {
    return disk_.read_raw(start_ + n, count, buf);
}

bool Reader::load_fat() {
    if (!table_.empty()) return true;
    table_.resize(std::size_t{fat_sectors_} * 512);
    if (!sector(fat_, fat_sectors_, table_.data())) {
        // An unread table must not stay behind, as the check at the top takes a non-empty one for
        // loaded.
        table_.clear();
        return false;
    }
    return true;
}

bool Reader::chain(std::uint32_t first, std::vector<std::uint32_t>& out) {
    out.clear();
    if (!load_fat()) return false;
    const std::uint32_t end = bits_ == 12 ? 0xFF8 : 0xFFF8;
    for (std::uint32_t c = first;;) {
        // Catches free entries (0), bad-cluster marks, which lie above the highest cluster number,
        // and loops: a chain cannot be longer than the volume has clusters.
        if (c < 2 || c >= clusters_ + 2 || out.size() >= clusters_) return false;
        out.push_back(c);
        const std::uint32_t next = next_of(c);
        if (next >= end) return true;
        c = next;
    }
}

// Clusters that follow each other on the disk are read in one request: a
// small-cluster volume would otherwise cost a request a sector.
bool Reader::read_clusters(const std::vector<std::uint32_t>& clusters, std::uint8_t* out) const {
    constexpr std::size_t kMostPerRequest = 2048;  // sectors
    const std::size_t bytes = std::size_t{per_cluster_} * 512, most = std::max<std::size_t>(1, kMostPerRequest / per_cluster_);
    // Clusters 5, 6, 7 and 9 take two requests, three clusters and then one; out keeps the order
    // of the chain.
    for (std::size_t i = 0; i < clusters.size();) {
        std::size_t n = 1;
        while (i + n < clusters.size() && n < most && clusters[i + n] == clusters[i] + n) ++n;
        if (!sector(cluster_sector(clusters[i]), static_cast<std::uint32_t>(n * per_cluster_), out + i * bytes)) return false;
        i += n;
    }
    return true;
}

std::uint32_t Reader::next_of(std::uint32_t c) const {
    if (bits_ == 12) {
        // Two 12-bit entries share three bytes: cluster 2 starts at byte 3 and takes the low 12
        // bits, cluster 3 at byte 4 and takes the high 12.
        const std::uint32_t v = le16(table_.data() + std::size_t{c} * 3 / 2);
        return c & 1 ? v >> 4 : v & 0xFFF;
    }
    return le16(table_.data() + std::size_t{c} * 2);
}

Answer Reader::folder_raw(const Node& dir, std::vector<std::uint8_t>& raw) {
    if (!usable_ || !(dir.root || (dir.attributes & kAttrDirectory))) return Answer::unsure;
    // 0 is free as the root's key, since chain refuses clusters below 2.
    const std::uint32_t key = dir.root ? 0 : dir.first_cluster;
    if (auto kept = folders_.find(key); kept != folders_.end()) {
        raw = kept->second.raw;
        // raw_sector goes by this list, so it has to be restored on a cached answer too.
        clusters_of_dir_ = kept->second.clusters;
        return Answer::found;
    }
    if (dir.root) {
        raw.resize((std::size_t{root_entries_} * kEntry + 511) / 512 * 512);
        if (!sector(root_, static_cast<std::uint32_t>(raw.size() / 512), raw.data())) return Answer::unsure;
        // Sectors past the last entry are not the folder's.
        raw.resize(std::size_t{root_entries_} * kEntry);
        folders_[key] = {raw, {}};
        return Answer::found;
    }
    std::vector<std::uint32_t>& clusters = clusters_of_dir_;
    if (!chain(dir.first_cluster, clusters)) return Answer::unsure;
    raw.resize(clusters.size() * std::size_t{per_cluster_} * 512);
    if (!read_clusters(clusters, raw.data())) return Answer::unsure;
    folders_[key] = {raw, clusters};
    return Answer::found;
}

// The volume's sector that holds byte `at` of the folder folder_raw read last.
std::uint64_t Reader::raw_sector(const Node& dir, std::size_t at) const {
    if (dir.root) return root_ + at / 512;
    const std::size_t bytes = std::size_t{per_cluster_} * 512;
    // With 4 sectors a cluster, byte 2592 lies in the chain's second cluster, 544 bytes in, so in
    // that cluster's second sector.
    return cluster_sector(clusters_of_dir_[at / bytes]) + at % bytes / 512;
}

Answer Reader::list(const Node& dir, std::vector<Node>& out) {
    out.clear();
    std::vector<std::uint8_t> raw;
    if (Answer a = folder_raw(dir, raw); a != Answer::found) return a;
    LongName ln;
    bool deleted = false;
    for (std::size_t at = 0; at + kEntry <= raw.size(); at += kEntry) {
        const std::uint8_t* e = raw.data() + at;
        if (e[0] == 0x00) break;
        if (e[0] == 0xE5) {
            // A long-name run must be followed by its short entry, not by a deleted one.
            if (ln.pending()) return Answer::unsure;
            // Not reset further on: free_before tells of a deleted slot anywhere earlier in the
            // folder.
            deleted = true;
            continue;
        }
        // Tested before the label, because the long-name attribute 0x0F includes the label bit
        // 0x08.
        if ((e[11] & 0x3F) == kLongName) {
            ln.add(e);
            continue;
        }
        if (e[11] & kVolumeLabel) {
            if (ln.pending()) return Answer::unsure;
            continue;
        }
        Node n;
        // Has to be asked before take, which empties the run.
        n.long_name = ln.pending();
        n.free_before = deleted;
        n.slot = static_cast<std::uint32_t>(at / kEntry);
        std::string shown, long_name;
        if (!short_name(e, shown) || !ln.take(e, long_name)) return Answer::unsure;
        if (shown == "." || shown == "..") continue;
        n.entry.short_name = upper(shown);
        n.entry.name = long_name.empty() ? shown : long_name;
        n.attributes = e[11];
        n.entry.directory = (e[11] & kAttrDirectory) != 0;
        n.entry.size = n.entry.directory ? 0 : le32(e + 28);
        n.first_cluster = le16(e + 26);
        n.entry_sector = raw_sector(dir, at);
        n.entry_offset = static_cast<std::uint32_t>(at % 512);
        out.push_back(std::move(n));
    }
    if (ln.pending()) return Answer::unsure;
    return Answer::found;
}

bool answers_to(const Node& n, const std::string& part) {
    const std::string want = upper(part);
    return upper(n.entry.name) == want || n.entry.short_name == want;
}

Answer Reader::lookup(const DosPath& path, Node& out) {
    Node at;
    at.root = true;
    at.entry.directory = true;
    at.attributes = kAttrDirectory;
    std::vector<Node> entries;
    for (std::size_t i = 0; i < path.parts.size(); ++i) {
        if (!at.root && !at.entry.directory) return Answer::not_found;
        if (Answer a = list(at, entries); a != Answer::found) return a;
        const Node* hit = nullptr;
        for (const Node& n : entries)
            if (answers_to(n, path.parts[i])) {
                hit = &n;
                break;
            }
        if (!hit) return Answer::not_found;
        // Copied, because hit points into entries and the next list clears it.
        at = *hit;
    }
    out = at;
    return Answer::found;
}

Answer Reader::read(const Node& file, std::vector<std::uint8_t>& data) {
    data.clear();
    if (!usable_ || file.root || file.entry.directory) return Answer::unsure;
    // An empty file should own no cluster; one that does is left unsure.
    if (file.entry.size == 0) return file.first_cluster == 0 ? Answer::found : Answer::unsure;
    std::vector<std::uint32_t> clusters;
    const std::uint64_t bytes = std::uint64_t{per_cluster_} * 512;
    // The chain must be exactly as long as the size needs: 3000 bytes in 2048-byte clusters take
    // 2, and a chain of 1 or 3 is unsure.
    if (!chain(file.first_cluster, clusters) || clusters.size() != (file.entry.size + bytes - 1) / bytes)
        return Answer::unsure;
    data.resize(clusters.size() * bytes);
    if (!read_clusters(clusters, data.data())) return Answer::unsure;
    data.resize(file.entry.size);
    return Answer::found;
}

}  // namespace machine::fatfs
