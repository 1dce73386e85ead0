/*
 * Copies and frees the wide text of list items and reads the number out of either numbered kind,
 * giving 0 for other items.
 */
#include "core/kxlist.h"

#include <cstring>

#include "core/kxmem.h"

KXLISTSTRZULONG::~KXLISTSTRZULONG() {
    value = 0;
    if (text) kxFreeMemory(&text);
}

int KXLISTSTRZULONG::Init(const char16_t* t, u32 v) {
    value = v;
    u32 len = 0;
    while (t[len]) ++len;
    if (text) kxFreeMemory(&text);
    // The terminator is counted too: two characters take 2 * 3 = 6 bytes.
    if (kxGetMemory(2 * (len + 1), &text) != KX_OK) return KX_ERR_NO_MEMORY;
    std::memcpy(text, t, 2 * (len + 1));
    return 0;
}

u32 kxListItemValue(const KXLISTITEM* item) {
    if (auto* u = dynamic_cast<const KXLISTULONG*>(item)) return u->value;
    if (auto* s = dynamic_cast<const KXLISTSTRZULONG*>(item)) return s->value;
    return 0;
}
