// fsync and fdatasync of the benchmark's processes, counted, and left out
// when BENCH_NO_FSYNC=1: the same program then shows its cost with and
// without the flushes. The definitions here take the place of the C
// library's for the program and the libraries it loads.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench_layout.h"
#include "bench_support.h"

namespace {

unsigned long g_syncs = 0;

bool Skip() {
    static const bool skip = [] {
        const char* s = std::getenv("BENCH_NO_FSYNC");
        return s && *s == '1';
    }();
    return skip;
}

}  // namespace

extern "C" int fsync(int fd) {
    ++g_syncs;
    return Skip() ? 0 : static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
    ++g_syncs;
    return Skip() ? 0 : static_cast<int>(syscall(SYS_fdatasync, fd));
}

// The disk layer's early writeback is part of the flushes' cost: without
// them it is left out too, as the program's data then stays in the cache.
extern "C" int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
    return Skip() ? 0 : static_cast<int>(syscall(SYS_sync_file_range, fd, offset, nbytes, flags));
}

namespace bench {

unsigned long SyncCalls() { return g_syncs; }

int ChildReport(int status, double applySeconds) {
    const IoBytes io = ProcessIo();
    std::printf("syncs=%lu written=%llu apply=%.6f hwm=%ld\n", SyncCalls(), static_cast<unsigned long long>(io.written),
                applySeconds, PeakRssKiB());
    return status;
}

}  // namespace bench
