/*
 * Schedules the boot-time program through the registry's BootExecute value and restarts the
 * machine so that it processes a batch. kxBootAndProcessBatch checks the paths, reads the value,
 * lets Judge keep, drop or refuse each entry, and writes a new list headed by the program's own
 * line. Only then does ntQuickBootSetup change boot.ini; if that fails, the bytes read at the
 * start go back into the registry. A refusal before the write leaves the value untouched.
 */
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/kxdebug.h"
#include "engine/bootexecute.h"
#include "engine/bootini.h"
#include "engine/enapi.h"
#include "win32/registry.h"

namespace {

// The %lu conversions need an unsigned long, whatever type u32 stands for.
unsigned long ul(u32 v) { return static_cast<unsigned long>(v); }

struct BootExecuteValue {
    DWORD type = REG_MULTI_SZ;
    std::vector<char> data;  // as read, for putting it back
};

// Asks for the size first and then for the data. On failure the system's error is logged and
// converted, and the caller must not use v.
KXRESULT ReadValue(HKEY key, BootExecuteValue& v) {
    DWORD size = 0;
    LONG e = RegQueryValueExA(key, "BootExecute", nullptr, &v.type, nullptr, &size);
    // An oversized value is turned into a system error before anything is allocated, so it leaves
    // by the same path as a failed query.
    if (e == ERROR_SUCCESS && size > BOOTEXECUTE_MAX_BYTES) e = ERROR_MORE_DATA;
    if (e == ERROR_SUCCESS) {
        v.data.assign(size, '\0');
        e = RegQueryValueExA(key, "BootExecute", nullptr, &v.type, reinterpret_cast<BYTE*>(v.data.data()), &size);
        // The second call reports what it really stored, which may be less than the size asked for
        // earlier.
        if (e == ERROR_SUCCESS) v.data.resize(size);
    }
    if (e != ERROR_SUCCESS) {
        dprintf("kxBootAndProcessBatch: Error %lu reading BootExecute key in registry.\n", ul(static_cast<u32>(e)));
        return kxConvertOsErr(static_cast<u32>(e));
    }
    return KX_OK;
}

// The entries up to the first empty one; a last entry without its
// terminator ends at the value's end.
std::vector<std::string> Entries(const std::vector<char>& data) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < data.size() && data[at] != '\0') {
        // The search is bounded by the value's end. For "a\0b\0\0" the entries start at 0 and 2,
        // and the empty string at 4 ends the loop; an unterminated last entry moves at past the
        // end, which ends it too.
        std::size_t len = strnlen(data.data() + at, data.size() - at);
        out.emplace_back(data.data() + at, len);
        at += len + 1;
    }
    return out;
}

// The search heeds case, so the caller lowers each entry before Judge sees it.
bool Has(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// 0 keeps the entry, 1 drops it, else the refusal.
KXRESULT Judge(const std::string& entry) {
    // An earlier line of the program is dropped because the caller adds a new one. This test comes
    // first, so a word such as autofat in that line's batch path cannot cause a refusal.
    if (Has(entry, BOOT_EXECUTOR_NAME)) return 1;
    // Must stand before the plain autochk test at the end, which would otherwise keep an entry
    // that carries /f.
    if (Has(entry, "autochk") && Has(entry, "/f")) {
        dprintf("kxBootAndProcessBatch error: chkdsk /f has been scheduled to run in boot mode.\n");
        return KX_ERR_CHKDSK_SCHEDULED;
    }
    if (Has(entry, "autoconv")) {
        dprintf("kxBootAndProcessBatch error: convert.exe has been scheduled to run in boot mode.\n.");
        return KX_ERR_CONVERT_SCHEDULED;
    }
    if (Has(entry, "autontfs")) {
        dprintf("kxBootAndProcessBatch error: Diskeeper has been scheduled to run in boot mode.\n");
        return KX_ERR_AUTONTFS_SCHEDULED;
    }
    if (Has(entry, "autofat")) {
        dprintf("kxBootAndProcessBatch error: Diskeeper has been scheduled to run in boot mode.\n");
        return KX_ERR_AUTOFAT_SCHEDULED;
    }
    if (Has(entry, "autochk") || Has(entry, "scnfat32")) return KX_OK;
    dprintf("kxBootAndProcessBatch error: An unknown application (%s) \r\nhas been scheduled to run in boot mode.\n",
            entry.c_str());
    return KX_ERR_UNKNOWN_SCHEDULED;
}

// The data must already hold their terminators. The type is a parameter so that PutBack can
// restore the one it found.
KXRESULT WriteValue(HKEY key, DWORD type, const std::vector<char>& data) {
    LONG e = RegSetValueExA(key, "BootExecute", 0, type, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size()));
    if (e != ERROR_SUCCESS) {
        dprintf("kxBootAndProcessBatch: Error %lu writing BootExecute key in registry.\n", ul(static_cast<u32>(e)));
        return kxConvertOsErr(static_cast<u32>(e));
    }
    return KX_OK;
}

KXRESULT OpenKey(HKEY* key) {
    LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, BOOTEXECUTE_KEY, 0, KEY_ALL_ACCESS, key);
    if (e != ERROR_SUCCESS) {
        dprintf("kxBootAndProcessBatch: Error %lu opening BootExecute key in registry.\n", ul(static_cast<u32>(e)));
        return kxConvertOsErr(static_cast<u32>(e));
    }
    return KX_OK;
}

// The value as it was, after the boot.ini step failed: without the boot.ini
// backup the executor must not run.
void PutBack(const BootExecuteValue& old) {
    // The caller has closed its key by now, so a new one is opened. A failure here is only logged,
    // and the caller still returns the boot.ini error.
    HKEY key = nullptr;
    if (OpenKey(&key) != KX_OK) return;
    if (WriteValue(key, old.type, old.data) == KX_OK)
        dprintf("\nkxBootAndProcessBatch: BootExecute restored; no restart.");
    RegCloseKey(key);
}

bool RefuseUnsafe(const char* what, const char* path) {
    if (kxIsBootArgSafe(path)) return false;
    dprintf("kxBootAndProcessBatch error: the %s path \"%s\" holds a blank, a slash or a control character and "
            "cannot be passed to %s.\n",
            what, path, BOOT_EXECUTOR_NAME);
    return true;
}

}  // namespace

// The paths go unquoted into a line whose options are set apart by blanks and begin with a slash:
// "C:\A.KXB/dbg=C:\X" would smuggle in a second option. Reading unsigned bytes keeps characters
// from 0x80 up from comparing as negative and being refused as control characters.
bool kxIsBootArgSafe(const char* path) {
    if (!path || !*path) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p)
        if (*p <= ' ' || *p == 0x7F || *p == '/' || *p == '"') return false;
    return true;
}

KXRESULT kxBootAndProcessBatch(const char* batchFile, const char* logFile) {
    dprintf("\nkxBootAndProcessBatch ...");
    if (!batchFile || !*batchFile) {
        dprintf("\nError no batch file name\n");
        return KX_ERR_NO_BATCH_NAME;
    }
    bool hasLog = logFile && *logFile;
    if (RefuseUnsafe("batch file", batchFile) || (hasLog && RefuseUnsafe("log file", logFile)) ||
        (gDebugFileName && RefuseUnsafe("debug file", gDebugFileName)))
        return KX_ERR_BAD_ARGUMENT;

    HKEY key = nullptr;
    if (KXRESULT r = OpenKey(&key)) return r;
    BootExecuteValue old;
    if (KXRESULT r = ReadValue(key, old)) {
        RegCloseKey(key);
        return r;
    }
    std::vector<std::string> entries = Entries(old.data);
    dprintf("\n\nBootExecute on entry:\r\n---------------------");
    for (const std::string& e : entries) dprintf("\n%s", e.c_str());

    std::vector<std::string> kept;
    for (std::string& e : entries) {
        // Judge needs lower case, and because the entry is changed in place, the kept entries are
        // also written back lowered.
        for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        KXRESULT verdict = Judge(e);
        if (verdict == KX_OK) kept.push_back(e);
        else if (verdict != 1) {
            // Nothing has been written yet, so one refused entry leaves the whole value as it was.
            RegCloseKey(key);
            return verdict;
        }
    }

    std::string line = std::string("autocheck ") + BOOT_EXECUTOR_NAME + " /bat=" + batchFile;
    if (hasLog) line += std::string(" /log=") + logFile;
    if (gDebugFileName) line += std::string(" /dbg=") + gDebugFileName;
    std::vector<char> value(line.begin(), line.end());
    // Each entry ends with its own NUL, and one more after the last closes the list. The program's
    // line goes first so that it runs before the kept disk checks.
    value.push_back('\0');
    for (const std::string& e : kept) {
        value.insert(value.end(), e.begin(), e.end());
        value.push_back('\0');
    }
    value.push_back('\0');
    // The same limit as in ReadValue, so a value written here can be read again by a later call.
    if (value.size() > BOOTEXECUTE_MAX_BYTES) {
        dprintf("kxBootAndProcessBatch: Error %lu writing BootExecute key in registry.\n", ul(ERROR_MORE_DATA));
        RegCloseKey(key);
        return kxConvertOsErr(ERROR_MORE_DATA);
    }
    KXRESULT r = WriteValue(key, REG_MULTI_SZ, value);
    if (r != KX_OK) {
        RegCloseKey(key);
        return r;
    }
    dprintf("\nkxBootAndProcessBatch: new key = %s", line.c_str());
    RegCloseKey(key);

    r = ntQuickBootSetup();
    if (r != KX_OK) {
        PutBack(old);
        return r;
    }
    return enReboot(nullptr);
}
