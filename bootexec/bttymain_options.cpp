// The executor's own options. They come from the BootExecute value, written
// by another program and editable by anyone: every value is bounded by its
// field and one that does not fit is refused, never cut into another name.
#include <cstring>
#include <new>
#include <strings.h>

#include "bootexec/bttymain.h"
#include "core/kxdebug.h"
#include "engine/enapi.h"
#include "engine/batchdir.h"

namespace {

bool Ends(char c) { return c == '\0' || c == ' ' || c == '/' || c == '-'; }

// The whole value into a field, or false when it does not fit.
bool CopyWhole(const char* source, char* destination, std::size_t size) {
    std::size_t n = std::strlen(source);
    if (n >= size) {
        destination[0] = '\0';
        return false;
    }
    std::memcpy(destination, source, n + 1);
    return true;
}

}  // namespace

bool BTTYMain::CopyArgFileName(const char* source, char* destination) {
    std::size_t n = 0;
    while (!Ends(source[n])) {
        if (n == BTTY_NAME_SIZE - 1) {
            destination[0] = '\0';
            return false;
        }
        destination[n] = source[n];
        ++n;
    }
    destination[n] = '\0';
    return true;
}

KXRESULT BTTYMain::ParseOptions(int argc, char** argv) {
    batchFileName[0] = logFileName[0] = prefsName[0] = debugFileName[0] = '\0';
    KXRESULT result = KX_OK;
    bool tooLong = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '/' && arg[0] != '-') {
            result = KX_ERR_PARAMETER_PREFIX;
            continue;
        }
        const char* name = arg + 1;
        bool fits = true;
        if (strncasecmp(name, "BAT=", 4) == 0) {
            // One name for the tag check, the reader and the tag writer: the
            // whole value, which may hold "-" or "/" as a path does.
            const char* value = name + 4;
            if (!CopyWhole(value, batchFileName, sizeof batchFileName)) {
                // No earlier BAT= stands in for a refused one.
                delete[] BatchFilePath;
                BatchFilePath = nullptr;
                fits = false;
            } else {
                delete[] BatchFilePath;
                BatchFilePath = new (std::nothrow) char[KX_MAX_PATH]();
                if (!BatchFilePath) return KX_ERR_NO_MEMORY;
                std::memcpy(BatchFilePath, batchFileName, std::strlen(batchFileName) + 1);
            }
        } else if (strncasecmp(name, "LOG=", 4) == 0) {
            fits = CopyArgFileName(name + 4, logFileName);
        } else if (strncasecmp(name, "PREF=", 5) == 0) {
            fits = CopyArgFileName(name + 5, prefsName);
        } else if (strncasecmp(name, "DBG=", 4) == 0) {
            fits = CopyArgFileName(name + 4, debugFileName);
        } else if (strcasecmp(name, "NBS") != 0) {
            result = KX_ERR_PARAMETER_UNKNOWN;
        }
        if (!fits) {
            dprintf("\nBTTYMAIN: the value of argument %d is longer than %u characters.", i,
                    static_cast<unsigned>(BTTY_NAME_SIZE - 1));
            tooLong = true;
        }
    }
    if (tooLong) return KX_ERR_PATH_INVALID;
    if (!batchFileName[0]) return KX_ERR_PARAMETER_PREFIX;
    return result;
}

KXRESULT BTTYMain::ParseCmdLine(int argc, char** argv) {
    KXRESULT result = ParseOptions(argc, argv);
    if (result == KX_ERR_PATH_INVALID || result == KX_ERR_NO_MEMORY || !batchFileName[0]) return result;
    if (logFileName[0]) {
        logFile = kxFileOpen(logFileName, "w+");
        if (!logFile) return KX_ERR_LOG_FILE_OPEN;
    }
    return result;
}
