/*
 * Supplies the common parts of the window's settings dialogs: factories for edits, check boxes,
 * labels, groups and the OK and Cancel row. Each child is named by its decimal id, so later calls
 * find it with findChild. A subclass builds its controls with these helpers, fills them through
 * setEditText and setLabelText, disables them with disableWhenReadOnly once they exist, and
 * implements onOk, which accept calls only in edit mode. Read-only mode is fixed at construction;
 * accept and keyPressEvent both turn OK and Enter into reject in that mode.
 */
#include "monitor/ui/SettingsDialog.h"

#include "monitor/service/IGatewayService.h"

#include <QCheckBox>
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

// Example: a user who may manage services, with the service stopped, gets false (editable); the
// same user with the service running, or anyone who may not manage services, gets true.
bool CSettingsDialog::readOnlyFor(const IGatewayService& service)
{
    return !service.canManageServices() || service.isRunning();
}

CSettingsDialog::CSettingsDialog(int dialogId, const char* title, bool readOnly, QWidget* parent)
    : QDialog(parent), m_readOnly(readOnly)
{
    setObjectName(QString::number(dialogId));
    setWindowTitle(QString::fromUtf8(title));
}

QLineEdit* CSettingsDialog::makeEdit(int id, bool digitsOnly, int maxLength, bool password)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(id));
    // The pattern also accepts the empty string, so a digits-only edit can still be cleared.
    if (digitsOnly)
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    // Zero or a negative maxLength leaves Qt's default limit in place.
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QCheckBox* CSettingsDialog::makeCheckBox(int id, const char* text)
{
    auto* box = new QCheckBox(QString::fromUtf8(text), this);
    box->setObjectName(QString::number(id));
    return box;
}

QLabel* CSettingsDialog::makeLabel(int id, const char* text)
{
    auto* label = new QLabel(QString::fromUtf8(text), this);
    // Id 0 leaves the label unnamed, so a lookup by id never finds it and any number of such
    // labels can share the dialog.
    if (id != 0)
        label->setObjectName(QString::number(id));
    label->setTextFormat(Qt::PlainText);
    return label;
}

void CSettingsDialog::addField(QFormLayout& form, const char* label, QWidget* field)
{
    QLabel* name = makeLabel(0, label);
    // A mnemonic in the label's text then moves the focus to the field.
    name->setBuddy(field);
    form.addRow(name, field);
}

QGroupBox* CSettingsDialog::makeGroup(const char* title, const char* explanation)
{
    auto* group = new QGroupBox(QString::fromUtf8(title), this);
    auto* layout = new QVBoxLayout(group);
    // A null explanation leaves the group's layout empty.
    if (explanation) {
        QLabel* label = makeLabel(0, explanation);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    return group;
}

QLayout* CSettingsDialog::makeButtonRow()
{
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QString::number(kOk));
    // As the default button OK takes Enter in edit mode; in read-only mode keyPressEvent turns
    // Enter into reject before this applies.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CSettingsDialog::accept);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QString::number(kCancel));
    connect(cancel, &QPushButton::clicked, this, &CSettingsDialog::reject);
    // The row has no parent yet; it gets one when the caller adds it to a layout.
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

std::string CSettingsDialog::trimmedText(int id) const
{
    // Searches all descendants by object name; an unknown id, or an id naming something that is
    // not an edit, gives an empty string.
    const auto* edit = findChild<QLineEdit*>(QString::number(id));
    return edit ? edit->text().trimmed().toStdString() : std::string();
}

void CSettingsDialog::setEditText(int id, const std::string& text)
{
    // An unknown id is ignored, as in setLabelText.
    if (auto* edit = findChild<QLineEdit*>(QString::number(id)))
        edit->setText(QString::fromStdString(text));
}

void CSettingsDialog::setLabelText(int id, const std::string& text)
{
    if (auto* label = findChild<QLabel*>(QString::number(id)))
        label->setText(QString::fromStdString(text));
}

bool CSettingsDialog::disableWhenReadOnly(std::initializer_list<int> ids)
{
    // In edit mode nothing is disabled and the ids are not looked up.
    if (!m_readOnly)
        return false;
    for (const int id : ids) {
        if (auto* control = findChild<QWidget*>(QString::number(id)))
            control->setEnabled(false);
    }
    // OK is disabled even when none of the listed ids matched a control.
    if (auto* ok = findChild<QPushButton*>(QString::number(kOk)))
        ok->setEnabled(false);
    return true;
}

void CSettingsDialog::accept()
{
    // Covers a direct call to accept, since a disabled OK cannot be clicked.
    if (m_readOnly) {
        reject();
        return;
    }
    onOk();
}

// With OK disabled Qt's dialog would ignore Enter; the read-only dialog closes on it as on Cancel.
void CSettingsDialog::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (m_readOnly && enter) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace monitor::ui
