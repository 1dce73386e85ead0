// Opens the disk library on the machine NTSIM_MACHINE names and prints the
// disk and partition chains it built, one line per record. Built once with
// the windowed bodies and once with the native ones, so the two chains of one
// machine can be compared.
#include <cstdio>

#include "core/kxdisk.h"
#include "core/kxpart.h"
#include "core/kxswitch.h"

int main(int argc, char** argv) {
    kxSetEngineArgs(argc, argv);
    KXRESULT r = kxLibOpen();
    std::printf("kxLibOpen %u\n", static_cast<unsigned>(r));
    for (disk_info_tag* di = diFirst; di; di = di->next) {
        std::printf("disk %u: %u/%u/%u total %u below1024 %u end %u signature %08X bios %02X flags %X\n",
                    unsigned{di->diskNumber}, unsigned{di->cylinders}, unsigned{di->heads},
                    unsigned{di->sectorsPerTrack}, di->totalSectors, di->sectorsBelow1024, di->knownEnd,
                    di->diskSignature, unsigned{di->biosDriveNumber}, di->flags);
        for (partition_info_tag* p = di->firstPi; p; p = p->next)
            std::printf("  %u+%u type %02X kind %u letter %c flags %X table %u/%u label '%s' serial %08X\n",
                        p->startSector, p->sectorCount, unsigned{p->type}, unsigned{p->fsKind}, p->driveLetter,
                        p->flags, p->tableSector, unsigned{p->tableIndex}, p->label, p->serialNumber);
    }
    return r == KX_OK ? 0 : 1;
}
