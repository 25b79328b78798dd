/*
 * Base of the configuration dialogs: controls are created with their numeric ids as object names,
 * so later lookups by QString::number(id) through findChild reach them, and OK and Cancel run
 * through accept and reject into the subclass's onOk and onCancel. The read-only flag is fixed at
 * construction: accept then becomes a plain reject, Enter is taken as accept, and enableControl
 * never enables a control. Message boxes go through the injected IMessageBoxes with this dialog as
 * owner, under a CFocus held for the whole modal call.
 */
#include "monitor/ui/ConfigDialog.h"

#include "monitor/service/service/IGatewayService.h"
#include "monitor/ui/UiGuards.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace monitor::ui {
namespace {

QString fromUtf8(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

bool CConfigDialog::readOnlyFor(const IGatewayService& service)
{
    // Example: a user who may manage services, with the service running, still gets read-only.
    return !service.canManageServices() || service.isRunning();
}

CConfigDialog::CConfigDialog(int dialogId, const char* title, IMessageBoxes& boxes, bool readOnly, QWidget* parent)
    : QDialog(parent), m_boxes(boxes), m_readOnly(readOnly)
{
    setObjectName(QString::number(dialogId));
    setWindowTitle(fromUtf8(title));
}

void CConfigDialog::accept()
{
    // Read-only OK calls QDialog::reject directly, so a subclass's onCancel does not run on this
    // path.
    if (m_readOnly)
        QDialog::reject();
    else
        onOk();
}

void CConfigDialog::reject()
{
    // Escape and the close box reach here too, so every cancel goes through onCancel.
    onCancel();
}

// With OK disabled, Enter would do nothing; in read-only mode it is Cancel's. A focused button takes its
// own Enter before the dialog sees it.
void CConfigDialog::keyPressEvent(QKeyEvent* event)
{
    // As QDialog takes them: Return alone, Enter alone or from the keypad.
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool plain = modifiers == Qt::NoModifier;
    // Shift+Return, for example, is not plain and falls through to QDialog's own handling.
    const bool enter = (event->key() == Qt::Key_Return && plain) ||
                       (event->key() == Qt::Key_Enter && (plain || modifiers == Qt::KeypadModifier));
    if (enter && m_readOnly) {
        accept();
        return;
    }
    // Other keys, and Enter when editable, go to QDialog, which clicks the default button, OK.
    QDialog::keyPressEvent(event);
}

QLineEdit* CConfigDialog::makeEdit(int id, EditLimits limits)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(id));
    if (limits.digitsOnly)
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    // 0 leaves Qt's own length limit in place.
    if (limits.maxLength > 0)
        edit->setMaxLength(limits.maxLength);
    if (limits.password)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QPushButton* CConfigDialog::makeButton(int id, const char* text)
{
    auto* button = new QPushButton(fromUtf8(text), this);
    button->setObjectName(QString::number(id));
    return button;
}

QCheckBox* CConfigDialog::makeCheckBox(int id, const char* text)
{
    auto* box = new QCheckBox(fromUtf8(text), this);
    box->setObjectName(QString::number(id));
    return box;
}

QComboBox* CConfigDialog::makeDropDown(int id, std::initializer_list<const char*> entries)
{
    auto* list = new QComboBox(this);
    list->setObjectName(QString::number(id));
    int value = 0;
    // Values run 0, 1, 2 in entry order; chooseValue-style lookups by data depend on it.
    for (const char* entry : entries)
        list->addItem(fromUtf8(entry), value++);
    return list;
}

QLabel* CConfigDialog::makeLabel(const char* text, QWidget* control)
{
    auto* label = new QLabel(fromUtf8(text), this);
    label->setTextFormat(Qt::PlainText);
    // The buddy lets the label's & mnemonic move focus to the control.
    if (control)
        label->setBuddy(control);
    return label;
}

QLabel* CConfigDialog::makeStatic(int id, const char* text)
{
    QLabel* label = makeLabel(text);
    label->setObjectName(QString::number(id));
    return label;
}

void CConfigDialog::addField(QFormLayout& form, const char* label, QWidget* field)
{
    form.addRow(makeLabel(label, field), field);
}

QGroupBox* CConfigDialog::makeGroup(const char* title, const char* explanation)
{
    auto* group = new QGroupBox(fromUtf8(title), this);
    auto* layout = new QVBoxLayout(group);
    // With a null explanation the group keeps an empty QVBoxLayout; callers add their own layouts
    // to it.
    if (explanation) {
        auto* text = makeLabel(explanation);
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    return group;
}

QPushButton* CConfigDialog::makeOkButton(const char* text)
{
    QPushButton* ok = makeButton(kOk, text);
    ok->setDefault(true);
    // Clicking OK goes through accept, so read-only mode and onOk apply to the button as to Enter.
    connect(ok, &QPushButton::clicked, this, &CConfigDialog::accept);
    return ok;
}

QPushButton* CConfigDialog::makeCancelButton()
{
    QPushButton* cancel = makeButton(kCancel, "Cancel");
    connect(cancel, &QPushButton::clicked, this, &CConfigDialog::reject);
    return cancel;
}

QHBoxLayout* CConfigDialog::makeButtonRow()
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(makeOkButton());
    row->addWidget(makeCancelButton());
    return row;
}

std::string CConfigDialog::trimmedText(const QLineEdit& edit)
{
    return edit.text().trimmed().toStdString();
}

std::string CConfigDialog::trimmedText(int id) const
{
    // findChild searches all descendants by object name; no match, or a control of another type,
    // yields an empty text, and the setters below then do nothing.
    const auto* edit = findChild<QLineEdit*>(QString::number(id));
    return edit ? trimmedText(*edit) : std::string();
}

void CConfigDialog::setEditText(int id, const std::string& text)
{
    if (auto* edit = findChild<QLineEdit*>(QString::number(id)))
        edit->setText(QString::fromStdString(text));
}

void CConfigDialog::setStaticText(int id, const std::string& text)
{
    if (auto* label = findChild<QLabel*>(QString::number(id)))
        label->setText(QString::fromStdString(text));
}

void CConfigDialog::disableControls(std::initializer_list<int> ids)
{
    for (int id : ids) {
        // Ids that name no control are skipped.
        if (auto* control = findChild<QWidget*>(QString::number(id)))
            control->setEnabled(false);
    }
}

void CConfigDialog::enableControl(QWidget& control, bool enabled)
{
    // Example: enabled true in read-only mode still disables the control.
    control.setEnabled(enabled && !m_readOnly);
}

IMessageBoxes::Answer CConfigDialog::showBox(const std::string& text, IMessageBoxes::Icon icon,
                                          IMessageBoxes::Buttons buttons)
{
    // The guard spans the modal call, so the focus is put back only once the box has closed.
    CFocus focus;
    return m_boxes.show(boxOwner(), text, icon, buttons);
}

IMessageBoxes::Answer CConfigDialog::warn(const std::string& text)
{
    return showBox(text, IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::ok);
}

IMessageBoxes::Answer CConfigDialog::inform(const std::string& text)
{
    return showBox(text, IMessageBoxes::Icon::information, IMessageBoxes::Buttons::ok);
}

bool CConfigDialog::askWarning(const std::string& text)
{
    // Only Yes gives true; No or closing the box gives false.
    return showBox(text, IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::yesNo) == IMessageBoxes::Answer::yes;
}

} // namespace monitor::ui
