/*
 * Keeps a doubly linked list that owns its items and has a cursor at which insertion and removal
 * work. Retrieve moves the cursor by walking from where it stands, so nearby indexes are cheap to
 * reach. The cursor pointer and its index must name the same node, so a change to one needs the
 * matching change to the other. Items still linked when the list is destroyed are deleted with it.
 */
#include "core/kxlist.h"

#include "core/kxdebug.h"

KXLISTITEM::~KXLISTITEM() = default;

KXLIST::KXLIST(u32 maxSize) : maxSize_(maxSize) {}

KXLIST::~KXLIST() {
    FlushAll();
}

int KXLIST::Validate() const {
    return 0;
}

int KXLIST::IsFull() const {
    return count_ >= maxSize_ ? 1 : 0;
}

int KXLIST::Retrieve(KXLISTITEM*& item, u32 index) {
    item = nullptr;
    if (int r = Validate()) return r;
    if (count_ == 0) return KXLIST_EMPTY;
    // The empty check above keeps count_ - 1 from wrapping; with 3 items, index 3 exceeds 2 and is
    // refused.
    if (index > count_ - 1) return KXLIST_BAD_INDEX;
    KXLISTITEM* p = cursor_;
    if (index > cursorIndex_) {
        for (u32 n = index - cursorIndex_; n && p; --n) p = p->next;
    } else {
        for (u32 n = cursorIndex_ - index; n && p; --n) p = p->previous;
    }
    if (!p) {
        dprintf("KXLIST::Retrieve()\r\n  list smaller than indicated size\r\n");
        return KXLIST_BROKEN_CHAIN;
    }
    // Committed only after the walk succeeds, so a failed call leaves the cursor where it was.
    cursor_ = p;
    cursorIndex_ = index;
    item = p;
    return 0;
}

KXLISTITEM* KXLIST::operator[](u32 index) {
    KXLISTITEM* item = nullptr;
    Retrieve(item, index);
    return item;
}

int KXLIST::Insert(KXLISTITEM* item, int before) {
    if (int r = Validate()) return r;
    if (!item) return 0;
    if (IsFull()) return KXLIST_FULL;
    if (count_ == 0) {
        item->next = item->previous = nullptr;
        head_ = item;
        cursorIndex_ = 0;
    } else if (before) {
        item->previous = cursor_->previous;
        item->next = cursor_;
        if (cursor_->previous) cursor_->previous->next = item;
        cursor_->previous = item;
        if (head_ == cursor_) head_ = item;
    } else {
        item->previous = cursor_;
        item->next = cursor_->next;
        if (cursor_->next) cursor_->next->previous = item;
        cursor_->next = item;
        // The new node sits one place past the old cursor; inserting before takes over the
        // cursor's index instead.
        ++cursorIndex_;
    }
    cursor_ = item;
    ++count_;
    return 0;
}

int KXLIST::Remove(KXLISTITEM*& item) {
    item = nullptr;
    if (int r = Validate()) return r;
    if (count_ == 0) return KXLIST_EMPTY;
    KXLISTITEM* p = cursor_;
    if (count_ == 1) {
        head_ = cursor_ = nullptr;
        cursorIndex_ = 0;
    } else {
        if (p->previous) p->previous->next = p->next;
        if (p->next) p->next->previous = p->previous;
        if (head_ == p) head_ = p->next;
        if (p->next) {
            // The successor slides into the removed index, so cursorIndex_ stays right; removing
            // the tail sends the cursor to the head.
            cursor_ = p->next;
        } else {
            cursor_ = head_;
            cursorIndex_ = 0;
        }
    }
    p->next = p->previous = nullptr;
    --count_;
    item = p;
    return 0;
}

int KXLIST::Remove() {
    KXLISTITEM* item = nullptr;
    int r = Remove(item);
    if (r == 0) delete item;
    return r;
}

int KXLIST::FlushAll() {
    int r;
    while ((r = Remove()) == 0) {
    }
    // Empty is the normal end of the loop, not a failure.
    return r == KXLIST_EMPTY ? 0 : r;
}

int KXLIST::SetMaxSize(u32 maxSize) {
    if (int r = Validate()) return r;
    if (maxSize < count_) {
        dprintf("KXLIST::SetMaxSize()\r\n  requested max size < current size\r\n");
        maxSize = count_;
    }
    maxSize_ = maxSize;
    return 0;
}
