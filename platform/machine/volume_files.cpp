/*
 * Gives file access by DOS path to the FAT and NTFS volumes inside a machine's disk images. Each
 * operation first resolves its path to a Target; NTFS work then goes to the ntfs functions, while
 * FAT work tries the in-process fatfs::Reader where it can and falls back to mtools when the
 * reader is unsure. Writes are staged in a host temporary file, which StagedFile::close hands to
 * commit. Changes announce themselves to the power model first, run under a WriteHold and are
 * flushed to the host disk, unless the caller chose close_unsynced.
 */
#include "machine/volume_files.h"

#include "machine/dos_path.h"
#include "machine/error.h"
#include "machine/machine.h"
#include "machine/write_hold.h"
#include "fat_files.h"
#include "mtools.h"
#include "machine/ntfs_files.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace machine {

// What resolve finds out about a path. For NTFS only path, part, ntfs and boot are filled in;
// image, disk, start and sectors stay empty, so code must branch on ntfs before it uses them.
struct VolumeFiles::Target {
    DosPath path;
    std::string image;  // "IMAGE@@OFFSET", for mtools
    Disk* disk = nullptr;
    std::uint64_t start = 0, sectors = 0;
    bool ntfs = false;
    ntfs::Partition part;  // for libntfs-3g
    std::uint8_t boot[512] = {};  // the volume's boot sector, as resolve read it
};

namespace {

FileStatus fail(std::uint32_t code, std::string message) { return {code, std::move(message)}; }

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Which volumes the file layer serves, by what the boot sector holds.
FileStatus check_file_system(const Disk& disk, const LetteredVolume& v, bool& ntfs, std::uint8_t (&bs)[512]) {
    std::string name = std::string(1, v.letter) + ":";
    if (!disk.read_raw(v.start, 1, bs)) return fail(code::not_ready, name + " boot sector cannot be read");
    bool signed_sector = bs[510] == 0x55 && bs[511] == 0xAA;
    // As NT's file systems recognise their volumes: by the boot sector, whatever
    // the (recognised) partition type says.
    ntfs = std::memcmp(bs + 3, "NTFS    ", 8) == 0;
    if (ntfs) return {};
    std::uint16_t bytes_per_sector = le16(bs + 11);
    // A plausible FAT boot sector: signed, with a sector size that is a power of two from 512 to
    // 4096 and a cluster size that is not zero. The mask test passes 512 (512 & 511 is 0) and
    // rejects 768 (768 & 767 is 512).
    bool fat = signed_sector && bytes_per_sector >= 512 && bytes_per_sector <= 4096 &&
               (bytes_per_sector & (bytes_per_sector - 1)) == 0 && bs[13] != 0;
    if (!fat) return fail(code::unrecognized_volume, name + " holds no FAT12 or FAT16 file system");
    // The 16-bit count of sectors per FAT is zero on FAT32, which keeps its count in a wider
    // field.
    if (le16(bs + 22) == 0)
        return fail(code::unrecognized_volume, name + " is FAT32, which NT 4.0 has no file access to");
    return {};
}

// The path must not be the root: pop_back needs at least one part. Callers deal with the root
// before they get here.
DosPath parent_of(const DosPath& p) {
    DosPath parent = p;
    parent.parts.pop_back();
    return parent;
}

// mtools writes the image from another process, unseen by the disk; marked
// written whatever it answers, as it may have written part of the change.
ProcessResult change_with(const std::string& tool, Disk& disk, const std::string& image,
                          const std::vector<std::string>& args) {
    ProcessResult r = mtools::run(tool, image, args);
    disk.mark_written();
    return r;
}

// Long names are compared without regard to case. The short name is compared as it stands with the
// uppercased wanted name, so it has to be in upper case to match.
const DirEntry* find_entry(const mtools::Listing& l, const std::string& name) {
    std::string want = upper(name);
    for (const DirEntry& e : l.entries)
        if (upper(e.name) == want || e.short_name == want) return &e;
    return nullptr;
}

// Appends to data, and succeeds only if reading got to the end of the file. A read interrupted by
// a signal is tried again.
bool read_staged(const std::string& temp, std::vector<std::uint8_t>& data) {
    int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint8_t buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) data.insert(data.end(), buf, buf + n);
    ::close(fd);
    return n == 0;
}

FileStatus tool_failure(const std::string& tool, const ProcessResult& r) {
    // The error stream is preferred; a tool that wrote nothing there is quoted from its normal
    // output.
    std::string err = r.err.empty() ? r.out : r.err;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    // A full volume is told apart only by the tool's text, as the exit status does not say why it
    // failed.
    if (err.find("Disk full") != std::string::npos) return fail(code::disk_full, tool + ": " + err);
    return fail(code::gen_failure, tool + ": " + err);
}

// As mtools stamps a file: the host's local time of `t`, from 1980 on.
void dos_time(time_t t, std::uint16_t& time, std::uint16_t& date) {
    tm local{};
    localtime_r(&t, &local);
    // Dates before 1980 do not fit the format, whose year field counts from there; they become
    // midnight on 1 January 1980, packed as date 33 and time 0.
    if (local.tm_year < 80) {
        local = tm{};
        local.tm_year = 80;
        local.tm_mday = 1;
    }
    // Seconds are halved to fit five bits: 13:30:10 packs to 26624 + 960 + 5 = 27589.
    time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    // 24 August 1996 packs to 16 << 9 | 8 << 5 | 24 = 8472. tm_mon counts from 0, the format from
    // 1.
    date = static_cast<std::uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

// stat's answer from the in-process reader; none where it is unsure and
// mdir must tell. The messages are those of the mdir road.
std::optional<FileStatus> quick_stat(fatfs::Reader& rd, const DosPath& p, const std::string& path, fatfs::Node& node) {
    node = {};
    // The root has no directory entry of its own, so its node is made up here.
    if (p.parts.empty()) {
        node.root = true;
        node.entry.directory = true;
        node.attributes = kAttrDirectory;
        return FileStatus{};
    }
    fatfs::Node dir;
    fatfs::Answer a = rd.lookup(parent_of(p), dir);
    // No value means "ask mtools", which differs from a FileStatus that says the file is missing.
    // Callers must keep the two apart.
    if (a == fatfs::Answer::unsure) return std::nullopt;
    if (a == fatfs::Answer::not_found) return fail(code::path_not_found, "'" + path + "': the folder does not exist");
    // A path such as X:\FILE.TXT\SUB has a file where a folder is needed, and counts as a missing
    // path, not a missing file.
    if (!dir.root && !dir.entry.directory) return fail(code::path_not_found, "'" + path + "': not a folder");
    std::vector<fatfs::Node> entries;
    if (rd.list(dir, entries) != fatfs::Answer::found) return std::nullopt;
    // The folder is listed and searched here by the rule of find_entry, so that both roads agree
    // on which name matches.
    const std::string want = upper(p.parts.back());
    for (const fatfs::Node& n : entries)
        if (upper(n.entry.name) == want || n.entry.short_name == want) {
            node = n;
            return FileStatus{};
        }
    return fail(code::file_not_found, "'" + path + "' does not exist");
}

}  // namespace

// The checks run from the general to the particular: path syntax, drive letter, file system, then,
// for writing only, a read-only disk and a locked volume. Only after these does the FAT side need
// an image that mtools can open. The first failure decides the code the caller sees.
FileStatus VolumeFiles::resolve(const std::string& path, bool for_write, Target& t) {
    if (std::uint32_t r = parse_dos_path(path, t.path)) {
        return fail(r, r == code::path_not_found ? "'" + path + "' climbs above the root of its volume"
                                                 : "'" + path + "' is not a valid path (X:\\... without * ? [ ])");
    }
    const LetteredVolume* v = machine_.volume(t.path.letter);
    if (!v) return fail(code::path_not_found, std::string("no volume has the letter ") + t.path.letter + ":");
    Disk* disk = machine_.disk(v->disk);
    if (FileStatus s = check_file_system(*disk, *v, t.ntfs, t.boot); !s.ok()) return s;
    if (for_write && disk->read_only())
        return fail(code::write_protect, std::string(1, v->letter) + ": is on a read-only disk");
    if (for_write && machine_.locked(v->letter))
        return fail(code::drive_locked, std::string(1, v->letter) + ": is locked");
    // NTFS is reached through the Disk itself, so the limits on image paths below do not apply to
    // it.
    if (t.ntfs) {
        t.part = {disk, v->start, v->sectors};
        return {};
    }
    // mtools reads image files; a disk held in memory has none.
    if (disk->path().empty())
        return fail(code::not_supported, std::string(1, v->letter) + ": is on a disk held in memory, without file access");
    std::string image = disk->path().string();
    // mtools splits its argument at "@@" into file name and offset, so a path that holds the mark
    // itself would be split in the wrong place.
    if (image.find("@@") != std::string::npos)
        return fail(code::not_supported, "the image path '" + image + "' holds '@@', which mtools cannot take");
    // The offset is in bytes: a volume at sector 63 gets "@@32256" with 512-byte sectors.
    t.image = image + "@@" + std::to_string(v->start * kSectorSize);
    t.disk = disk;
    t.start = v->start;
    t.sectors = v->sectors;
    return {};
}

FileStatus VolumeFiles::stat(const std::string& path, DirEntry& entry) {
    Target t;
    if (FileStatus s = resolve(path, false, t); !s.ok()) return s;
    if (t.ntfs) return ntfs::stat(t.part, t.path, entry);
    entry = {};
    // Answered here for FAT, since parent_of below cannot take the root.
    if (t.path.parts.empty()) {
        entry.directory = true;
        return {};
    }
    fatfs::Reader rd(*t.disk, t.start, t.sectors, t.boot);
    fatfs::Node n;
    // A definite answer from the reader ends the call, errors included; only an unsure one goes on
    // to mdir.
    if (std::optional<FileStatus> s = quick_stat(rd, t.path, path, n)) {
        if (s->ok()) entry = n.entry;
        return *s;
    }
    DosPath parent = parent_of(t.path);
    ProcessResult r = mtools::run("mdir", t.image, {"-a", mtools_path(parent)});
    if (r.status != 0) return fail(code::path_not_found, "'" + path + "': the folder does not exist");
    mtools::Listing l = mtools::parse_mdir(r.out);
    // mdir of a file lists that file; a folder's listing has its "." entry.
    if (!parent.parts.empty() && !l.has_dot) return fail(code::path_not_found, "'" + path + "': not a folder");
    // The parent's listing is searched because it holds the entry itself, where listing a folder
    // by its own name would show what is inside it.
    const DirEntry* e = find_entry(l, t.path.parts.back());
    if (!e) return fail(code::file_not_found, "'" + path + "' does not exist");
    entry = *e;
    return {};
}

FileStatus VolumeFiles::exists(const std::string& path, bool& found) {
    DirEntry e;
    FileStatus s = stat(path, e);
    // A missing file or folder is a successful answer with found false. Other errors are passed
    // on, also with found false, so the status has to be looked at first.
    found = s.ok();
    if (s.code == code::file_not_found || s.code == code::path_not_found) return {};
    return s;
}

FileStatus VolumeFiles::read_file(const std::string& path, std::vector<std::uint8_t>& data) {
    data.clear();
    Target t;
    if (FileStatus s = resolve(path, false, t); !s.ok()) return s;
    if (!t.ntfs) {
        fatfs::Reader rd(*t.disk, t.start, t.sectors, t.boot);
        fatfs::Node n;
        if (std::optional<FileStatus> s = quick_stat(rd, t.path, path, n)) {
            if (!s->ok()) return *s;
            if (n.entry.directory) return fail(code::access_denied, "'" + path + "' is a folder");
            // If the reader cannot deliver the contents, control goes on to stat and mcopy below.
            if (rd.read(n, data) == fatfs::Answer::found) return {};
        }
    }
    DirEntry e;
    if (FileStatus s = stat(path, e); !s.ok()) return s;
    if (e.directory) return fail(code::access_denied, "'" + path + "' is a folder");
    if (t.ntfs) return ntfs::read_file(t.part, t.path, data);
    ProcessResult r = mtools::run("mcopy", t.image, {mtools_path(t.path), "-"});
    if (r.status != 0) return tool_failure("mcopy", r);
    // The size from the directory entry is the yardstick: output that is short or long is refused
    // even though mcopy reported success.
    if (r.out.size() != e.size)
        return fail(code::read_fault, "'" + path + "': mcopy gave " + std::to_string(r.out.size()) + " of " +
                                          std::to_string(e.size) + " bytes");
    // assign, not append, so nothing the reader may have left in data gets in front of the real
    // contents.
    data.assign(r.out.begin(), r.out.end());
    return {};
}

// Checks that path can be written and opens a staging file on the host. The volume itself is not
// changed until the StagedFile is closed. A missing file is fine, as commit will create it; a
// missing folder, a folder of that name or a read-only file is refused.
FileStatus VolumeFiles::open_for_write(const std::string& path, std::unique_ptr<StagedFile>& out) {
    out.reset();
    Target t;
    if (FileStatus s = resolve(path, true, t); !s.ok()) return s;
    if (t.path.parts.empty()) return fail(code::access_denied, "'" + path + "' is the root folder");
    // One reader answers both questions where it is sure: stat and
    // get_attributes would each read the boot sector and the folders again.
    std::optional<FileStatus> quick;
    fatfs::Node n;
    if (!t.ntfs) {
        fatfs::Reader rd(*t.disk, t.start, t.sectors, t.boot);
        quick = quick_stat(rd, t.path, path, n);
    }
    if (quick) {
        if (quick->ok() && n.entry.directory) return fail(code::access_denied, "'" + path + "' is a folder");
        if (quick->ok() && (n.attributes & kAttrReadOnly)) return fail(code::access_denied, "'" + path + "' is read-only");
        // file_not_found is the one failure that lets the call go on, since it means a new file in
        // an existing folder.
        if (!quick->ok() && quick->code != code::file_not_found) return *quick;
    } else {
        DirEntry e;
        FileStatus s = stat(path, e);
        if (s.ok() && e.directory) return fail(code::access_denied, "'" + path + "' is a folder");
        if (s.ok()) {
            std::uint8_t a = 0;
            if (FileStatus as = get_attributes(path, a); !as.ok()) return as;
            if (a & kAttrReadOnly) return fail(code::access_denied, "'" + path + "' is read-only");
        } else if (s.code != code::file_not_found) {
            return s;
        }
    }
    std::string temp = (std::filesystem::temp_directory_path() / "ntsim-stage-XXXXXX").string();
    // mkstemp replaces the X's in temp in place, so from here on temp holds the real name.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return fail(code::gen_failure, std::string("no staging file: ") + std::strerror(errno));
    machine_.power().add_scratch(temp);
    // The StagedFile now owns the descriptor and the temporary file; closing or destroying it
    // removes both.
    out.reset(new StagedFile(*this, path, temp, fd));
    return {};
}

// Puts the staged contents on the volume. For FAT the order is reader first, then mcopy if the
// reader neither finished nor failed midway. With sync false the FAT roads return without
// flushing; the NTFS road flushes either way.
FileStatus VolumeFiles::commit(const std::string& path, const std::string& temp, bool sync) {
    // Checked again: the volume may have been locked since the file was opened.
    Target t;
    if (FileStatus s = resolve(path, true, t); !s.ok()) return s;
    // The reader that tells whether the file is there writes it as well:
    // what it read on the way stays with it until its first write.
    std::optional<fatfs::Reader> rd;
    if (!t.ntfs) rd.emplace(*t.disk, t.start, t.sectors, t.boot);
    DirEntry e;
    FileStatus s;
    fatfs::Node n;
    // NTFS has no reader, so it takes the stat road, as does a FAT volume on which the reader is
    // unsure.
    if (std::optional<FileStatus> quick = rd ? quick_stat(*rd, t.path, path, n) : std::nullopt) {
        s = *quick;
        if (s.ok()) e = n.entry;
    } else {
        s = stat(path, e);
    }
    if (s.ok() && e.directory) return fail(code::access_denied, "'" + path + "' is a folder");
    // Past this line s tells only one thing: ok means replace an existing file, otherwise create a
    // new one.
    if (!s.ok() && s.code != code::file_not_found) return s;
    // The file gets the machine's time, as NT would stamp it.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(machine_.clock().now().time_since_epoch());
    if (t.ntfs) {
        std::vector<std::uint8_t> data;
        // The staged data is read before the power point, so a staging error is returned without a
        // write having been announced.
        if (!read_staged(temp, data)) return fail(code::read_fault, "staging file: " + std::string(std::strerror(errno)));
        power_point("write " + path);
        // Held until the function returns, and so across the flush in changed as well as the
        // write.
        WriteHold hold;
        return changed(t, ntfs::write_file(t.part, t.path, data, now.count()));
    }
    // Stamped on the staging file because mcopy's -m copies the modification time from there.
    timespec times[2] = {{static_cast<time_t>(now.count()), 0}, {static_cast<time_t>(now.count()), 0}};
    ::utimensat(AT_FDCWD, temp.c_str(), times, 0);
    power_point("write " + path);
    // mcopy runs with the ending signals held, as this thread does.
    WriteHold hold;
    {
        std::vector<std::uint8_t> data;
        if (!read_staged(temp, data)) return fail(code::read_fault, "staging file: " + std::string(std::strerror(errno)));
        std::uint16_t time = 0, date = 0;
        dos_time(static_cast<time_t>(now.count()), time, date);
        fatfs::Answer a = s.ok() ? rd->replace(t.path, data, time, date) : rd->create(t.path, data, time, date);
        // A failed write may have changed part of the volume, so it is reported at once and mcopy
        // is not tried on top of it. Answers other than failed and found go on to mcopy.
        if (a == fatfs::Answer::failed) return fail(code::write_fault, "'" + path + "' could not be written whole");
        if (a == fatfs::Answer::found) return sync ? changed(t) : FileStatus{};
    }
    // The -o lets mcopy overwrite an existing file without asking.
    ProcessResult r = change_with("mcopy", *t.disk, t.image, {"-o", "-m", temp, mtools_path(t.path)});
    if (r.status != 0) return tool_failure("mcopy", r);
    return sync ? changed(t) : FileStatus{};
}

// Only the drive letter of path counts, and the file need not exist: the whole disk is flushed.
// One call therefore covers several files on that disk that were closed with close_unsynced.
FileStatus VolumeFiles::sync(const std::string& path) {
    DosPath p;
    if (std::uint32_t r = parse_dos_path(path, p)) return fail(r, "'" + path + "' is not a valid path");
    const LetteredVolume* v = machine_.volume(p.letter);
    Disk* d = v ? machine_.disk(v->disk) : nullptr;
    if (!d) return fail(code::path_not_found, std::string("no volume has the letter ") + p.letter + ":");
    if (std::uint32_t r = d->flush()) return fail(r, std::string(1, p.letter) + ": could not be flushed");
    return {};
}

// Called before a change starts, with a text that describes it. The power model decides whether
// the power goes at this write, and if so it is switched off here, ahead of the change.
void VolumeFiles::power_point(const std::string& what) {
    if (machine_.power().file_write(what).cut) machine_.power().off();
}

// A file change reaches the image's host disk before the caller goes on:
// the system's file writes are durable when they return, and a change whose
// flush failed is not done.
FileStatus VolumeFiles::changed(const Target& t) {
    // The disk is looked up by letter, because resolve leaves t.disk null for NTFS.
    const LetteredVolume* v = machine_.volume(t.path.letter);
    Disk* d = v ? machine_.disk(v->disk) : nullptr;
    if (!d) return {};
    if (std::uint32_t r = d->flush()) return fail(r, std::string(1, t.path.letter) + ": the change could not be flushed");
    return {};
}

// The change has already run by the time its status s arrives as an argument. A failed change
// keeps its own error and is not flushed.
FileStatus VolumeFiles::changed(const Target& t, FileStatus s) {
    return s.ok() ? changed(t) : s;
}

FileStatus VolumeFiles::write_file(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::unique_ptr<StagedFile> f;
    // On any failure before close, the StagedFile's destructor drops the staged data and the old
    // file stays as it was.
    if (FileStatus s = open_for_write(path, f); !s.ok()) return s;
    if (FileStatus s = f->write(data.data(), data.size()); !s.ok()) return s;
    return f->close();
}

FileStatus VolumeFiles::remove_file(const std::string& path) {
    Target t;
    if (FileStatus s = resolve(path, true, t); !s.ok()) return s;
    DirEntry e;
    if (FileStatus s = stat(path, e); !s.ok()) return s;
    // This also covers the root, which stat reports as a folder.
    if (e.directory) return fail(code::access_denied, "'" + path + "' is a folder");
    std::uint8_t a = 0;
    if (FileStatus s = get_attributes(path, a); !s.ok()) return s;
    if (a & kAttrReadOnly) return fail(code::access_denied, "'" + path + "' is read-only");
    power_point("remove " + path);
    WriteHold hold;
    if (t.ntfs) return changed(t, ntfs::remove_file(t.part, t.path));
    ProcessResult r = change_with("mdel", *t.disk, t.image, {mtools_path(t.path)});
    if (r.status != 0) return tool_failure("mdel", r);
    return changed(t);
}

FileStatus VolumeFiles::rename_file(const std::string& from, const std::string& to) {
    constexpr std::uint32_t not_same_device = 17;  // ERROR_NOT_SAME_DEVICE
    Target tf, tt;
    if (FileStatus s = resolve(from, true, tf); !s.ok()) return s;
    if (FileStatus s = resolve(to, true, tt); !s.ok()) return s;
    // From here on both names are on one volume, so tf's disk, image and reader serve for the two
    // of them.
    if (tf.path.letter != tt.path.letter)
        return fail(not_same_device, "'" + from + "' and '" + to + "' are on different volumes");
    if (tf.path.parts.empty() || tt.path.parts.empty()) return fail(code::access_denied, "the root folder cannot move");
    // One reader answers for both names where it is sure, and renames:
    // stat and get_attributes would each read the folders again.
    std::optional<fatfs::Reader> rd;
    std::optional<FileStatus> quick_from, quick_to;
    fatfs::Node nf, nt;
    if (!tf.ntfs) {
        rd.emplace(*tf.disk, tf.start, tf.sectors, tf.boot);
        quick_from = quick_stat(*rd, tf.path, from, nf);
        // The target is looked up only if the source got a definite answer, since one unsure
        // answer sends both names down the stat road below.
        if (quick_from) quick_to = quick_stat(*rd, tt.path, to, nt);
    }
    if (quick_from && quick_to) {
        if (!quick_from->ok()) return *quick_from;
        if (nf.entry.directory) return fail(code::access_denied, "'" + from + "' is a folder");
        if (quick_to->ok() && nt.entry.directory) return fail(code::access_denied, "'" + to + "' is a folder");
        // The target's attribute matters because the rename replaces an existing file of that
        // name.
        if (quick_to->ok() && (nt.attributes & kAttrReadOnly)) return fail(code::access_denied, "'" + to + "' is read-only");
        if (!quick_to->ok() && quick_to->code != code::file_not_found) return *quick_to;
    } else {
        DirEntry e;
        if (FileStatus s = stat(from, e); !s.ok()) return s;
        if (e.directory) return fail(code::access_denied, "'" + from + "' is a folder");
        FileStatus s = stat(to, e);
        if (s.ok()) {
            if (e.directory) return fail(code::access_denied, "'" + to + "' is a folder");
            std::uint8_t a = 0;
            if (FileStatus as = get_attributes(to, a); !as.ok()) return as;
            if (a & kAttrReadOnly) return fail(code::access_denied, "'" + to + "' is read-only");
        } else if (s.code != code::file_not_found) {
            return s;
        }
    }
    power_point("rename " + from + " " + to);
    WriteHold hold;
    if (tf.ntfs) return changed(tf, ntfs::rename_file(tf.part, tf.path, tt.path));
    fatfs::Answer a = rd->rename(tf.path, tt.path);
    // As in commit, a rename that failed midway is not tried again with mtools, while an unsure
    // one is.
    if (a == fatfs::Answer::failed) return fail(code::write_fault, "'" + from + "' could not be renamed whole");
    if (a == fatfs::Answer::found) return changed(tf);
    // "-D o": a file of the new name is replaced.
    ProcessResult r = change_with("mmove", *tf.disk, tf.image, {"-D", "o", mtools_path(tf.path), mtools_path(tt.path)});
    if (r.status != 0) return tool_failure("mmove", r);
    return changed(tf);
}

FileStatus VolumeFiles::list_directory(const std::string& path, std::vector<DirEntry>& entries) {
    entries.clear();
    Target t;
    if (FileStatus s = resolve(path, false, t); !s.ok()) return s;
    if (!t.ntfs) {
        fatfs::Reader rd(*t.disk, t.start, t.sectors, t.boot);
        fatfs::Node n;
        std::vector<fatfs::Node> found;
        if (std::optional<FileStatus> s = quick_stat(rd, t.path, path, n)) {
            if (!s->ok()) return *s;
            // A file is refused here and again on the fallback road, as mdir given a file would
            // list that file as if it were a folder's contents.
            if (!n.entry.directory) return fail(code::directory, "'" + path + "' is a file");
            // A listing that is not certain is dropped whole; entries is still empty when mdir
            // takes over.
            if (rd.list(n, found) == fatfs::Answer::found) {
                for (fatfs::Node& f : found) entries.push_back(std::move(f.entry));
                return {};
            }
        }
    }
    DirEntry e;
    if (FileStatus s = stat(path, e); !s.ok()) return s;
    if (!e.directory) return fail(code::directory, "'" + path + "' is a file");
    if (t.ntfs) return ntfs::list_directory(t.part, t.path, entries);
    ProcessResult r = mtools::run("mdir", t.image, {"-a", mtools_path(t.path)});
    if (r.status != 0) return tool_failure("mdir", r);
    entries = mtools::parse_mdir(r.out).entries;
    return {};
}

FileStatus VolumeFiles::make_directory(const std::string& path) {
    Target t;
    if (FileStatus s = resolve(path, true, t); !s.ok()) return s;
    DirEntry e;
    FileStatus s = stat(path, e);
    if (s.ok()) return fail(code::already_exists, "'" + path + "' exists");
    // Only the last folder is made: a missing parent gives path_not_found and is returned here.
    // The root counts as existing and is refused above.
    if (s.code != code::file_not_found) return s;
    power_point("mkdir " + path);
    WriteHold hold;
    if (t.ntfs) return changed(t, ntfs::make_directory(t.part, t.path));
    ProcessResult r = change_with("mmd", *t.disk, t.image, {mtools_path(t.path)});
    if (r.status != 0) return tool_failure("mmd", r);
    return changed(t);
}

FileStatus VolumeFiles::get_attributes(const std::string& path, std::uint8_t& attributes) {
    attributes = 0;
    Target t;
    if (FileStatus s = resolve(path, false, t); !s.ok()) return s;
    if (!t.ntfs) {
        fatfs::Reader rd(*t.disk, t.start, t.sectors, t.boot);
        fatfs::Node n;
        if (std::optional<FileStatus> s = quick_stat(rd, t.path, path, n)) {
            if (s->ok())
                attributes = n.root ? kAttrDirectory
                                    : static_cast<std::uint8_t>(
                                          (n.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive)) |
                                          (n.entry.directory ? kAttrDirectory : 0));
            return *s;
        }
    }
    DirEntry e;
    if (FileStatus s = stat(path, e); !s.ok()) return s;
    // The root has no entry to read attributes from, so the folder bit is its whole answer.
    if (t.path.parts.empty()) {
        attributes = kAttrDirectory;
        return {};
    }
    if (t.ntfs) return ntfs::get_attributes(t.part, t.path, attributes);
    ProcessResult r = mtools::run("mattrib", t.image, {mtools_path(t.path)});
    if (r.status != 0) return tool_failure("mattrib", r);
    // The folder bit comes from stat's entry and is joined to the attributes parsed from mattrib's
    // output.
    attributes = static_cast<std::uint8_t>(mtools::parse_mattrib(r.out) | (e.directory ? kAttrDirectory : 0));
    return {};
}

FileStatus VolumeFiles::set_attributes(const std::string& path, std::uint8_t attributes) {
    Target t;
    if (FileStatus s = resolve(path, true, t); !s.ok()) return s;
    // The root has no directory entry that could store them.
    if (t.path.parts.empty()) return fail(code::access_denied, "the root folder has no attributes");
    DirEntry e;
    if (FileStatus s = stat(path, e); !s.ok()) return s;
    power_point("attrib " + path);
    WriteHold hold;
    if (t.ntfs) return changed(t, ntfs::set_attributes(t.part, t.path, attributes));
    // Any answer but found goes on to mattrib, which sets all four attributes anew.
    if (fatfs::Reader rd(*t.disk, t.start, t.sectors, t.boot); rd.set_attributes(t.path, attributes) == fatfs::Answer::found) {
        return changed(t);
    }
    // Each attribute is set or cleared outright, so the result does not depend on the old ones:
    // read-only with archive becomes +r -h -s +a.
    auto bit = [&](std::uint8_t b, const char* name) { return std::string(attributes & b ? "+" : "-") + name; };
    ProcessResult r = change_with("mattrib", *t.disk, t.image,
                                  {bit(kAttrReadOnly, "r"), bit(kAttrHidden, "h"), bit(kAttrSystem, "s"),
                                   bit(kAttrArchive, "a"), mtools_path(t.path)});
    if (r.status != 0) return tool_failure("mattrib", r);
    return changed(t);
}

// A file that was not closed is thrown away here without reaching the volume. The VolumeFiles it
// came from must still exist, as discard uses its machine.
StagedFile::~StagedFile() { discard(); }

// May run more than once: after the first call fd_ is -1 and temp_ is empty, so the destructor
// finds nothing to do after close.
void StagedFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        owner_.machine_.power().remove_scratch(temp_);
    }
    temp_.clear();
}

FileStatus StagedFile::write(const void* data, std::size_t size) {
    if (fd_ < 0) return fail(code::invalid_function, "the file is closed");
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The system may take fewer bytes than offered, so the loop goes on from where it stopped. A
    // size of zero succeeds without writing.
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        // Failures count as a full disk whatever the cause; the message carries the system's
        // reason.
        if (n <= 0) return fail(code::disk_full, std::string("staging file: ") + std::strerror(errno));
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

FileStatus StagedFile::close() {
    if (fd_ < 0) return fail(code::invalid_function, "the file is closed");
    ::close(fd_);
    // Marked closed before commit, so a second close or a late write is refused, even if the
    // commit fails.
    fd_ = -1;
    FileStatus s = owner_.commit(path_, temp_, sync_);
    // The staged data goes whether or not commit succeeded; after a failure the caller has to
    // write the file again from the start.
    discard();
    return s;
}

FileStatus StagedFile::close_unsynced() {
    // Commit then skips the flush on FAT, and the caller makes the data durable with
    // VolumeFiles::sync.
    sync_ = false;
    return close();
}

}  // namespace machine
