// The fault map: sectors of a disk whose reads or writes fail with a chosen
// system error, or where a transfer stops short, and flushes that fail. Set in machine.ini [faults],
// so failure paths run without any hook in the code under test.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace machine {

enum class FaultKind { read, write, short_transfer, flush };

struct Fault {
    int disk = 0;
    FaultKind kind = FaultKind::read;
    std::uint64_t first = 0;  // sector range, inclusive; for a flush, which flushes (from 1)
    std::uint64_t last = 0;
    std::uint32_t code = 0;   // system error; unused for short transfers
    int line = 0;             // machine.ini line, for messages
};

struct FaultHit {
    std::uint64_t sector;  // first faulty sector of the transfer
    bool short_transfer;   // stop there and report success
    std::uint32_t code;    // else fail with this code
};

class FaultMap {
public:
    void add(const Fault& f) { faults_.push_back(f); }
    const std::vector<Fault>& faults() const { return faults_; }

    // The first sector of [first, first + count) on `disk` that has a fault for
    // this direction. At the same sector an error wins over a short transfer.
    std::optional<FaultHit> find(int disk, bool write, std::uint64_t first, std::uint64_t count) const;
    // The error the `n`-th flush of `disk` fails with, if it fails.
    std::optional<std::uint32_t> flush_fault(int disk, std::uint64_t n) const;

private:
    std::vector<Fault> faults_;
};

}  // namespace machine
