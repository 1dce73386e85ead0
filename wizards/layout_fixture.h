// Layout lists written as text, for tables of cases: "P0:2c F2c:1c" is a
// primary from 0 of two cylinders and a free item behind it. Letters:
// P primary, L logical, E extended container, F free outside it, f free
// inside it, U and u a partition of unknown type (pinned) outside and
// inside; a '*' after the letter gives the item the drive. Numbers are
// sums of terms in sectors, tracks (t) or cylinders (c): "2c+63", "3c-1t".
#pragma once

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "vmodel_fixture.h"
#include "wizards/layout.h"

namespace wiztest {

constexpr u32 CYL = vmtest::CYL;
constexpr u32 TRACK = 63;

inline u32 Amount(const std::string& text) {
    u64 total = 0;
    std::size_t i = 0;
    int sign = 1;
    while (i < text.size()) {
        if (text[i] == '+' || text[i] == '-') {
            sign = text[i] == '-' ? -1 : 1;
            ++i;
        }
        u64 n = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) n = n * 10 + u64(text[i++] - '0');
        if (i < text.size() && text[i] == 'c') n *= CYL, ++i;
        else if (i < text.size() && text[i] == 't') n *= TRACK, ++i;
        total = sign > 0 ? total + n : total - n;
    }
    return static_cast<u32>(total);
}

inline VLayoutItem* MakeItem(const std::string& token, VDrive* drive) {
    auto* item = new VLayoutItem;
    const char letter = token[0];
    std::size_t at = 1;
    if (token.size() > 1 && token[1] == '*') item->drive = drive, at = 2;
    const std::size_t colon = token.find(':');
    item->start = Amount(token.substr(at, colon - at));
    item->size = Amount(token.substr(colon + 1));
    item->logical = letter == 'L' || letter == 'f' || letter == 'u';
    item->kind = letter == 'E' ? VPART_EXTENDED : item->logical ? VPART_LOGICAL : VPART_PRIMARY;
    item->type = letter == 'E' ? 5 : (letter == 'F' || letter == 'f') ? 3 : (letter == 'U' || letter == 'u') ? 0 : 1;
    return item;
}

inline VLayoutItem* MakeList(const std::string& text, VDrive* drive = nullptr) {
    std::istringstream in(text);
    std::string token;
    VLayoutItem* head = nullptr;
    VLayoutItem* tail = nullptr;
    while (in >> token) {
        VLayoutItem* item = MakeItem(token, drive);
        if (tail) tail->InsertAfter(item);
        else head = item;
        tail = item;
    }
    return head;
}

inline char LetterOf(const VLayoutItem* item) {
    if (item->IsExtended()) return 'E';
    if (item->IsFree()) return item->logical ? 'f' : 'F';
    if (item->type == 0) return item->logical ? 'u' : 'U';
    return item->logical ? 'L' : 'P';
}

// The list in sectors, checking the links both ways as it goes.
inline std::string Describe(const VLayoutItem* head) {
    std::ostringstream o;
    const VLayoutItem* before = nullptr;
    for (const VLayoutItem* p = head; p; before = p, p = p->next) {
        if (p->previous != before) o << "[broken link] ";
        o << LetterOf(p) << p->start << ":" << p->size << " ";
    }
    return o.str();
}

inline std::string Describe(const std::string& text) {
    VLayoutItem* list = MakeList(text);
    std::string out = Describe(list);
    while (list) {
        VLayoutItem* following = list->next;
        delete list;
        list = following;
    }
    return out;
}

// Written layouts over the drive of a loaded machine (255 heads, 63
// sectors), its known end set to twenty cylinders.
class WrittenLayoutTest : public vmtest::ModelTest {
public:
    void SetUp() override {
        Load("fat");
        if (HasFatalFailure()) return;
        drive = engine->GetDrive(0);
        drive->knownEnd = 20 * CYL;
    }
    void TearDown() override {
        if (drive) drive->FreeLayoutList(list);
        vmtest::ModelTest::TearDown();
    }
    VDrive* drive = nullptr;
    VLayoutItem* list = nullptr;
};

}  // namespace wiztest
