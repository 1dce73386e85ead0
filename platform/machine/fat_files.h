// Reading a FAT12/16 volume's directories and files in this process, for the
// file layer's lookups: each would otherwise start an mtools program. It
// answers what mdir, mattrib and mcopy would print for the plain cases and
// says "unsure" for anything else (names outside ASCII, broken long names,
// damaged chains), where the caller asks mtools as before. It also makes the
// changes mcopy, mmove and mattrib make where it is sure to land them as
// they do (short names only), and is unsure of the others, left to mtools.
#pragma once

#include "machine/disk.h"
#include "machine/dos_path.h"
#include "machine/volume_files.h"

#include <cstdint>
#include <map>
#include <vector>

namespace machine::fatfs {

// failed: a write of a change did not reach the disk after others had.
enum class Answer { found, not_found, unsure, failed };

struct Node {
    DirEntry entry;
    std::uint8_t attributes = 0;  // as stored: read-only, hidden, system, directory, archive
    std::uint32_t first_cluster = 0;
    bool root = false;
    // Where the short entry lies: a sector of the volume and a byte in it.
    std::uint64_t entry_sector = 0;
    std::uint32_t entry_offset = 0;
    bool long_name = false;  // long-name entries stand before the short one
    bool free_before = false;  // a deleted entry stands before it in its folder
    std::uint32_t slot = 0;    // the short entry's place in its folder, in entries
};

// Whether the entry answers to one part of a path, as a lookup matches it:
// its long or short name, whatever the case.
bool answers_to(const Node& n, const std::string& part);

class Reader {
public:
    // The volume of `sectors` sectors at `start`; unsure about everything
    // when its boot sector does not describe a FAT12/16 volume inside it.
    Reader(const Disk& disk, std::uint64_t start, std::uint64_t sectors);
    // The same, allowed to change the volume.
    Reader(Disk& disk, std::uint64_t start, std::uint64_t sectors);
    // With the volume's boot sector as the caller just read it: a file call
    // that checked it need not read it again.
    Reader(Disk& disk, std::uint64_t start, std::uint64_t sectors, const std::uint8_t (&boot)[512]);

    // The entry `path` names; not_found when it or a folder on its way is
    // missing, or a file stands where a folder should.
    Answer lookup(const DosPath& path, Node& out);
    // The entries of a folder, in the order they are stored, without "." and "..".
    Answer list(const Node& dir, std::vector<Node>& out);
    // A file's `entry.size` bytes.
    Answer read(const Node& file, std::vector<std::uint8_t>& data);

    // The content of the file `path` names replaced by `data`, stamped with
    // the DOS `time` and `date`; the entry keeps its names and gets the
    // archive bit alone, as mcopy -o -m leaves it. unsure (nothing written)
    // unless the path's last part is spelled as the name is stored, the old
    // chain is whole, the FAT copies agree and the free clusters suffice.
    Answer replace(const DosPath& path, const std::vector<std::uint8_t>& data, std::uint16_t time, std::uint16_t date);
    // Read-only, hidden, system and archive as `attributes` has them.
    Answer set_attributes(const DosPath& path, std::uint8_t attributes);
    // A new file whose name mcopy stores in a short entry alone (8.3, each
    // part in one case, a lower-case part marked by its case bit), in the
    // first free entry of its folder; unsure when the folder has none (mtools grows a folder
    // or refuses a full root) or the name is of any other form.
    Answer create(const DosPath& path, const std::vector<std::uint8_t>& data, std::uint16_t time, std::uint16_t date);
    // mmove -D o within one folder between names of that form, neither with
    // a long name: a file of the new name is deleted and the entry moves, under
    // its new name, into the first free entry of the folder.
    Answer rename(const DosPath& from, const DosPath& to);

private:
    void describe(const std::uint8_t* bs, std::uint64_t sectors);
    bool sector(std::uint64_t n, std::uint32_t count, std::uint8_t* buf) const;
    bool write(std::uint64_t n, std::uint32_t count, const std::uint8_t* buf);
    bool load_fat();
    std::uint32_t next_of(std::uint32_t c) const;
    void set_next(std::uint32_t c, std::uint32_t next);
    // Every FAT copy holds what the first does.
    bool copies_agree();
    Answer writable_file(const DosPath& path, Node& file);
    // The clusters of `old` kept, trimmed or extended for `data`, which they
    // then hold; the FAT copies written. `first` the chain's first cluster.
    Answer write_chain(const Node& old, const std::vector<std::uint8_t>& data, std::uint32_t& first);
    Answer free_chain(const Node& file);
    bool write_fat_changes(const std::vector<std::uint8_t>& before);
    // The first unused entry of a folder: a sector of the volume and a byte in it.
    Answer free_entry(const Node& dir, std::uint64_t& sector, std::uint32_t& offset);
    Answer folder_raw(const Node& dir, std::vector<std::uint8_t>& raw);
    std::uint64_t raw_sector(const Node& dir, std::size_t at) const;
    // The chain from `first`, bounded by the cluster count; false when it
    // leaves the data area, meets a free or bad cluster or loops.
    bool chain(std::uint32_t first, std::vector<std::uint32_t>& out);
    // The clusters' content, in their order, into `out`.
    bool read_clusters(const std::vector<std::uint32_t>& clusters, std::uint8_t* out) const;
    std::uint64_t cluster_sector(std::uint32_t c) const {
        return data_ + std::uint64_t{c - 2} * per_cluster_;
    }

    const Disk& disk_;
    Disk* writable_ = nullptr;
    std::uint32_t fats_ = 0;
    std::uint64_t start_ = 0;
    bool usable_ = false;
    int bits_ = 0;
    std::uint32_t per_cluster_ = 0;  // sectors
    std::uint64_t fat_ = 0, root_ = 0, data_ = 0;
    std::uint32_t fat_sectors_ = 0, root_entries_ = 0, clusters_ = 0;
    std::vector<std::uint8_t> table_;
    std::vector<std::uint32_t> clusters_of_dir_;  // of the folder list() read last
    // The folders read, by first cluster (0 the root): a lookup lists every
    // folder on its way, and one call of the file layer looks up its path
    // several times. Dropped by every write through this reader.
    struct Folder {
        std::vector<std::uint8_t> raw;
        std::vector<std::uint32_t> clusters;
    };
    std::map<std::uint32_t, Folder> folders_;
};

}  // namespace machine::fatfs
