// The tables the editor walked from the master boot record into the
// extended chain, for "Goto EPBR" and "Goto Parent".
#pragma once

#include <cstdint>
#include <optional>

namespace codec {

class TableChain {
public:
    static constexpr int kMaxLevels = 128;

    TableChain() { Reset(); }
    // Back at the master boot record.
    void Reset();

    int Level() const { return level_; }
    std::uint32_t Current() const { return chain_[level_]; }
    bool InChain() const { return inChain_; }
    std::uint32_t Base() const { return base_; }

    // The table the first extended entry of the shown image names. None
    // without such an entry, with the chain full, past 32 bits, or when it
    // is already on the chain: a chain that links back would be walked
    // round and round.
    std::optional<std::uint32_t> NextTable(const std::uint8_t* image) const;
    // Into that table; false when there is none.
    bool Descend(const std::uint8_t* image);
    // Back one table; false at the master boot record.
    bool Ascend();

private:
    std::optional<std::uint32_t> extendedStart(const std::uint8_t* image) const;

    std::uint32_t chain_[kMaxLevels];
    int level_ = 0;
    bool inChain_ = false;
    std::uint32_t base_ = 0;
};

// Whether an image has an entry of type 0x05 or 0x0F.
bool HasExtendedEntry(const std::uint8_t* image);

}  // namespace codec
