// libparted's side of a layout benchmark, run in a process of its own: the
// partition of a disk image resized with its file system through
// libparted's file-system resize, the table written back.
#include <parted/parted.h>
// After parted.h, which it needs.
#include <parted/filesys.h>

#include <cstdio>

#include "bench_layout.h"

namespace bench {

namespace {

PedExceptionOption Answer(PedException* e) {
    std::fprintf(stderr, "libparted: %s\n", e->message);
    // Warnings go on; errors cancel.
    if (e->type <= PED_EXCEPTION_WARNING) return (e->options & PED_EXCEPTION_IGNORE) ? PED_EXCEPTION_IGNORE : PED_EXCEPTION_UNHANDLED;
    return (e->options & PED_EXCEPTION_CANCEL) ? PED_EXCEPTION_CANCEL : PED_EXCEPTION_UNHANDLED;
}

}  // namespace

int RunParted(const PartedRequest& q) {
    ped_exception_set_handler(Answer);
    PedDevice* dev = ped_device_get(q.image.c_str());
    if (!dev) return 1;
    PedDisk* disk = ped_disk_new(dev);
    PedPartition* part = disk ? ped_disk_get_partition(disk, 1) : nullptr;
    if (!part || part->geom.start != static_cast<PedSector>(q.start)) {
        std::fprintf(stderr, "libparted found no partition at sector %u\n", static_cast<unsigned>(q.start));
        return 1;
    }
    int ok = 0;
    PedFileSystem* fs = ped_file_system_open(&part->geom);
    if (fs) {
        PedGeometry* wanted = ped_geometry_new(dev, q.start, q.sectors);
        PedConstraint* any = ped_constraint_exact(wanted);
        ok = wanted && ped_file_system_resize(fs, wanted, nullptr) &&
             ped_disk_set_partition_geom(disk, part, any, q.start, q.start + q.sectors - 1) &&
             ped_disk_commit_to_dev(disk);
        ped_constraint_destroy(any);
        ped_geometry_destroy(wanted);
        ped_file_system_close(fs);
    }
    ped_disk_destroy(disk);
    ped_device_destroy(dev);
    return ok ? 0 : 1;
}

}  // namespace bench
