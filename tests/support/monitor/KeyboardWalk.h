#pragma once

// The monitor's windows as a keyboard user meets them on Qt's offscreen platform: where Tab takes the focus,
// the order the controls' positions give, and the mnemonics of a window. Qt only, header only: include it
// from the window's test programs, which link Qt.

#include <QAbstractButton>
#include <QEvent>
#include <QApplication>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vt_test {

// A control's name in a walk: its id, else its class and text.
inline std::string controlName(const QWidget* control)
{
    if (!control)
        return "<none>";
    if (!control->objectName().isEmpty())
        return control->objectName().toStdString();
    std::string name = control->metaObject()->className();
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        name += " " + button->text().toStdString();
    return name;
}

// Shows `window` and makes it the active window, so that keys reach it.
inline bool showActive(QWidget& window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// The controls Tab reaches, starting at `first` (which gets the focus) and pressing Tab until the focus
// comes back to it, at most `limit` times; `first` is not repeated at the end.
inline std::vector<const QWidget*> tabWalk(QWidget& window, QWidget& first, int limit = 60)
{
    first.setFocus(Qt::TabFocusReason);
    std::vector<const QWidget*> walk{QApplication::focusWidget()};
    for (int step = 0; step < limit; ++step) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
        const QWidget* focused = QApplication::focusWidget();
        if (focused == walk.front())
            break;
        walk.push_back(focused);
    }
    return walk;
}

inline QRect rectIn(const QWidget& window, const QWidget& control)
{
    return QRect(control.mapTo(&window, QPoint(0, 0)), control.size());
}

// The controls of `window` that Tab stops at (shown, enabled, taking Tab), top to bottom, left to right:
// two controls whose tops lie within half the smaller height of each other share a row.
inline std::vector<const QWidget*> controlsByPosition(const QWidget& window)
{
    std::vector<const QWidget*> controls;
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        if (control->isVisibleTo(&window) && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus) &&
            !control->focusProxy() && control->window() == &window)
            controls.push_back(control);
    }
    const auto before = [&window](const QWidget* a, const QWidget* b) {
        const QRect ra = rectIn(window, *a);
        const QRect rb = rectIn(window, *b);
        const int slack = std::min(ra.height(), rb.height()) / 2;
        if (ra.top() + slack < rb.top())
            return true;
        if (rb.top() + slack < ra.top())
            return false;
        return ra.left() < rb.left();
    };
    std::stable_sort(controls.begin(), controls.end(), before);
    return controls;
}

inline std::vector<std::string> controlNames(const std::vector<const QWidget*>& controls)
{
    std::vector<std::string> names;
    for (const QWidget* control : controls)
        names.push_back(controlName(control));
    return names;
}

// The mnemonic letter of a text ("&File" gives F), none for a text without one ("Q&&A" has none).
inline QString mnemonicOf(const QString& text)
{
    const QKeySequence key = QKeySequence::mnemonic(text);
    return key.isEmpty() ? QString() : key.toString().remove(QStringLiteral("Alt+")).toUpper();
}

// Every mnemonic the window answers with Alt+letter (its buttons, check boxes, labels with buddies, group
// boxes and menu titles), with the names of the controls that have it.
inline std::map<std::string, std::vector<std::string>> windowMnemonics(const QWidget& window)
{
    std::map<std::string, std::vector<std::string>> keys;
    const auto add = [&keys](const QString& text, const std::string& name) {
        if (const QString letter = mnemonicOf(text); !letter.isEmpty())
            keys[letter.toStdString()].push_back(name);
    };
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>())
        add(button->text(), controlName(button));
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (label->buddy())
            add(label->text(), "label of " + controlName(label->buddy()));
    for (const QMenuBar* bar : window.findChildren<QMenuBar*>())
        for (const QAction* popup : bar->actions())
            add(popup->text(), "menu " + popup->text().toStdString());
    return keys;
}

// Counts the events of one type that reach a widget, while it lives.
class EventCounter final : public QObject {
public:
    EventCounter(QWidget& widget, QEvent::Type type, int& count) : m_type(type), m_count(count)
    {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == m_type)
            ++m_count;
        return false;
    }

private:
    QEvent::Type m_type;
    int& m_count;
};

} // namespace vt_test
