// FAT32 volumes for the layout benchmarks, laid out directly: mkfs.fat
// formats the partition, then the directories, the files' clusters and the
// FAT are written in place, so a volume of any size takes only the time its
// bytes take, and where every file lies is chosen, not left to a tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// How the files lie. Split: the data span is cut into used stretches and
// holes of a few clusters each, and files run through the stretches, so
// most files are in pieces. Unsplit: files of 1 MiB each in one piece, a
// gap of one file between two.
enum class Layout { SPLIT, UNSPLIT };

struct ImageFile {
    std::string path;  // "D0001/F0042.BIN"
    std::uint64_t bytes = 0;
    std::uint64_t seed = 0;
    std::uint64_t hash = 0;  // of the content written
};

// Clusters of one file that lie side by side: `bytes` at byte `at` of the
// image, the file's content from `fileOffset` on for `content` bytes, zeros
// after it.
struct ImageRun {
    std::uint64_t at = 0;
    std::uint64_t fileOffset = 0;
    std::uint64_t seed = 0;
    std::uint32_t bytes = 0;
    std::uint32_t content = 0;
};

struct ImageVolume {
    std::vector<ImageFile> files;
    std::vector<ImageRun> runs;  // ascending, not in the master
    std::uint32_t clusters = 0;
    std::uint32_t clusterBytes = 0;
    std::uint32_t firstData = 0;        // sector of cluster 2 in the volume
    std::vector<std::uint32_t> used;    // the clusters in use, ascending
    std::uint32_t lastUsed = 0;    // highest cluster in use
    std::uint64_t dataBytes = 0;   // bytes of the clusters in use
    // The FAT copies, the root and every folder's clusters: what a change
    // that numbers the clusters anew rewrites at the least.
    std::uint64_t metaBytes = 0;
};

struct ImageFormat {
    std::uint32_t clusterBytes = 4096;
    unsigned fatBits = 32;            // 16 or 32
    std::uint32_t rootEntries = 512;  // FAT16's fixed root
};

// The master of a disk image of `diskSectors` (at least the partition)
// whose single primary partition (type 0x0C, FAT16 0x06) starts at `start`
// and runs `sectors`, formatted as `format` asks and holding files over half
// the volume, up to `span` (0..1) of its clusters. The master is sparse and
// holds all but the files' content, which the returned runs describe:
// CopyFatImage makes the image whole.
ImageVolume BuildFatImage(const std::filesystem::path& image, std::uint32_t start, std::uint32_t sectors,
                          const ImageFormat& format, Layout layout, double span, std::uint32_t diskSectors = 0);

// The image of `master` at `to`, every byte written in order, the files'
// content made again from the runs, so the copy is allocated whole; its
// pages go to the host disk before it returns.
void CopyFatImage(const std::filesystem::path& master, const ImageVolume& vol, const std::filesystem::path& to);

// The content of a file: the same seed and offset always give the same bytes.
void FileBytes(std::uint64_t seed, std::uint64_t offset, std::uint8_t* out, std::size_t n);

// Running hash of file content, fed in pieces of any size.
class ContentHash {
public:
    void Add(const std::uint8_t* p, std::size_t n);
    std::uint64_t Value() const;

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
    std::uint8_t word_[8] = {};
    std::size_t pending_ = 0;
};

}  // namespace bench
