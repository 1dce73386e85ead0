// A combo box whose items each carry an integer.
#pragma once

#include <QComboBox>
#include <string>

class TComboBoxInt : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBoxInt(QWidget* parent = nullptr) : QComboBox(parent) {}
    int Add(const std::string& text, int value);
    void Insert(int index, const std::string& text, int value);
    // -10: the selected item; -1 outside the list.
    int GetVal(int index) const;
    std::string GetStr(int index) const;
};
