#pragma once

// The window's dialogs as a list of controls, for tests that compare a dialog with its resource table.
// Qt only: include it from the window's test programs, which link Qt.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QWidget>

#include <string>
#include <vector>

namespace vt_test {

// One control as the resource table gives it. `text`: a button's, check box's or static's own text; an
// edit's label (the label whose buddy it is). For edits, `maxLength` 0 means Qt's default.
struct DialogControl {
    int id;
    const char* type; // "edit", "check box", "static", "button"
    const char* text;
    int maxLength = 0;
    bool digitsOnly = false;
    bool password = false;
};

template <typename Control>
Control* dialogControl(const QWidget& dialog, int id)
{
    return dialog.findChild<Control*>(QString::number(id));
}

inline std::string editLabel(const QWidget& dialog, const QLineEdit& edit)
{
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->buddy() == &edit)
            return label->text().toStdString();
    }
    return "<no label>";
}

// Digits only: the validator takes digits and refuses anything else.
inline bool takesDigitsOnly(const QLineEdit& edit)
{
    const QValidator* validator = edit.validator();
    if (!validator)
        return false;
    QString digits = "0123";
    QString letters = "12a";
    QString blank = "1 2";
    int position = 0;
    return validator->validate(digits, position) == QValidator::Acceptable &&
           validator->validate(letters, position) == QValidator::Invalid &&
           validator->validate(blank, position) == QValidator::Invalid;
}

inline void expectControls(const QWidget& dialog, const std::vector<DialogControl>& table)
{
    for (const DialogControl& row : table) {
        SCOPED_TRACE("control " + std::to_string(row.id));
        const std::string type = row.type;
        if (type == "edit") {
            auto* edit = dialogControl<QLineEdit>(dialog, row.id);
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(editLabel(dialog, *edit), row.text);
            EXPECT_EQ(edit->maxLength(), row.maxLength == 0 ? 32767 : row.maxLength);
            EXPECT_EQ(takesDigitsOnly(*edit), row.digitsOnly);
            EXPECT_EQ(edit->echoMode(), row.password ? QLineEdit::Password : QLineEdit::Normal);
        } else if (type == "check box") {
            auto* box = dialogControl<QCheckBox>(dialog, row.id);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text().toStdString(), row.text);
        } else if (type == "static") {
            auto* label = dialogControl<QLabel>(dialog, row.id);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text().toStdString(), row.text);
        } else {
            ASSERT_EQ(type, "button");
            auto* button = dialogControl<QPushButton>(dialog, row.id);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text().toStdString(), row.text);
        }
    }
}

// The group boxes' titles in order, and every static text without an id (explanations and labels).
inline std::vector<std::string> groupTitles(const QWidget& dialog)
{
    std::vector<std::string> titles;
    for (const QGroupBox* group : dialog.findChildren<QGroupBox*>())
        titles.push_back(group->title().toStdString());
    return titles;
}

inline bool hasStaticText(const QWidget& dialog, const std::string& text)
{
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().toStdString() == text)
            return true;
    }
    return false;
}

} // namespace vt_test
