// boot.ini on every FAT, FAT32 and NTFS partition of disk 0, renumbered
// after a partition was created or deleted.
#include <string>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxfile.h"
#include "engine/bootfiles.h"
#include "engine/bootnumbers.h"
#include "engine/fixupnote.h"

namespace {

constexpr char kBootIni[] = "\\BOOT.INI";
// The copy of boot.ini that a boot-time run puts back at every start.
constexpr char kBackup[] = "\\BOOT.KXB";

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

bool MayHoldBootIni(u8 kind) { return kind == FS_FAT || kind == FS_FAT32 || kind == FS_NTFS; }

KXRESULT WriteWhole(FILE_BASE* f, const std::string& text) {
    if (int r = kxFileSeek(f, 0, KXF_SEEK_START)) return static_cast<KXRESULT>(r);
    u32 put = 0;
    if (!text.empty())
        if (int r = kxFileWrite(f, text.data(), static_cast<u32>(text.size()), &put)) return static_cast<KXRESULT>(r);
    return static_cast<KXRESULT>(kxFileSetSize(f, text.size()));
}

// The file is rewritten in place rather than truncated and written again,
// and a failed write puts the old text back: the loader must never find an
// empty or half-written boot.ini.
KXRESULT Rewrite(FILE_BASE* f, const std::string& place, const char* name, int change, u32 rdisk, u32 number) {
    u64 size = 0;
    if (int r = kxFileSize(f, &size)) return static_cast<KXRESULT>(r);
    if (size == 0xFFFFFFFFFFFFFFFFull) return KX_ERR_FILE_SEEK;
    if (size >> 32) return KX_ERR_FILE_TOO_LARGE;
    if (size == 0) return KX_OK;
    std::vector<char> buf(static_cast<std::size_t>(size));
    u32 got = 0;
    int rr = kxFileRead(f, buf.data(), static_cast<u32>(size), &got);
    if ((rr != KX_OK && rr != static_cast<int>(KX_ERR_FILE_SHORT_READ)) || got == 0) return KX_ERR_FILE_SHORT_READ;
    const std::string old(buf.data(), got);
    // Renumbered by the run a cut stopped (or copied back from the backup
    // that run renumbered): once is all.
    if (fixnote::Written(place, old.data(), old.size())) return KX_OK;
    // Torn by the cut in that run's write: the text it was writing.
    std::string text;
    const bool kept = fixnote::Journaled(place, name, &text);
    if (!kept) text = RenumberBootIni(old, change, rdisk, number);
    if (text == old) return KX_OK;
    KXRESULT r = KX_OK;
    if (!kept) r = fixnote::Writing(place, text.data(), text.size(), fixnote::SeveralWrites(old.size(), text.size()) ? name : nullptr);
    if (r != KX_OK) return r;
    r = WriteWhole(f, text);
    if (r != KX_OK) {
        dprintf("\nUpdateNTBootFiles: error %lu writing boot.ini, putting the old text back", ul(r));
        if (KXRESULT back = WriteWhole(f, old))
            dprintf("\nUpdateNTBootFiles: error %lu putting the old boot.ini back", ul(back));
    }
    return r;
}

// One file of the volume; a file that is not there is passed over.
KXRESULT FixFile(partition_info_tag* p, const char* name, int change, u32 rdisk, u32 number) {
    // Engine files keep no attributes and leave this at 0.
    u32 attributes = 0;
    const bool known = kxFileGetAttributes(name, &attributes, p) == KX_OK;
    if (known && attributes) kxFileSetAttributes(name, 0, p);
    FILE_BASE* f = kxFileOpen(name, KXF_MODE_READWRITE | KXF_MODE_BINARY, p, nullptr);
    if (!f) {
        if (known && attributes) kxFileSetAttributes(name, attributes, p);
        return KX_OK;
    }
    KXRESULT r = Rewrite(f, fixnote::VolumePlace(p), name, change, rdisk, number);
    int closed = kxFileClose(f);
    if (r == KX_OK && closed) r = static_cast<KXRESULT>(closed);
    if (known && attributes && kxFileSetAttributes(name, attributes, p) != KX_OK && r == KX_OK)
        r = KX_ERR_FILE_SET_ATTRIBUTES;
    if (r != KX_OK) dprintf("\nUpdateNTBootFiles: %s of %s: %lu", name, PtName(p, 1), ul(r));
    return r;
}

}  // namespace

KXRESULT UpdateNTBootFiles(int change, partition_info_tag* pi) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    switch (pi->fsKind) {
        case FS_FREE: case FS_EXTENDED: case FS_EPBR: case FS_UNREADABLE_DISK: return KX_OK;
        default: break;
    }
    const u32 rdisk = pi->disk->biosDriveNumber & 0x7Fu;
    const u32 number = static_cast<u32>(GetNTBootPartitionNumber(pi));
    disk_info_tag* first = GetDi(0);
    if (!first) return KX_ERR_NO_DRIVE;
    for (partition_info_tag* p = first->firstPi; p; p = p->next) {
        if (!MayHoldBootIni(p->fsKind)) continue;
        // Every start that finds a boot-time run copies the backup over
        // boot.ini: renumbered first, the backup keeps a cut after this
        // change from undoing it.
        for (const char* name : {kBackup, kBootIni})
            if (KXRESULT r = FixFile(p, name, change, rdisk, number)) return r;
    }
    return KX_OK;
}
