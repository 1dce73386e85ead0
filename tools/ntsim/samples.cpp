/*
 * Supplies the sample files: short texts, one of them under a long name and one three folders
 * down, and a larger binary file. Their bytes come from constants, so each run gives the same
 * contents to compare with.
 */
#include "samples.h"

namespace ntsim {
namespace {

std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// 48 KiB spans many clusters of every cluster size the layouts use.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t state) {
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) {
        // The state must not start at 0, since these steps would then give only zeros.
        state ^= state << 13;  // xorshift32
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
}

std::vector<SampleFile> make_samples() {
    return {
        {"README.TXT", text("This volume belongs to a simulated NT 4.0 machine made by ntsim.\r\n"
                            "Its files let tests check that contents survive moves and resizes.\r\n")},
        {"Long File Name Example.txt", text("A file whose name needs a long-name directory entry.\r\n")},
        {"DATA/SAMPLE.BIN", pattern(48 * 1024, 0x2545F491u)},
        {"DATA/NESTED/DEEPER/NOTE.TXT", text("Three folders down.\r\n")},
    };
}

}  // namespace

const std::vector<SampleFile>& sample_files() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const std::vector<SampleFile> all = make_samples();
    return all;
}

}  // namespace ntsim
