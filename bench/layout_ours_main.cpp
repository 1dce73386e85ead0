// Our side of the layout benchmark as a program of its own, started by
// bench_layout for every run: it links none of libparted, whose start-up
// (a dmidecode run among it) would otherwise weigh on our fixed cost.
//
//   layout_child_ours MACHINE START SECTORS [CLUSTER_BYTES FAT_TYPE [ROOT_ENTRIES]]
#include <cstdio>
#include <string>

#include "bench_layout.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MACHINE START SECTORS [CLUSTER_BYTES FAT_TYPE [ROOT_ENTRIES]]\n", argv[0]);
        return 2;
    }
    bench::OursRequest q;
    q.machine = argv[1];
    q.start = static_cast<std::uint32_t>(std::stoul(argv[2]));
    q.sectors = static_cast<std::uint32_t>(std::stoul(argv[3]));
    if (argc >= 6) {
        q.clusterBytes = static_cast<std::uint32_t>(std::stoul(argv[4]));
        q.fatType = static_cast<std::uint8_t>(std::stoul(argv[5]));
    }
    if (argc >= 7) q.rootEntries = static_cast<std::uint32_t>(std::stoul(argv[6]));
    double apply = 0;
    const int status = bench::RunOurs(q, &apply);
    return bench::ChildReport(status, apply);
}
