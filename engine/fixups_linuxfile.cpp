// fstab and lilo.conf of an ext2 volume renumbered through the ext2 engine.
#include <string>

#include "core/kxdebug.h"
#include "engine/bootfiles.h"
#include "engine/fixupnote.h"
#include "ext2/ext2_volume.h"

namespace {

// Far beyond any fstab or lilo.conf: the size comes off the disk.
constexpr u32 kLargestText = 1u << 20;

}  // namespace

KXRESULT UpdateLinuxDevNum(EXT2_VOLUME* volume, const char* path, u32 diskIndex, u32 partitionNumber, int change,
                           const partition_info_tag* pi) {
    if (!volume || !path) return KX_ERR_BAD_ARGUMENT;
    if (diskIndex > 3 || partitionNumber > 98) return KX_OK;
    EXT2_FILE_TAG* file = nullptr;
    if (volume->OpenFile(path, &file) != KX_OK) return KX_OK;
    const u32 size = volume->GetFileSize(file);
    if (size > kLargestText) {
        dprintf("\nUpdateLinuxDevNum: %s holds %lu bytes, left alone", path, static_cast<unsigned long>(size));
        return static_cast<KXRESULT>(volume->CloseFile(file));
    }
    std::string text(size, '\0');
    KXRESULT r = size ? static_cast<KXRESULT>(volume->Read(file, text.data(), size)) : KX_OK;
    const std::string place = pi ? fixnote::VolumePlace(pi) + " " + path : std::string();
    // Renumbered by the run a cut stopped: once is all.
    const bool written = pi && fixnote::Written(place, text.data(), text.size());
    // Torn by the cut in that run's write: the text it was writing.
    const bool kept = pi && !written && r == KX_OK && fixnote::Journaled(place, path, &text);
    if (r == KX_OK && !written && (kept || RenumberLinuxText(text, diskIndex, partitionNumber, change))) {
        if (pi && !kept)
            r = fixnote::Writing(place, text.data(), text.size(), fixnote::SeveralWrites(size, text.size()) ? path : nullptr);
        if (r == KX_OK) r = static_cast<KXRESULT>(volume->Seek(file, 0));
        if (r == KX_OK) r = static_cast<KXRESULT>(volume->Write(file, text.data(), static_cast<u32>(text.size())));
        if (r == KX_OK && text.size() != size)
            r = static_cast<KXRESULT>(volume->SetFileSize(file, static_cast<u32>(text.size())));
    }
    KXRESULT closed = static_cast<KXRESULT>(volume->CloseFile(file));
    return r ? r : closed;
}
