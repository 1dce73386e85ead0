/*
 * Simulates a machine whose queued disk operation is run at boot while the power is cut at a
 * chosen write, and judges what the following boots leave on the disk. The constructor builds one
 * base machine, records the sums of its files, its boot.ini and its FAT layouts, then lets the
 * engine commit the row's operation for the next boot. Count and Run each copy that base, so it
 * stays as committed; they write a power section into the copy, hand it to Boots and, if the boots
 * ended well, to Check. Check compares the copy with what the constructor recorded, so both need a
 * Harness whose error is empty. Count also turns the power log into named writes, from which
 * Sample and RowSample choose the cuts for Run.
 */
#include "harness.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "diskfixture.h"
#include "engine/batch_builder.h"
#include "engine/enapi.h"
#include "entest_model.h"
#include "ext2tools.h"
#include "machine/power.h"
#include "win32/system.h"
#include "win32/win32.h"

#ifdef ARDBOOT_BIN
constexpr const char* kArdboot = ARDBOOT_BIN;
#else
constexpr const char* kArdboot = "";
#endif

namespace crash {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
    auto b = testsupport::read_file(p);
    return {b.begin(), b.end()};
}

void WriteText(const fs::path& p, const std::string& s) { testsupport::write_file(p, {s.begin(), s.end()}); }

// The target goes first: cp -r into a folder that exists would put the copy inside it, and files
// of an earlier cut would stay. A failed removal is not reported here. The sparse option keeps the
// unwritten stretches of a disk image from taking up space in each copy.
bool CopyMachine(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::remove_all(to, ec);
    return testsupport::run({"cp", "-r", "--sparse=always", from.string(), to.string()}).status == 0;
}

// machine.ini without its [power] section, then with the one given.
void SetPower(const fs::path& dir, const std::string& section) {
    std::string ini = ReadText(dir / "machine.ini");
    std::size_t at = ini.find("\n[power]");
    // Everything from the section's heading to the end of the file is dropped, so [power] has to
    // be the last section of machine.ini. The extra one keeps the newline that ends the line
    // before it. With an empty section the call just takes the power settings away.
    if (at != std::string::npos) ini.resize(at + 1);
    if (!section.empty()) ini += "\n[power]\n" + section;
    WriteText(dir / "machine.ini", ini);
}

std::string MakeMachine(const fs::path& dir, const std::string& layout, const std::string& clock) {
    auto made = testsupport::run({testsupport::ntsim_bin(), "create", dir.string(), "--layout", layout});
    if (made.status != 0) return "ntsim create: " + made.out;
    std::string ini = ReadText(dir / "machine.ini");
    // The pattern stops at the end of the line, so the settings after the clock are kept.
    ini = std::regex_replace(ini, std::regex("clock = [^\n]*"), "clock = " + clock);
    WriteText(dir / "machine.ini", ini);
    return "";
}

// A cut at write 12 torn after 4 gives "cut = 12" and "torn = 4", each on its own line. A torn of
// zero is left out, which stands for a write that is not done at all.
std::string PowerSection(const Cut& cut) {
    std::string power = "cut = " + std::to_string(cut.write) + "\n";
    if (cut.torn) power += "torn = " + std::to_string(cut.torn) + "\n";
    if (cut.reorder) power += "cache = reorder\n";
    return power;
}

namespace {

// Files that the run rewrites on purpose (and the check's own output),
// left out of the content comparison of C:.
const std::set<std::string> kChanging = {"BOOT.INI", "BOOT.KXB", "KX_AX20.KXB", "SYSTEM", "SYSTEM.ALT",
                                         "KX_INFO.TXT", "KX_ORIG.TXT", "KX_AX20.$$$"};
// Files an operation may add to a volume it keeps.
const std::set<std::string> kAdded = {"BOOTSECT.F16"};

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::uint64_t LeN(const std::string& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    // The highest byte is taken first and shifted up by the ones below it: the bytes 34 12 (hex)
    // give 0x12, then 0x1234. The cast keeps a byte above 0x7F from being sign-extended into the
    // bits already gathered. Callers check beforehand that the bytes lie inside the string.
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// The partitions of disk 0 that the disk registry value lists, as (offset,
// length) in bytes; false when it does not hold together.
bool RegistryPartitions(const std::string& blob, std::set<std::pair<std::uint64_t, std::uint64_t>>* out) {
    // The header, then the disks: a count of partitions, a signature and
    // 52-byte partition records (offset at 8, length at 16).
    if (blob.size() < 44) return false;
    // The four bytes at 12 hold the offset of the list of disks, so the list need not follow the
    // header directly.
    std::size_t at = LeN(blob, 12, 4);
    if (at + 4 > blob.size()) return false;
    std::uint64_t disks = LeN(blob, at, 2);
    at += 4;
    // The records of the later disks are walked too, though just disk 0's are kept, so that a
    // value broken off in a later disk also counts as not holding together.
    for (std::uint64_t d = 0; d < disks; ++d) {
        if (at + 8 > blob.size()) return false;
        std::uint64_t parts = LeN(blob, at, 2);
        at += 8;
        for (std::uint64_t p = 0; p < parts; ++p, at += 52) {
            if (at + 52 > blob.size()) return false;
            if (d == 0) out->insert({LeN(blob, at + 8, 8), LeN(blob, at + 16, 8)});
        }
    }
    return true;
}

// These types are containers for logical drives, not volumes, so Check does not ask who made them.
bool IsExtended(unsigned type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// The disk registry lists only the partitions Windows mounts: FAT, NTFS and
// HPFS, not Linux's.
bool Listed(unsigned type) { return std::set<unsigned>{0x01, 0x04, 0x06, 0x07, 0x0B, 0x0C, 0x0E}.count(type) != 0; }

// SHA-256 of every file under `dir` by its path there, the ones the boots
// rewrite left out.
std::map<std::string, std::string> Sums(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        // The name is compared in upper case and without its folder, so a file called SYSTEM is
        // left out wherever it lies and however a tool spells it.
        std::string name = Upper(e.path().filename().string());
        if (kChanging.count(name)) continue;
        // sha256sum prints 64 hex digits and then the path. The path is cut off, as it differs
        // between the machines whose sums are compared.
        auto s = testsupport::run({"sha256sum", e.path().string()});
        out[fs::relative(e.path(), dir).string()] = s.out.substr(0, 64);
    }
    return out;
}

// The sectors of a partition as a file of their own.
fs::path CutOut(const Machine& m, std::uint32_t start, std::uint32_t count) {
    // The name is the same for each call, so a machine can have one such copy at a time; the
    // callers delete it when their tool is done. The tools get the copy and cannot change the
    // image under test.
    fs::path copy = m.dir() / "volume.img";
    // The offset is widened before it is multiplied: in 32 bits it would wrap at sector 8388608,
    // which is 4 GB into the disk.
    testsupport::write_file(copy, testsupport::read_bytes(m.image(), std::uint64_t{start} * 512, std::size_t{count} * 512));
    return copy;
}

}  // namespace

// The start must match exactly, and a sector inside a partition does not find it. The answer is
// null when there is none, which Resize turns into a message.
VPartitionView* Queue::at(std::uint32_t start) const {
    for (VPartitionView* p : parts)
        if (p->entry.startSector == start) return p;
    return nullptr;
}

bool Resize(Queue& q, std::uint32_t start, std::uint32_t count, std::string* why) {
    VPartitionView* p = q.at(start);
    if (!p) {
        *why = "no partition at " + std::to_string(start);
        return false;
    }
    UNIQUE_PARTITION_ID id{};
    // The identity is read while the entry still has its old length; the new length is set
    // afterwards and goes to the engine with the view. If AddAdjustOp then returns anything but 1,
    // the view keeps the new length and the caller has to give up the queue.
    q.builder->GetUniqueID(p, &id);
    p->entry.sectorCount = count;
    if (q.builder->AddAdjustOp(p, id) == 1) return true;
    *why = "AddAdjustOp";
    return false;
}

// mtools takes a byte offset after "@@", so a partition at sector 63 is named by the image's path
// and "@@32256".
std::string Machine::At(std::uint32_t start) const {
    return image().string() + "@@" + std::to_string(std::uint64_t{start} * 512);
}

void Machine::Put(std::uint32_t start, const std::string& name, const std::string& text) const {
    fs::path local = dir_ / "put.tmp";
    WriteText(local, text);
    // Just the last folder of the path is made, so a deeper one needs its parents there already. A
    // slash at the front alone means the root, which needs no folder.
    std::size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash > 0)
        testsupport::run({"mmd", "-D", "s", "-i", At(start), "::" + name.substr(0, slash)});
    testsupport::run({"mcopy", "-o", "-i", At(start), local.string(), "::" + name});
    fs::remove(local);
}

void Machine::Remove(std::uint32_t start, const std::string& name) const {
    testsupport::run({"mdel", "-i", At(start), "::" + name});
}

std::map<std::string, std::string> Machine::Files(std::uint32_t start, std::string* error) const {
    std::map<std::string, std::string> out;
    fs::path dir = dir_ / "files.out";
    // Files left from an earlier call would be counted as files of this volume, so the folder
    // starts out empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The copy goes through all folders and asks nothing. When it fails, the sums of what was
    // copied are still returned, and a caller that passed no error pointer is not told.
    auto r = testsupport::run({"mcopy", "-s", "-n", "-i", At(start), "::*", dir.string()});
    // An empty volume has nothing to copy.
    if (r.status != 0 && error && r.out.find("\"::*\" not found") == std::string::npos) *error = "mcopy: " + r.out;
    out = Sums(dir);
    fs::remove_all(dir);
    return out;
}

testsupport::RunResult Machine::Fsck(std::uint32_t start, std::uint32_t count) const {
    fs::path copy = CutOut(*this, start, count);
    auto r = testsupport::run({testsupport::sbin("fsck.fat"), "-n", copy.string()});
    fs::remove(copy);
    return r;
}

void Machine::Ext2Put(std::uint32_t start, const std::string& name, const std::string& text) const {
    fs::path local = dir_ / "put.tmp";
    WriteText(local, text);
    std::string commands;
    // debugfs makes one folder at a time, so each parent gets its own command: "a/b/c" gives mkdir
    // /a, mkdir /a/b and then the write to /a/b/c. The name must come without a slash in front, or
    // the first command would be for the root itself.
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        commands += "mkdir /" + name.substr(0, slash) + "\n";
    commands += "write " + local.string() + " /" + name + "\n";
    testsupport::debugfs(testsupport::ext2_device(image(), start), commands, dir_, true);
    fs::remove(local);
}

void Machine::Ext2Remove(std::uint32_t start, const std::string& name) const {
    testsupport::debugfs(testsupport::ext2_device(image(), start), "rm /" + name + "\n", dir_, true);
}

std::map<std::string, std::string> Machine::Ext2Files(std::uint32_t start, std::uint32_t count,
                                                      std::string* error) const {
    fs::path volume = CutOut(*this, start, count), dir = dir_ / "files.out";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The dump reads a cut-out copy of the partition, and the sums are taken from the dumped files
    // as for a FAT volume, so Check can compare both kinds in the same way.
    auto r = testsupport::debugfs(volume.string(), "rdump / " + dir.string() + "\n", dir_, false);
    // debugfs says what it could not read but exits 0 all the same.
    if (error && (r.status != 0 || r.out.find("rdump:") != std::string::npos)) *error = "debugfs rdump: " + r.out;
    auto out = Sums(dir);
    fs::remove_all(dir);
    fs::remove(volume);
    return out;
}

testsupport::RunResult Machine::Ext2Fsck(std::uint32_t start, std::uint32_t count) const {
    fs::path volume = CutOut(*this, start, count);
    auto r = testsupport::e2fsck(volume.string());
    fs::remove(volume);
    return r;
}

std::vector<Machine::Entry> Machine::Table() const {
    auto r = testsupport::run({testsupport::sbin("sfdisk"), "-d", image().string()});
    std::vector<Entry> out;
    // Header lines of the dump do not match and drop out. The type is read as hexadecimal, so
    // "type=83" becomes 0x83, the form Listed and IsExtended compare with.
    std::regex line(R"(start=\s*(\d+), size=\s*(\d+), type=([0-9a-fA-F]+))");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it)
        out.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]),
                       static_cast<unsigned>(std::stoul((*it)[3], nullptr, 16))});
    return out;
}

namespace {

// A file of C: through mtools, or ntfs-3g's tools when C: is NTFS.
bool CopyOutOfC(const Machine& m, std::uint32_t c, const std::string& path, const fs::path& to) {
    if (m.IsNtfs(c)) return m.NtfsCopyOut(c, path, to);
    return testsupport::run({"mcopy", "-n", "-i", m.At(c), "::" + path, to.string()}).status == 0;
}

}  // namespace

std::string Machine::CFile(const std::string& path, bool* ok) const {
    fs::path local = dir_ / "got.tmp";
    // The old copy is deleted first, so that text from an earlier call cannot be taken for this
    // file. A missing file and an empty one both give an empty text; a caller that must tell them
    // apart passes ok. The file is read from the partition at c_, which Check moves along when
    // SYSTEM has moved.
    fs::remove(local);
    const bool read = CopyOutOfC(*this, c_, path, local);
    if (ok) *ok = read;
    if (!read) return "";
    std::string text = ReadText(local);
    fs::remove(local);
    return text;
}

std::string Machine::HiveValue(const std::string& hive, const std::string& key, const std::string& value,
                               bool* ok) const {
    // The hive is copied out of C: first, as hivexget reads a plain file. Unlike in CFile, ok is
    // set without a test and must not be null; it is false both when the hive cannot be copied and
    // when the value is not in it.
    fs::path copy = dir_ / "hive.copy";
    fs::remove(copy);
    *ok = false;
    if (!CopyOutOfC(*this, c_, "/WINNT/SYSTEM32/CONFIG/" + hive, copy)) return "";
    auto r = testsupport::run({"hivexget", copy.string(), key, value});
    fs::remove(copy);
    *ok = r.status == 0;
    return *ok ? r.out : "";
}

Harness::Harness(const Row& row, const fs::path& work) : row_(row), base_(work / "base") {
    if (!*kArdboot) {
        // The tests look for the words "not built" in this text to skip a row instead of failing
        // it, so they have to stay in it.
        error_ = "the boot-time program (target ardboot) is not built";
        return;
    }
    fs::create_directories(work);
    // Five and fifteen seconds of the boot-time program pass in a blink.
    if (error_ = MakeMachine(base_, row_.layout, "1999-06-01 12:00:00 x200"); !error_.empty()) return;
    Machine m(base_);
    // The row's own preparations come before the sums are taken, so the files they add belong to
    // what must survive.
    if (row_.prepare) row_.prepare(m);
    for (const VolumeCheck& v : row_.volumes)
        if (!v.made)
            files_[v.name] = v.ext2                                  ? m.Ext2Files(v.before.start, v.before.count)
                             : v.ntfs                                ? m.NtfsFiles(v.before.start, v.before.count)
                             : v.hpfs && m.IsHpfs(v.before.start) ? m.HpfsFiles(v.before.start)
                                                                   : m.Files(v.before.start);
    // Copies are filled in by a second pass, so a copy may stand in the table before its source. A
    // made volume that copies nothing gets no entry in files_, and Check then tests its structure
    // but not its content.
    for (const VolumeCheck& v : row_.volumes)
        if (v.made && !v.copyOf.empty()) files_[v.name] = files_[v.copyOf];
    // An HPFS volume of a row always holds files: none read means the reader failed.
    for (const VolumeCheck& v : row_.volumes)
        if (v.hpfs && !v.made && files_[v.name].empty()) error_ = "no files read on " + v.name;
    bootIni_ = m.CFile("/BOOT.INI");
    for (const VolumeCheck& v : row_.volumes) {
        // The layout is worked out for FAT volumes alone. A volume made by the operation has no
        // boot sector yet, and the other file systems have no such fields; Classify names their
        // writes in other ways.
        if (v.made || v.ext2 || v.ntfs || (v.hpfs && m.IsHpfs(v.before.start))) continue;
        auto b = testsupport::read_bytes(m.image(), std::uint64_t{v.before.start} * 512, 512);
        std::uint32_t reserved = b[14] | b[15] << 8, fats = b[16], roots = b[17] | b[18] << 8;
        std::uint32_t perFat = b[22] | b[23] << 8;
        // FAT32 has zero in the 16-bit count of sectors per FAT and keeps the real one in the four
        // bytes at 36.
        if (perFat == 0) perFat = b[36] | b[37] << 8 | b[38] << 16 | std::uint32_t{b[39]} << 24;
        Areas a;
        a.fat = reserved;
        a.root = reserved + fats * perFat;
        // The root's 32-byte entries are rounded up to whole sectors. With 1 reserved sector, two
        // FATs of 200 and 512 root entries, the FATs start at 1, the root at 401 and the data at
        // 433. On FAT32 the count of entries is zero, so root and data start together and no write
        // is named after the root.
        a.data = a.root + (roots * 32 + 511) / 512;
        areas_[v.name] = a;
    }

    // The windowed program queues the operation and applies it for the next boot.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    testsupport::use_machine(base_);
    win32::ResetForTests();
    win32::ExitHook old = win32::SetExitHook([](UINT) {});
    static char program[] = "C:\\ARDENTIX\\ardentix.exe";
    char* argv[] = {program, nullptr};
    {
        // The inner block ends the builder and the bridge before the exit hook is put back and the
        // win32 layer is reset.
        KXBatchMgrBuild builder;
        testsupport::RecordingBridge bridge;
        u32 out = 0;
        if (builder.StartEngine(EN_START_ARGLIST, nullptr, 1, argv, &out) != KX_OK) {
            error_ = "the engine does not start over the machine";
        } else {
            VDriveView drive;
            std::vector<std::unique_ptr<entest::ModelFs>> fss;
            std::vector<std::unique_ptr<VPartitionView>> parts;
            entest::ModelDisk(GetDi(0), drive, fss, parts);
            // The queue holds plain pointers to views that parts owns, good until the block ends.
            // It is filled once: a partition added through plan goes into the drive's chain and
            // parts, but at() does not find it.
            Queue q{&builder, {}, {}};
            for (auto& p : parts) q.parts.push_back(p.get());
            q.plan = [&](std::uint32_t start, std::uint32_t count, std::uint8_t type, std::uint32_t partClass) {
                auto fs = std::make_unique<entest::ModelFs>();
                fs->kind = FS_FAT;
                auto p = std::make_unique<VPartitionView>();
                p->drive = &drive;
                p->partClass = partClass;
                p->entry = VPartEntry(0, type, start, count, nullptr);
                p->fileSystem = fs.get();
                // The number is one above the count so far: with three partitions in the list, the
                // planned one gets 4.
                p->uniqueId = static_cast<u32>(parts.size() + 1);
                // The walk holds the address of the link and not the partition, so an insertion at
                // the front, in the middle or at the end is the same step. With partitions at 63
                // and 5000, one planned at 3000 goes between them, and the chain stays sorted by
                // start.
                VPartitionView** link = &drive.firstPartition;
                while (*link && (*link)->entry.startSector < start) link = &(*link)->next;
                p->next = *link;
                *link = p.get();
                // Moving the owners does not move the objects, so the pointers already put into
                // the chain and into fileSystem stay good.
                fss.push_back(std::move(fs));
                parts.push_back(std::move(p));
            };
            std::string why;
            if (!row_.queue(q, &why)) {
                error_ = "queueing: " + why;
            } else {
                // Every row runs at boot, as a change of C: or a busy volume would.
                builder.rebootNeeded = 1;
                struct Model : VEngineView {
                    VDriveView* drive;
                    u16 GetDriveCount() override { return 1; }
                    VDriveView* GetDrive(u32 i) override { return i == 0 ? drive : nullptr; }
                } model;
                model.drive = &drive;
                // Commit runs only after the planned layout has been stored. Check later demands
                // that this VirtualInfo is gone again from both hives.
                if (KXRESULT r = ntDiskInfoBuildVirtual(&model)) error_ = "VirtualInfo: " + std::to_string(r);
                else if (KXRESULT c = builder.Commit(nullptr)) error_ = "Commit: " + std::to_string(c);
            }
            // The lists are emptied after a failed queueing too, while the views that were handed
            // to the engine are still alive and the engine still runs.
            builder.PurgeLists();
            builder.StopEngine();
        }
    }
    win32::SetExitHook(old);
    win32::ResetForTests();
    bool ok = false;
    // The text needs a name of its own, because the match holds positions inside it. The argument
    // found ends at a blank or a line end; Boots passes it on for a rescue start, and Check takes
    // the batch file's path from it.
    std::string boot = m.HiveValue("system", "ControlSet001\\Control\\Session Manager", "BootExecute", &ok);
    std::smatch arg;
    if (error_.empty() && !std::regex_search(boot, arg, std::regex("(/bat=[^ \r\n]+)")))
        error_ = "no boot-time run in BootExecute: " + boot;
    else if (error_.empty())
        batchArg_ = arg[1];
    std::error_code ec;
    // A mark left here would go into each copy of the base. It may well be missing, so the error
    // is dropped.
    fs::remove(base_ / "state" / "restart", ec);
}

// Each turn is one start of the machine. While cut is set, the turns wait for the power to fail;
// afterwards they go on until a start has nothing more to do. A cut in the second start leaves
// four more of the six for the recovery, and using them all up counts as a problem.
Outcome Harness::Boots(Machine& m, bool cut) {
    Outcome o;
    fs::path keys = m.dir() / "keys";
    WriteText(keys, "@600000 enter");
    for (int boot = 0; boot < 6; ++boot) {
        auto r = testsupport::run({"env", std::string("ARDBOOT_BIN=") + kArdboot, testsupport::ntsim_bin(), "boot",
                                   m.dir().string(), "--keys", keys.string()});
        if (cut) {
            // The count goes on over the boots until the write comes.
            bool ended = r.out.find("BootExecute done") != std::string::npos;
            // A start that ends before the chosen write leads to another one with the cut still
            // set. If the boot-time work is over and the power never failed, the write number was
            // beyond the run, and that is noted as a problem.
            if (!machine::power_cut_report(m.dir()) && !ended) continue;
            if (!machine::power_cut_report(m.dir())) o.problems.push_back("the power was never cut:\n" + r.out);
            // The power comes back.
            SetPower(m.dir(), "");
            // The setting and the recorded state both go, so the starts that follow run with the
            // power on.
            machine::clear_power_state(m.dir());
            cut = false;
            continue;
        }
        // This is tested before the exit status, so that a system which cannot start is rescued
        // and not reported as a failed boot.
        if (r.out.find("cannot start") != std::string::npos) {
            // What a rescue start does: the boot-time program by hand, whose
            // engine start recovers the marked partition.
            testsupport::run({"env", "NTSIM_MACHINE=" + m.dir().string(), "NTSIM_KEYS=@600000 enter", kArdboot,
                              batchArg_});
            o.rescued = true;
            std::error_code ec;
            fs::remove(m.dir() / "state" / "restart", ec);
            continue;
        }
        if (r.status != 0) {
            o.problems.push_back("ntsim boot failed:\n" + r.out);
            return o;
        }
        // A start that still ran something is followed by one more; the end is a start that gets
        // through BootExecute without it.
        if (r.out.find("BootExecute done") != std::string::npos &&
            r.out.find("running") == std::string::npos)
            return o;
    }
    o.problems.push_back("the boots never came to an end");
    return o;
}

// Problems are collected, not returned at the first, so one report shows all that a cut did. Boots
// must have ended without a problem before this, as the checks expect a machine at rest.
void Harness::Check(Machine& m, Outcome& o, bool viaLinux) const {
    auto table = m.Table();
    std::set<std::pair<std::uint64_t, std::uint64_t>> live;
    for (const auto& e : table) {
        if (e.type == 0x3C) o.problems.push_back("a partition keeps the marker type 0x3C at " + std::to_string(e.start));
        // The registry gives offsets and lengths in bytes, so a partition at 63 of 1000 sectors is
        // kept as 32256 and 512000.
        if (Listed(e.type)) live.insert({e.start * 512, e.size * 512});
    }
    // A place with a count of zero matches on its start alone. Otherwise the length has to match
    // too, which is how a resize that keeps the start is told apart.
    auto entryAt = [&](const Place& p) -> const Machine::Entry* {
        for (const auto& e : table)
            if (e.start == p.start && (p.count == 0 || e.size == p.count)) return &e;
        return nullptr;
    };
    std::set<std::string> states;
    std::set<std::uint64_t> known(row_.others.begin(), row_.others.end());
    for (const VolumeCheck& v : row_.volumes) {
        // For a shrink from 2000 to 1000 sectors at 63, an entry of 1000 matches the new place
        // only, so the volume is new. A volume without a new place adds an empty state, which has
        // no say. One that matches both places ends up in the last case, like one that matches
        // neither.
        const Machine::Entry* before = v.made ? nullptr : entryAt(v.before);
        const Machine::Entry* after = v.after.count ? entryAt(v.after) : nullptr;
        if (v.made) {
            states.insert(after ? "new" : "old");
        } else if (v.deleted) {
            states.insert(before ? "old" : "new");
        } else if (after && !before) {
            states.insert("new");
        } else if (before && !after) {
            states.insert(v.after.count ? "old" : "");
        } else {
            o.problems.push_back(v.name + " is at neither its old nor its new place");
            continue;
        }
        const Machine::Entry* e = after ? after : before;
        // A drive not yet made or already deleted has no entry, and there is nothing on the disk
        // to check for it.
        if (!e) continue;
        known.insert(e->start);
        // The hives and boot.ini are read from C: further down, so its present start has to be
        // known before that.
        if (v.name == "SYSTEM") m.SetC(static_cast<std::uint32_t>(e->start));
        auto start = static_cast<std::uint32_t>(e->start), count = static_cast<std::uint32_t>(e->size);
        // The table says what the volume may be, the disk what it is now: a conversion to HPFS
        // that was dropped leaves a FAT volume, which needs the FAT tools.
        const bool hpfs = v.hpfs && m.IsHpfs(start);
        auto f = v.ext2 ? m.Ext2Fsck(start, count)
                 : v.ntfs ? m.NtfsFsck(start, count)
                 : hpfs   ? m.HpfsCheck(start)
                          : m.Fsck(start, count);
        if (f.status != 0)
            o.problems.push_back(v.name + (v.ext2   ? ": e2fsck -fn:\n"
                                           : v.ntfs ? ": ntfs-3g:\n"
                                           : hpfs   ? ": HPFS check:\n"
                                                    : ": fsck.fat -n:\n") +
                                 f.out);
        std::string error;
        auto now = v.ext2   ? m.Ext2Files(start, count, &error)
                   : v.ntfs ? m.NtfsFiles(start, count, &error)
                   : hpfs   ? m.HpfsFiles(start, &error)
                            : m.Files(start, &error);
        if (!error.empty()) o.problems.push_back(v.name + ": " + error);
        auto was = files_.find(v.name);
        if (hpfs && viaLinux && was != files_.end())
            if (std::string said = m.HpfsLinux(start, was->second); !said.empty()) o.problems.push_back(v.name + ": " + said);
        if (was == files_.end()) continue;
        for (const auto& [path, sum] : was->second) {
            // Files the row lists as rewritten are excused here, whether changed or missing, and
            // again below when they appear.
            if (auto r = row_.rewritten.find(v.name); r != row_.rewritten.end() && r->second.count(path)) continue;
            auto it = now.find(path);
            if (it == now.end() || it->second != sum) {
                ++o.filesLost;
                o.problems.push_back(v.name + ": " + path + (it == now.end() ? " is missing" : " changed"));
            }
        }
        auto rewritten = row_.rewritten.find(v.name);
        for (const auto& [path, sum] : now)
            if (!was->second.count(path) && !kAdded.count(Upper(fs::path(path).filename().string())) &&
                !(rewritten != row_.rewritten.end() && rewritten->second.count(path)))
                o.problems.push_back(v.name + ": " + path + " appeared");
    }
    for (const auto& e : table)
        if (!IsExtended(e.type) && !known.count(e.start))
            o.problems.push_back("a partition nobody made at " + std::to_string(e.start));
    if (row_.state) states.insert(row_.state(m));
    // Volumes with no say are taken out, and exactly one state has to remain: "new" with an empty
    // one is new, while "old" with "new" means the operation stopped halfway.
    states.erase("");
    if (states.size() != 1) o.problems.push_back("the volumes are not all old or all new");
    else o.state = *states.begin();

    // The disk registry describes the disks as they are; the plan is gone.
    for (const char* hive : {"system", "system.alt"}) {
        bool ok = false;
        std::string info = m.HiveValue(hive, "DISK", "Information", &ok);
        std::set<std::pair<std::uint64_t, std::uint64_t>> listed;
        if (!ok || !RegistryPartitions(info, &listed)) o.problems.push_back(std::string(hive) + ": no Information");
        else if (listed != live) o.problems.push_back(std::string(hive) + ": Information is not the disk's layout");
        // Here finding the value is the problem, the reverse of the test above.
        m.HiveValue(hive, "DISK", "VirtualInfo", &ok);
        if (ok) o.problems.push_back(std::string(hive) + ": VirtualInfo is left behind");
    }
    bool ok = false;
    std::string boot = m.HiveValue("system", "ControlSet001\\Control\\Session Manager", "BootExecute", &ok);
    if (boot.find("ardboot") != std::string::npos) o.problems.push_back("BootExecute still runs ardboot: " + boot);
    // The expected text is made from the boot.ini recorded before the operation, and only if the
    // operation took place; otherwise the file must be unchanged to the byte.
    const bool changed = row_.bootIni && o.state == "new";
    if (m.CFile("/BOOT.INI") != (changed ? row_.bootIni(bootIni_) : bootIni_))
        o.problems.push_back(changed ? "boot.ini is not the one the operation makes" : "boot.ini is not the one it was");
    if (row_.check && !o.state.empty()) row_.check(m, o.state, &o.problems);
    // The path inside C: is what follows the prefix, with its slashes turned for the tools:
    // "/bat=C:\A\B.KXB" becomes "/A/B.KXB".
    std::string path = batchArg_.substr(std::string("/bat=C:").size());
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string batch = m.CFile(path, &ok);
    // The first line carries the tag. A file with no line end is taken whole.
    o.report = batch.substr(0, batch.find("\r\n"));
    if (o.report.rfind("BATCH_FILE_PROCESSED", 0) != 0)
        o.problems.push_back("the batch file is not tagged: " + o.report);
    else if (o.state == "old" && o.report.find("Error") == std::string::npos)
        o.problems.push_back("the operation was dropped without a word: " + o.report);
    else if (o.state == "new" && row_.newIsDone && o.report.find("Error") != std::string::npos)
        o.problems.push_back("the operation's result is on the disks, yet the run failed: " + o.report);
    o.recovered = o.problems.empty();
}

std::vector<Write> Harness::Count(Outcome* outcome) {
    std::vector<Write> writes;
    Machine m(base_.parent_path() / "count");
    if (!CopyMachine(base_, m.dir())) {
        outcome->problems.push_back("the machine cannot be copied");
        return writes;
    }
    machine::clear_power_state(m.dir());
    // The old power state goes before logging starts, so the log holds the writes of this run
    // alone. The write numbers in it are the ones Run can later cut at.
    SetPower(m.dir(), "log = 1\n");
    *outcome = Boots(m, false);
    std::string log = ReadText(m.dir() / "state" / "power.log");
    SetPower(m.dir(), "");
    if (outcome->problems.empty()) Check(m, *outcome, true);
    // The writes are returned even when the checks failed, so callers have to look at the outcome
    // as well.
    return ParseWrites(log, [this](const Write& w) { return Classify(w); });
}

std::vector<Write> ParseWrites(const std::string& log, const std::function<std::string(const Write&)>& phase) {
    std::vector<Write> writes;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        Write w;
        if (!(l >> w.number)) continue;  // a flush
        std::getline(l >> std::ws, w.what);
        std::istringstream parts(w.what);
        std::string kind;
        parts >> kind;
        w.file = kind == "file";
        if (!w.file) parts >> w.sector >> w.count;
        // The phase is asked for last, as the classifier reads the file flag and the sector set
        // above.
        w.phase = phase(w);
        writes.push_back(w);
    }
    return writes;
}

// Sample picks out writes by the words in these names, and a row's focus is compared with their
// beginning, so a change of wording changes which writes are cut. Where places overlap, the first
// volume in the table wins, and its old place before its new one.
std::string Harness::Classify(const Write& w) const {
    if (w.file) {
        // "file write C:\BOOT.INI" becomes "file write BOOT.INI": the leading word is skipped, the
        // action kept and the folders dropped.
        std::string what = w.what.substr(5);
        return "file " + what.substr(0, what.find(' ')) + " " + Upper(fs::path(what.substr(what.rfind('\\') + 1)).string());
    }
    if (w.sector < 63) return w.sector == 0 ? "table" : "track 0";
    for (const VolumeCheck& v : row_.volumes) {
        for (const Place* p : {&v.before, &v.after}) {
            if (p->count == 0 && p == &v.after) continue;
            // A logical drive's own table lies one track of 63 sectors before its volume, outside
            // the range tested next.
            if (w.sector + 63 == p->start) return "table";
            if (w.sector < p->start || w.sector >= std::uint64_t{p->start} + (p->count ? p->count : v.before.count))
                continue;
            // The areas count from the volume's start, so they serve for the old and the new
            // place. With data from 433 on, sector 500 of a volume at 63 is 437 sectors in and is
            // named data.
            std::uint64_t rel = w.sector - p->start;
            // The superblock is the second kilobyte of an ext2 volume.
            if (v.ext2) return v.name + (rel < 2 ? " boot block" : rel < 4 ? " superblock" : " blocks");
            if (v.ntfs) return v.name + (rel == 0 ? " boot sector" : " clusters");
            if (rel == 0) return v.name + " boot sector";
            auto a = areas_.find(v.name);
            if (a == areas_.end() && v.hpfs) return v.name + " " + Machine(base_).HpfsPhase(p->start, rel);
            if (a == areas_.end()) return v.name;
            if (rel < a->second.fat) return v.name + " reserved sectors";
            if (rel < a->second.root) return v.name + " FAT";
            if (rel < a->second.data) return v.name + " root";
            return v.name + " data";
        }
    }
    return "elsewhere";
}

Outcome Harness::Run(const Cut& cut, const fs::path& scratch) {
    Machine m(scratch);
    if (!CopyMachine(base_, m.dir())) {
        Outcome o;
        o.problems.push_back("the machine cannot be copied");
        return o;
    }
    machine::clear_power_state(m.dir());
    // The cut is set in the copy alone. The copy is left in scratch afterwards, for the caller to
    // keep or remove; the next Run on the same path replaces it.
    SetPower(m.dir(), PowerSection(cut));
    Outcome o = Boots(m, true);
    if (o.problems.empty()) Check(m, o, cut.viaLinux);
    o.recovered = o.problems.empty();
    return o;
}

std::vector<Cut> Sample(const std::vector<Write>& writes, std::size_t budget) {
    // Rare writes are the tables, boot sectors, superblocks and files, where one write matters
    // much; edges are the first and last writes of each other stretch of a phase. Both hold
    // indexes, so the cuts come out in the order of the run.
    std::set<std::size_t> rare, edges;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const std::string& p = writes[i].phase;
        bool first = i == 0 || writes[i - 1].phase != p, last = i + 1 == writes.size() || writes[i + 1].phase != p;
        if (p == "table" || p == "track 0" || p.rfind("file", 0) == 0 || p.find("boot sector") != std::string::npos ||
            p.find("superblock") != std::string::npos)
            rare.insert(i);
        else if (first || last)
            edges.insert(i);
    }
    auto thin = [](std::set<std::size_t>& s, std::size_t keep) {
        if (s.size() <= keep) return;
        std::vector<std::size_t> all(s.begin(), s.end());
        s.clear();
        // The picks are spread evenly from the first on: 10 entries thinned to 4 keep those at 0,
        // 2, 5 and 7. The last entry is not sure to stay.
        for (std::size_t k = 0; k < keep; ++k) s.insert(all[k * all.size() / keep]);
    };
    thin(rare, budget * 2 / 3);
    // The rare writes get up to two thirds, and the edges all that is then left. With a budget of
    // 10 and 2 rare writes, the edges may have 8; edges that are few do not give their share back.
    thin(edges, budget > rare.size() ? budget - rare.size() : 0);
    std::set<std::size_t> chosen(rare);
    chosen.insert(edges.begin(), edges.end());
    std::vector<Cut> cuts;
    bool tear = false;
    for (std::size_t i : chosen) {
        Cut c;
        c.write = writes[i].number;
        // The assignment is meant: tear flips at each chosen write of more than one sector, so the
        // first is torn, the second not done, and so on. A write of 8 sectors is torn after 4.
        if (writes[i].count > 1 && (tear = !tear)) c.torn = writes[i].count / 2;
        cuts.push_back(c);
    }
    return cuts;
}

std::vector<Cut> RowSample(const Row& row, const std::vector<Write>& writes) {
    // Writes before the first one whose phase begins with the focus are left out, and everything
    // after it stays, whatever its phase. If no write matches, the sample is empty.
    auto from = writes.begin();
    if (!row.focus.empty())
        from = std::find_if(writes.begin(), writes.end(),
                            [&](const Write& w) { return w.phase.rfind(row.focus, 0) == 0; });
    return Sample(std::vector<Write>(from, writes.end()), row.sample);
}

}  // namespace crash
