/*
 * Edits the PBX address and the computer accounts' prefix and password on a working copy of the
 * gateway settings. The constructor builds the controls, hands the password control's id to
 * showPasswordInClear, then fills the controls from the copy. OK writes the trimmed fields into
 * the copy one by one and stops at the first empty one with its warning. Cancel may first ask the
 * person to confirm a default or passwordless configuration. Advanced edits a second copy that
 * replaces the working copy only when that dialog is accepted.
 */
#include "monitor/ui/GatewayGlobalsDlg.h"

#include "channel/config/TolvaneCmnParams.h"
#include "common/FileLogger.h"
#include "monitor/service/manager/IChannelManager.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/ui/GatewayAdvancedDlg.h"
#include "monitor/ui/PasswordInClear.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace monitor::ui {

// Whether the dialog is read-only is settled here from the service, before any control exists;
// fillControls and onCancel read it back with isReadOnly().
CGatewayGlobalsDlg::CGatewayGlobalsDlg(CTolvaneCmnParams& working, const GatewayDialogParts& parts, QWidget* parent)
    : CConfigDialog(kDialogId, IMessageBoxes::defaultCaption, parts.boxes, readOnlyFor(parts.service), parent),
      m_working(working), m_parts(parts)
{
    buildControls();
    // Runs between building and filling, so the edit with id kAccountPass already exists when it
    // is named here.
    showPasswordInClear(*this, kAccountPass, m_parts.manager, m_parts.service);
    fillControls();
}

void CGatewayGlobalsDlg::buildControls()
{
    m_pbxAddress = makeEdit(kPbxAddress);
    m_accountPrefix = makeEdit(kAccountPrefix, {.maxLength = 18});
    m_accountPass = makeEdit(kAccountPass, {.maxLength = 128, .password = true});
    QPushButton* advanced = makeButton(kAdvanced, "&Advanced");
    connect(advanced, &QPushButton::clicked, this, &CGatewayGlobalsDlg::onAdvanced);

    QGroupBox* pbx = makeGroup("PBX location", "Specify the host/IP of the Velmar PBX to connect");
    auto* pbxRow = new QHBoxLayout;
    pbxRow->addWidget(makeLabel("Velmar &Host/IP:", m_pbxAddress));
    pbxRow->addWidget(m_pbxAddress, 1);
    static_cast<QVBoxLayout*>(pbx->layout())->addLayout(pbxRow);

    QGroupBox* accounts = makeGroup("Computer account settings",
                                    "Specify a prefix and password for computer accounts which gateway will create "
                                    "as prefix01, prefix02,...");
    auto* accountGrid = new QGridLayout;
    accountGrid->addWidget(makeLabel("Account &prefix:", m_accountPrefix), 0, 0);
    accountGrid->addWidget(m_accountPrefix, 0, 1);
    accountGrid->addWidget(makeLabel("Pass&word:", m_accountPass), 1, 0);
    accountGrid->addWidget(m_accountPass, 1, 1);
    static_cast<QVBoxLayout*>(accounts->layout())->addLayout(accountGrid);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(advanced);
    buttons->addStretch(1);
    buttons->addWidget(makeOkButton());
    buttons->addWidget(makeCancelButton());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pbx);
    layout->addWidget(accounts);
    layout->addLayout(buttons);
    resize(420, sizeHint().height());
}

void CGatewayGlobalsDlg::fillControls()
{
    // Set first because the empty-prefix branch below may clear it again.
    m_accountPass->setText(QString::fromStdString(m_working.accountPass));
    if (m_working.accountPrefix.empty()) {
        // Without a prefix there are no computer accounts yet: their password is chosen with the prefix.
        m_accountPrefix->setText(kSuggestedPrefix);
        m_accountPass->clear();
    } else {
        m_accountPrefix->setText(QString::fromStdString(m_working.accountPrefix));
    }
    m_pbxAddress->setText(QString::fromStdString(m_working.pbxAddress));
    if (isReadOnly()) {
        // A read-only dialog disables its controls and returns before the focus step.
        disableControls({kPbxAddress, 1, kAccountPrefix, kAccountPass});
        return;
    }
    const CTolvaneCmnParams& loaded = m_parts.manager.settings();
    // The test reads the manager's settings as loaded, not the working copy. When they lack a
    // prefix or a password, and were not defaults for a missing file, the prefix is selected for
    // typing.
    if (!m_parts.manager.configMissingAtLoad() && (loaded.accountPrefix.empty() || loaded.accountPass.empty())) {
        m_accountPrefix->setFocus();
        m_accountPrefix->selectAll();
    }
}

void CGatewayGlobalsDlg::onOk()
{
    // Each field is stored before it is checked, so a failure leaves the earlier fields in the
    // copy. For example, an address "pbx" with a blank prefix leaves pbxAddress "pbx" and
    // accountPrefix empty while the dialog stays open.
    m_working.pbxAddress = trimmedText(*m_pbxAddress);
    if (m_working.pbxAddress.empty()) {
        warn("No PBX server specified");
        return;
    }
    m_working.accountPrefix = trimmedText(*m_accountPrefix);
    if (m_working.accountPrefix.empty()) {
        warn("Computer account prefix should be specified!");
        return;
    }
    m_working.accountPass = trimmedText(*m_accountPass);
    if (m_working.accountPass.empty()) {
        warn("Computer account password should be specified!");
        return;
    }
    QDialog::accept();
}

void CGatewayGlobalsDlg::onCancel()
{
    // A read-only dialog closes without questions.
    if (isReadOnly()) {
        QDialog::reject();
        return;
    }
    const IChannelManager& manager = m_parts.manager;
    // Answering No to either question keeps the dialog open; both checks read the manager's loaded
    // settings, not the edits.
    if (manager.configMissingAtLoad()) {
        if (!askWarning("Default configuration is not guaranteed to be a valid one, and most probably the gateway "
                        "won't work!\r\nAre you sure you want to keep this one?"))
            return;
        logger()->log(CFileLogger::warning, "User choosed to use default install configuration");
    } else if (manager.settings().accountPass.empty()) {
        if (!askWarning("Current password is empty, which is strongly NOT recommended, since most probably the "
                        "gateway won't work!\r\nAre you sure you want to keep a blank password?"))
            return;
        logger()->log(CFileLogger::warning, "User choosed to use keep a blank account password");
    }
    QDialog::reject();
}

void CGatewayGlobalsDlg::onAdvanced()
{
    // Edits a copy so that Cancel in the advanced dialog leaves m_working as it was; the read-only
    // state passes on.
    CTolvaneCmnParams copy;
    copy.copyFrom(m_working);
    CGatewayAdvancedDlg advanced(copy, isReadOnly(), m_parts.boxes, m_parts.dialogs, this);
    if (advanced.exec() == QDialog::Accepted)
        m_working.copyFrom(copy);
}

} // namespace monitor::ui
