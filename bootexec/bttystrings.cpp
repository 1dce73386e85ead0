/*
 * Answers text lookups for the boot-time program: string ids from an array filled once from the
 * sparse entry list, error codes from the overrides before the general error table, and engine
 * label ids by pairing them with this program's ids.
 */
#include <array>
#include <climits>

#include "bootexec/bttybridge.h"
#include "bttyerrors.h"
#include "bttystrings.h"
#include "model/errortable.h"

namespace {

const std::array<const char*, BTTY_STRING_COUNT>& Table() {
    static const auto table = [] {
        std::array<const char*, BTTY_STRING_COUNT> t{};
        // Ids without an entry, such as 97, then yield an empty string and not a null pointer.
        t.fill("");
        for (std::size_t i = 0; i < bttystrings::kEntryCount; ++i) {
            const bttystrings::StringEntry& e = bttystrings::kEntries[i];
            if (e.id >= 0 && e.id < BTTY_STRING_COUNT) t[static_cast<std::size_t>(e.id)] = e.text;
        }
        return t;
    }();
    return table;
}

}  // namespace

const char* BttyStringText(int id) {
    if (id < 0 || id >= BTTY_STRING_COUNT) return "";
    return Table()[static_cast<std::size_t>(id)];
}

const char* BttyErrorText(int code) {
    if (code < 0 || code >= ERROR_CODE_COUNT) return "";
    for (std::size_t i = 0; i < bttyerrors::kOverrideCount; ++i)
        if (bttyerrors::kOverrides[i].code == code) return bttyerrors::kOverrides[i].text;
    return GetErrorString(code);
}

int BttyLabelId(u32 engineTextId) {
    for (std::size_t i = 0; i < bttystrings::kLabelCount; ++i)
        if (bttystrings::kLabels[i].engineId == engineTextId) return bttystrings::kLabels[i].id;
    // Unpaired ids pass unchanged; one above INT_MAX becomes -1, which BttyStringText answers with
    // "".
    return engineTextId > static_cast<u32>(INT_MAX) ? -1 : static_cast<int>(engineTextId);
}
