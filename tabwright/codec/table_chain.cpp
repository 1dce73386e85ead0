/*
 * Follows extended partition tables down and back up, keeping the path in chain_ from sector 0 at
 * index 0 to the current table at level_. Descend and NextTable expect the image of the current
 * table, because a link is worked out from the present state.
 */
#include "codec/table_chain.h"

#include "codec/table_codec.h"
#include "disklib/kxtypes.h"

namespace codec {
namespace {

const std::uint8_t* firstExtended(const std::uint8_t* image) {
    for (int r = 0; r < 4; ++r) {
        const std::uint8_t* e = image + kTableOffset + kEntrySize * r;
        if (e[4] == 0x05 || e[4] == 0x0F) return e;
    }
    return nullptr;
}

}  // namespace

bool HasExtendedEntry(const std::uint8_t* image) { return firstExtended(image) != nullptr; }

void TableChain::Reset() {
    level_ = 0;
    chain_[0] = 0;
    inChain_ = false;
    base_ = 0;
}

// Outside the chain the entry's start is the extended partition itself;
// inside it links count from that partition.
std::optional<std::uint32_t> TableChain::extendedStart(const std::uint8_t* image) const {
    const std::uint8_t* e = firstExtended(image);
    if (!e) return std::nullopt;
    // Added in 64 bits so that a sum past 32 bits is noticed rather than wrapped onto another
    // sector.
    const std::uint64_t next = std::uint64_t{kxdGet32(e + 8)} + (inChain_ ? base_ : 0);
    if (next > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(next);
}

std::optional<std::uint32_t> TableChain::NextTable(const std::uint8_t* image) const {
    std::optional<std::uint32_t> next = extendedStart(image);
    if (!next || level_ + 1 >= kMaxLevels) return std::nullopt;
    for (int i = 0; i <= level_; ++i)
        if (chain_[i] == *next) return std::nullopt;
    return next;
}

bool TableChain::Descend(const std::uint8_t* image) {
    std::optional<std::uint32_t> next = NextTable(image);
    if (!next) return false;
    // The base is set on the first descent alone; later links, however deep, count from it.
    if (!inChain_) {
        base_ = *next;
        inChain_ = true;
    }
    chain_[++level_] = *next;
    return true;
}

bool TableChain::Ascend() {
    if (level_ == 0) return false;
    // Back at the master boot record the next entry is absolute again, and a new descent sets a
    // new base.
    if (level_ == 1) inChain_ = false;
    --level_;
    return true;
}

}  // namespace codec
