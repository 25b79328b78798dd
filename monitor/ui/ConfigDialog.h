#pragma once

#include "monitor/service/presentation/IMessageBoxes.h"

#include <QDialog>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace monitor {
class IGatewayService;
} // namespace monitor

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
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    // Only someone who may manage the service edits the configuration, and only while the service, which
    // reads it, is not running.
    static bool readOnlyFor(const IGatewayService& service);

    bool isReadOnly() const { return m_readOnly; }

    // OK (the button, Enter): in read-only mode Cancel's path; otherwise `onOk`.
    void accept() override;
    // Cancel (the button, Escape, the close box): `onCancel`.
    void reject() override;

protected:
    CConfigDialog(int dialogId, const char* title, IMessageBoxes& boxes, bool readOnly, QWidget* parent);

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
    // A static text the dialog rewrites, named by its id.
    QLabel* makeStatic(int id, const char* text);
    // A row of `form`: the field with the label that names it.
    void addField(QFormLayout& form, const char* label, QWidget* field);
    // A group box with its explanation (none when null) as the first line inside.
    QGroupBox* makeGroup(const char* title, const char* explanation);
    // The OK button (1, the default one, with `text`) and the Cancel button (2).
    QPushButton* makeOkButton(const char* text = "OK");
    QPushButton* makeCancelButton();
    // OK and Cancel at the right, for the bottom of the dialog's layout.
    QHBoxLayout* makeButtonRow();

    // The trimmed text of an edit control, given itself or its id (empty when there is none).
    static std::string trimmedText(const QLineEdit& edit);
    std::string trimmedText(int id) const;
    void setEditText(int id, const std::string& text);
    void setStaticText(int id, const std::string& text);
    // Disables each control named by its id (OK is 1).
    void disableControls(std::initializer_list<int> ids);
    // Enables a control when `enabled`, never in read-only mode.
    void enableControl(QWidget& control, bool enabled);

    // The dialog's message boxes: caption "Velmar Tolvane™", the dialog as owner; the focus goes back to
    // where it was once the box is closed.
    IMessageBoxes::Answer warn(const std::string& text);
    IMessageBoxes::Answer inform(const std::string& text);
    bool askWarning(const std::string& text);
    IMessageBoxes::Answer showBox(const std::string& text, IMessageBoxes::Icon icon, IMessageBoxes::Buttons buttons);
    IMessageBoxes& boxes() { return m_boxes; }
    // The owner of the dialog's message boxes, as the boxes and the manager take it.
    void* boxOwner() { return static_cast<QWidget*>(this); }

private:
    IMessageBoxes& m_boxes;
    const bool m_readOnly;
};

} // namespace monitor::ui
