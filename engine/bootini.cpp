/*
 * Replaces the system partition's boot.ini with one that starts Windows without a menu, after
 * saving the old text as BOOT.KXB. ntQuickBootSetup builds the entry for the Windows partition and
 * then has QuickBoot read, back up and rewrite the file, each step only if the one before
 * succeeded. QuickBoot carries the old text and attributes between the steps, and its destructor
 * sets the attributes back on each way out. Where no lettered FAT or NTFS system partition is
 * found, nothing is changed and the result is still KX_OK.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxfile.h"
#include "core/restart.h"
#include "engine/batchdir.h"
#include "engine/bootini.h"
#include "engine/bootnumbers.h"
#include "engine/enapi.h"
#include "engine/ntlayer.h"
#include "win32/system.h"

namespace {

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

// The fallback covers a failure for which the system gives no number, since converting 0 would not
// name an error.
KXRESULT LastError(KXRESULT fallback) {
    DWORD e = GetLastError();
    return e ? kxConvertOsErr(e) : fallback;
}

// A per-user Windows directory "c:\wtsrv\profiles\user\windows" stands for
// the system's own "c:\wtsrv"; only a whole path component counts.
void CutProfiles(std::string& dir) {
    for (std::size_t at = dir.find("\\profiles"); at != std::string::npos; at = dir.find("\\profiles", at + 1)) {
        std::size_t end = at + 9;
        if (end == dir.size() || dir[end] == '\\') {
            dir.erase(at);
            return;
        }
    }
}

// After notCreated the file was never opened for writing, so there is nothing to repair; after
// short_ its old content is already gone, and Rewrite has to put it back.
enum class Written { ok, notCreated, short_ };

// The whole text into a file made afresh; *error is the system's number.
Written WriteWhole(const char* path, const std::string& text, DWORD* error) {
    *error = 0;
    // CREATE_ALWAYS empties an existing file as soon as the open succeeds.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return Written::notCreated;
    }
    DWORD done = 0;
    // WriteFile can report success for fewer bytes than asked, so the count is compared as well.
    // The system's error may then be 0, a case Failed covers.
    bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size();
    if (!ok) *error = GetLastError();
    // The data reach the volume when the handle closes.
    if (!CloseHandle(h) && ok) {
        ok = false;
        *error = GetLastError();
    }
    return ok ? Written::ok : Written::short_;
}

KXRESULT Failed(DWORD error) { return error ? kxConvertOsErr(error) : KX_ERR_FILE_WRITE; }

// The caller fills in both paths, then calls Read, Backup and Rewrite in this order: the later two
// write the text that Read left in old.
struct QuickBoot {
    char ini[16];
    char kxb[16];
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    // Set only once the attributes were really changed, so the destructor does not touch a file
    // that Read could not prepare.
    bool attributesChanged = false;
    std::string old;

    ~QuickBoot() {
        // Whatever happened, boot.ini keeps the attributes it had.
        if (attributesChanged && !SetFileAttributesA(ini, attributes))
            dprintf("\nntQuickBoot: Error %lu resetting attributes on %s.\n", ul(GetLastError()), ini);
    }

    KXRESULT Read() {
        DWORD a = GetFileAttributesA(ini);
        // A missing file is not logged here, because the open below fails and reports it.
        if (a == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_FILE_NOT_FOUND)
            dprintf("\nntQuickBoot: Error %lu getting attributes on boot.ini.\n", ul(GetLastError()));
        if (a != INVALID_FILE_ATTRIBUTES) {
            // The directory bit cannot be set through SetFileAttributesA, so it is left out of
            // what the destructor restores.
            attributes = a & ~FILE_ATTRIBUTE_DIRECTORY;
            if (!SetFileAttributesA(ini, FILE_ATTRIBUTE_NORMAL)) {
                dprintf("\nntQuickBoot: Error %lu setting attributes on boot.ini.\n", ul(GetLastError()));
                return LastError(KX_ERR_FILE_SET_ATTRIBUTES);
            }
            attributesChanged = true;
        }
        // Write access is requested although this step only reads, so a boot.ini that cannot be
        // written fails here, before a backup is made.
        HANDLE h = CreateFileA(ini, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            dprintf("\nntQuickBoot: Error %lu opening %s.\n", ul(GetLastError()), ini);
            return LastError(KX_ERR_FILE_OPEN);
        }
        dprintf("\nntQuickBoot: identified %s as the active boot.ini", ini);
        DWORD size = GetFileSize(h, nullptr);
        KXRESULT r = KX_OK;
        if (size == INVALID_FILE_SIZE) {
            dprintf("\nntQuickBoot: Error %lu reading %lu bytes from %s.\n", ul(GetLastError()), ul(size), ini);
            r = KX_ERR_FILE_READ;
        } else if (size > BOOT_INI_MAX) {
            // Saved, it would never come back: the machine would keep the quick boot.ini.
            dprintf("\nntQuickBoot: %s holds %lu bytes, more than the %lu the boot-time program puts back.\n", ini,
                    ul(size), ul(BOOT_INI_MAX));
            r = KX_ERR_FILE_READ;
        } else {
            // The extra byte keeps the buffer from being empty for a file of size 0; only size
            // bytes go into old.
            std::vector<char> buf(size + 1, '\0');
            DWORD done = 0;
            if (!ReadFile(h, buf.data(), size, &done, nullptr) || done != size) {
                dprintf("\nntQuickBoot: Error %lu reading %lu bytes from %s.\n", ul(GetLastError()), ul(size), ini);
                r = LastError(KX_ERR_FILE_READ);
            } else {
                old.assign(buf.data(), size);
            }
        }
        // The file was opened without sharing, so Rewrite could not open it while this handle is
        // held.
        CloseHandle(h);
        return r;
    }

    KXRESULT Backup() {
        // CREATE_ALWAYS with normal attributes is denied on a hidden file, so a hidden backup from
        // before must lose that bit first.
        u32 a = 0;
        if (kxFileGetAttributes(kxb, &a, nullptr) == KX_OK && (a & KXF_ATTR_HIDDEN))
            kxFileSetAttributes(kxb, a & ~KXF_ATTR_HIDDEN, nullptr);
        DWORD e = 0;
        switch (WriteWhole(kxb, old, &e)) {
            case Written::ok: return KX_OK;
            case Written::notCreated: dprintf("\nntQuickBoot: Error %lu creating %s.\n", ul(e), kxb); break;
            case Written::short_:
                dprintf("\nntQuickBoot: Error %lu writing %lu bytes to the backup boot.ini (%s).\n", ul(e),
                        ul(old.size()), kxb);
                break;
        }
        return Failed(e);
    }

    KXRESULT Rewrite(const char* entry) {
        std::string text = ntQuickBootText(old, entry);
        DWORD e = 0;
        Written w = WriteWhole(ini, text, &e);
        if (w == Written::ok) return KX_OK;
        if (w == Written::notCreated) {
            dprintf("\nntQuickBoot: Error %lu opening %s.\n", ul(e), ini);
        } else {
            dprintf("\nntQuickBoot: Error %lu writing %lu bytes to the new %s.\n", ul(e), ul(text.size()), ini);
            // What the failed write left must not be what the loader reads.
            DWORD again = 0;
            if (WriteWhole(ini, old, &again) != Written::ok)
                dprintf("\nntQuickBoot: Error %lu putting back %s.\n", ul(again), ini);
        }
        // Returns the error of the first write, even if putting the old text back failed as well.
        return Failed(e);
    }
};

bool HasBootIni(u8 kind) { return kind == FS_FAT || kind == FS_FAT32 || kind == FS_NTFS; }

}  // namespace

// Writes a new loader section and keeps the old text from "[operating systems]" on. The old
// timeout and default in front of it are lost here, which is why the backup must come first.
// Without that section the result is just the three new lines.
std::string ntQuickBootText(const std::string& old, const char* entry) {
    std::string text = std::string("[boot loader]\r\ntimeout=0\r\ndefault=") + entry + "\r\n";
    std::size_t os = old.find("[operating systems]");
    if (os != std::string::npos) text += old.substr(os);
    return text;
}

KXRESULT ntCreateBootEntry(char* out, int outSize) {
    dprintf("\nntCreateBootEntry ...");
    if (!out || outSize <= 0) return KX_ERR_BAD_ARGUMENT;
    // Cleared first, so that out is an empty string after any later failure.
    std::memset(out, 0, static_cast<std::size_t>(outSize));
    char buf[KX_MAX_PATH];
    UINT n = GetWindowsDirectoryA(buf, sizeof buf);
    // A length of 0 or one that does not fit the buffer gives an empty directory, which the size
    // test below refuses.
    std::string dir = n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
    for (char& c : dir) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    CutProfiles(dir);
    partition_info_tag* pi = GetWindowsPartition();
    // At least "c:\" must be there, because the entry skips these three characters.
    if (!pi || dir.size() < 3) {
        dprintf("\nntCreateBootEntry: Unable to locate the initial Windows partition.");
        return KX_ERR_NO_WINDOWS_PARTITION;
    }
    char entry[KX_MAX_PATH + 64];
    // The mask strips the hard-disk bit: BIOS drive 0x81 gives rdisk(1). With partition 1 and
    // "c:\windows" the entry becomes multi(0)disk(0)rdisk(1)partition(1)\windows.
    int len = std::snprintf(entry, sizeof entry, "multi(0)disk(0)rdisk(%u)partition(%u)\\%s",
                            unsigned{pi->disk->biosDriveNumber} & 0x7Fu,
                            static_cast<unsigned>(GetNTBootPartitionNumber(pi)), dir.c_str() + 3);
    // A length equal to outSize leaves no room for the NUL. A cut entry would name a wrong
    // directory, so it is refused instead.
    if (len < 0 || len >= outSize) {
        dprintf("\nntCreateBootEntry: the boot entry for %s does not fit %d characters.", dir.c_str(), outSize);
        return KX_ERR_BAD_ARGUMENT;
    }
    std::memcpy(out, entry, static_cast<std::size_t>(len) + 1);
    return KX_OK;
}

KXRESULT ntQuickBootSetup() {
    dprintf("\nntQuickBoot ...");
    partition_info_tag* sys = nullptr;
    char letter = '*';
    KXRESULT r = KX_OK;
    if (ntGetSystemPartition(&sys, &letter) == KX_OK && sys && HasBootIni(sys->fsKind) && letter != '*') {
        // Lives only in this block, so the attributes are back before the closing message and the
        // return.
        QuickBoot q;
        std::snprintf(q.ini, sizeof q.ini, "%c:\\BOOT.INI", letter);
        std::snprintf(q.kxb, sizeof q.kxb, "%c:\\BOOT.KXB", letter);
        char entry[BOOT_ENTRY_SIZE];
        // Built before boot.ini is touched, so a failure here needs no undoing.
        r = ntCreateBootEntry(entry, sizeof entry);
        if (r != KX_OK)
            dprintf("\nntQuickBoot: Error %lu building a boot.ini entry.\n", ul(r));
        else if ((r = q.Read()) == KX_OK && (r = q.Backup()) == KX_OK)
            r = q.Rewrite(entry);
    }
    dprintf("\nntQuickBoot complete (kxRet == %lu)", ul(r));
    return r;
}
