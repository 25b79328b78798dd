#pragma once

// Looking into the monitor's dialogs on Qt's offscreen platform: controls by id, the label beside a
// control, a dialog's controls against its resource table, modal dialogs opened from a handler, and a
// scripted file chooser. Qt only, header only: include it from the window's test programs, which link Qt.

#include "monitor/ui/IMonitorDialogs.h"

#include "support/monitor/OffscreenQt.h"
#include "support/monitor/RecordingMessageBoxes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vt_test {

// The control of `dialog` named by `id`, of type T; null when there is none of that type.
template <class T>
T* controlById(const QWidget& dialog, int id)
{
    return dialog.findChild<T*>(QString::number(id));
}

// The class of a control as Qt names it ("QLineEdit", ...); empty for none.
inline std::string controlType(const QWidget* control)
{
    return control ? control->metaObject()->className() : "";
}

// The text of the label that names `control` (its buddy); empty when none does.
inline std::string labelOf(const QWidget& dialog, const QWidget* control)
{
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->buddy() == control)
            return label->text().toStdString();
    }
    return {};
}

// Every label's text in the dialog, in the order Qt lists them.
inline std::vector<std::string> labelTexts(const QWidget& dialog)
{
    std::vector<std::string> texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        texts.push_back(label->text().toStdString());
    return texts;
}

// Whether some label of the dialog (an explanation, a label, a static text) shows `text`.
inline bool hasStaticText(const QWidget& dialog, const std::string& text)
{
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().toStdString() == text)
            return true;
    }
    return false;
}

// Every group box's title, in the order Qt lists them.
inline std::vector<std::string> groupTitles(const QWidget& dialog)
{
    std::vector<std::string> titles;
    for (const QGroupBox* group : dialog.findChildren<QGroupBox*>())
        titles.push_back(group->title().toStdString());
    return titles;
}

// A message box as a dialog shows it: with the product's caption, over the dialog.
inline testsupport::RecordingMessageBoxes::Box dialogBox(
    QWidget* dialog, const std::string& text, monitor::IMessageBoxes::Icon icon = monitor::IMessageBoxes::Icon::warning,
    monitor::IMessageBoxes::Buttons buttons = monitor::IMessageBoxes::Buttons::ok)
{
    return {dialog, text, icon, buttons, "Velmar Tolvane\u2122"};
}

// An edit that takes digits only: a validator for "[0-9]*".
inline bool takesDigitsOnly(const QLineEdit& edit)
{
    const auto* validator = qobject_cast<const QRegularExpressionValidator*>(edit.validator());
    return validator && validator->regularExpression().pattern() == "[0-9]*";
}

// One control of a dialog's resource: its id, its class, its text (a button's or check box's own, else
// the label that names it), the limits of an edit, the entries of a drop-down list with their values.
struct InventoryRow {
    int id;
    const char* type;
    const char* text;
    bool digitsOnly = false;
    int maxLength = 0; // 0: no limit
    bool password = false;
    std::vector<std::pair<const char*, int>> entries = {};
};

// Each row's control exists once, named by its id, and is as the row says.
inline void expectInventory(const QWidget& dialog, const std::vector<InventoryRow>& rows)
{
    for (const InventoryRow& row : rows) {
        SCOPED_TRACE("control " + std::to_string(row.id));
        const auto found = dialog.findChildren<QWidget*>(QString::number(row.id));
        ASSERT_EQ(found.size(), 1);
        const QWidget* control = found.front();
        EXPECT_EQ(controlType(control), row.type);
        if (const auto* button = qobject_cast<const QAbstractButton*>(control))
            EXPECT_EQ(button->text().toStdString(), row.text);
        else
            EXPECT_EQ(labelOf(dialog, control), row.text);
        if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
            EXPECT_EQ(takesDigitsOnly(*edit), row.digitsOnly);
            EXPECT_EQ(edit->maxLength(), row.maxLength > 0 ? row.maxLength : 32767);
            EXPECT_EQ(edit->echoMode(), row.password ? QLineEdit::Password : QLineEdit::Normal);
        }
        if (const auto* list = qobject_cast<const QComboBox*>(control)) {
            std::vector<std::pair<std::string, int>> entries;
            for (int i = 0; i < list->count(); ++i)
                entries.emplace_back(list->itemText(i).toStdString(), list->itemData(i).toInt());
            std::vector<std::pair<std::string, int>> expected;
            for (const auto& [text, value] : row.entries)
                expected.emplace_back(text, value);
            EXPECT_EQ(entries, expected);
        }
    }
}

// Runs `act` on the modal dialog a handler is about to open (its own event loop), once it shows; the
// handler's caller then goes on when `act` has closed it.
inline void whenModalOpens(std::function<void(QDialog&)> act)
{
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        act(*dialog);
    });
    poll->start();
}

// The window's dialogs with a file chooser that answers from a script; the other dialogs are not opened.
class ScriptedFileChooser final : public monitor::ui::IMonitorDialogs {
public:
    struct Request {
        QWidget* parent = nullptr;
        std::string filter;
        std::string defaultSuffix;
    };

    // The next path to answer; an empty one is Cancel.
    void answer(std::string path) { m_answers.push_back(std::move(path)); }
    const std::vector<Request>& requests() const { return m_requests; }

    std::string chooseOpenFile(QWidget* parent, const std::string& filter, const std::string& defaultSuffix) override
    {
        m_requests.push_back({parent, filter, defaultSuffix});
        if (m_answers.empty())
            return {};
        std::string path = m_answers.front();
        m_answers.pop_front();
        return path;
    }
    bool editChannel(QWidget*, monitor::IChannel&, monitor::IChannel&, bool&, bool&) override { return false; }
    bool editGateway(QWidget*, CTolvaneCmnParams&) override { return false; }
    bool editPreferences(QWidget*, CTolvaneCmnParams&) override { return false; }
    void openSkypeConfig(monitor::ui::CTolvaneMonDlg&, const std::shared_ptr<monitor::IChannel>&) override {}
    void about(QWidget*) override {}

private:
    std::deque<std::string> m_answers;
    std::vector<Request> m_requests;
};

} // namespace vt_test
