// The note a renumbering of boot files keeps on the recovery record of the
// partition it follows: the sum of every text before it is written, so
// that the next start, which runs the renumbering again after a cut, passes
// over what had been written and renumbers nothing twice. A place names
// where a text lives (a volume, a sector); a sum covers place and text.
#pragma once

#include <cstddef>
#include <string>

#include "core/kxdisk.h"
#include "core/recrecord.h"

namespace fixnote {

// The record at `sector` of `di` holds the note from here on; End drops it
// and clears the sectors that kept texts, or leaves them to the record that
// stays for the next start.
void Begin(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec);
// A record of `kind` naming the partition's table entry, place and type as
// they are now.
RECOVERY_RECORD RecordOf(u32 kind, const partition_info_tag* pi);
void End(bool clearKept = true);
bool Active();
// Whether the renumbering under way wrote `text` at `place` in an earlier
// run of it. False without a note.
bool Written(const std::string& place, const void* text, std::size_t length);
// Notes `text` on the record (written and flushed) before it goes to
// `place`. Nothing without a note; a full note is traced and left as it is.
// With `file` (a text that takes more than one write: several sectors, a
// new length), the text is first kept whole in free sectors of the record's
// track and the record names it, so that a cut inside the file's write
// leaves the next start the text itself (Journaled) rather than a torn one
// it would renumber again.
KXRESULT Writing(const std::string& place, const void* text, std::size_t length, const char* file = nullptr);
// The text that the run a cut stopped was writing to `file` at `place`,
// read back from where Writing kept it; false when there is none or it
// does not match its sum.
bool Journaled(const std::string& place, const char* file, std::string* text);

// Whether a file's rewrite from `was` bytes to `now` bytes takes more than
// one write that a cut can come between: a text of several sectors, or a
// new length.
inline bool SeveralWrites(std::size_t was, std::size_t now) { return now > SECTOR_SIZE || was != now; }

// Sectors kept whole as one text: entries of the disk's number, the sector
// and its bytes. Written back each where it names, bounded by the disks
// there are (the text comes off the track), then flushed.
inline constexpr std::size_t KEPT_SECTOR_ENTRY = 8 + SECTOR_SIZE;
void AddKeptSector(std::string* text, u32 disk, u32 sector, const u8* bytes);
KXRESULT WriteKeptSectors(const std::string& text);

// The place of a volume's files and of a disk's sector.
std::string VolumePlace(const partition_info_tag* pi);
std::string SectorPlace(const disk_info_tag* di, u32 sector);

}  // namespace fixnote
