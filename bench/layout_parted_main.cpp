// libparted's side of the layout benchmark as a program of its own, started
// by bench_layout for every run.
//
//   layout_child_parted IMAGE START SECTORS
#include <cstdio>
#include <string>

#include "bench_layout.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s IMAGE START SECTORS\n", argv[0]);
        return 2;
    }
    bench::PartedRequest q;
    q.image = argv[1];
    q.start = static_cast<std::uint32_t>(std::stoul(argv[2]));
    q.sectors = static_cast<std::uint32_t>(std::stoul(argv[3]));
    return bench::ChildReport(bench::RunParted(q), 0);
}
