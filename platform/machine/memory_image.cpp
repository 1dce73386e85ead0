/*
 * Keeps a disk's content in chunks that are allocated when something is first stored in them, so
 * untouched areas cost no memory and read as zeros. put and write both store through
 * chunk_for_write, but only write records an extent in writes_, which lets a caller tell device
 * writes from content laid down beforehand.
 */
#include "machine/memory_image.h"

#include "machine/disk.h"

#include <algorithm>
#include <cstring>

namespace machine {
namespace {

constexpr std::uint64_t kChunkBytes(std::uint64_t sectors) { return sectors * kSectorSize; }

}  // namespace

void MemoryImage::reset() {
    chunks_.clear();
    writes_.clear();
}

std::uint8_t* MemoryImage::chunk_for_write(std::uint64_t index) {
    Chunk& c = chunks_[index];
    if (!c) c = std::make_unique<std::uint8_t[]>(kChunkBytes(kChunkSectors));  // zeroed
    return c.get();
}

void MemoryImage::put(std::uint64_t first, std::span<const std::uint8_t> bytes) {
    // Also keeps the subtraction below from wrapping around.
    if (first >= sectors_) return;
    std::uint64_t room = (sectors_ - first) * kSectorSize;
    // With 40 sectors of 512 bytes, 1536 bytes at sector 39 are cut to the 512 that fit. The
    // length need not be whole sectors; the rest of a last partial sector keeps its content.
    std::uint64_t n = std::min<std::uint64_t>(bytes.size(), room);
    std::uint64_t at = first * kSectorSize;
    const std::uint8_t* p = bytes.data();
    while (n > 0) {
        std::uint64_t index = at / kChunkBytes(kChunkSectors), offset = at % kChunkBytes(kChunkSectors);
        std::uint64_t part = std::min(n, kChunkBytes(kChunkSectors) - offset);
        std::memcpy(chunk_for_write(index) + offset, p, part);
        p += part;
        at += part;
        n -= part;
    }
}

void MemoryImage::read(std::uint64_t first, std::uint64_t count, void* out) const {
    auto* p = static_cast<std::uint8_t*>(out);
    for (std::uint64_t s = first; s < first + count;) {
        std::uint64_t index = s / kChunkSectors, offset = s % kChunkSectors;
        // Each step ends at the range's end or the chunk's, whichever comes first. Were a chunk 16
        // sectors, 20 sectors from 10 would go as 6 and 14. The range is not checked here, so the
        // caller has to keep it on the disk.
        std::uint64_t part = std::min(first + count - s, kChunkSectors - offset);
        auto it = chunks_.find(index);
        if (it == chunks_.end())
            std::memset(p, 0, part * kSectorSize);
        else
            std::memcpy(p, it->second.get() + offset * kSectorSize, part * kSectorSize);
        p += part * kSectorSize;
        s += part;
    }
}

void MemoryImage::write(std::uint64_t first, std::uint64_t count, const void* in) {
    const auto* p = static_cast<const std::uint8_t*>(in);
    for (std::uint64_t s = first; s < first + count;) {
        std::uint64_t index = s / kChunkSectors, offset = s % kChunkSectors;
        std::uint64_t part = std::min(first + count - s, kChunkSectors - offset);
        std::memcpy(chunk_for_write(index) + offset * kSectorSize, p, part * kSectorSize);
        p += part * kSectorSize;
        s += part;
    }
    // An empty write must not leave an extent of zero sectors. Below, only the latest extent is
    // compared, so the list keeps the order of writing and a sector written again later appears
    // again.
    if (!count) return;
    // Runs of writes side by side (a FAT written sector by sector) stay one extent.
    if (!writes_.empty() && writes_.back().first + writes_.back().count == first)
        writes_.back().count += count;
    else
        writes_.push_back({first, count});
}

}  // namespace machine
