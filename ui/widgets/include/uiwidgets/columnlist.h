// Lists whose lines are split into up to nine columns at '|' characters,
// each line carrying an integer; the check-box variant also carries a
// checked and an enabled state and a floating-point value.
#pragma once

#include <QListWidget>
#include <string>

#include "uilogic/columns.h"

enum TColListAlign : unsigned char { claLeft, claRight };

// Roles of a line's data.
inline constexpr int kLineValueRole = Qt::UserRole;
inline constexpr int kLineCheckedRole = Qt::UserRole + 1;
inline constexpr int kLineEnabledRole = Qt::UserRole + 2;
inline constexpr int kLineFValRole = Qt::UserRole + 3;

// A text of the program's tables (Windows ANSI) for a widget, and back.
QString AnsiText(const std::string& text);
std::string FromAnsiText(const QString& text);

class TColumnListBase : public QListWidget {
    Q_OBJECT
public:
    explicit TColumnListBase(QWidget* parent);

    int Add(const std::string& text, int value);
    void Insert(int index, const std::string& text, int value);
    int GetVal(int index) const;
    std::string GetStr(int index) const;
    static std::string GetColStringFromStr(const std::string& line, int column) {
        return ::GetColStringFromStr(line, column);
    }
    int ColPosition(int column) const { return positions_[column]; }
    void SetColPosition(int column, int x);
    TColListAlign ColAlign(int column) const { return aligns_[column]; }
    void SetColAlign(int column, TColListAlign a);
    // The line at a viewport position, -1 when none.
    int LineAt(const QPoint& p) const;

protected:
    QListWidgetItem* ItemAt(int index) const;
    int positions_[LIST_COLUMNS];
    TColListAlign aligns_[LIST_COLUMNS];
};

class TColumnList : public TColumnListBase {
    Q_OBJECT
public:
    explicit TColumnList(QWidget* parent = nullptr);

    bool LineEnabled(int index) const { return GetVal(index) != 0; }
    void SetDisColor(const QColor& c);
    QColor DisabledColor = QColor(0, 0, 0);
    bool ShowColLines = false;
    bool ClipTextToCols = false;
    bool AllowDisabledLines = false;
};

class TColChkList : public TColumnListBase {
    Q_OBJECT
public:
    explicit TColChkList(QWidget* parent = nullptr);

    bool IsChecked(int index) const;
    bool IsEnabled(int index) const;
    void SetChecked(bool on, int index);
    void SetEnabled(bool on, int index);
    void SetFVal(double v, int index);
    double GetFVal(int index) const;
    int CheckBoxCol = -1;
    QRect CheckBoxRect;
};

class TListBoxInt : public QListWidget {
    Q_OBJECT
public:
    explicit TListBoxInt(QWidget* parent = nullptr) : QListWidget(parent) {}
    int Add(const std::string& text, int value);
    void Insert(int index, const std::string& text, int value);
    int GetVal(int index) const;
    std::string GetStr(int index) const;
};
