// boot.ini back from its backup BOOT.KXB, and the restart after a run.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "bootexec/codepages.h"
#include "bootexec/ntdisk.h"
#include "bootexec/ntregistry.h"
#include "bootexec/ntsystem.h"
#include "bootexec/texts.h"
#include "core/kxdebug.h"
#include "core/kxfile.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"
#include "core/restart.h"
#include "engine_calls.h"

namespace {

// Puts BOOT.KXB back over BOOT.INI on the system partition and, in a separate call, waits and
// restarts. ntQuickBootRestore picks one of two routes by nt2ndRebootNeeded: the engine's file
// code on a partition it locks, or native file calls on a drive letter. Both read the whole backup
// into memory before they open boot.ini for writing, so a bad backup leaves the old file as it
// was. A backup that can't be opened is no error, since there may be nothing to restore.
constexpr nt::ULONG kKeptAttributes = nt::FILE_ATTRIBUTE_READONLY | nt::FILE_ATTRIBUTE_HIDDEN |
                                      nt::FILE_ATTRIBUTE_SYSTEM | nt::FILE_ATTRIBUTE_ARCHIVE;

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

// ---- with the engine running: its own file-system code on the locked partition

KXRESULT CopyWithEngine(partition_info_tag* pi) {
    FILE_BASE* backup = kxFileOpen("\\BOOT.KXB", KXF_MODE_ENGINE_IO | KXF_MODE_READ, pi, nullptr);
    if (!backup) {
        dprintf("\nntQuickBootRestore: Non-fatal Error %lu opening the backup boot.ini (%s).", ul(KX_ERR_FILE_OPEN),
                "\\BOOT.KXB");
        return KX_OK;
    }
    dprintf("\nntQuickBootRestore: identified %s as the backup boot.ini", "\\BOOT.KXB");
    u64 size = 0;
    KXRESULT r = static_cast<KXRESULT>(kxFileSize(backup, &size));
    if (r == KX_OK && size > BOOT_INI_MAX) {
        dprintf("\nntQuickBootRestore: the backup boot.ini holds %lu bytes, more than a boot.ini does.", ul(size));
        r = KX_ERR_FILE_READ;
    }
    // An empty backup ends here with KX_OK, and boot.ini is not touched.
    if (r != KX_OK || size == 0) {
        kxFileClose(backup);
        return r;
    }
    u8* data = nullptr;
    if (kxGetMemory(static_cast<u32>(size) + 1, &data) != KX_OK) {
        kxFileClose(backup);
        return KX_ERR_NO_MEMORY;
    }
    u32 got = 0;
    r = static_cast<KXRESULT>(kxFileRead(backup, data, static_cast<u32>(size), &got));
    // A read that succeeds but delivers less than the file's size counts as a failure; otherwise
    // the buffer's unread end would go into boot.ini.
    if (r == KX_OK && got != size) r = KX_ERR_FILE_READ;
    kxFileClose(backup);
    if (r != KX_OK) {
        dprintf("\nntQuickBootRestore: Error %lu reading the original %s.", ul(r), "\\BOOT.KXB");
        kxFreeMemory(&data);
        return r;
    }
    FILE_BASE* ini = kxFileOpen("\\BOOT.INI", KXF_MODE_ENGINE_IO | KXF_MODE_READWRITE, pi, nullptr);
    if (!ini) {
        dprintf("\nntQuickBootRestore: Error %lu opening %s.", ul(KX_ERR_FILE_OPEN), "\\BOOT.INI");
        kxFreeMemory(&data);
        return KX_ERR_FILE_OPEN;
    }
    dprintf("\nntQuickBootRestore: identified %s as the active boot.ini", "\\BOOT.INI");
    u32 put = 0;
    r = static_cast<KXRESULT>(kxFileSeek(ini, 0, KXF_SEEK_START));
    if (r == KX_OK) r = static_cast<KXRESULT>(kxFileWrite(ini, data, static_cast<u32>(size), &put));
    // The file is overwritten in place, so a longer old one would keep its tail. With 300 bytes
    // before and a backup of 200, the write covers the first 200 and this call cuts off the other
    // 100.
    if (r == KX_OK) r = static_cast<KXRESULT>(kxFileSetSize(ini, size));
    int closed = kxFileClose(ini);
    // A failing close counts only on NTFS, and only if no earlier step failed, so the first error
    // is the one returned.
    if (r == KX_OK && pi->fsKind == FS_NTFS) r = static_cast<KXRESULT>(closed);
    kxFreeMemory(&data);
    return r;
}

KXRESULT RestoreWithEngine() {
    partition_info_tag* pi = nullptr;
    char letter = '*';
    if (KXRESULT r = ntGetSystemPartition(&pi, &letter)) return r;
    // Without a partition of a known file system there is no boot.ini to restore, and that counts
    // as success.
    if (!pi || (pi->fsKind != FS_FAT && pi->fsKind != FS_FAT32 && pi->fsKind != FS_NTFS)) {
        dprintf("  A boot manager is present.  No restore needed.");
        return KX_OK;
    }
    // The engine has files of FAT and NTFS volumes, none of FAT32 ones.
    if (pi->fsKind == FS_FAT32) {
        dprintf("\nntQuickBootRestore: no file access to the system partition's file system.");
        return KX_ERR_NOT_SUPPORTED;
    }
    u32 handle = 0;
    if (KXRESULT r = kxLogOpen(pi, &handle)) {
        dprintf("\nntQuickBootRestore: Error obtaining lock on active partition.");
        return r;
    }
    if (KXRESULT r = kxLogLock(handle)) {
        // The lock was not obtained, perhaps because someone else holds it, so only the handle is
        // closed and nothing is unlocked.
        kxLogClose(handle);
        return r;
    }
    // The result is kept while the lock and then the handle are given back in reverse order. It is
    // the copy's result that the caller gets, not that of the unlock or close.
    KXRESULT r = CopyWithEngine(pi);
    kxLogUnlock(handle, 0);
    kxLogClose(handle);
    return r;
}

// ---- before the engine starts: the native file calls

struct Name {
    // u points into text and oa points to u, so a Name must stay where it was built; a copy would
    // still refer to the first object.
    std::u16string text;
    nt::UNICODE_STRING u{};
    nt::OBJECT_ATTRIBUTES oa{};
    explicit Name(const char* s) : text(s, s + std::strlen(s)) {
        u = {static_cast<nt::USHORT>(2 * text.size()), static_cast<nt::USHORT>(2 * text.size()), text.data()};
        nt::InitializeObjectAttributes(&oa, &u, nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    }
};

nt::NTSTATUS Open(const char* path, nt::ACCESS_MASK access, nt::ULONG attributes, nt::ULONG disposition,
                  nt::HANDLE* h) {
    Name n(path);
    nt::IO_STATUS_BLOCK io{};
    // The share mode is 0, so nobody else can have the file open for reading or writing meanwhile.
    // Synchronous I/O requires SYNCHRONIZE in the access mask, which callers must pass.
    return nt::NtCreateFile(h, access, &n.oa, &io, nullptr, attributes, 0, disposition,
                            nt::FILE_SYNCHRONOUS_IO_NONALERT | nt::FILE_NON_DIRECTORY_FILE, nullptr, 0);
}

// With set false it fills *attributes, reduced to the four kept bits; with set true it writes
// *attributes to the file. The handle is opened and closed within the call, so it doesn't block
// the later open of boot.ini, which shares nothing.
nt::NTSTATUS Attributes(const char* path, bool set, nt::ULONG* attributes) {
    nt::HANDLE h = nullptr;
    nt::NTSTATUS st = Open(path, nt::FILE_READ_ATTRIBUTES | nt::FILE_WRITE_ATTRIBUTES | nt::SYNCHRONIZE,
                           nt::FILE_ATTRIBUTE_NORMAL, nt::FILE_OPEN, &h);
    if (st != nt::STATUS_SUCCESS) return st;
    nt::FILE_BASIC_INFORMATION b{};
    nt::IO_STATUS_BLOCK io{};
    if (set) {
        // NT reads 0 in this structure as "leave unchanged", so clearing the last attribute takes
        // FILE_ATTRIBUTE_NORMAL. The time fields stay 0 for that same reason, and the file's times
        // are not set by this call.
        b.FileAttributes = *attributes ? *attributes : nt::FILE_ATTRIBUTE_NORMAL;
        st = nt::NtSetInformationFile(h, &io, &b, sizeof b, nt::FileBasicInformation);
    } else {
        st = nt::NtQueryInformationFile(h, &io, &b, sizeof b, nt::FileBasicInformation);
        *attributes = b.FileAttributes & kKeptAttributes;
    }
    nt::NTSTATUS closed = nt::NtClose(h);
    // The first failure wins; the close status is returned only if the query or change went well.
    return st != nt::STATUS_SUCCESS ? st : closed;
}

// The letter of the partition the registry names as the system partition,
// from the drive-letter links alone: before the engine starts no record
// carries the flag.
bool SystemPartitionLetter(char* letter) {
    char16_t* value = nullptr;
    // The second entry stays zero and marks the end of the table for RtlQueryRegistryValues.
    nt::RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].QueryRoutine = ntSystemPartitionQueryRegistryRoutine;
    table[0].Flags = nt::RTL_QUERY_REGISTRY_REQUIRED | nt::RTL_QUERY_REGISTRY_NOEXPAND;
    table[0].Name = u"SystemPartition";
    bool found = false;
    if (nt::NT_SUCCESS(nt::RtlQueryRegistryValues(nt::RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SYSTEM\\Setup", table,
                                                  &value, nullptr)) &&
        value) {
        for (char l = 'C'; l <= 'Z' && !found; ++l) {
            char16_t device[512];
            // Two bytes are held back for the terminator written below: the longest name, 1022
            // bytes, puts it at index 511, the last one.
            UNICODE_STRING name{0, sizeof device - 2, device};
            if (ntGetPhysicalDeviceNameFromDL(l, &name) != KX_OK) continue;
            device[name.Length / 2] = 0;
            if (cpstricmp(CP_SEL_UNICODE, device, value) == 0) {
                *letter = l;
                found = true;
            }
        }
    }
    // The query routine allocated value from the process heap and left it to this function, so it
    // is freed whether or not a letter matched.
    if (value) nt::RtlFreeHeap(nt::NtCurrentPeb()->ProcessHeap, 0, value);
    return found;
}

KXRESULT RestoreNatively() {
    dprintf("\nntQuickBootRestore using NT file I/O.");
    partition_info_tag* pi = nullptr;
    char letter = '*';
    KXRESULT found = ntGetSystemPartition(&pi, &letter);
    // The engine's record is used if it has a real letter. A missing record or the letter '*'
    // leads to the search through the links, which overwrites letter only on a match.
    if ((found != KX_OK || !pi || letter == '*') && !SystemPartitionLetter(&letter)) {
        dprintf("\nntQuickBootRestore unable to identify the NT system partition.");
        return found != KX_OK ? found : KX_ERR_NT_MISMATCH;
    }
    char ini[32], kxb[32];
    std::snprintf(ini, sizeof ini, "\\??\\%c:\\BOOT.INI", letter);
    std::snprintf(kxb, sizeof kxb, "\\??\\%c:\\BOOT.KXB", letter);

    nt::HANDLE h = nullptr;
    nt::NTSTATUS st = Open(kxb, nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE, nt::FILE_ATTRIBUTE_NORMAL,
                           nt::FILE_OPEN, &h);
    if (st != nt::STATUS_SUCCESS) {
        dprintf("\nntQuickBootRestore: Non-fatal Error %lu opening the backup boot.ini (%s).", ul(static_cast<u32>(st)),
                kxb);
        return KX_OK;
    }
    // The whole backup, or nothing: a cut one would lose the end of boot.ini.
    nt::FILE_STANDARD_INFORMATION info{};
    nt::IO_STATUS_BLOCK io{};
    st = nt::NtQueryInformationFile(h, &io, &info, sizeof info, nt::FileStandardInformation);
    u64 size = st == nt::STATUS_SUCCESS ? static_cast<u64>(info.EndOfFile.QuadPart) : 0;
    if (size > BOOT_INI_MAX) {
        nt::NtClose(h);
        dprintf("\nntQuickBootRestore: the backup boot.ini holds %lu bytes, more than a boot.ini does.", ul(size));
        return KX_ERR_FILE_READ;
    }
    u8* data = nullptr;
    // If the size query failed, size is 0 and kxGetMemory would refuse it. The extra byte lets the
    // code go on, skip the read and return the query's own status below.
    if (kxGetMemory(static_cast<u32>(size) + 1, &data) != KX_OK) {
        nt::NtClose(h);
        return KX_ERR_NO_MEMORY;
    }
    if (st == nt::STATUS_SUCCESS)
        st = nt::NtReadFile(h, nullptr, nullptr, nullptr, &io, data, static_cast<nt::ULONG>(size), nullptr, nullptr);
    nt::NtClose(h);
    if (st != nt::STATUS_SUCCESS || io.Information == 0 || io.Information != size) {
        dprintf("\nntQuickBootRestore: Error %lu reading %lu bytes from the backup boot.ini (%s).",
                ul(static_cast<u32>(st)), ul(size), kxb);
        kxFreeMemory(&data);
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }

    // boot.ini is normally read-only, hidden and a system file: NT refuses to
    // replace it unless those attributes are asked for again, and never
    // writes a read-only file. It keeps them afterwards.
    nt::ULONG old = 0;
    // If boot.ini can't be opened, for example because it doesn't exist, known is false. The file
    // is then created as a normal one and no attributes are put back at the end.
    bool known = Attributes(ini, false, &old) == nt::STATUS_SUCCESS;
    if (known && (old & nt::FILE_ATTRIBUTE_READONLY)) {
        nt::ULONG writable = old & ~nt::FILE_ATTRIBUTE_READONLY;
        Attributes(ini, true, &writable);
    }
    // The read-only bit is left out here and returned at the end. With read-only, hidden and
    // system in old, create holds hidden and system; the open asks for these two, and after the
    // write old is set again because it differs from create.
    nt::ULONG create = known ? (old & ~nt::FILE_ATTRIBUTE_READONLY) : nt::FILE_ATTRIBUTE_NORMAL;
    // FILE_OVERWRITE_IF empties an existing file or creates a new one, so unlike the engine's
    // route no cut to size is needed after the write.
    st = Open(ini, nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE, create ? create : nt::FILE_ATTRIBUTE_NORMAL,
              nt::FILE_OVERWRITE_IF, &h);
    if (st != nt::STATUS_SUCCESS) {
        dprintf("\nntQuickBootRestore: Error %lu creating a new %s.", ul(static_cast<u32>(st)), ini);
        // The read-only bit was taken off above, so it goes back on when the file couldn't be
        // replaced.
        if (known && (old & nt::FILE_ATTRIBUTE_READONLY)) Attributes(ini, true, &old);
        kxFreeMemory(&data);
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    st = nt::NtWriteFile(h, nullptr, nullptr, nullptr, &io, data, static_cast<nt::ULONG>(size), nullptr, nullptr);
    nt::NTSTATUS closed = nt::NtClose(h);
    kxFreeMemory(&data);
    if (st != nt::STATUS_SUCCESS || io.Information != size || closed != nt::STATUS_SUCCESS) {
        if (st == nt::STATUS_SUCCESS) st = closed;
        dprintf("\nntQuickBootRestore: Error %lu writing %lu of %lu bytes to %s.", ul(static_cast<u32>(st)),
                ul(io.Information), ul(size), ini);
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    if (known && old != create) Attributes(ini, true, &old);
    dprintf("\nntQuickBootRestore complete (kxRet == %lu)", 0ul);
    return KX_OK;
}

}  // namespace

KXRESULT ntQuickBootRestore() {
    dprintf("\nntQuickBootRestore ...");
    KXRESULT r = nt2ndRebootNeeded() ? RestoreWithEngine() : RestoreNatively();
    // RestoreNatively logs its own end on success; this line covers the engine's route.
    if (nt2ndRebootNeeded()) dprintf("\nntQuickBootRestore complete (kxRet == %lu)", ul(r));
    return r;
}

KXRESULT ntQuickBoot() {
    dprintf("\nntQuickBoot ...");
    ntSleep(15000);
    // Logged before enReboot, because a restart that works doesn't come back to log anything.
    dprintf("\nntQuickBoot complete (kxRet == KX_OK)");
    return enReboot(TEXT_REBOOTING);
}
