// LILO's address patch after a move, written so that a cut leaves it all
// old or all new: the patched sectors are kept whole on the first track
// under the move's record before any of them is written, and a note says
// when they all are. The next start writes the kept sectors again, or, when
// nothing was kept, patches LILO from the start: a walk over sectors of
// which some are patched would move their addresses twice.
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "engine/fixupnote.h"
#include "lilo_sectors.h"

namespace {

constexpr char kKept[] = "LILO";
// Notes of the note's own: every sector written, or written without a copy
// kept (no room on the track).
constexpr char kDone[] = "patched";
constexpr char kUnkept[] = "patched without a copy";
constexpr std::size_t kEntry = 8 + SECTOR_SIZE;

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

bool Noted(const std::string& place, const char* what) { return fixnote::Written(place, what, std::strlen(what)); }

KXRESULT Note(const std::string& place, const char* what) {
    return fixnote::Writing(place, what, std::strlen(what));
}

// Each kept entry (disk, sector, bytes) written in place, then flushed.
// What comes off the first track steers a write: the disk and sector are
// bounded, whoever wrote the entries.
KXRESULT WriteEntries(const u8* bytes, std::size_t size) {
    for (std::size_t at = 0; at < size; at += kEntry) {
        disk_info_tag* di = GetDi(static_cast<int>(kxGetLe32(bytes + at)));
        const u32 sector = kxGetLe32(bytes + at + 4);
        if (!di || sector >= di->totalSectors) return KX_ERR_BAD_ARGUMENT;
        if (KXRESULT r = phyWrite(di, sector, bytes + at + 8, 1)) return r;
    }
    return kxFlushAllDisks();
}

}  // namespace

KXRESULT LILO_SECTORS::CommitKept(const std::string& place) {
    std::vector<u8> text;
    for (std::size_t i = 0; i < held_.size(); ++i) {
        bool later = false;
        for (std::size_t k = i + 1; k < held_.size() && !later; ++k)
            later = held_[k].di == held_[i].di && held_[k].sector == held_[i].sector;
        if (later) continue;
        const std::size_t at = text.size();
        text.resize(at + kEntry);
        kxPutLe32(text.data() + at, held_[i].di->diskNumber);
        kxPutLe32(text.data() + at + 4, held_[i].sector);
        std::memcpy(text.data() + at + 8, held_[i].data, SECTOR_SIZE);
    }
    held_.clear();
    if (text.empty()) return KX_OK;
    if (KXRESULT r = fixnote::Writing(place, text.data(), text.size(), kKept)) return r;
    std::string kept;
    if (!fixnote::Journaled(place, kKept, &kept)) {
        dprintf("\nLILO: no room to keep its patched sectors; a cut in their writes leaves LILO as it is then");
        if (KXRESULT r = Note(place, kUnkept)) return r;
    }
    if (KXRESULT r = WriteEntries(text.data(), text.size())) return r;
    return Note(place, kDone);
}

KXRESULT liloFinishKept(const std::string& place, bool* known) {
    *known = true;
    if (Noted(place, kDone)) return KX_OK;
    if (Noted(place, kUnkept)) {
        dprintf("\nLILO: its patch was cut short without a copy kept; LILO is left as it is");
        return KX_OK;
    }
    std::string kept;
    if (!fixnote::Journaled(place, kKept, &kept)) {
        *known = false;
        return KX_OK;
    }
    if (kept.size() % kEntry) return KX_ERR_BAD_ARGUMENT;
    if (KXRESULT r = WriteEntries(reinterpret_cast<const u8*>(kept.data()), kept.size())) return r;
    dprintf("\nLILO: %lu patched sectors written again", ul(kept.size() / kEntry));
    return Note(place, kDone);
}
