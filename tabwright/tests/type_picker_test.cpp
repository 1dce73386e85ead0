/*
 * Checks the partition type picker on its own, without the main form or a scripted desktop. The
 * picker receives a pointer to a type byte, uses its value to choose the starting row and writes
 * to it only when the choice is accepted.
 */
#include "type_picker.h"

#include "forms_fixture.h"

#include <QListWidget>

namespace twforms {
namespace {

TEST(TypePicker, PreselectsTheCurrentType) {
    struct Case {
        std::uint8_t type;
        int row;
    };
    // 0x12 has no row of its own and falls back to row 0, which is type 01. Row 30 is the last of
    // the 31.
    for (const Case& k : {Case{0x3C, 18}, Case{0x12, 0}, Case{0x0F, 10}, Case{0xC7, 30}}) {
        std::uint8_t type = k.type;
        forms::TPartitionType picker(nullptr, &type);
        EXPECT_EQ(picker.windowTitle(), "Partition Types");
        EXPECT_EQ(picker.ListBox1->count(), 31);
        EXPECT_EQ(picker.ListBox1->currentRow(), k.row) << int(k.type);
    }
    std::uint8_t t = 0x3C;
    forms::TPartitionType picker(nullptr, &t);
    EXPECT_EQ(picker.ListBox1->currentItem()->text(), "3C  Tolvane Recoverable Partition");
}

TEST(TypePicker, OkCancelAndDoubleClick) {
    std::uint8_t type = 0x06;
    {
        forms::TPartitionType picker(nullptr, &type);
        picker.show();
        // The row is moved first, so that Escape has a different choice to throw away.
        picker.ListBox1->setCurrentRow(24);
        QTest::keyClick(&picker, Qt::Key_Escape);
        EXPECT_EQ(picker.result(), forms::kResultCancel);
        EXPECT_EQ(type, 0x06);
    }
    {
        forms::TPartitionType picker(nullptr, &type);
        picker.show();
        // Item positions are reliable only once the window is exposed and the scrolling has been
        // processed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
        QListWidgetItem* item = picker.ListBox1->item(24);
        picker.ListBox1->scrollToItem(item);
        QApplication::processEvents();
        EXPECT_EQ(item->text(), "83  Linux native file system (ext2fs)");
        // A view takes a double click for the item its first click pressed.
        const QPoint at = picker.ListBox1->visualItemRect(item).center();
        QTest::mouseClick(picker.ListBox1->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(picker.ListBox1->viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(picker.result(), forms::kResultOk);
        EXPECT_EQ(type, 0x83);
    }
}

}  // namespace
}  // namespace twforms
