/*
 * Shows list lines whose text is split into columns at set pixel positions, each line carrying an
 * integer and, in the check list, a checked flag, an enabled flag and a double. The values live in
 * the items' data roles: the list methods write them and one shared delegate reads them back when
 * it paints. The delegate asks the list which kind it is and draws accordingly. Position and
 * colour changes repaint the viewport, since the items themselves don't change. Index arguments of
 * the getters and setters may be LIST_SELECTED, which stands for the current row.
 */
#include "uiwidgets/columnlist.h"

#include <QPainter>
#include <QStyledItemDelegate>

#include "uiwidgets/classic.h"

// Maps each byte to one character; the length is passed along, so a zero byte doesn't end the
// text.
QString AnsiText(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

// Undoes AnsiText; characters outside Latin-1 can't be carried over.
std::string FromAnsiText(const QString& text) { return text.toLatin1().toStdString(); }

namespace {

// With no current row this gives -1, which callers must still range-check.
int Resolve(const QListWidget* list, int index) { return index == LIST_SELECTED ? list->currentRow() : index; }

// Both lists place a column's text by its position and alignment; the
// plain list adds its offsets, lines, clipping and disabled colour.
class ColumnDelegate : public QStyledItemDelegate {
public:
    // The list is also the parent, so the delegate is freed with it and the pointer stays valid
    // for the delegate's life.
    explicit ColumnDelegate(TColumnListBase* list) : QStyledItemDelegate(list), list_(list) {}

    // Paints the whole line itself, background included, without calling the base class, so style
    // effects such as a focus frame don't appear.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        p->save();
        p->fillRect(r, selected ? classic::kHighlight : classic::kWindow);
        QColor text = selected ? classic::kHighlightText : classic::kWindowText;
        const std::string line = FromAnsiText(index.data(Qt::DisplayRole).toString());
        auto* plain = dynamic_cast<TColumnList*>(list_);
        auto* checks = dynamic_cast<TColChkList*>(list_);
        const QVariant value = index.data(kLineValueRole);
        // A line value of 0 marks a disabled line here. This colour replaces the highlight text
        // colour too, so such a line keeps it while selected.
        if (plain && plain->AllowDisabledLines && value.isValid() && value.toInt() == 0) text = plain->DisabledColor;
        // A line without the enabled role counts as enabled, as in IsEnabled.
        const bool disabled = checks && index.data(kLineEnabledRole).isValid() && !index.data(kLineEnabledRole).toBool();
        if (disabled) text = classic::kButtonShadow;
        const int width = list_->viewport()->width();
        const int ty = r.top() + (r.height() - p->fontMetrics().height()) / 2;
        for (int i = 0; i < LIST_COLUMNS; ++i) {
            const int pos = list_->ColPosition(i);
            // In the plain list an unplaced column (-1) is still drawn if the next one is placed,
            // since that one gives it a right edge; its text then starts at x 6. The check list
            // skips every unplaced column.
            const bool nextPlaced = i + 1 < LIST_COLUMNS && list_->ColPosition(i + 1) != -1;
            if (plain ? (pos == -1 && !nextPlaced) : pos == -1) continue;
            // Columns count from 1 in this call but from 0 in the position and alignment arrays.
            const std::string col = ::GetColStringFromStr(line, i + 1);
            if (plain) {
                if (plain->ShowColLines) {
                    p->setPen(text);
                    p->drawLine(pos, r.top(), pos, r.bottom());
                }
                // A column ends one pixel before the next placed one, or at the viewport's edge.
                // With positions 0 and 100 the first ends at 99, its clip runs from 1 to 98, and
                // right-aligned text ends about 3 pixels before 99.
                const int right = (i == LIST_COLUMNS - 1 || !nextPlaced) ? width : list_->ColPosition(i + 1) - 1;
                if (pos >= width) continue;
                // The inner save and restore keep one column's clip from cutting off the columns
                // after it.
                p->save();
                if (plain->ClipTextToCols) p->setClipRect(QRect(QPoint(pos + 1, r.top()), QPoint(right - 1, r.bottom())));
                p->setPen(text);
                const QString s = AnsiText(col);
                if (list_->ColAlign(i) == claRight)
                    p->drawText(right - 3 - p->fontMetrics().horizontalAdvance(s), ty + p->fontMetrics().ascent(), s);
                else
                    p->drawText(pos + 7, ty + p->fontMetrics().ascent(), s);
                p->restore();
            } else {
                p->setPen(text);
                const QString s = AnsiText(col);
                // Here a right-aligned column's position is its right edge, unlike in the plain
                // list: text 40 pixels wide at position 200 starts at 160.
                const int x = list_->ColAlign(i) == claRight ? pos - p->fontMetrics().horizontalAdvance(s) : pos;
                p->drawText(x, ty + p->fontMetrics().ascent(), s);
            }
        }
        // Drawn last, so the box lies over any text in its column.
        if (checks && checks->CheckBoxCol >= 0 && checks->CheckBoxCol < LIST_COLUMNS) DrawBox(p, r, *checks, index, disabled);
        p->restore();
    }

    // An "itemHeight" property set on the list overrides the height derived from the font. The
    // result must not depend on the line, because the list declares uniform item sizes.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {list_->viewport()->width(), list_->property("itemHeight").isValid() ? list_->property("itemHeight").toInt()
                                                                                   : option.fontMetrics.height() + 3};
    }

private:
    // Draws a sunken box of 13 by 13 pixels, two pixels below the line's top: an outer and an
    // inner edge of one pixel each, then a 9 by 9 interior.
    static void DrawBox(QPainter* p, const QRect& r, TColChkList& list, const QModelIndex& index, bool disabled) {
        const int x0 = list.ColPosition(list.CheckBoxCol), y0 = r.top() + 2;
        if (list.CheckBoxRect.left() == 0 && list.CheckBoxRect.right() == 0)
            list.CheckBoxRect = QRect(QPoint(x0, y0), QPoint(x0 + 12, y0 + 12));
        p->setPen(classic::kButtonShadow);
        p->drawLine(x0, y0, x0, y0 + 12);
        p->drawLine(x0, y0, x0 + 12, y0);
        p->setPen(classic::kButtonHighlight);
        p->drawLine(x0 + 12, y0, x0 + 12, y0 + 12);
        p->drawLine(x0, y0 + 12, x0 + 12, y0 + 12);
        p->setPen(Qt::black);
        p->drawLine(x0 + 1, y0 + 1, x0 + 1, y0 + 11);
        p->drawLine(x0 + 1, y0 + 1, x0 + 11, y0 + 1);
        p->setPen(classic::kButtonFace);
        p->drawLine(x0 + 11, y0 + 1, x0 + 11, y0 + 11);
        p->drawLine(x0 + 1, y0 + 11, x0 + 11, y0 + 11);
        p->fillRect(QRect(QPoint(x0 + 2, y0 + 2), QPoint(x0 + 10, y0 + 10)), disabled ? classic::kButtonFace : classic::kWindow);
        if (index.data(kLineCheckedRole).toBool()) {
            p->setPen(disabled ? classic::kButtonShadow : QColor(Qt::black));
            // Seven strokes side by side, each three pixels high, form the tick: it falls from 5
            // to 7 over the first three and climbs to 3 at the last, staying inside the interior.
            const int tops[] = {5, 6, 7, 6, 5, 4, 3};
            for (int i = 0; i < 7; ++i) p->drawLine(x0 + 3 + i, y0 + tops[i], x0 + 3 + i, y0 + tops[i] + 2);
        }
    }

    TColumnListBase* list_;
};

}  // namespace

// Columns start unplaced and left-aligned, so no text shows until a position is set.
TColumnListBase::TColumnListBase(QWidget* parent) : QListWidget(parent) {
    for (int i = 0; i < LIST_COLUMNS; ++i) {
        positions_[i] = -1;
        aligns_[i] = claLeft;
    }
    setItemDelegate(new ColumnDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

// Null for an index outside the list, including LIST_SELECTED with no current row; the getters and
// setters rely on this for their fallbacks.
QListWidgetItem* TColumnListBase::ItemAt(int index) const {
    index = Resolve(this, index);
    return index >= 0 && index < count() ? item(index) : nullptr;
}

int TColumnListBase::Add(const std::string& text, int value) {
    Insert(count(), text, value);
    return count() - 1;
}

// Check list lines get all three extra roles here. The setters change a role only where it already
// exists, so a line added by other means would ignore them.
void TColumnListBase::Insert(int index, const std::string& text, int value) {
    auto* it = new QListWidgetItem(AnsiText(text));
    it->setData(kLineValueRole, value);
    if (dynamic_cast<TColChkList*>(this)) {
        it->setData(kLineCheckedRole, false);
        it->setData(kLineEnabledRole, true);
        it->setData(kLineFValRole, 0.0);
    }
    insertItem(index, it);
}

// -1 means no such line or no value, and can't be told from a stored -1.
int TColumnListBase::GetVal(int index) const {
    QListWidgetItem* it = ItemAt(index);
    return it && it->data(kLineValueRole).isValid() ? it->data(kLineValueRole).toInt() : -1;
}

std::string TColumnListBase::GetStr(int index) const {
    QListWidgetItem* it = ItemAt(index);
    return it ? FromAnsiText(it->text()) : std::string();
}

// The column indexes the array directly, so it must lie from 0 to LIST_COLUMNS - 1; an x of -1
// removes the column's position.
void TColumnListBase::SetColPosition(int column, int x) {
    positions_[column] = x;
    viewport()->update();
}

void TColumnListBase::SetColAlign(int column, TColListAlign a) {
    aligns_[column] = a;
    viewport()->update();
}

int TColumnListBase::LineAt(const QPoint& p) const {
    QListWidgetItem* it = itemAt(p);
    return it ? row(it) : -1;
}

TColumnList::TColumnList(QWidget* parent) : TColumnListBase(parent) {}

void TColumnList::SetDisColor(const QColor& c) {
    DisabledColor = c;
    viewport()->update();
}

TColChkList::TColChkList(QWidget* parent) : TColumnListBase(parent) {}

bool TColChkList::IsChecked(int index) const {
    QListWidgetItem* it = ItemAt(index);
    return it && it->data(kLineCheckedRole).toBool();
}

// A line that doesn't exist reports enabled, whereas IsChecked reports false for it.
bool TColChkList::IsEnabled(int index) const {
    QListWidgetItem* it = ItemAt(index);
    return !it || !it->data(kLineEnabledRole).isValid() || it->data(kLineEnabledRole).toBool();
}

// Disabled lines can be changed too; the enabled flag isn't consulted.
void TColChkList::SetChecked(bool on, int index) {
    if (QListWidgetItem* it = ItemAt(index); it && it->data(kLineCheckedRole).isValid()) {
        it->setData(kLineCheckedRole, on);
        viewport()->update(visualItemRect(it));
    }
}

void TColChkList::SetEnabled(bool on, int index) {
    if (QListWidgetItem* it = ItemAt(index); it && it->data(kLineEnabledRole).isValid()) {
        it->setData(kLineEnabledRole, on);
        viewport()->update(visualItemRect(it));
    }
}

void TColChkList::SetFVal(double v, int index) {
    if (QListWidgetItem* it = ItemAt(index); it && it->data(kLineFValRole).isValid()) it->setData(kLineFValRole, v);
}

// Falls back to 0.0, the same value a new line starts with.
double TColChkList::GetFVal(int index) const {
    QListWidgetItem* it = ItemAt(index);
    return it && it->data(kLineFValRole).isValid() ? it->data(kLineFValRole).toDouble() : 0.0;
}

int TListBoxInt::Add(const std::string& text, int value) {
    Insert(count(), text, value);
    return count() - 1;
}

// Stores just the text and its number, with none of the check list's roles.
void TListBoxInt::Insert(int index, const std::string& text, int value) {
    auto* it = new QListWidgetItem(AnsiText(text));
    it->setData(kLineValueRole, value);
    insertItem(index, it);
}

// Follows the same rules as the column lists: LIST_SELECTED is resolved first, and a missing line
// or value gives -1.
int TListBoxInt::GetVal(int index) const {
    index = Resolve(this, index);
    QListWidgetItem* it = index >= 0 && index < count() ? item(index) : nullptr;
    return it && it->data(kLineValueRole).isValid() ? it->data(kLineValueRole).toInt() : -1;
}

std::string TListBoxInt::GetStr(int index) const {
    index = Resolve(this, index);
    return index >= 0 && index < count() ? FromAnsiText(item(index)->text()) : std::string();
}
