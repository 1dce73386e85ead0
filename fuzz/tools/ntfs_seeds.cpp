// The NTFS targets' seeds.
//   fuzz_ntfs_seeds base IMAGE             the base volume (support/ntfs_disk.h) as a partition image
//   fuzz_ntfs_seeds seeds CORPUS NAME [IMAGE]
// writes, from IMAGE (a copy of the base that other tools changed; the
// base itself without it), CORPUS/ntfs_volume/seed-NAME (every sector that
// differs from the base or is not zero, but for the base's file data, log
// file and upper-case table), CORPUS/ntfs_index/seed-NAME-root (the root's record
// and index buffers), CORPUS/ntfs_record/seed-NAME-N (record N) and
// CORPUS/ntfs_runlist/seed-NAME-N (the mapping pairs of record N's first
// attribute in clusters), for the records that hold structures or differ.
#include "ntfs_disk.h"
#include "sectors.h"

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kSector = 512;

int Usage() {
    std::fprintf(stderr, "usage: fuzz_ntfs_seeds base IMAGE | seeds CORPUS NAME [IMAGE]\n");
    return 2;
}

Bytes ReadVolume(fuzz::EngineDisk& e) {
    Bytes v(std::size_t{fuzz::kNtfsSectors} * kSector);
    e.image().read(fuzz::kNtfsStart, fuzz::kNtfsSectors, v.data());
    return v;
}

bool Write(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out);
}

const std::uint8_t* At(const Bytes& v, std::uint32_t s) { return v.data() + std::size_t{s} * kSector; }

bool Zero(const std::uint8_t* p) {
    for (std::size_t i = 0; i < kSector; ++i)
        if (p[i]) return false;
    return true;
}

void AddSectors(Bytes& out, const Bytes& vol, const std::vector<std::uint32_t>& sectors) {
    std::set<std::uint32_t> unique(sectors.begin(), sectors.end());
    for (std::uint32_t s : unique)
        if (s < fuzz::kNtfsSectors) fuzz::append_sector(out, s, At(vol, s));
}

// The volume sectors of an attribute's clusters.
std::vector<std::uint32_t> AttributeSectors(NTFS_VOLUME& v, u32 record, u32 type) {
    std::vector<std::uint32_t> out;
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* a = nullptr;
    if (v.OpenFrsAndAttribute(record, type, type == AT_INDEX_ALLOCATION ? 4 : 0, u"$I30", &frs, &a) != KX_OK) return out;
    if (a->IsNonResident())
        for (RUN_TAG* run = a->runs; run; run = run->next)
            if (ntfsRunHasClusters(run))
                for (u32 k = 0; k < run->length * v.sectorsPerCluster; ++k)
                    out.push_back(static_cast<std::uint32_t>(ntfsSlcnToLcn(run->lcn) * v.sectorsPerCluster + k));
    v.CloseFrsAndAttribute(&frs, &a);
    return out;
}

// The mapping pairs of the first attribute in clusters, up to their end mark.
Bytes Pairs(const Bytes& rec) {
    for (u32 h = kxGetLe16(rec.data() + FRS_FIRST_ATTR); h + AH_NONRESIDENT_SIZE < rec.size();) {
        const u32 type = kxGetLe32(rec.data() + h), length = kxGetLe32(rec.data() + h + AH_LENGTH);
        if (type == ATTR_END || length == 0 || h + length > rec.size()) break;
        if (rec[h + AH_NONRESIDENT]) {
            u32 p = h + kxGetLe16(rec.data() + h + AH_PAIRS_OFFSET), end = p;
            while (end < h + length && rec[end]) end += 1 + (rec[end] & 0x0F) + (rec[end] >> 4);
            if (end < h + length) return Bytes(rec.begin() + p, rec.begin() + end + 1);
            return {};
        }
        h += length;
    }
    return {};
}

int Seeds(const std::string& corpus, const std::string& name, const char* imagePath) {
    const fuzz::NtfsBase* base = nullptr;
    fuzz::EngineDisk& e = fuzz::start_ntfs(&base);
    fuzz::read_ntfs_disk(e);
    const Bytes pristine = ReadVolume(e);
    Bytes vol = pristine;
    if (imagePath) {
        std::ifstream in(imagePath, std::ios::binary);
        vol.assign(std::istreambuf_iterator<char>(in), {});
        if (vol.size() != pristine.size()) {
            std::fprintf(stderr, "fuzz_ntfs_seeds: %s is not a partition of %u sectors\n", imagePath, fuzz::kNtfsSectors);
            return 1;
        }
    }
    std::vector<bool> bulk(fuzz::kNtfsSectors, false);
    for (const auto& [first, count] : base->bulk)
        for (std::uint32_t s = first; s < first + count && s < fuzz::kNtfsSectors; ++s) bulk[s] = true;

    Bytes volume;
    for (std::uint32_t s = 0; s < fuzz::kNtfsSectors; ++s) {
        // What lies in the base's bulk stays the base's, changed or not:
        // the engine reads none of it to open the volume.
        if (!bulk[s] && (!Zero(At(vol, s)) || std::memcmp(At(vol, s), At(pristine, s), kSector) != 0))
            fuzz::append_sector(volume, s, At(vol, s));
    }
    if (!Write(corpus + "/ntfs_volume/seed-" + name, volume)) return 1;

    // The engine over the changed volume, for where its structures lie.
    partition_info_tag* pi = fuzz::lay_ntfs_disk(e, volume);
    NTFS_VOLUME v(pi);
    if (!pi || v.Init(0, 0, 0) != KX_OK) {
        std::fprintf(stderr, "fuzz_ntfs_seeds: the engine does not open the volume\n");
        return 1;
    }
    Bytes root;
    std::vector<std::uint32_t> rootSectors = base->recordSectors[FRS_ROOT];
    for (std::uint32_t s : AttributeSectors(v, FRS_ROOT, AT_INDEX_ALLOCATION)) rootSectors.push_back(s);
    AddSectors(root, vol, rootSectors);
    if (!Write(corpus + "/ntfs_index/seed-" + name + "-root", root)) return 1;

    std::set<Bytes> pairsSeen;
    for (u32 n = 0; n < base->recordSectors.size(); ++n) {
        Bytes rec;
        bool changed = false;
        for (std::uint32_t s : base->recordSectors[n]) {
            rec.insert(rec.end(), At(vol, s), At(vol, s) + kSector);
            changed = changed || std::memcmp(At(vol, s), At(pristine, s), kSector) != 0;
        }
        // The system records and the first user records of the base; of a
        // changed volume, the records it changed.
        const bool wanted = imagePath ? changed : n < FRS_FIRST_USER + 8;
        if (!wanted || kxGetLe32(rec.data()) != FRS_MAGIC || !(kxGetLe16(rec.data() + FRS_FLAGS) & FRS_IN_USE)) continue;
        if (ntfsRemoveSeq(rec.data(), FRS_USA, static_cast<u32>(base->recordSectors[n].size())) != KX_OK) continue;
        Bytes seed{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
        seed.insert(seed.end(), rec.begin(), rec.end());
        if (!Write(corpus + "/ntfs_record/seed-" + name + "-" + std::to_string(n), seed)) return 1;
        Bytes pairs = Pairs(rec);
        if (!pairs.empty() && pairsSeen.insert(pairs).second)
            if (!Write(corpus + "/ntfs_runlist/seed-" + name + "-" + std::to_string(n), pairs)) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "base") {
        const fuzz::NtfsBase* base = nullptr;
        fuzz::EngineDisk& e = fuzz::start_ntfs(&base);
        fuzz::read_ntfs_disk(e);
        return Write(argv[2], ReadVolume(e)) ? 0 : 1;
    }
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "seeds") return Seeds(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    return Usage();
}
