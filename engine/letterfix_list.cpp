// The change list and what every item shares.
#include <cmath>

#include "engine/letterfix.h"

ChangeItem::~ChangeItem() = default;
// By default an item changes nothing and describes itself as empty; derived items override what
// they need.
void ChangeItem::Apply(ChangeApp*, const char*, const char*) {}
void ChangeItem::Describe(std::string* out) { out->clear(); }

// Appends the item and takes ownership: Clear deletes it. Null is ignored.
void ChangeList::Add(ChangeItem* item, bool file) {
    if (!item) return;
    if (tail)
        tail->next = item;
    else
        head = item;
    tail = item;
    ++(file ? fileItems : registryItems);
}

void ChangeList::Clear() {
    while (head) {
        ChangeItem* next = head->next;
        delete head;
        head = next;
    }
    tail = nullptr;
    fileItems = registryItems = 0;
}

void ChangeList::ApplyChanges(ChangeApp* app, const char* oldText, const char* newText) {
    app->Log("Changing Files and Registry entries.\n\n");
    if (!head || app->oldLetter == ' ') return;
    u32 enabled = 0;
    // Counted first as the divisor for the percentage: three of four enabled items done gives 75.
    // With none enabled the loop below skips them all and never divides.
    for (ChangeItem* i = head; i; i = i->next) enabled += i->enabled ? 1 : 0;
    u32 done = 0;
    for (ChangeItem* i = head; i && !app->Stopped(); i = i->next) {
        if (!i->enabled) continue;
        i->Apply(app, oldText, newText);
        ++done;
        app->Progress(static_cast<u32>(std::lround(100.0 * done / enabled)), LF_PROGRESS_APPLY);
    }
}
