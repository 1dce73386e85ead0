// Bounded, intrusive, doubly linked list with a cursor. The list owns its
// items and deletes them through their virtual destructor.
#pragma once

#include "core/kxobject.h"
#include "core/kxtypes.h"

inline constexpr int KXLIST_EMPTY = 735;
inline constexpr int KXLIST_FULL = 736;
inline constexpr int KXLIST_BROKEN_CHAIN = 737;
inline constexpr int KXLIST_BAD_INDEX = 741;
inline constexpr int KXLIST_NOT_EMPTY = 742;
// Taken as success by every caller of Insert; no list operation returns it.
inline constexpr int KXLIST_INSERT_OK = 743;

inline constexpr u32 KXLIST_NO_LIMIT = 0xFFFFFFFFu;

class KXLIST;

class KXLISTITEM : public KXOBJECT {
public:
    KXLISTITEM() = default;
    KXLISTITEM(const KXLISTITEM&) = delete;
    KXLISTITEM& operator=(const KXLISTITEM&) = delete;
    virtual ~KXLISTITEM() = 0;

    KXLISTITEM* next = nullptr;
    KXLISTITEM* previous = nullptr;
};

class KXERROR;
class KXERRORLIST;
struct KXERRFIX;

class KXLIST : public KXLISTITEM {
public:
    explicit KXLIST(u32 maxSize);
    ~KXLIST() override;

    int Retrieve(KXLISTITEM*& item, u32 index);
    KXLISTITEM* operator[](u32 index);
    // Unlinks the cursor item; the caller owns it afterwards.
    int Remove(KXLISTITEM*& item);
    // Unlinks the cursor item and deletes it.
    int Remove();
    int IsFull() const;
    u32 GetSize() const { return count_; }
    int SetMaxSize(u32 maxSize);
    int FlushAll();

    u32 GetMaxSize() const { return maxSize_; }
    u32 GetCursorIndex() const { return cursorIndex_; }
    KXLISTITEM* GetCursor() const { return cursor_; }
    KXLISTITEM* GetHead() const { return head_; }

protected:
    // Links item next to the cursor (before it when `before` is non-zero) and
    // moves the cursor onto it. A refused item stays the caller's.
    int Insert(KXLISTITEM* item, int before);

private:
    friend class KXERROR;
    friend class KXERRORLIST;
    friend struct KXERRFIX;

    int Validate() const;

    u32 maxSize_;
    u32 count_ = 0;
    KXLISTITEM* head_ = nullptr;
    KXLISTITEM* cursor_ = nullptr;
    u32 cursorIndex_ = 0;
};

class KXLISTULONG : public KXLISTITEM {
public:
    explicit KXLISTULONG(u32 v = 0) : value(v) {}
    u32 value;
};

class KXLISTSTRZULONG : public KXLISTITEM {
public:
    KXLISTSTRZULONG() = default;
    ~KXLISTSTRZULONG() override;
    // 3 when the copy of the text cannot be allocated (value is kept).
    int Init(const char16_t* text, u32 value);

    char16_t* text = nullptr;
    u32 value = 0;
};

// The 32-bit number an argument item carries (0 for an item without one).
u32 kxListItemValue(const KXLISTITEM* item);
