// Power cuts at the writes of a queued operation, on machines of the
// "crash" layout or the one the row names. A row of the table names the operation: what it puts on
// the volumes, what it queues and which volumes must come out whole. The
// harness applies it once for the boot-time executor, lets `ntsim boot` run
// it with every write counted, then cuts the power at chosen writes, boots
// again as often as the machine needs and checks the outcome with outside
// tools: fsck.fat -n or e2fsck -fn, every file's name and content through
// mtools or debugfs, sfdisk, hivexget of the disk registry and BootExecute,
// boot.ini against its backup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testsupport.h"

class KXBatchMgrBuild;
class VPartitionView;

namespace crash {

constexpr std::uint32_t CYL = 16065;
// The "crash" layout: C: at 63 over four cylinders; the extended partition
// from cylinder 5 with DATA16 at cylinder 5 over five, DATA32 at 12 over ten.
constexpr std::uint32_t C_START = 63, C_COUNT = 4 * CYL - 63;
constexpr std::uint32_t D16_START = 5 * CYL + 63, D16_COUNT = 5 * CYL - 63;
constexpr std::uint32_t D32_START = 12 * CYL + 63, D32_COUNT = 10 * CYL - 63;

// Where a volume may be found once the boots are over: its old place or the
// place the operation gives it.
struct Place {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
};

struct VolumeCheck {
    std::string name;
    Place before;
    Place after;           // count 0: the operation does not move or resize it
    bool made = false;     // the operation creates it: absent before
    std::string copyOf;    // made as a copy: the files of this volume
    bool ext2 = false;     // checked with e2fsprogs instead of the FAT tools
    bool ntfs = false;     // checked with ntfs-3g's tools
    // HPFS, or FAT that the operation turns into HPFS: an HPFS volume is
    // checked with our check and its files read by our reader, and at the
    // cuts that ask for it with Linux's strict mount.
    bool hpfs = false;
    bool deleted = false;  // the operation deletes it: absent after
};

class Machine;

// The builder over the machine, started, with the model's partitions.
struct Queue {
    KXBatchMgrBuild* builder;
    VPartitionView* at(std::uint32_t start) const;
    std::vector<VPartitionView*> parts;
    // A partition the queued operations make, put into the model as the
    // windowed program's model shows it, for the planned disk registry.
    std::function<void(std::uint32_t start, std::uint32_t count, std::uint8_t type, std::uint32_t partClass)> plan;
};

// The partition at `start` queued to take `count` sectors from the same start.
bool Resize(Queue& q, std::uint32_t start, std::uint32_t count, std::string* why);

struct Row {
    std::string name;
    std::string layout = "crash";           // of `ntsim create`
    std::function<void(Machine&)> prepare;  // files put on the fresh machine
    std::function<bool(Queue&, std::string*)> queue;
    std::vector<VolumeCheck> volumes;
    // "old" or "new" for a change in place (a cluster size, a FAT type);
    // "" when the volume cannot tell.
    std::function<std::string(const Machine&)> state;
    // The operation changes the Windows partition: a cut while it is hidden
    // leaves a machine that cannot start until the engine's recovery runs.
    bool windows = false;
    // boot.ini as the operation leaves it; unset: the operation keeps it.
    std::function<std::string(const std::string&)> bootIni;
    // Partitions the row keeps on the disk besides its volumes (a boot
    // manager's), by start sector: known, not checked as volumes.
    std::vector<std::uint32_t> others;
    // Files the operation rewrites or makes on purpose, by volume name: left
    // to the row's own check.
    std::map<std::string, std::set<std::string>> rewritten;
    // What the row checks besides the volumes, given the state they are in.
    std::function<void(const Machine&, const std::string& state, std::vector<std::string>* problems)> check;
    // Writes cut in CI (`make crash-sweep` cuts them all), from the first
    // write whose phase starts with `focus` on when it is given: the writes
    // before are the boot-time run's own, which the other rows cut.
    std::size_t sample = 24;
    std::string focus;
    // Volumes found new after a cut are the operation's result: the run is
    // tagged as finished, not refused with an error.
    bool newIsDone = false;
};

const std::vector<Row>& Rows();
// The rows of the NTFS move and copy.
void AddNtfsMoveRows(std::vector<Row>& rows);
// The rows of the NTFS resize, of a data drive and of C:.
void AddNtfsResizeRows(std::vector<Row>& rows);
// The rows of NTFS volumes with bad clusters.
void AddNtfsBadRows(std::vector<Row>& rows);
// The rows of other file systems, each area in a file of its own.
void AddExt2Rows(std::vector<Row>* rows);
void AppendHpfsRows(std::vector<Row>& rows);
const Row* FindRow(const std::string& name);

// One write of the counting run as the machine listed it.
struct Write {
    std::uint64_t number = 0;
    std::string what;      // "disk0 SECTOR COUNT" or "file OP PATH"
    std::uint64_t sector = 0;
    std::uint32_t count = 0;
    bool file = false;
    std::string phase;     // the part of the volume or table it lands in
};

struct Cut {
    std::uint64_t write = 0;
    std::uint32_t torn = 0;  // sectors of the write that reach the disk
    bool reorder = false;
    bool viaLinux = false;   // HPFS volumes also through Linux's strict mount
};

struct Outcome {
    bool recovered = false;     // every check held
    std::uint32_t filesLost = 0;
    std::vector<std::string> problems;
    std::string state;          // "old" or "new"
    std::string report;         // the batch file's tag
    bool rescued = false;       // the machine could not start; ardboot by hand recovered it
};

class Machine {
public:
    explicit Machine(std::filesystem::path dir) : dir_(std::move(dir)) {}
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path image() const { return dir_ / "disks" / "disk0.img"; }
    std::string At(std::uint32_t start) const;

    void Put(std::uint32_t start, const std::string& name, const std::string& text) const;
    void Remove(std::uint32_t start, const std::string& name) const;
    // Every file by path with its SHA-256, the ones the boots rewrite left out.
    std::map<std::string, std::string> Files(std::uint32_t start, std::string* error = nullptr) const;
    testsupport::RunResult Fsck(std::uint32_t start, std::uint32_t count) const;
    // The same for an ext2 volume, through debugfs and e2fsck; the volume
    // is cut out of the disk at its partition's size, so a file system
    // larger than its partition shows.
    void Ext2Put(std::uint32_t start, const std::string& name, const std::string& text) const;
    void Ext2Remove(std::uint32_t start, const std::string& name) const;
    std::map<std::string, std::string> Ext2Files(std::uint32_t start, std::uint32_t count,
                                                 std::string* error = nullptr) const;
    testsupport::RunResult Ext2Fsck(std::uint32_t start, std::uint32_t count) const;
    // And for an NTFS volume, through ntfsls and ntfscat; ntfsfix -n and
    // ntfsresize --info judge it.
    std::map<std::string, std::string> NtfsFiles(std::uint32_t start, std::uint32_t count,
                                                 std::string* error = nullptr) const;
    testsupport::RunResult NtfsFsck(std::uint32_t start, std::uint32_t count) const;
    // ntfsresize --info of the volume, its bad sectors counted.
    testsupport::RunResult NtfsResizeInfo(std::uint32_t start, std::uint32_t count) const;
    // A file put on the NTFS volume by ntfscp, or cut to its first `keep`
    // bytes by ntfstruncate.
    void NtfsPut(std::uint32_t start, std::uint32_t count, const std::string& name, const std::string& text) const;
    void NtfsTruncate(std::uint32_t start, std::uint32_t count, const std::string& name, std::uint64_t keep) const;
    // Whether the volume at `start` is NTFS, and a file of it copied out to
    // `to` through ntfscat (false when it cannot be read).
    bool IsNtfs(std::uint32_t start) const;
    bool NtfsCopyOut(std::uint32_t start, const std::string& path, const std::filesystem::path& to) const;
    // HPFS (harness_hpfs.cpp): whether the volume at `start` is one, its
    // check, its files, and Linux's strict mount of it with the content of
    // every file against `files` (what went wrong; empty when it held).
    bool IsHpfs(std::uint32_t start) const;
    testsupport::RunResult HpfsCheck(std::uint32_t start) const;
    std::map<std::string, std::string> HpfsFiles(std::uint32_t start, std::string* error = nullptr) const;
    std::string HpfsLinux(std::uint32_t start, const std::map<std::string, std::string>& files) const;
    // Its boot block, super and spare blocks, bitmaps, directory band.
    std::string HpfsPhase(std::uint32_t start, std::uint64_t rel) const;
    // The sectors `bads` hot-fixed as a driver leaves them: each one's data
    // in the map's next free replacement, 0xE5 over the bad sector itself.
    void HpfsHotFix(std::uint32_t start, const std::vector<std::uint32_t>& bads) const;
    // Where the hot-fix map, the bad-sector list and the sectors marked bad
    // by their 0xE5 disagree, the map holding `slots` and the list `listed`.
    std::string HpfsHotFixesAgree(std::uint32_t start, std::uint32_t slots, std::uint32_t listed) const;
    struct Entry {
        std::uint64_t start, size;
        unsigned type;
    };
    std::vector<Entry> Table() const;
    std::string HiveValue(const std::string& hive, const std::string& key, const std::string& value, bool* ok) const;
    std::string CFile(const std::string& path, bool* ok = nullptr) const;
    // Where C: is found: an operation may move it.
    void SetC(std::uint32_t start) { c_ = start; }

private:
    std::filesystem::path dir_;
    std::uint32_t c_ = C_START;
};

class Harness {
public:
    // A machine of the row, prepared and applied: the batch waits for the
    // next boot. Empty error when it worked.
    explicit Harness(const Row& row, const std::filesystem::path& work);
    const std::string& error() const { return error_; }

    // The run without a cut: every write of it, and its outcome.
    std::vector<Write> Count(Outcome* outcome);
    // A cut at one write, the boots after it and the checks.
    Outcome Run(const Cut& cut, const std::filesystem::path& scratch);

private:
    Outcome Boots(Machine& m, bool cut);
    void Check(Machine& m, Outcome& o, bool viaLinux = false) const;
    std::string Classify(const Write& w) const;

    const Row& row_;
    std::filesystem::path base_;
    std::string error_;
    std::map<std::string, std::map<std::string, std::string>> files_;  // by volume name
    std::string bootIni_;
    std::string batchArg_;
    // The system areas of the volumes as the base machine has them: reserved
    // sectors, then FATs, then the fixed root, by volume name.
    struct Areas {
        std::uint32_t fat = 0, root = 0, data = 0;
    };
    std::map<std::string, Areas> areas_;
};

// What the harnesses share: a machine copied, its [power] section put in
// place of the one it has (none for ""), a file of the host read and
// written, and the writes of a counting run's power log, each given its
// phase.
bool CopyMachine(const std::filesystem::path& from, const std::filesystem::path& to);
void SetPower(const std::filesystem::path& dir, const std::string& section);
std::string ReadText(const std::filesystem::path& p);
void WriteText(const std::filesystem::path& p, const std::string& s);
std::vector<Write> ParseWrites(const std::string& log, const std::function<std::string(const Write&)>& phase);
// A machine of the layout made at `dir`, its clock set: "" or what failed.
std::string MakeMachine(const std::filesystem::path& dir, const std::string& layout, const std::string& clock);
// The [power] section of a cut.
std::string PowerSection(const Cut& cut);

// The writes to cut at in CI: the first and last of each phase, the ones
// around every change of phase and every table, boot-sector and file write,
// thinned to at most `budget`; multi-sector writes alternate between lost
// and torn.
std::vector<Cut> Sample(const std::vector<Write>& writes, std::size_t budget);
// The row's own sample: from its focus on, within its budget.
std::vector<Cut> RowSample(const Row& row, const std::vector<Write>& writes);

}  // namespace crash
