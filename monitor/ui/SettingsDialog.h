#pragma once

#include <QDialog>

#include <initializer_list>
#include <string>

class QCheckBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;

namespace monitor {
class IGatewayService;
} // namespace monitor

namespace monitor::ui {

// A modal dialog of the window that edits a working copy handed to it. Every control is named by its id,
// OK "1" and Cancel "2". In read-only mode OK and the editable controls are disabled and OK (Enter) acts as
// Cancel, so nothing of the copy changes.
class CSettingsDialog : public QDialog {
public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    // Only someone who may manage the service edits the configuration, and only while the service, which
    // reads it, is not running.
    static bool readOnlyFor(const IGatewayService& service);

    bool readOnly() const { return m_readOnly; }

    // OK: in read-only mode Cancel, else `onOk`.
    void accept() override;

protected:
    CSettingsDialog(int dialogId, const char* title, bool readOnly, QWidget* parent);

    // An edit control: digits only ("[0-9]*"), at most `maxLength` characters (0: the default), hidden echo.
    QLineEdit* makeEdit(int id, bool digitsOnly = false, int maxLength = 0, bool password = false);
    QCheckBox* makeCheckBox(int id, const char* text);
    // A static text; `id` 0 for a label without an id.
    QLabel* makeLabel(int id, const char* text);
    // A row of `form`: the field with its label, which names it (its buddy).
    void addField(QFormLayout& form, const char* label, QWidget* field);
    // A group box with its explanation (none when `explanation` is null) at its top.
    QGroupBox* makeGroup(const char* title, const char* explanation);
    // OK and Cancel, for the bottom of the dialog's layout.
    QLayout* makeButtonRow();

    // The edit control's text without leading and trailing white space.
    std::string trimmedText(int id) const;
    void setEditText(int id, const std::string& text);
    void setLabelText(int id, const std::string& text);
    // In read-only mode: disables the controls named and OK. Returns `readOnly()`.
    bool disableWhenReadOnly(std::initializer_list<int> ids);

    // The owner of the dialog's message boxes, as the boxes take it.
    void* boxOwner() { return static_cast<QWidget*>(this); }

    // OK in edit mode: store the controls into the working copy, then `closeWithOk` when it holds.
    virtual void onOk() = 0;
    void closeWithOk() { QDialog::accept(); }

    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_readOnly;
};

} // namespace monitor::ui
