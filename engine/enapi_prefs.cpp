/*
 * Reads and writes the preferences record, located through the program's first argument.
 */
#include "core/kxswitch.h"
#include "engine/enapi.h"

namespace {

const char* ProgramPath() {
    // A missing, null or empty argument gives null, which both entry points turn into
    // KX_ERR_NO_PREFS_PATH.
    if (giArgc < 1 || !gpacArgv || !gpacArgv[0] || !gpacArgv[0][0]) return nullptr;
    return gpacArgv[0];
}

}  // namespace

KXRESULT enReadPreferences(PREFERENCES* out) {
    const char* path = ProgramPath();
    if (!out || !path) return KX_ERR_NO_PREFS_PATH;
    return ReadPrefsRecord(path, out);
}

KXRESULT enWritePreferences(const PREFERENCES* record) {
    const char* path = ProgramPath();
    if (!record || !path) return KX_ERR_NO_PREFS_PATH;
    return WritePrefsRecord(path, record);
}
