/*
 * Maps between operation codes, the words that stand for them in a batch file, and the error code
 * reported when a line of that kind cannot be parsed.
 */
#include <cstring>

#include "engine/batch_format.h"

// A word's position is its operation code, used as the index when writing and returned when
// reading. A new word therefore belongs at the position of its BATCH_ constant.
const char* const BatchKeywords[BATCH_KEYWORD_COUNT] = {
    "INVALID",          "DISK_CONFIG",    "PARTITION_CONFIG", "COPY",
    "CREATE",           "DELETE",         "FORMAT",           "LABEL",
    "ADJUST",           "ADJUST_FAT",     "RESIZE",           "MOVE_UP",
    "MOVE_DOWN",        "RESIZE_MOVE_UP", "RESIZE_MOVE_DOWN", "BADSECTOR_RETEST",
    "HIDE",             "UNHIDE",         "CHANGE_DRIVELETTER", "RESIZE_ROOT",
    "SET_ACTIVE",       "CONVERT",        "CORVEX",           "PREFERENCES",
    "REBOOT_NEEDED",    "WINDOWS_DIR",    "NEW_WINDOWS_PARTITION",
};

s16 kxBatchKeywordIndex(const char* word, u32 length) {
    for (int i = 0; i < BATCH_KEYWORD_COUNT; ++i) {
        const char* k = BatchKeywords[i];
        // Comparing the lengths first lets word be unterminated and keeps ADJUST from matching
        // ADJUST_FAT. Case counts, so "delete" is not found.
        if (std::strlen(k) == length && std::memcmp(k, word, length) == 0) return static_cast<s16>(i);
    }
    return -1;
}

// Several kinds share a code. Types without a case, such as RESIZE, REBOOT_NEEDED or the -1 of an
// unmatched word, give KX_ERR_BATCH_UNKNOWN.
KXRESULT kxBatchParseCode(s16 type) {
    switch (type) {
        case BATCH_PREFERENCES:
        case BATCH_WINDOWS_DIR:
        case BATCH_CORVEX: return KX_ERR_BATCH_PARSE_CORVEX;
        case BATCH_DISK_CONFIG:
        case BATCH_PARTITION_CONFIG:
        case BATCH_NEW_WINDOWS_PARTITION: return KX_ERR_BATCH_PARSE_CONFIG;
        case BATCH_CREATE: return KX_ERR_BATCH_PARSE_CREATE;
        case BATCH_DELETE: return KX_ERR_BATCH_PARSE_DELETE;
        case BATCH_ADJUST: return KX_ERR_BATCH_PARSE_ADJUST;
        case BATCH_ADJUST_FAT: return KX_ERR_BATCH_PARSE_FATADJUST;
        case BATCH_LABEL: return KX_ERR_BATCH_PARSE_LABEL;
        case BATCH_HIDE:
        case BATCH_UNHIDE: return KX_ERR_BATCH_PARSE_HIDE;
        case BATCH_SET_ACTIVE: return KX_ERR_BATCH_PARSE_SETACTIVE;
        case BATCH_FORMAT: return KX_ERR_BATCH_PARSE_FORMAT;
        case BATCH_COPY: return KX_ERR_BATCH_PARSE_COPY;
        case BATCH_CONVERT: return KX_ERR_BATCH_PARSE_CONVERT;
        case BATCH_BADSECTOR_RETEST: return KX_ERR_BATCH_PARSE_RETEST;
        case BATCH_CHANGE_DRIVELETTER: return KX_ERR_BATCH_PARSE_CDL;
        default: return KX_ERR_BATCH_UNKNOWN;
    }
}
