/*
 * Builds and runs the settings dialog of one channel. The constructor lays out the controls, fills
 * them from the edited channel's profile and prepares a single-shot timer for an offer to recreate
 * the channel's computer account. Fields are read from and written to the working copy `m_edited`,
 * while the recreation acts on `m_listed`. OK copies the trimmed fields into the working copy's
 * profile and has the manager validate it, and only a valid result reports the master box through
 * `m_master`. A read-only dialog disables every input and OK, and never makes the offer.
 */
#include "monitor/ui/TolvaneConfigDlg.h"

#include "channel/config/TolvaneCmnParams.h"
#include "monitor/service/channels/IChannel.h"
#include "monitor/service/manager/IChannelManager.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/presentation/IMessageBoxes.h"
#include "monitor/ui/PaintingWait.h"
#include "monitor/ui/PasswordInClear.h"
#include "monitor/ui/UiGuards.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace monitor::ui {

CTolvaneConfigDlg::CTolvaneConfigDlg(IChannelManager& manager, const IGatewayService& service, IMessageBoxes& boxes,
                                     IChannel& edited, IChannel& listed, bool& master, bool& configureSkypeAfter,
                                     QWidget* parent)
    : CConfigDialog(kDialogId, "Velmar Tolvane\u2122 channel", boxes, readOnlyFor(service), parent),
      m_manager(manager),
      m_edited(edited),
      m_listed(listed),
      m_master(master),
      m_configureSkypeAfter(configureSkypeAfter)
{
    // The controls must exist first, because fill and the password helper reach them by their ids.
    buildControls();
    showPasswordInClear(*this, kAuthPass, manager, service);
    fill(service.canManageServices());
    // Single-shot: showEvent starts it at most once, and the question follows kRecreateDelayMs
    // (100 ms) later.
    m_recreateTimer.setSingleShot(true);
    m_recreateTimer.setInterval(kRecreateDelayMs);
    connect(&m_recreateTimer, &QTimer::timeout, this, &CTolvaneConfigDlg::offerAccountRecreation);
}

void CTolvaneConfigDlg::buildControls()
{
    QGroupBox* credentials =
        makeGroup("SIP credentials", "Specify credentials for PBX connection. These values should match those "
                                     "defined into the PSTN Gateway configuration page of the PBX.");
    auto* credentialsForm = new QFormLayout;
    addField(*credentialsForm, "&Port ID:", makeEdit(kPortId, {.digitsOnly = true}));
    addField(*credentialsForm, "Auth. &ID:", makeEdit(kAuthId));
    addField(*credentialsForm, "Auth. p&ass:", makeEdit(kAuthPass, {.password = true}));
    // Five digits are enough for any port number up to 65535.
    addField(*credentialsForm, "&Local port:", makeEdit(kLocalPort, {.digitsOnly = true, .maxLength = 5}));
    // makeGroup's layout is taken to be a QVBoxLayout, and the form is added after whatever the
    // group already holds.
    static_cast<QVBoxLayout*>(credentials->layout())->addLayout(credentialsForm);

    QGroupBox* prefix = makeGroup("Inbound \"from\" prefix",
                                  "A prefix for \"from\" field of inbound calls. Usually, this prefix is the same as "
                                  "the corresponding PBX outbound rule, therefore allowing a quick dial back.");
    auto* prefixForm = new QFormLayout;
    addField(*prefixForm, "\"&From\" prefix:", makeEdit(kFromPrefix, {.maxLength = 20}));
    static_cast<QVBoxLayout*>(prefix->layout())->addLayout(prefixForm);

    QGroupBox* masterGroup = makeGroup("Inbound master option", "A master Skype\u2122 port does not accept outbound "
                                                                "calls, and transfers inbound calls to other Skype\u2122 "
                                                                "ports.");
    QCheckBox* masterBox = makeCheckBox(kMaster, "Act as an inbound &master Skype\u2122 port");
    // A click, not a change made by the dialog itself, may ask about clearing the master.
    connect(masterBox, &QCheckBox::clicked, this, &CTolvaneConfigDlg::onMasterClicked);
    masterGroup->layout()->addWidget(masterBox);
    masterGroup->layout()->addWidget(makeStatic(kMasterInfo, "(No master currently defined)"));

    QGroupBox* skype = makeGroup("Skype\u2122 account info", nullptr);
    skype->layout()->addWidget(makeStatic(kSkypeInfo, "Skype info"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(credentials);
    layout->addWidget(prefix);
    layout->addWidget(masterGroup);
    layout->addWidget(skype);
    layout->addLayout(makeButtonRow());
    // Wide enough for the explanations to wrap in a few lines.
    setMinimumWidth(440);
}

void CTolvaneConfigDlg::fill(bool administrator)
{
    const CTolvaneProfileParams& values = m_edited.profile();
    setEditText(kPortId, values.authUser);
    setEditText(kAuthId, values.authId);
    setEditText(kAuthPass, values.authPass);
    setEditText(kFromPrefix, values.fromPrefix);
    // A local port of 0 shows as an empty field; onOk turns an empty or non-numeric field back
    // into 0.
    setEditText(kLocalPort, values.localPort == 0 ? std::string() : std::to_string(values.localPort));
    setStaticText(kSkypeInfo, skypeInfo(administrator));

    // "MasterChannel" -1 means no master; a channel not yet created has no account number either, and
    // must not count as the master for that.
    const int masterChannel = m_manager.settings().masterChannel;
    // m_wasMaster is fixed here and later drives both masterInfo and the question in
    // onMasterClicked, so it must be set before masterInfo runs.
    m_wasMaster = masterChannel != -1 && values.account == masterChannel;
    findChild<QCheckBox*>(QString::number(kMaster))->setChecked(m_wasMaster);
    setStaticText(kMasterInfo, masterInfo());

    if (isReadOnly()) {
        disableControls({kPortId, kAuthId, kAuthPass, kLocalPort, kMaster, kFromPrefix, kOk});
        return;
    }
    const CTolvaneCmnParams& settings = m_manager.settings();
    // The offer is made only for a channel that is loaded and whose logon failed, and only when
    // the manager's settings hold both an account prefix and a password; showEvent uses up the
    // flag.
    m_offerRecreation = !m_edited.notLoaded() && m_edited.logonFailed() && !settings.accountPrefix.empty() &&
                        !settings.accountPass.empty();
}

std::string CTolvaneConfigDlg::skypeInfo(bool administrator) const
{
    // The first case that holds wins: a channel not loaded, a signed-in user, a configured user
    // who is not signed in, no Skype installed, and last a text that depends on administrator
    // rights.
    if (m_edited.notLoaded())
        return "Skype\u2122 port not created yet.";
    if (const std::string user = m_edited.currentSkypeUser(); !user.empty())
        return "Registered as " + user;
    if (const std::string user = m_edited.configuredSkypeUser(); !user.empty())
        return user + " (offline)";
    if (!m_manager.skypeInstalled())
        return "<Skype\u2122 not installed>";
    return administrator ? "No Skype\u2122 account set." : "Not enough rights.";
}

std::string CTolvaneConfigDlg::masterInfo() const
{
    if (m_wasMaster)
        return "(This Skype\u2122 port is the actual inbound master)";
    const int masterChannel = m_manager.settings().masterChannel;
    // A master number that matches no channel gets the no-master text, as -1 does.
    if (const auto master = masterChannel == -1 ? nullptr : m_manager.channelByAccount(masterChannel))
        return "(Current inbound master is " + master->profile().authUser + ")";
    return "(No inbound master currently defined)";
}

// The question waits until the dialog is on the screen, so that it opens over the dialog.
void CTolvaneConfigDlg::showEvent(QShowEvent* event)
{
    CConfigDialog::showEvent(event);
    if (m_offerRecreation) {
        // The flag is cleared before the timer starts, so a later show does not ask a second time.
        m_offerRecreation = false;
        m_recreateTimer.start();
    }
}

void CTolvaneConfigDlg::done(int result)
{
    m_recreateTimer.stop();
    CConfigDialog::done(result);
}

void CTolvaneConfigDlg::offerAccountRecreation()
{
    // The account's creation shows boxes of its own, over the dialog too.
    CFocus focus;
    // A refusal leaves both channels and the caller's flag unchanged.
    if (!askWarning(kRecreateQuestion))
        return;
    bool userPassProblem = false;
    void* const owner = boxOwner();
    // If whilePainting reports that the creation failed, nothing else is changed.
    if (!whilePainting([this, owner, &userPassProblem] { return m_listed.createAccount(owner, &userPassProblem); }))
        return;
    // After the new account is made, both copies are enabled and the listed channel drops its
    // logon and logs on again. The working copy then takes the listed channel's logon result, so
    // the two agree.
    m_edited.setDisabled(false);
    m_listed.setDisabled(false);
    m_listed.releaseLogon();
    m_listed.logon(false);
    m_edited.setLogonFailed(m_listed.logonFailed());
    m_configureSkypeAfter = true;
}

void CTolvaneConfigDlg::onMasterClicked(bool checked)
{
    // Only unchecking the box of the channel that was master asks anything; checking it, or
    // unchecking it on any other channel, passes without a question.
    if (!m_wasMaster || checked)
        return;
    // Answering no checks the box again; setChecked does not emit clicked, so this does not ask a
    // second time.
    if (showBox(kNoMasterQuestion, IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::yesNo) ==
        IMessageBoxes::Answer::no)
        findChild<QCheckBox*>(QString::number(kMaster))->setChecked(true);
}

void CTolvaneConfigDlg::onOk()
{
    // The profile is written before validation, so after a rejected OK the working copy already
    // holds the typed values while the dialog stays open.
    CTolvaneProfileParams& values = m_edited.editProfile();
    values.authUser = trimmedText(kPortId);
    values.authId = trimmedText(kAuthId);
    values.authPass = trimmedText(kAuthPass);
    values.fromPrefix = trimmedText(kFromPrefix);
    bool isNumber = false;
    // Example: " 5060 " is trimmed and gives 5060, while an empty or non-numeric field gives 0,
    // which fill shows as empty.
    const int localPort = QString::fromStdString(trimmedText(kLocalPort)).toInt(&isNumber);
    values.localPort = isNumber ? localPort : 0;

    CFocus focus;
    // Any result other than 1 keeps the dialog open and leaves m_master untouched.
    if (m_manager.validateChannel(m_edited, &m_listed, boxOwner()) != 1)
        return;
    // m_master changes only on a validated OK, so Cancel leaves the caller's flag as it was.
    m_master = findChild<QCheckBox*>(QString::number(kMaster))->isChecked();
    QDialog::accept();
}

} // namespace monitor::ui
