/*
 * Answers which configured fault, if any, hits a transfer or a flush, by scanning the list in the
 * order faults were added; acting on the answer is left to the caller.
 */
#include "machine/faults.h"

namespace machine {

std::optional<FaultHit> FaultMap::find(int disk, bool write, std::uint64_t first,
                                       std::uint64_t count) const {
    // With first = 0, an empty transfer would wrap `end` to the largest value and match faults
    // anywhere.
    if (count == 0) return std::nullopt;
    const std::uint64_t end = first + count - 1;  // callers bound first + count by the disk size
    std::optional<FaultHit> best;
    for (const Fault& f : faults_) {
        if (f.disk != disk || f.kind == FaultKind::flush) continue;
        bool is_short = f.kind == FaultKind::short_transfer;
        if (!is_short && (f.kind == FaultKind::write) != write) continue;
        if (f.last < first || f.first > end) continue;
        // A range that began earlier is clipped: fault 100-199 hits a transfer from 150 at 150.
        std::uint64_t at = f.first > first ? f.first : first;
        // Between two errors at the same sector, the one added first stays.
        bool better = !best || at < best->sector || (at == best->sector && best->short_transfer && !is_short);
        if (better) best = FaultHit{at, is_short, is_short ? 0 : f.code};
    }
    return best;
}

std::optional<std::uint32_t> FaultMap::flush_fault(int disk, std::uint64_t n) const {
    // Where ranges overlap, the first added gives the code.
    for (const Fault& f : faults_)
        if (f.disk == disk && f.kind == FaultKind::flush && f.first <= n && n <= f.last) return f.code;
    return std::nullopt;
}

}  // namespace machine
