/*
 * Makes FAT16 and FAT32 disk images whose files lie at chosen clusters. BuildFatImage writes the
 * partition table, lets mkfs.fat format the volume, reads the geometry back, then writes folders
 * and FATs itself; file content is only hashed and noted as runs. CopyFatImage later fills the
 * gaps between those runs from the master and makes the content again with FileBytes, so the
 * hashes taken while building hold for the copy. The runs have to ascend, and they do because
 * folders and files take their clusters in one pass from an allocator that only moves forward.
 */
#include "fat_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bench_support.h"
#include "core/chs.h"
#include "core/kxle.h"
#include "diskfixture.h"

namespace bench {

namespace {

constexpr std::uint32_t FILES_PER_DIR = 250;
// Marks a chain's last cluster; cut to 16 bits for FAT16 it becomes 0xFFFF, an end mark there too.
constexpr std::uint32_t EOC = 0x0FFFFFFF;
// Split volumes: 4,500 files on 512 MiB, as many for every further 512 MiB.
constexpr std::uint64_t SPLIT_FILES_PER_512MIB = 4500;
constexpr std::uint64_t UNSPLIT_FILE_BYTES = MiB + 4096 + 123;
constexpr std::uint32_t STRETCH_CLUSTERS = 8;  // mean used stretch and hole of a split volume

// The SplitMix64 step. Each operation in it can be undone, so two different inputs never give the
// same output.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A counter run through Mix: the seed alone fixes the sequence, and adding or reordering a draw
// changes the layout that follows from it.
class Random {
public:
    explicit Random(std::uint64_t seed) : s_(seed) {}
    std::uint64_t Next() { return Mix(s_++); }
    // 1 .. 2 * mean - 1, mean on average.
    std::uint32_t Around(std::uint32_t mean) { return 1 + static_cast<std::uint32_t>(Next() % (2 * mean - 1)); }

private:
    std::uint64_t s_;
};

// Where mkfs.fat put things; FAT16's root is the fixed area after the FATs,
// FAT32's a chain from cluster 2.
struct Boot {
    std::uint32_t clusterBytes, reserved, fats, sectsPerFat, rootSects, rootClust, fsInfo, clusters;
    bool fat16;
    std::uint64_t RootAt() const { return (std::uint64_t{reserved} + std::uint64_t{fats} * sectsPerFat) * 512; }
    std::uint64_t FirstData() const { return std::uint64_t{reserved} + std::uint64_t{fats} * sectsPerFat + rootSects; }
    // Counted from the volume's start, so callers add the partition's offset. Cluster numbers
    // begin at 2: with data from sector 2032 and 4 KiB clusters, cluster 5 lies at 2032 * 512 + 3
    // * 4096 = 1052672.
    std::uint64_t DataAt(std::uint32_t cluster) const { return FirstData() * 512 + std::uint64_t{cluster - 2} * clusterBytes; }
};

Boot ReadBoot(int fd, std::uint64_t at, const ImageFormat& format) {
    std::uint8_t b[512];
    if (::pread(fd, b, 512, static_cast<off_t>(at)) != 512) Fail("cannot read the boot sector");
    Boot g{};
    g.fat16 = format.fatBits == 16;
    // FAT32 keeps the 16-bit FAT size at offset 22 zero, so that field tells which type mkfs.fat
    // made.
    if (kxGetLe16(&b[11]) != 512 || b[13] * 512u != format.clusterBytes || (kxGetLe16(&b[22]) != 0) != g.fat16)
        Fail("mkfs.fat made no FAT" + std::to_string(format.fatBits) + " of " + std::to_string(format.clusterBytes / 1024) +
             " KiB clusters");
    g.clusterBytes = format.clusterBytes;
    g.reserved = kxGetLe16(&b[14]);
    g.fats = b[16];
    g.sectsPerFat = g.fat16 ? kxGetLe16(&b[22]) : kxGetLe32(&b[36]);
    g.rootSects = g.fat16 ? (kxGetLe16(&b[17]) * 32u + 511) / 512 : 0;
    g.rootClust = g.fat16 ? 0 : kxGetLe32(&b[44]);
    g.fsInfo = g.fat16 ? 0 : kxGetLe16(&b[48]);
    const std::uint32_t total = kxGetLe16(&b[19]) != 0 ? kxGetLe16(&b[19]) : kxGetLe32(&b[32]);
    // The fields FirstData adds up have to be set before this; sectors that fill no whole cluster
    // are dropped.
    g.clusters = static_cast<std::uint32_t>((total - g.FirstData()) / (format.clusterBytes / 512));
    return g;
}

// name83 must hold 11 characters, padded with blanks. The cluster number is split, high half at 20
// and low half at 26. Bytes not set here keep what the buffer held, so e must point into a zeroed
// one.
void PutEntry(std::uint8_t* e, const char* name83, std::uint8_t attr, std::uint32_t cluster, std::uint32_t bytes) {
    std::memcpy(e, name83, 11);
    e[11] = attr;
    kxPutLe16(e + 14, 0x6000);  // 12:00
    kxPutLe16(e + 16, 0x5A21);  // 2025-01-01
    kxPutLe16(e + 18, 0x5A21);
    kxPutLe16(e + 20, static_cast<std::uint16_t>(cluster >> 16));
    kxPutLe16(e + 22, 0x6000);
    kxPutLe16(e + 24, 0x5A21);
    kxPutLe16(e + 26, static_cast<std::uint16_t>(cluster));
    kxPutLe32(e + 28, bytes);
}

void Write(int fd, const void* p, std::size_t n, std::uint64_t at) {
    if (::pwrite(fd, p, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) Fail("cannot write the image");
}

// Hands out the clusters of the data span in ascending order, in the used
// stretches of the layout.
class Allocator {
public:
    // limit is the first cluster number past the span. density is the share of the span needed, so
    // multiplying it back gives the number of clusters to hand out, by which the split layout
    // plans its holes.
    Allocator(Layout layout, std::uint32_t limit, double density, std::uint64_t seed)
        : layout_(layout), limit_(limit), density_(density), need_(density * (limit - 3)), random_(seed) {}

    // The clusters of one object; an unsplit object takes one stretch and
    // leaves a hole after it, as long as the density asks.
    std::vector<std::uint32_t> Take(std::uint32_t n) {
        std::vector<std::uint32_t> out;
        // At density 0.5 a file of 258 clusters is followed by a hole of 258 * 0.5 / 0.5 = 258; at
        // 0.25 it would be 774.
        if (layout_ == Layout::UNSPLIT) {
            for (std::uint32_t i = 0; i < n; ++i) out.push_back(next_++);
            // The gap keeps the files spread over the whole span.
            next_ += std::max<std::uint32_t>(1, static_cast<std::uint32_t>(n * (1 - density_) / density_));
        } else {
            while (out.size() < n) {
                // What is left of a stretch carries over to the next object, so a file can begin
                // in the middle of one and end in another.
                if (left_ == 0) {
                    // Capped by Spare, so a large draw cannot use up clusters the remaining
                    // objects need; with nothing spare the hole is 0 and two stretches touch.
                    next_ += std::min(random_.Around(HoleMean()), Spare());
                    left_ = random_.Around(STRETCH_CLUSTERS);
                }
                out.push_back(next_++);
                --left_;
                ++placed_;
            }
        }
        if (next_ > limit_) Fail("the files do not fit in the data span");
        return out;
    }

private:
    // The room still free shared out over the stretches still to come, so
    // that the last files end near the span's end whatever the draws were.
    std::uint32_t HoleMean() const {
        const double left = need_ - static_cast<double>(placed_);
        if (left <= 0) return 1;
        // About left / 8 stretches are still to come and share Spare() clusters: 1000 clusters
        // left to place and 3000 spare give holes of 8 * 3000 / 1000 = 24 on average.
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(STRETCH_CLUSTERS * Spare() / left + 0.5));
    }
    // Clusters of the span beyond those the objects still need.
    std::uint32_t Spare() const {
        // Worked in double so that a shortage goes negative and comes out as 0 instead of wrapping
        // round. With limit_ 10000, next_ 2000 and 3000 clusters still needed, 5000 are spare.
        const double spare = static_cast<double>(limit_) - next_ - (need_ - static_cast<double>(placed_));
        return spare > 0 ? static_cast<std::uint32_t>(spare) : 0;
    }
    Layout layout_;
    std::uint32_t limit_;
    double density_;
    double need_;
    std::uint64_t placed_ = 0;
    Random random_;
    std::uint32_t next_ = 3;
    std::uint32_t left_ = 0;
};

}  // namespace

namespace {

// Bytes `from` to `to` of `in` to the same place of `out`: its holes as zeros.
void CopyRange(int in, int out, off_t from, off_t to) {
    for (off_t at = from; at < to;) {
        off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 || data > to) data = to;
        WriteZeros(out, at, data);
        off_t hole = data < to ? ::lseek(in, data, SEEK_HOLE) : to;
        if (hole < 0 || hole > to) hole = to;
        // copy_file_range may copy less than asked and moves a and b on itself, so a is the loop's
        // progress; 0 bytes counts as a failure, or the loop would never end.
        for (loff_t a = data, b = data; a < hole;)
            if (::copy_file_range(in, &a, out, &b, static_cast<std::size_t>(hole - a), 0) <= 0) Fail("cannot copy the master image");
        at = hole;
    }
}

}  // namespace

void CopyFatImage(const fs::path& master, const ImageVolume& vol, const fs::path& to) {
    fs::remove(to);
    const int in = ::open(master.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) Fail("cannot copy " + master.string());
    const off_t size = ::lseek(in, 0, SEEK_END);
    // Runs side by side go out in writes of up to 4 MiB; what lies between
    // comes from the master.
    std::vector<std::uint8_t> buf;
    // done is the end of what the copy already holds, pendingAt the image offset of buf's first
    // byte.
    off_t done = 0, pendingAt = 0;
    auto flush = [&] {
        if (buf.empty()) return;
        Write(out, buf.data(), buf.size(), static_cast<std::uint64_t>(pendingAt));
        done = pendingAt + static_cast<off_t>(buf.size());
        buf.clear();
    };
    for (const ImageRun& run : vol.runs) {
        const off_t at = static_cast<off_t>(run.at);
        // The size is looked at before a run is added and runs are never cut, so a write can pass
        // 4 MiB by less than one run.
        if (buf.empty() || at != pendingAt + static_cast<off_t>(buf.size()) || buf.size() >= 4 * MiB) {
            flush();
            if (at < done) Fail("the image's runs are out of order");
            CopyRange(in, out, done, at);
            pendingAt = at;
        }
        const std::size_t from = buf.size();
        // The zeros stay behind the content: a 1052795-byte file in one run of 258 clusters of 4
        // KiB fills 1056768 bytes, the last 3973 zero.
        buf.resize(from + run.bytes, 0);
        FileBytes(run.seed, run.fileOffset, buf.data() + from, run.content);
    }
    flush();
    CopyRange(in, out, done, size);
    ::close(in);
    if (::fsync(out) != 0) Fail("cannot sync " + to.string());
    ::close(out);
}

void FileBytes(std::uint64_t seed, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    // Word w of the file is Mix(seed + w): any piece can be made alone.
    std::size_t done = 0;
    while (done < n) {
        const std::uint64_t word = (offset + done) / 8;
        // Without the multiplication, seeds s and s + 1 would give the same content shifted by one
        // word.
        const std::uint64_t v = Mix(seed * 0x100000001B3ull + word);
        // Offset 13 with n 10 takes 3 bytes from byte 5 of word 1, then 7 bytes of word 2.
        const std::size_t from = (offset + done) % 8, take = std::min<std::size_t>(8 - from, n - done);
        std::memcpy(out + done, reinterpret_cast<const std::uint8_t*>(&v) + from, take);
        done += take;
    }
}

// Words are always cut at multiples of 8 from the content's start, so the split into pieces does
// not matter: 3 bytes and then 13 give the same two words as 16 at once.
void ContentHash::Add(const std::uint8_t* p, std::size_t n) {
    // Eight bytes a step; a piece that does not end on a word leaves its
    // tail pending for the next.
    while (n > 0) {
        if (pending_ == 0 && n >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            h_ = Mix(h_ ^ w);
            p += 8, n -= 8;
            continue;
        }
        word_[pending_++] = *p++;
        --n;
        if (pending_ == 8) {
            std::uint64_t w;
            std::memcpy(&w, word_, 8);
            h_ = Mix(h_ ^ w);
            pending_ = 0;
        }
    }
}

std::uint64_t ContentHash::Value() const {
    // Leaves the state alone, so more can be added afterwards. The count of pending bytes goes in
    // too: otherwise a tail ending in zero bytes would hash like the same tail without them.
    std::uint64_t w = 0;
    std::memcpy(&w, word_, pending_);
    return Mix(h_ ^ w ^ (std::uint64_t{pending_} << 56));
}

ImageVolume BuildFatImage(const fs::path& image, std::uint32_t start, std::uint32_t sectors,
                          const ImageFormat& format, Layout layout, double span, std::uint32_t diskSectors) {
    const std::uint64_t cb = format.clusterBytes;
    const bool fat16 = format.fatBits == 16;
    testsupport::make_image(image, std::max<std::uint64_t>(diskSectors, std::uint64_t{start} + sectors) * 512);
    std::vector<std::uint8_t> mbr(512, 0);
    std::uint8_t* pe = mbr.data() + 0x1BE;
    BIOS_HSC b{}, f{};
    b.SetTableBegin(start, 255, 63);
    f.SetTableEnd(start + sectors - 1, 255, 63);
    pe[1] = b.b[0], pe[2] = b.b[1], pe[3] = b.b[2];
    pe[4] = fat16 ? 0x06 : 0x0C;
    pe[5] = f.b[0], pe[6] = f.b[1], pe[7] = f.b[2];
    kxPutLe32(pe + 8, start);
    kxPutLe32(pe + 12, sectors);
    mbr[510] = 0x55, mbr[511] = 0xAA;
    testsupport::write_bytes(image, 0, mbr);
    // mkfs.fat takes the size in KiB, hence sectors / 2, but the offset and the hidden sectors in
    // 512-byte sectors.
    auto r = testsupport::run({testsupport::sbin("mkfs.fat"), "--offset", std::to_string(start), "-h",
                               std::to_string(start), "-g", "255/63", "-F", std::to_string(format.fatBits), "-s",
                               std::to_string(format.clusterBytes / 512), "-r", std::to_string(format.rootEntries),
                               image.string(), std::to_string(sectors / 2)});
    if (r.status != 0) Fail("mkfs.fat: " + r.out);

    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) Fail("cannot open " + image.string());
    const std::uint64_t base = std::uint64_t{start} * 512;
    const Boot g = ReadBoot(fd, base, format);
    // The root's chain below starts at 2 and the allocator at 3, so a root elsewhere could collide
    // with the files.
    if (!fat16 && g.rootClust != 2) Fail("mkfs.fat put the root elsewhere");

    ImageVolume vol;
    vol.clusters = g.clusters;
    vol.clusterBytes = format.clusterBytes;
    vol.firstData = static_cast<std::uint32_t>(g.FirstData());
    const std::uint64_t half = std::uint64_t{g.clusters} * cb / 2;
    Random random(0xA5D3 + sectors);
    // The files first, so that the whole need is known before clusters are given out.
    std::uint64_t files = layout == Layout::SPLIT
                              ? std::max<std::uint64_t>(1, SPLIT_FILES_PER_512MIB * (std::uint64_t{sectors} * 512) / (512 * MiB))
                              : half / (UNSPLIT_FILE_BYTES + cb);
    const std::uint64_t mean = half / files;
    std::uint64_t need = 0;
    for (std::uint64_t i = 0; i < files; ++i) {
        ImageFile file;
        char name[32];
        std::snprintf(name, sizeof name, "D%04u/F%04u.BIN", static_cast<unsigned>(i / FILES_PER_DIR),
                      static_cast<unsigned>(i % FILES_PER_DIR));
        file.path = name;
        // Never 0, so each file has a first cluster for its folder entry.
        file.bytes = layout == Layout::SPLIT ? 1 + random.Next() % (2 * mean - 1) : UNSPLIT_FILE_BYTES;
        file.seed = random.Next();
        need += (file.bytes + cb - 1) / cb;
        vol.files.push_back(file);
    }
    const std::uint32_t dirs = static_cast<std::uint32_t>((files + FILES_PER_DIR - 1) / FILES_PER_DIR);
    const auto dirClusters = static_cast<std::uint32_t>(((FILES_PER_DIR + 2) * 32 + cb - 1) / cb);
    const auto rootClusters = fat16 ? 0 : static_cast<std::uint32_t>((dirs * 32 + cb - 1) / cb);
    if (fat16 && dirs > format.rootEntries) Fail("the folders do not fit in the root");
    need += std::uint64_t{dirs} * dirClusters + rootClusters;
    // Clusters are numbered from 2, so 100000 clusters and span 0.75 give limit 75002, with 75001
    // the highest usable.
    const std::uint32_t limit = static_cast<std::uint32_t>(2 + g.clusters * span);
    Allocator alloc(layout, limit, static_cast<double>(need) / (limit - 3), random.Next());

    std::vector<std::uint32_t> fat(std::size_t{g.clusters} + 2, 0);
    fat[0] = 0x0FFFFFF8, fat[1] = EOC;
    // Clusters 5, 6, 9 become fat[5] = 6, fat[6] = 9, fat[9] = EOC. Folders and FAT32's root pass
    // through here too, so they count in dataBytes and lastUsed.
    auto chain = [&](const std::vector<std::uint32_t>& cs) {
        for (std::size_t i = 0; i < cs.size(); ++i) fat[cs[i]] = i + 1 < cs.size() ? cs[i + 1] : EOC;
        vol.lastUsed = std::max(vol.lastUsed, cs.empty() ? 0 : cs.back());
        vol.dataBytes += std::uint64_t{cs.size()} * cb;
    };
    auto writeDir = [&](const std::vector<std::uint32_t>& cs, const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < cs.size(); ++i) Write(fd, bytes.data() + i * cb, cb, base + g.DataAt(cs[i]));
    };

    std::vector<std::uint32_t> root;
    if (!fat16) {
        root.push_back(2);
        for (std::uint32_t c : alloc.Take(rootClusters > 1 ? rootClusters - 1 : 0)) root.push_back(c);
        chain(root);
    }
    std::vector<std::uint8_t> rootBytes(fat16 ? std::size_t{g.rootSects} * 512 : root.size() * cb, 0), buf;
    for (std::uint32_t d = 0; d < dirs; ++d) {
        // A folder takes its clusters before its files do, and the files follow in the order of
        // vol.files, so vol.runs comes out ascending as CopyFatImage demands.
        const std::vector<std::uint32_t> dc = alloc.Take(dirClusters);
        chain(dc);
        char name[32];
        std::snprintf(name, sizeof name, "D%04u      ", static_cast<unsigned>(d));
        PutEntry(rootBytes.data() + d * 32, name, 0x10, dc[0], 0);
        std::vector<std::uint8_t> dirBytes(dc.size() * cb, 0);
        PutEntry(dirBytes.data(), ".          ", 0x10, dc[0], 0);
        // A parent entry of cluster 0 means the root, on FAT32 too, where the root is cluster 2.
        PutEntry(dirBytes.data() + 32, "..         ", 0x10, 0, 0);
        for (std::uint32_t k = 0; k < FILES_PER_DIR && d * FILES_PER_DIR + k < files; ++k) {
            ImageFile& file = vol.files[d * FILES_PER_DIR + k];
            const std::vector<std::uint32_t> cs = alloc.Take(static_cast<std::uint32_t>((file.bytes + cb - 1) / cb));
            chain(cs);
            std::snprintf(name, sizeof name, "F%04u   BIN", static_cast<unsigned>(k));
            PutEntry(dirBytes.data() + (k + 2) * 32, name, 0x20, cs[0], static_cast<std::uint32_t>(file.bytes));
            // Neighbouring clusters of the file make one run.
            ContentHash hash;
            // Clusters 10, 11, 12, 20 of 4 KiB holding 13000 bytes make two runs: 12288 bytes of
            // content from offset 0, then 712 from offset 12288 with zeros to the cluster's end.
            for (std::size_t i = 0; i < cs.size();) {
                std::size_t j = i + 1;
                while (j < cs.size() && cs[j] == cs[j - 1] + 1) ++j;
                buf.assign((j - i) * cb, 0);
                const std::uint64_t from = i * cb, to = std::min<std::uint64_t>(j * cb, file.bytes);
                // Made for the hash alone; the master never gets it.
                FileBytes(file.seed, from, buf.data(), to - from);
                hash.Add(buf.data(), to - from);
                vol.runs.push_back({base + g.DataAt(cs[i]), from, file.seed, static_cast<std::uint32_t>(buf.size()),
                                    static_cast<std::uint32_t>(to - from)});
                i = j;
            }
            file.hash = hash.Value();
        }
        writeDir(dc, dirBytes);
    }
    if (fat16)
        Write(fd, rootBytes.data(), rootBytes.size(), base + g.RootAt());
    else
        writeDir(root, rootBytes);

    vol.metaBytes = std::uint64_t{g.fats} * g.sectsPerFat * 512 + std::uint64_t{g.rootSects} * 512 +
                    (std::uint64_t{dirs} * dirClusters + root.size()) * cb;
    std::vector<std::uint8_t> fatBytes(std::size_t{g.sectsPerFat} * 512, 0);
    for (std::size_t i = 0; i < fat.size(); ++i) {
        if (fat[i] != 0) vol.used.push_back(static_cast<std::uint32_t>(i));
        if (fat16 && i * 2 + 1 < fatBytes.size())
            kxPutLe16(&fatBytes[i * 2], static_cast<std::uint16_t>(fat[i]));
        else if (!fat16 && i * 4 + 3 < fatBytes.size())
            kxPutLe32(&fatBytes[i * 4], fat[i]);
    }
    vol.used.erase(vol.used.begin(), vol.used.begin() + 2);  // entries 0 and 1 are no clusters
    for (std::uint32_t i = 0; i < g.fats; ++i)
        Write(fd, fatBytes.data(), fatBytes.size(), base + (std::uint64_t{g.reserved} + std::uint64_t{i} * g.sectsPerFat) * 512);
    if (fat16) {
        if (::fsync(fd) != 0) Fail("cannot sync " + image.string());
        ::close(fd);
        return vol;
    }
    std::uint8_t info[512];
    if (::pread(fd, info, 512, static_cast<off_t>(base + g.fsInfo * 512)) != 512) Fail("cannot read FSInfo");
    std::uint32_t used = 0;
    for (std::size_t i = 2; i < fat.size(); ++i) used += fat[i] != 0;
    // mkfs.fat counted an empty volume; the free count has to match the FAT, or fsck.fat reports
    // it.
    kxPutLe32(info + 488, g.clusters - used);
    kxPutLe32(info + 492, 0xFFFFFFFF);
    Write(fd, info, 512, base + g.fsInfo * 512);
    if (::fsync(fd) != 0) Fail("cannot sync " + image.string());
    ::close(fd);
    return vol;
}

}  // namespace bench
