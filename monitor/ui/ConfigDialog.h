#pragma once

#include "monitor/service/IMessageBoxes.h"

#include <QDialog>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace monitor::ui {

// Limits of an edit control: digits only, at most `maxLength` characters (0: no limit), hidden echo.
struct EditLimits {
    bool digitsOnly = false;
    int maxLength = 0;
    bool password = false;
};

// What the configuration dialogs share: controls named by their ids, the texts read from edits trimmed,
// message boxes over the dialog that give the focus back to where it was, and the read-only mode, in which
// OK (Enter) acts as Cancel.
class CConfigDialog : public QDialog {
    Q_OBJECT

public:
    bool isReadOnly() const { return m_readOnly; }

protected:
    CConfigDialog(int dialogId, const char* title, IMessageBoxes& boxes, bool readOnly, QWidget* parent);

    // OK (the button, Enter): in read-only mode Cancel's path; otherwise `onOk`.
    void accept() override;
    // Cancel (the button, Escape, the close box): `onCancel`.
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

    // The dialog's own OK and Cancel; by default they close it with that result.
    virtual void onOk() { QDialog::accept(); }
    virtual void onCancel() { QDialog::reject(); }

    QLineEdit* makeEdit(int id, EditLimits limits = {});
    QPushButton* makeButton(int id, const char* text);
    QCheckBox* makeCheckBox(int id, const char* text);
    // A drop-down list whose entries carry the values 0, 1, 2... in order.
    QComboBox* makeDropDown(int id, std::initializer_list<const char*> entries);
    // A label for `control` (its buddy), or a plain one without.
    QLabel* makeLabel(const char* text, QWidget* control = nullptr);
    // A group box with its explanation as the first line inside.
    QGroupBox* makeGroup(const char* title, const char* explanation);
    // The OK button (1, the default one, with `text`) and the Cancel button (2).
    QPushButton* makeOkButton(const char* text = "OK");
    QPushButton* makeCancelButton();

    // The trimmed text of an edit control.
    static std::string trimmedText(const QLineEdit& edit);
    // Disables each control named by its id (OK is 1).
    void disableControls(std::initializer_list<int> ids);
    // Enables a control when `enabled`, never in read-only mode.
    void enableControl(QWidget& control, bool enabled);

    // The dialog's message boxes: caption "Velmar Tolvane™", the dialog as owner; the focus goes back to
    // where it was once the box is closed.
    IMessageBoxes::Answer warn(const std::string& text);
    IMessageBoxes::Answer inform(const std::string& text);
    bool askWarning(const std::string& text);
    IMessageBoxes& boxes() { return m_boxes; }

private:
    IMessageBoxes::Answer showBox(const std::string& text, IMessageBoxes::Icon icon, IMessageBoxes::Buttons buttons);

    IMessageBoxes& m_boxes;
    const bool m_readOnly;
};

} // namespace monitor::ui
