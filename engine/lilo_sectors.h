// The sectors LILO's lists name: read and written only where they lie
// wholly inside an ext2 partition of the disk their address names, with the
// writes held back until the whole update is known to be sound.
#pragma once

#include <string>
#include <vector>

#include "engine/lilo.h"

// A patch of `place` that a cut stopped, under the note of the fix-ups:
// finished from the sectors it kept, or known to be done (*known), or false:
// nothing of it was written, so LILO is still as it was.
KXRESULT liloFinishKept(const std::string& place, bool* known);

class LILO_SECTORS {
public:
    // Where a run starts on the disk its device byte names; false when the
    // address names no hard disk of the chain or no real sector.
    static bool Locate(const SECTOR_ADDR& a, disk_info_tag** di, u32* sector);

    // Up to `wanted` sectors from the runs of the list (liloReadListedSects).
    KXRESULT Read(u32 wanted, u8* buffer, u32 listLength, const SECTOR_ADDR* list);
    // Every run of the list in full from the buffer of `sectors` sectors
    // (liloWriteListedSects): held until Commit.
    KXRESULT Write(u32 sectors, const u8* buffer, u32 listLength, const SECTOR_ADDR* list);
    // One sector held for writing without the ext2 test (a boot sector).
    void Hold(disk_info_tag* di, u32 sector, const u8* data);
    KXRESULT Commit();
    // Commit under the note of a move's fix-ups (lilo_kept.cpp): the held
    // sectors kept whole on the record's track first, a note once all are
    // written.
    KXRESULT CommitKept(const std::string& place);

    // True the first time a sector is asked about: a sector shared by two
    // images (one kernel under two names) is patched once.
    bool FirstVisit(disk_info_tag* di, u32 sector);

    // Everything held or visited after a mark can be dropped again.
    struct Mark {
        std::size_t held, visited;
    };
    Mark GetMark() const { return {held_.size(), visited_.size()}; }
    void Drop(const Mark& m);

private:
    struct Held {
        disk_info_tag* di;
        u32 sector;
        u8 data[SECTOR_SIZE];
    };
    struct Seen {
        disk_info_tag* di;
        u32 sector;
    };
    // The run's place, checked to lie inside one ext2 partition.
    static KXRESULT Run(const SECTOR_ADDR& a, disk_info_tag** di, u32* sector);
    std::vector<Held> held_;
    std::vector<Seen> visited_;
};
