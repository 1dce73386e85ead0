/*
 * Formats a lettered volume as FAT or NTFS through FormatEx, which is loaded from fmifs.dll on
 * first use and kept. The outer function sets up the progress display and a clean result, the
 * inner one checks the request and starts the format, and the callback reports back while it runs.
 * FormatEx returns no result and its callback gets no context pointer, so they share file-level
 * variables and only one format may run at a time.
 */
#include <string>

#include "core/codepage.h"
#include "core/kxdebug.h"
#include "core/progress.h"
#include "engine/ntlayer.h"
#include "win32/fmifs.h"
#include "win32/modules.h"

namespace {

constexpr u32 kFormattingPartition = 1029;  // UI string "Formatting partition"
constexpr u32 kMaxLabelChars = 130;

// Points at an object on the stack of ntFormatEx, which clears it before returning.
PROGRESS* gFormatProgress = nullptr;
KXRESULT gFormatResult = KX_OK;
PFORMATEX gFormatEx = nullptr;

unsigned long ul(u32 v) { return v; }

// Returning FALSE tells FormatEx to stop. A nonzero answer from the progress display becomes the
// result, and a failure notice that follows does not replace it.
BOOLEAN ntFormatExCallback(DWORD command, DWORD, void* info) {
    if (command == FMIFS_PROGRESS) {
        int answer = gFormatProgress ? gFormatProgress->Update(*static_cast<DWORD*>(info), 0) : 0;
        if (answer != 0) {
            gFormatResult = static_cast<KXRESULT>(answer);
            return FALSE;
        }
    } else if (command == FMIFS_DONE && !*static_cast<BOOLEAN*>(info)) {
        dprintf("FormatEx was unable to complete successfully.\n\n");
        if (gFormatResult == KX_OK) gFormatResult = KX_ERR_FORMAT_FAILED;
    }
    return TRUE;
}

// The system's own copy, from the system directory only.
bool ntLoadFormatEx() {
    if (gFormatEx) return true;
    char dir[260];
    UINT n = GetSystemDirectoryA(dir, sizeof dir);
    // When the buffer is too small the call returns the size it needs, and dir then holds no
    // usable path.
    if (n == 0 || n >= sizeof dir) return false;
    HMODULE lib = LoadLibraryA((std::string(dir) + "\\fmifs.dll").c_str());
    if (!lib) return false;
    gFormatEx = reinterpret_cast<PFORMATEX>(GetProcAddress(lib, "FormatEx"));
    return gFormatEx != nullptr;
}

KXRESULT Format(partition_info_tag* pi, const char* label, u8 kind, int test, u32 clusterSize) {
    if (!pi) {
        dprintf("\nntFormatEx ERROR: No partition specified to format");
        return KX_ERR_BAD_ARGUMENT;
    }
    if (kind != FS_FAT && kind != FS_NTFS) {
        dprintf("\nntFormatEx: Bad file system type.");
        return KX_ERR_BAD_ARGUMENT;
    }
    if (!ntLoadFormatEx()) {
        dprintf("\nntFormatEx ERROR: Unable to load proc FMIFS!FormatEx");
        return KX_ERR_BAD_ARGUMENT;
    }
    // The system formats only a volume it has under a letter: anything else
    // would report a format that never happened.
    if ((pi->flags & PI_QUARANTINED) || !(pi->flags & PI_LETTER_KNOWN)) {
        dprintf("\nntFormatEx: The partition has no drive letter the system knows.");
        return KX_ERR_FORMAT_FAILED;
    }
    // The conversion is given room for 130 characters, so the zeroed last one still ends a label
    // of full length.
    char16_t wlabel[kMaxLabelChars + 1] = {};
    cpcvt(CP_KX_UCS2, wlabel, CP_KX_ANSI, label ? label : "", kMaxLabelChars * sizeof(char16_t));
    const char16_t root[4] = {static_cast<char16_t>(static_cast<unsigned char>(pi->driveLetter)), u':', u'\\', 0};
    // The flag passed after the label asks for a quick format, so it is the inverse of test: a bad
    // sector test needs the full format.
    gFormatEx(root, FMIFS_HARDDISK, kind == FS_FAT ? u"FAT" : u"NTFS", wlabel, test ? FALSE : TRUE, clusterSize,
              ntFormatExCallback);
    return gFormatResult;
}

}  // namespace

KXRESULT ntFormatEx(partition_info_tag* pi, char* label, u8 kind, int badSectorTest, u32 clusterSize) {
    dprintf("\nntFormatEx ...");
    PROGRESS progress(PROGRESS_CANCEL_ALLOWED);
    progress.SetText(kFormattingPartition);
    gFormatProgress = &progress;
    gFormatResult = KX_OK;
    KXRESULT r = Format(pi, label, kind, badSectorTest, clusterSize);
    dprintf("\nntFormatEx complete (kxRet == %lu).", ul(r));
    gFormatProgress = nullptr;
    return r;
}
