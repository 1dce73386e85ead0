/*
 * Pairs each combo box line with an integer kept as its item data, and converts the text with the
 * column lists' Latin-1 helpers.
 */
#include "uiwidgets/comboint.h"

#include "uilogic/columns.h"
#include "uiwidgets/columnlist.h"

int TComboBoxInt::Add(const std::string& text, int value) {
    Insert(count(), text, value);
    return count() - 1;
}

void TComboBoxInt::Insert(int index, const std::string& text, int value) { insertItem(index, AnsiText(text), value); }

// With nothing selected the current index is -1, so LIST_SELECTED then also returns -1.
int TComboBoxInt::GetVal(int index) const {
    if (index == LIST_SELECTED) index = currentIndex();
    if (index < 0 || index >= count() || !itemData(index).isValid()) return -1;
    return itemData(index).toInt();
}

std::string TComboBoxInt::GetStr(int index) const {
    if (index == LIST_SELECTED) index = currentIndex();
    return index >= 0 && index < count() ? FromAnsiText(itemText(index)) : std::string();
}
