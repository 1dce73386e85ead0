// LILO's address patch after a move, written so that a cut leaves it all
// old or all new: the patched sectors are kept whole on the first track
// under the move's record before any of them is written, and a note says
// when they all are. The next start writes the kept sectors again, or, when
// nothing was kept, patches LILO from the start: a walk over sectors of
// which some are patched would move their addresses twice.
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "engine/fixupnote.h"
#include "lilo_sectors.h"

namespace {

constexpr char kKept[] = "LILO";
// Notes of the note's own: every sector written, or written without a copy
// kept (no room on the track).
constexpr char kDone[] = "patched";
constexpr char kUnkept[] = "patched without a copy";

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

bool Noted(const std::string& place, const char* what) { return fixnote::Written(place, what, std::strlen(what)); }

KXRESULT Note(const std::string& place, const char* what) {
    return fixnote::Writing(place, what, std::strlen(what));
}

}  // namespace

KXRESULT LILO_SECTORS::CommitKept(const std::string& place) {
    std::string text;
    for (std::size_t i = 0; i < held_.size(); ++i) {
        bool later = false;
        for (std::size_t k = i + 1; k < held_.size() && !later; ++k)
            later = held_[k].di == held_[i].di && held_[k].sector == held_[i].sector;
        if (!later) fixnote::AddKeptSector(&text, held_[i].di->diskNumber, held_[i].sector, held_[i].data);
    }
    held_.clear();
    if (text.empty()) return KX_OK;
    if (KXRESULT r = fixnote::Writing(place, text.data(), text.size(), kKept)) return r;
    std::string kept;
    if (!fixnote::Journaled(place, kKept, &kept)) {
        dprintf("\nLILO: no room to keep its patched sectors; a cut in their writes leaves LILO as it is then");
        if (KXRESULT r = Note(place, kUnkept)) return r;
    }
    if (KXRESULT r = fixnote::WriteKeptSectors(text)) return r;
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
    if (KXRESULT r = fixnote::WriteKeptSectors(kept)) return r;
    dprintf("\nLILO: %lu patched sectors written again", ul(kept.size() / fixnote::KEPT_SECTOR_ENTRY));
    return Note(place, kDone);
}
