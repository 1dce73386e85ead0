// Where the preferences live: track 0 of the first disk searched for the
// record's marker, or a sector that holds only filler claimed for it. The
// input is the sectors of track 0 (support/sectors.h). A record written must
// be read back by a search made afresh, and nothing outside track 0 (nor
// the master boot record) may be written.
#include "engine_disk.h"
#include "sectors.h"

#include "core/prefs.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::EngineDisk& e = fuzz::EngineDisk::start(1);
    e.reset();
    fuzz::lay_sectors(e.image(), {data, size}, 0, fuzz::kSectorsPerTrack);
    if (e.read_disk(0)) {
        static const char path[] = "C:\\ARDENTIX\\ardentix.exe";
        PreferencesSector = 0;
        PREFERENCES got;
        ReadPrefsRecord(path, &got);
        PREFERENCES want = got;
        want.options ^= 0x5A;
        want.badSectMask = 0x12345678;
        const bool inSector = PreferencesSector != PREFS_IN_FILE;
        if (WritePrefsRecord(path, &want) == KX_OK && inSector) {
            PreferencesSector = 0;
            PREFERENCES back;
            ReadPrefsRecord(path, &back);
            if (back.options != want.options || back.badSectMask != want.badSectMask) {
                std::fprintf(stderr, "prefs_sector: the record written is not the one a new search reads\n");
                std::abort();
            }
        }
    }
    // Not even the master boot record, which the harness's own check lets pass.
    for (const machine::MemoryImage::Extent& w : e.image().writes())
        if (w.first == 0 || w.first + w.count > fuzz::kSectorsPerTrack) {
            std::fprintf(stderr, "prefs_sector: %llu sectors written at %llu, outside track 0 after the MBR\n",
                         static_cast<unsigned long long>(w.count), static_cast<unsigned long long>(w.first));
            std::abort();
        }
    PreferencesSector = 0;
    e.reset();
    return 0;
}
