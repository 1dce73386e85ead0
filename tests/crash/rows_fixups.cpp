// Operations after which the engine rewrites what other systems' boot
// programs keep: boot.ini's partition numbers after a creation, the boot
// manager's menu after a move of C:.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "diskfixture.h"
#include "ext2tools.h"
#include "lilo_fixture_test.h"
#include "seconddisk_test.h"
#include "engine/batch_builder.h"
#include "engine/batch_ops.h"
#include "engine/vmodel.h"
#include "rows.h"
#include "rows_bootman.h"

namespace crash {
namespace {

// The gap of the "crash" layout between DATA16 and DATA32: a logical drive
// made there comes before DATA32, whose number in boot.ini goes up.
constexpr std::uint32_t GAP_START = 10 * CYL, GAP_END = 12 * CYL;
constexpr std::uint32_t GAP_MADE_START = GAP_START + 63, GAP_MADE_COUNT = 2 * CYL - 63;
constexpr char kData32Entry[] = "multi(0)disk(0)rdisk(0)partition(3)\\WINNT=\"Windows NT on DATA32\"\r\n";
constexpr char kData32Renumbered[] = "multi(0)disk(0)rdisk(0)partition(4)\\WINNT=\"Windows NT on DATA32\"\r\n";

// The "demo" layout's first disk: BIGDATA (hda5) up to cylinder 18, the
// ext2 drive "linux" (hda6) from cylinder 20. A drive made between them is
// hda6; linux's own files then name it hda7.
constexpr std::uint32_t DEMO_GAP_START = 18 * CYL, DEMO_GAP_END = 20 * CYL;
constexpr std::uint32_t DEMO_GAP_MADE = DEMO_GAP_START + 63, DEMO_GAP_COUNT = 2 * CYL - 63;
constexpr std::uint32_t DEMO_LINUX_START = 20 * CYL + 63, DEMO_LINUX_COUNT = 4 * CYL - 63;
const std::map<std::string, std::pair<std::string, std::string>> kLinuxFiles = {
    {"etc/fstab",
     {"/dev/hda6 / ext2 defaults 1 1\n/dev/hda5 /data vfat defaults 0 0\n/dev/hda1 /dos vfat defaults 0 0\n",
      "/dev/hda7 / ext2 defaults 1 1\n/dev/hda5 /data vfat defaults 0 0\n/dev/hda1 /dos vfat defaults 0 0\n"}},
    {"etc/lilo.conf",
     {"boot=/dev/hda6\nimage=/vmlinuz\n\troot=/dev/hda6\n\tlabel=linux\nother=/dev/hda1\n\tlabel=dos\n",
      "boot=/dev/hda7\nimage=/vmlinuz\n\troot=/dev/hda7\n\tlabel=linux\nother=/dev/hda1\n\tlabel=dos\n"}},
};

// LILO in the ext2 drive "linux", its boot data in the sectors of a file
// of its own; the row moves the drive two cylinders down.
constexpr std::uint32_t DEMO_LINUX_MOVED = DEMO_GAP_START + 63;
constexpr char kLiloFile[] = "boot/map";

std::vector<std::uint32_t> FileSectors(const Machine& m, std::uint32_t start, const std::string& path) {
    auto r = testsupport::debugfs(testsupport::ext2_device(m.image(), start), "blocks /" + path + "\n", m.dir(), false);
    std::vector<std::uint32_t> sectors;
    std::istringstream in(r.out.substr(r.out.find("blocks /") == std::string::npos ? 0 : r.out.find(path) + path.size()));
    for (std::uint32_t block; in >> block;) sectors.insert(sectors.end(), {start + 2 * block, start + 2 * block + 1});
    return sectors;
}

void PutLilo(const Machine& m) {
    // Twelve blocks, all direct; zeros would make the file sparse.
    m.Ext2Put(DEMO_LINUX_START, kLiloFile, std::string(12 * 1024, '\xEE'));
    const auto sectors = FileSectors(m, DEMO_LINUX_START, kLiloFile);
    if (sectors.size() != 24) return;
    lilotest::Write(m.image(), lilotest::InFile(sectors, DEMO_LINUX_START, 0x80));
}

// What LILO's boot data names from the drive at `start`.
lilotest::Walked WalkLilo(const Machine& m, std::uint32_t start) {
    return lilotest::Walker({{0, m.image()}}, {}).Walk(start, 0);
}

// The walk on the machine the row prepared, before the move: what every
// machine made from it must still read.
std::map<std::string, lilotest::Bytes>& LiloBefore() {
    static std::map<std::string, lilotest::Bytes> leaves;
    return leaves;
}


}  // namespace

std::vector<std::uint8_t> BootManDosEntry() { return seconddisk::MenuEntry(0, BM_DOS_START, 0, ""); }

std::vector<std::uint8_t> BootManMenu(std::uint32_t cStart, const std::vector<std::uint8_t>& dos) {
    std::vector<std::uint8_t> table(BM_MENU_BYTES, 0);
    const std::vector<std::vector<std::uint8_t>> entries = {seconddisk::MenuEntry(0, cStart, 1, "WinNT"),
                                                            seconddisk::MenuEntry(0x80, BM_START, 0, "BOOTMGR"), dos,
                                                            seconddisk::MenuEntry(0, BM_EXT_START, 0, "")};
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::copy(entries[i].begin(), entries[i].end(), table.begin() + 16 * static_cast<long>(i));
    return table;
}

bool Move(Queue& q, std::uint32_t from, std::uint32_t to, std::string* why) {
    VPartitionView* p = q.at(from);
    if (!p) {
        *why = "no partition at " + std::to_string(from);
        return false;
    }
    UNIQUE_PARTITION_ID id{};
    q.builder->GetUniqueID(p, &id);
    p->entry.startSector = to;
    if (q.builder->AddAdjustOp(p, id) == 1) return true;
    *why = "AddAdjustOp";
    return false;
}

// A FAT logical drive made over [start, end) of the free region
// [regionStart, regionEnd).
bool CreateLogical(Queue& q, std::uint32_t regionStart, std::uint32_t regionEnd, std::uint32_t start,
                   std::uint32_t end, const char* label, std::string* why) {
    UNIQUE_PARTITION_ID id{};
    id.partClass = BATCH_CLASS_LOGICAL;
    id.startSector = regionStart;
    id.endSector = regionEnd;
    id.fsKind = FS_FREE;
    id.driveLetter = '*';
    id.label = kxBatchLabel("");
    auto* op = new KXBatchCreate(id, start, end, BATCH_CLASS_LOGICAL, 0x06, FS_FAT, '*', kxBatchLabel(label));
    if (q.builder->AddBatchOperation(op) != 1) {
        *why = "AddBatchOperation";
        return false;
    }
    q.plan(start + 63, end - start - 63, 0x06, VPART_LOGICAL);
    return true;
}

void AddFixupRows(std::vector<Row>& rows) {
    const VolumeCheck system{"SYSTEM", {C_START, C_COUNT}, {}, false, ""};
    const VolumeCheck data16{"DATA16", {D16_START, D16_COUNT}, {}, false, ""};
    const VolumeCheck data32{"DATA32", {D32_START, D32_COUNT}, {}, false, ""};

    // A second system on DATA32 in boot.ini; the new drive in front of it
    // takes its number.
    Row create;
    create.name = "CreateRenumbersBootIni";
    create.prepare = [](Machine& m) {
        Fill(m, D32_START);
        m.Put(C_START, "BOOT.INI", m.CFile("/BOOT.INI") + kData32Entry);
    };
    create.queue = [](Queue& q, std::string* why) { return CreateLogical(q, GAP_START, GAP_END, GAP_START, GAP_END, "GAPVOL", why); };
    create.volumes = {system, data16, data32, {"GAPVOL", {}, {GAP_MADE_START, GAP_MADE_COUNT}, true, ""}};
    create.bootIni = [](const std::string& was) {
        std::string now = was;
        std::size_t at = now.find(kData32Entry);
        if (at != std::string::npos) now.replace(at, std::strlen(kData32Entry), kData32Renumbered);
        return now;
    };
    create.newIsDone = true;
    rows.push_back(create);

    // The same with a boot.ini of three sectors, renumbered in the first
    // and the last: a cut inside its write leaves it torn between the two.
    Row longer = create;
    longer.name = "CreateRenumbersLongBootIni";
    longer.prepare = [](Machine& m) {
        Fill(m, D32_START);
        std::string text = m.CFile("/BOOT.INI") + kData32Entry;
        for (int i = 0; text.size() < 2 * 512 + 100; ++i)
            text += "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Windows NT, spare " + std::to_string(i) + "\"\r\n";
        m.Put(C_START, "BOOT.INI", text + kData32Entry);
    };
    longer.bootIni = [](const std::string& was) {
        std::string now = was;
        for (std::size_t at = now.find(kData32Entry); at != std::string::npos; at = now.find(kData32Entry, at))
            now.replace(at, std::strlen(kData32Entry), kData32Renumbered);
        return now;
    };
    longer.sample = 12;
    rows.push_back(longer);

    // fstab and lilo.conf on the ext2 drive behind the new one.
    Row linux;
    linux.name = "CreateRenumbersLinuxFiles";
    linux.layout = "demo";
    linux.prepare = [](Machine& m) {
        for (const auto& [path, texts] : kLinuxFiles) m.Ext2Put(DEMO_LINUX_START, path, texts.first);
        Fill(m, DEMO_LINUX_START, true);
    };
    linux.queue = [](Queue& q, std::string* why) {
        return CreateLogical(q, DEMO_GAP_START, DEMO_GAP_END, DEMO_GAP_START, DEMO_GAP_END, "LINGAP", why);
    };
    const VolumeCheck ext2{"linux", {DEMO_LINUX_START, DEMO_LINUX_COUNT}, {}, false, "", true};
    for (const auto& f : kLinuxFiles) linux.rewritten["linux"].insert(f.first);
    linux.volumes = DemoVolumes();
    linux.volumes.push_back(ext2);
    linux.volumes.push_back({"LINGAP", {}, {DEMO_GAP_MADE, DEMO_GAP_COUNT}, true, ""});
    linux.newIsDone = true;
    linux.check = [](const Machine& m, const std::string& state, std::vector<std::string>* problems) {
        auto files = testsupport::ext2_tree(testsupport::ext2_device(m.image(), DEMO_LINUX_START), m.dir());
        for (const auto& [path, texts] : kLinuxFiles) {
            const std::string& want = state == "new" ? texts.second : texts.first;
            const auto& got = files[path];
            if (std::string(got.begin(), got.end()) != want)
                problems->push_back("linux: " + path + " does not name the partitions as they are (" + state + ")");
        }
    };
    rows.push_back(linux);

    // The ext2 drive moved down with LILO in it: every address of LILO's
    // boot data follows it.
    Row lilo;
    lilo.name = "MoveOfLinuxUnderLilo";
    lilo.layout = "demo";
    lilo.prepare = [](Machine& m) {
        Fill(m, DEMO_LINUX_START, true);
        PutLilo(m);
        LiloBefore() = WalkLilo(m, DEMO_LINUX_START).leaves;
    };
    lilo.queue = [](Queue& q, std::string* why) { return Move(q, DEMO_LINUX_START, DEMO_LINUX_MOVED, why); };
    lilo.volumes = DemoVolumes();
    lilo.volumes.push_back(
        {"linux", {DEMO_LINUX_START, DEMO_LINUX_COUNT}, {DEMO_LINUX_MOVED, DEMO_LINUX_COUNT}, false, "", true});
    // The patched addresses are in the file's sectors.
    lilo.rewritten["linux"] = {kLiloFile};
    lilo.check = [](const Machine& m, const std::string& state, std::vector<std::string>* problems) {
        const std::uint32_t at = state == "new" ? DEMO_LINUX_MOVED : DEMO_LINUX_START;
        const lilotest::Walked now = WalkLilo(m, at);
        if (!now.problems.empty() || !now.checksumOk) problems->push_back("LILO's boot data does not hold together");
        // The sectors a move leaves behind may still read the same: the
        // boot sector's own addresses must lie in the drive where it is.
        const auto boot = testsupport::read_bytes(m.image(), std::uint64_t{at} * 512, 512);
        const lilotest::Walker walker({{0, m.image()}}, {});
        for (std::size_t field : {20u, 25u, 30u, 43u}) {
            int disk = 0;
            std::uint32_t sector = 0;
            if (!walker.Decode(boot, field, &disk, &sector) || sector < at || sector >= at + DEMO_LINUX_COUNT)
                problems->push_back("LILO's boot sector names a sector outside the drive at byte " +
                                    std::to_string(field) + " (" + state + ")");
        }
        if (now.leaves != LiloBefore())
            problems->push_back("LILO's boot data does not name the data it named before (" + state + ")");
        // Leftovers of the old place may read the same: every run must be
        // in LILO's file where the drive is now.
        const auto inFile = FileSectors(m, at, kLiloFile);
        const std::set<std::uint32_t> file(inFile.begin(), inFile.end());
        for (const auto& [first, count] : now.runs)
            for (std::uint32_t s = first; s < first + count; ++s)
                if (!file.count(s)) {
                    problems->push_back("LILO names sector " + std::to_string(s) + ", outside its file (" + state + ")");
                    return;
                }
    };
    lilo.newIsDone = true;
    rows.push_back(lilo);

    // C: moved a cylinder up: the boot manager's menu follows it.
    Row move;
    move.name = "MoveOfCUnderABootManager";
    move.layout = "bootman";
    move.prepare = [](Machine& m) { Fill(m, C_START); };
    move.queue = [](Queue& q, std::string* why) { return Move(q, C_START, BM_C_MOVED, why); };
    move.volumes = {{"SYSTEM", {C_START, BM_C_COUNT}, {BM_C_MOVED, BM_C_COUNT}, false, ""},
                    {"DOS", {BM_DOS_START, BM_DOS_COUNT}, {}, false, ""},
                    {"DATA", {BM_DATA_START, BM_DATA_COUNT}, {}, false, ""},
                    {"UTILITIES", {BM_UTIL_START, BM_UTIL_COUNT}, {}, false, ""}};
    move.others = {BM_START};
    move.windows = true;
    move.check = [](const Machine& m, const std::string& state, std::vector<std::string>* problems) {
        auto menu = testsupport::read_bytes(m.image(), std::uint64_t{BM_MENU} * 512, BM_MENU_BYTES);
        if (menu != BootManMenu(state == "new" ? BM_C_MOVED : C_START, BootManDosEntry()))
            problems->push_back("the boot manager's menu does not name C: where it is (" + state + ")");
    };
    move.newIsDone = true;
    rows.push_back(move);
}

}  // namespace crash
