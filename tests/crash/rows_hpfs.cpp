// The HPFS operations under power cuts, on machines of the "hpfs" layout:
// C: (FAT16), FATDATA (FAT16) and OS2DATA (HPFS) side by side, two free
// cylinders behind them.
#include <filesystem>
#include <functional>

#include "diskfixture.h"
#include "engine/batch_builder.h"
#include "engine/vmodel.h"
#include "harness.h"
#include "hpfs_second_round.h"
#include "testsupport.h"
#include "umlinux.h"

#ifdef HPFSMAKE_BIN
constexpr const char* kMaker = HPFSMAKE_BIN;
#else
constexpr const char* kMaker = "hpfsmake";
#endif

namespace crash {
namespace {

constexpr std::uint32_t SYS_COUNT = 4 * CYL - 63;
constexpr std::uint32_t FATDATA_START = 4 * CYL, FATDATA_COUNT = 5 * CYL;
constexpr std::uint32_t OS2_START = 9 * CYL, OS2_COUNT = 5 * CYL;
constexpr std::uint32_t OS2_SHRUNK = 3 * CYL, OS2_GROWN = 7 * CYL;
// Below the middle of the volume, where the format put the directory band.
constexpr std::uint32_t OS2_HALVED = 2 * CYL;

std::string Pattern(std::size_t bytes, int seed) {
    std::string text(bytes, '\0');
    for (std::size_t k = 0; k < bytes; ++k) text[k] = static_cast<char>('A' + (k * 13 + seed) % 23);
    return text;
}

// Files of several sizes in folders, long names among them.
void Fill(const Machine& m, std::uint32_t start) {
    for (int i = 0; i < 6; ++i) m.Put(start, "F" + std::to_string(i) + ".DAT", Pattern(2100u * (i * i + 1), i));
    m.Put(start, "Notes/read me first.txt", Pattern(900, 30));
    m.Put(start, "Notes/Deeper/Last Of All.bin", Pattern(90000, 31));
}

// OS2DATA made again as a FAT16 volume with a file near its end and the
// rest in front, then turned into HPFS: the shrink has data to move.
void RemakeWithATail(const Machine& m) {
    testsupport::run({testsupport::sbin("mkfs.fat"), "-F", "16", "-n", "OS2DATA", "-h", std::to_string(OS2_START),
                      "--offset=" + std::to_string(OS2_START), m.image().string(), std::to_string(OS2_COUNT / 2)});
    m.Put(OS2_START, "FILL.BIN", Pattern(30u << 20, 1));
    m.Put(OS2_START, "Tail Of The Volume.bin", Pattern(3u << 20, 2));
    m.Remove(OS2_START, "FILL.BIN");
    Fill(m, OS2_START);
    testsupport::run({kMaker, "convert", m.image().string(), std::to_string(OS2_START), "16", "255", "63", "OS2DATA"});
}

// OS2DATA formatted by us and filled by Linux: a large file, folders of
// files around it, then the large file gone. The shrink below the middle
// moves the directory band, file data, FNODEs and DIRBLKs.
void FillThroughLinux(const Machine& m) {
    testsupport::run({kMaker, "format", m.image().string(), std::to_string(OS2_START), "16", "255", "63", "OS2DATA"});
    const std::filesystem::path tree = m.dir() / "tree";
    for (int d = 0; d < 6; ++d) {
        std::filesystem::create_directories(tree / ("Folder " + std::to_string(d)));
        for (int f = 0; f < 12; ++f)
            testsupport::write_file(tree / ("Folder " + std::to_string(d)) / ("file-" + std::to_string(f) + ".dat"),
                                    [&] {
                                        std::string t = Pattern(700u * (f * f + 1) + d, d * 16 + f);
                                        return std::vector<std::uint8_t>(t.begin(), t.end());
                                    }());
    }
    const std::string big = (m.dir() / "big.bin").string();
    {
        std::string t = Pattern(27u << 20, 5);
        testsupport::write_file(big, std::vector<std::uint8_t>(t.begin(), t.end()));
    }
    testsupport::run_uml({{m.image(), true}},
                         "M=$WORK/mnt; mkdir -p $M\nmount -t hpfs -o rw /dev/ubda3 $M && cp " + big + " $M/ && cp -r " +
                             tree.string() + "/. $M/ && rm $M/big.bin && umount $M\n",
                         m.dir() / "uml");
    std::filesystem::remove_all(tree);
    std::filesystem::remove(big);
    std::filesystem::remove_all(m.dir() / "uml");
}

// OS2DATA made so that only the shrink's second placement round finds its
// directory band a place below three cylinders.
void RemakeForASecondRound(const Machine& m) {
    const std::filesystem::path tree = m.dir() / "tree";
    std::filesystem::create_directories(tree / "Notes");
    for (int i = 0; i < 6; ++i) {
        const std::string t = Pattern(2100u * (i * i + 1), i);
        testsupport::write_file(tree / ("F" + std::to_string(i) + ".DAT"), std::vector<std::uint8_t>(t.begin(), t.end()));
    }
    const std::string t = Pattern(9000, 30);
    testsupport::write_file(tree / "Notes" / "read me first.txt", std::vector<std::uint8_t>(t.begin(), t.end()));
    const std::string why =
        testsupport::make_hpfs_for_a_second_round(m.image(), OS2_START, OS2_COUNT, OS2_SHRUNK, tree, kMaker);
    std::filesystem::remove_all(tree);
    if (!why.empty()) throw std::runtime_error("OS2DATA for the second round: " + why);
}

// A whole sector of a file's Pattern: each byte 13 letters on from the last.
bool HoldsFileData(const Machine& m, std::uint32_t rel) {
    const auto b = testsupport::read_bytes(m.image(), (std::uint64_t{OS2_START} + rel) * 512, 512);
    if (b.size() != 512) return false;
    for (std::size_t k = 0; k < b.size(); ++k) {
        if (b[k] < 'A' || b[k] >= 'A' + 23) return false;
        if (k && (b[k] - b[k - 1] + 23) % 23 != 13) return false;
    }
    return true;
}

std::uint32_t FirstFileSector(const Machine& m, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t rel = from; rel < to; ++rel)
        if (HoldsFileData(m, rel)) return rel;
    throw std::runtime_error("OS2DATA: no file data from " + std::to_string(from));
}

// The tail volume with three sectors hot-fixed: one in a file low down,
// which stays; one in the last sector but two of the shrunk volume, where
// its last band's bitmap must go, and one above its end, both in the tail,
// which the shrink moves.
constexpr std::uint32_t OS2_ODD_END = 4 * CYL;
void RemakeWithHotFixes(const Machine& m) {
    RemakeWithATail(m);
    const std::uint32_t n = OS2_ODD_END & ~3u, spot = n - 3;
    if (!HoldsFileData(m, spot)) throw std::runtime_error("OS2DATA: no file data at " + std::to_string(spot));
    m.HpfsHotFix(OS2_START, {FirstFileSector(m, 64, n / 2), spot, FirstFileSector(m, n + 64, OS2_COUNT)});
}

VolumeCheck Volume(const char* name, std::uint32_t start, std::uint32_t count, std::uint32_t newCount = 0) {
    VolumeCheck v{name, {start, count}, {}, false, ""};
    if (newCount) v.after = {start, newCount};
    v.hpfs = true;
    return v;
}

std::string HpfsOrFat(const Machine& m, std::uint32_t start) { return m.IsHpfs(start) ? "new" : "old"; }

}  // namespace

void AppendHpfsRows(std::vector<Row>& rows) {
    const VolumeCheck system{"SYSTEM", {63, SYS_COUNT}, {}, false, ""};
    const VolumeCheck fatdata{"FATDATA", {FATDATA_START, FATDATA_COUNT}, {}, false, ""};

    // OS2DATA resized to `count`, the other volumes kept.
    auto resize = [&](const char* name, std::function<void(Machine&)> prepare, std::uint32_t count) {
        Row row;
        row.name = name;
        row.layout = "hpfs";
        row.prepare = std::move(prepare);
        row.queue = [count](Queue& q, std::string* why) { return Resize(q, OS2_START, count, why); };
        row.volumes = {system, fatdata, Volume("OS2DATA", OS2_START, OS2_COUNT, count)};
        rows.push_back(row);
    };
    resize("HpfsShrink", RemakeWithATail, OS2_SHRUNK);
    resize("HpfsShrinkMovingFolders", FillThroughLinux, OS2_HALVED);
    resize("HpfsShrinkSecondRound", RemakeForASecondRound, OS2_SHRUNK);
    resize("HpfsShrinkHotFixed", RemakeWithHotFixes, OS2_ODD_END);
    rows.back().check = [](const Machine& m, const std::string& state, std::vector<std::string>* problems) {
        // Old: three slots. New: the low one kept, the one in the bitmap's
        // spot listed bad, the one cut off gone.
        const bool done = state == "new";
        if (std::string why = m.HpfsHotFixesAgree(OS2_START, done ? 1 : 3, done ? 1 : 0); !why.empty())
            problems->push_back("OS2DATA's bad sectors (" + state + "):\n" + why);
    };
    resize("HpfsGrow", [](Machine& m) { Fill(m, FATDATA_START); }, OS2_GROWN);

    Row convert;
    convert.name = "FatToHpfs";
    convert.layout = "hpfs";
    convert.prepare = [](Machine& m) { Fill(m, FATDATA_START); };
    convert.queue = [](Queue& q, std::string* why) {
        VPartitionView* p = q.at(FATDATA_START);
        if (!p) {
            *why = "no FATDATA";
            return false;
        }
        UNIQUE_PARTITION_ID id{};
        q.builder->GetUniqueID(p, &id);
        if (q.builder->AddConvertToOp(p, id, FS_HPFS) == 1) return true;
        *why = "AddConvertToOp";
        return false;
    };
    convert.volumes = {system, Volume("FATDATA", FATDATA_START, FATDATA_COUNT), Volume("OS2DATA", OS2_START, OS2_COUNT)};
    convert.state = [](const Machine& m) { return HpfsOrFat(m, FATDATA_START); };
    rows.push_back(convert);
}

}  // namespace crash
