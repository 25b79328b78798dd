/*
 * Edits the advanced gateway parameters on a CTolvaneCmnParams held by reference: the constructor
 * builds the controls, fills them from that working copy and, in read-only mode, disables all but
 * Cancel. onOk checks the fields in a fixed order and stores each into the working copy as it
 * passes; the first failure warns and leaves the dialog open, with the earlier fields already
 * stored. Restore defaults writes defaults into the working copy and refills the controls, and the
 * certificates dialog edits the working copy's certificate in place. m_filling keeps compatibility
 * warnings quiet while controls are set from code.
 */
#include "monitor/ui/GatewayAdvancedDlg.h"

#include "channel/config/TolvaneCmnParams.h"
#include "common/PortCheck.h"
#include "monitor/ui/TLSCertConfigDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace monitor::ui {
namespace {

// Transport values are the drop-down's data in entry order: UDP 0, TCP 1, TLS 2.
constexpr int kTransportTcp = 1;
constexpr int kTransportTls = 2;
// Lowest port accepted for either end of the RTP range.
constexpr int kFirstRtpPort = 1024;
constexpr int kLastPort = 65535;

// The whole trimmed text as a decimal number; none for an empty text or one that is no number.
std::optional<long> numberOf(const QLineEdit& edit)
{
    bool ok = false;
    // "" or "12a" fails toLong and gives no value.
    const long value = edit.text().trimmed().toLong(&ok);
    return ok ? std::optional<long>(value) : std::nullopt;
}

bool within(const std::optional<long>& value, long low, long high)
{
    // An empty value is never within; both bounds count, so 65535 passes and 65536 fails.
    return value && *value >= low && *value <= high;
}

QString number(int value)
{
    return QString::number(value);
}

// "Codecs" is a list of names each followed by ";"; empty names are none.
QStringList codecNames(const std::string& codecs)
{
    // Example: "PCMU;PCMA;GSM;" gives three names; the trailing ';' adds no empty entry.
    return QString::fromStdString(codecs).split(';', Qt::SkipEmptyParts);
}

void chooseValue(QComboBox& list, int value)
{
    // findData gives -1 when no entry carries the value, leaving the list with no selection.
    list.setCurrentIndex(list.findData(value));
}

} // namespace

CGatewayAdvancedDlg::CGatewayAdvancedDlg(CTolvaneCmnParams& working, bool readOnly, IMessageBoxes& boxes,
                                         IMonitorDialogs& dialogs, QWidget* parent)
    : CConfigDialog(kDialogId, IMessageBoxes::defaultCaption, boxes, readOnly, parent), m_working(working),
      m_dialogs(dialogs)
{
    buildControls();
    // Fill runs after build because it needs every control; it already goes through enableControl,
    // which honours read-only.
    fillControls();
    if (isReadOnly())
        disableControls({kLocalNetwork, kPbxPort, kRtpFirstPort, kRtpLastPort, kPbxPortDefault, kCodecs, kCodecUp,
                         kCodecDown, 1, kRegistrationTime, kMonitorPort, kServicePort, kMasterPort, kCheckMonitorPort,
                         kCheckServicePort, kCheckMasterPort, kAutoStartInitDelay, kServerCheckInterval,
                         kSkypeQueueBehavior, kSkypeLoginTimeout, kRestoreDefaults, kCertificates, kSipTransport,
                         kRtpMode});
}

void CGatewayAdvancedDlg::buildControls()
{
    // Port edits take at most five digits; the range itself is checked on OK or Check.
    const EditLimits port{.digitsOnly = true, .maxLength = 5};
    m_localNetwork = makeEdit(kLocalNetwork);
    m_pbxPort = makeEdit(kPbxPort, port);
    m_pbxPortDefault = makeCheckBox(kPbxPortDefault, "&Default");
    // Two digits allow up to 99; onOk still requires 1 to 60.
    m_registrationTime = makeEdit(kRegistrationTime, {.digitsOnly = true, .maxLength = 2});
    m_rtpFirstPort = makeEdit(kRtpFirstPort, port);
    m_rtpLastPort = makeEdit(kRtpLastPort, port);
    m_codecs = new QListWidget(this);
    m_codecs->setObjectName(number(kCodecs));
    m_codecs->setSelectionMode(QAbstractItemView::SingleSelection);
    m_codecUp = makeButton(kCodecUp, "&Up");
    m_codecDown = makeButton(kCodecDown, "Do&wn");
    m_sipTransport = makeDropDown(kSipTransport, {"UDP", "TCP", "TLS"});
    m_certificates = makeButton(kCertificates, "Certi&ficates");
    m_rtpMode = makeDropDown(kRtpMode, {"Normal", "Allow secure", "Only secure"});
    // The controls are made in the order of the layout, which Tab follows: each Check right after its port.
    const int checkIds[] = {kCheckMonitorPort, kCheckServicePort, kCheckMasterPort};
    const char* invalidTexts[] = {"Invalid monitor port specified", "Invalid service port specified",
                                  "Invalid master port specified"};
    const int portIds[] = {kMonitorPort, kServicePort, kMasterPort};
    // Kept so each Check button can be placed beside its port in the grid below.
    std::array<QPushButton*, 3> checks{};
    for (std::size_t row = 0; row < m_ports.size(); ++row) {
        m_ports[row] = GatewayPort{makeEdit(portIds[row], port), invalidTexts[row]};
        checks[row] = makeButton(checkIds[row], "Check");
        // The row is captured by value, so each Check button checks its own port's current text.
        connect(checks[row], &QPushButton::clicked, this, [this, row] { checkPort(m_ports[row]); });
    }
    m_autoStartInitDelay = makeEdit(kAutoStartInitDelay, {.digitsOnly = true, .maxLength = 3});
    m_serverCheckInterval = makeEdit(kServerCheckInterval, {.digitsOnly = true, .maxLength = 2});
    // Without a digit-only validator, a non-numeric text here is caught only by onOk's range
    // check.
    m_skypeLoginTimeout = makeEdit(kSkypeLoginTimeout, {.maxLength = 3});
    m_skypeQueueBehavior = makeCheckBox(
        kSkypeQueueBehavior, "Enable Ring All &behaviour on inbound Skype\u2122 calls (Skype IDs should be the same)");
    QPushButton* restore = makeButton(kRestoreDefaults, "Restore def&aults");

    connect(m_codecUp, &QPushButton::clicked, this, [this] { moveCodec(-1); });
    connect(m_codecDown, &QPushButton::clicked, this, [this] { moveCodec(1); });
    // Keeps Up and Down in step with the selected codec.
    connect(m_codecs, &QListWidget::currentRowChanged, this, &CGatewayAdvancedDlg::updateCodecButtons);
    connect(m_pbxPortDefault, &QCheckBox::toggled, this,
            [this](bool isDefault) { enableControl(*m_pbxPort, !isDefault); });
    // This also fires when fillControls changes the index; m_filling silences the warning then.
    connect(m_sipTransport, &QComboBox::currentIndexChanged, this, &CGatewayAdvancedDlg::onTransportChanged);
    connect(m_rtpMode, &QComboBox::currentIndexChanged, this, &CGatewayAdvancedDlg::onRtpModeChanged);
    connect(m_certificates, &QPushButton::clicked, this, &CGatewayAdvancedDlg::onCertificates);
    connect(restore, &QPushButton::clicked, this, &CGatewayAdvancedDlg::onRestoreDefaults);

    QGroupBox* sip = makeGroup("SIP advanced settings",
                               "Advanced parameters to connect your Velmar Tolvane\u2122 to a Velmar PBX");
    auto* sipGrid = new QGridLayout;
    sipGrid->addWidget(makeLabel("&Network interface:", m_localNetwork), 0, 0);
    sipGrid->addWidget(m_localNetwork, 0, 1, 1, 3);
    sipGrid->addWidget(makeLabel("PBX &SIP port:", m_pbxPort), 1, 0);
    sipGrid->addWidget(m_pbxPort, 1, 1);
    sipGrid->addWidget(m_pbxPortDefault, 1, 2);
    sipGrid->addWidget(makeLabel("SIP re&gistration time:", m_registrationTime), 2, 0);
    sipGrid->addWidget(m_registrationTime, 2, 1);
    sipGrid->addWidget(makeLabel("minutes"), 2, 2);
    sipGrid->addWidget(makeLabel("&RTP Ports:", m_rtpFirstPort), 3, 0);
    sipGrid->addWidget(m_rtpFirstPort, 3, 1);
    sipGrid->addWidget(makeLabel("-"), 3, 2, Qt::AlignHCenter);
    sipGrid->addWidget(m_rtpLastPort, 3, 3);
    sipGrid->addWidget(makeLabel("&Codecs:", m_codecs), 4, 0, Qt::AlignTop);
    // The codec list spans rows 4 and 5 and columns 1 and 2, with Up and Down stacked in column 3.
    sipGrid->addWidget(m_codecs, 4, 1, 2, 2);
    sipGrid->addWidget(m_codecUp, 4, 3);
    sipGrid->addWidget(m_codecDown, 5, 3, Qt::AlignTop);
    sipGrid->addWidget(makeLabel("SIP &Transport:", m_sipTransport), 6, 0);
    sipGrid->addWidget(m_sipTransport, 6, 1, 1, 2);
    sipGrid->addWidget(m_certificates, 6, 3);
    sipGrid->addWidget(makeLabel("RTP m&ode:", m_rtpMode), 7, 0);
    sipGrid->addWidget(m_rtpMode, 7, 1, 1, 2);
    m_codecs->setMaximumHeight(90);
    // makeGroup gave each group a QVBoxLayout, which this cast relies on; the grid goes below the
    // explanation.
    static_cast<QVBoxLayout*>(sip->layout())->addLayout(sipGrid);

    QGroupBox* gateway = makeGroup("Gateway advanced settings",
                                   "Advanced gateway parameters. Change them only after reading technical manual.");
    auto* gatewayGrid = new QGridLayout;
    const char* portLabels[] = {"&Monitor port:", "Ser&vice port:", "Mast&er port:"};
    for (int row = 0; row < 3; ++row) {
        const auto index = static_cast<std::size_t>(row);
        // Grid row i shows m_ports[i], its label and its Check button.
        gatewayGrid->addWidget(makeLabel(portLabels[row], m_ports[index].edit), row, 0);
        gatewayGrid->addWidget(m_ports[index].edit, row, 1);
        gatewayGrid->addWidget(checks[index], row, 2);
    }
    gatewayGrid->addWidget(makeLabel("Post-reboot de&lay:", m_autoStartInitDelay), 3, 0);
    gatewayGrid->addWidget(m_autoStartInitDelay, 3, 1);
    gatewayGrid->addWidget(makeLabel("seconds"), 3, 2);
    gatewayGrid->addWidget(makeLabel("Server c&heck time:", m_serverCheckInterval), 4, 0);
    gatewayGrid->addWidget(m_serverCheckInterval, 4, 1);
    gatewayGrid->addWidget(makeLabel("seconds"), 4, 2);
    gatewayGrid->addWidget(makeLabel("Skype\u2122 login t&imeout:", m_skypeLoginTimeout), 5, 0);
    gatewayGrid->addWidget(m_skypeLoginTimeout, 5, 1);
    gatewayGrid->addWidget(makeLabel("seconds"), 5, 2);
    gatewayGrid->addWidget(m_skypeQueueBehavior, 6, 0, 1, 3);
    static_cast<QVBoxLayout*>(gateway->layout())->addLayout(gatewayGrid);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(restore);
    buttons->addStretch(1);
    buttons->addWidget(makeOkButton());
    buttons->addWidget(makeCancelButton());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sip);
    layout->addWidget(gateway);
    layout->addLayout(buttons);
}

void CGatewayAdvancedDlg::fillControls()
{
    // Setting texts, checks and indices emits signals; the handlers read this flag to skip their
    // warnings.
    m_filling = true;
    m_codecs->clear();
    m_codecs->addItems(codecNames(m_working.codecs));
    if (m_codecs->count() > 0)
        m_codecs->setCurrentRow(0);
    m_registrationTime->setText(number(m_working.registrationTime));
    m_ports[0].edit->setText(number(m_working.monitorPort));
    m_ports[1].edit->setText(number(m_working.servicePort));
    m_ports[2].edit->setText(number(m_working.masterPort));
    m_autoStartInitDelay->setText(number(m_working.autoStartInitDelay));
    m_serverCheckInterval->setText(number(m_working.serverCheckInterval));
    m_skypeLoginTimeout->setText(number(m_working.skypeLoginTimeout));
    m_skypeQueueBehavior->setChecked(m_working.skypeQueueBehavior);
    m_localNetwork->setText(QString::fromStdString(m_working.localNetwork));
    m_pbxPort->setText(QString::fromStdString(m_working.pbxPort));
    m_rtpFirstPort->setText(QString::fromStdString(m_working.rtpFirstPort));
    m_rtpLastPort->setText(QString::fromStdString(m_working.rtpLastPort));
    m_pbxPortDefault->setChecked(m_working.pbxPortIsDefault);
    chooseValue(*m_sipTransport, m_working.sipTransport);
    chooseValue(*m_rtpMode, m_working.rtpMode);
    // Set explicitly because toggled fires only when the checked state changes, which setChecked
    // may not do.
    enableControl(*m_pbxPort, !m_pbxPortDefault->isChecked());
    // Likewise, currentIndexChanged does not fire when the transport index is unchanged.
    enableControl(*m_certificates, m_sipTransport->currentData().toInt() == kTransportTls);
    updateCodecButtons();
    m_filling = false;
}

void CGatewayAdvancedDlg::updateCodecButtons()
{
    const int row = m_codecs->currentRow();
    enableControl(*m_codecUp, row > 0);
    // Example: three codecs with row 2 selected enable Up and disable Down; no selection (-1)
    // disables both.
    enableControl(*m_codecDown, row >= 0 && row < m_codecs->count() - 1);
}

void CGatewayAdvancedDlg::moveCodec(int step)
{
    const int row = m_codecs->currentRow();
    const int target = row + step;
    // Example: row 0 with step -1 gives target -1, so nothing moves.
    if (row < 0 || target < 0 || target >= m_codecs->count())
        return;
    QListWidgetItem* item = m_codecs->takeItem(row);
    m_codecs->insertItem(target, item);
    // Reselecting the moved item keeps the selection on the same codec.
    m_codecs->setCurrentRow(target);
    updateCodecButtons();
}

void CGatewayAdvancedDlg::onTransportChanged()
{
    const int transport = m_sipTransport->currentData().toInt();
    enableControl(*m_certificates, transport == kTransportTls);
    // Warns for TCP or TLS only when the user made the change.
    if (!m_filling && (transport == kTransportTcp || transport == kTransportTls))
        warn("Warning! This SIP transport is not compatible with a Velmar Phone System lower than 8.0!");
}

void CGatewayAdvancedDlg::onRtpModeChanged()
{
    // Any mode but Normal (0) warns.
    if (!m_filling && m_rtpMode->currentData().toInt() != 0)
        warn("Warning! This RTP Mode is not compatible with a Velmar Phone System lower than 8.0!");
}

bool CGatewayAdvancedDlg::takeGatewayPort(const GatewayPort& port, int& value)
{
    const std::optional<long> number = numberOf(*port.edit);
    // Accepts 1025 to 65535; "1024" or an empty edit warns with that row's own text.
    if (!within(number, 1025, kLastPort)) {
        warn(port.invalidText);
        return false;
    }
    value = static_cast<int>(*number);
    return true;
}

// The gateway's listeners take TCP ports on 127.0.0.1: the port is free when one of them could bind it.
void CGatewayAdvancedDlg::checkPort(const GatewayPort& port)
{
    int value = 0;
    if (!takeGatewayPort(port, value))
        return;
    if (cmnCheckTcpPortIsFree("127.0.0.1", value))
        inform("Desired port is free and may be used.");
    else
        warn("Desired port is already in use!");
}

void CGatewayAdvancedDlg::onCertificates()
{
    // Modal; its result is not read, as it edits the working copy's certificate itself.
    CTLSCertConfigDlg certificates(m_working.certificate, boxes(), m_dialogs, this);
    certificates.exec();
}

void CGatewayAdvancedDlg::onRestoreDefaults()
{
    // No leaves everything unchanged.
    if (!askWarning("Restoring default parameters will overwrite all changed values in this window!\r\nDo you want "
                    "to restore default settings?"))
        return;
    CTolvaneCmnParams& w = m_working;
    // Defaults go into the working copy at once, before any OK.
    w.pbxPort = "5060";
    w.codecs = "PCMU;PCMA;GSM;";
    w.rtpFirstPort = "22500";
    w.rtpLastPort = "23000";
    w.localNetwork = "localhost";
    w.monitorPort = 5544;
    w.servicePort = 5545;
    w.masterPort = 5546;
    w.autoStartInitDelay = 30;
    w.skypeLoginTimeout = 90;
    w.serverCheckInterval = 2;
    w.skypeQueueBehavior = false;
    w.sipTransport = 0;
    w.rtpMode = 0;
    w.registrationTime = 10;
    // Not shown in the dialog; kept equal to the registration time, as onOk does.
    w.registrationRetry = 10;
    w.pbxPortIsDefault = true;
    // Refilling under m_filling sets transport and RTP mode to 0 without warnings.
    fillControls();
}

void CGatewayAdvancedDlg::onOk()
{
    CTolvaneCmnParams& w = m_working;
    QStringList codecs;
    for (int row = 0; row < m_codecs->count(); ++row)
        codecs << m_codecs->item(row)->text();
    // List order becomes the stored order, joined without a trailing ';', e.g. "PCMA;PCMU;GSM";
    // codecNames reads both forms.
    w.codecs = codecs.join(';').toStdString();

    w.localNetwork = trimmedText(*m_localNetwork);
    if (w.localNetwork.empty()) {
        warn("No network card specified");
        return;
    }

    w.rtpFirstPort = trimmedText(*m_rtpFirstPort);
    w.rtpLastPort = trimmedText(*m_rtpLastPort);
    if (w.rtpFirstPort.empty() || w.rtpLastPort.empty()) {
        warn("RTP range should have both values specified");
        return;
    }
    // A range the channels cannot use would be replaced there without a word, or leave no port pair.
    const std::optional<long> first = numberOf(*m_rtpFirstPort);
    const std::optional<long> last = numberOf(*m_rtpLastPort);
    // Example: 22500 to 23000 passes; 23000 to 22500, equal ends, or 80 below 1024 fail.
    if (!within(first, kFirstRtpPort, kLastPort) || !within(last, kFirstRtpPort, kLastPort) || *first >= *last) {
        warn("Invalid RTP range specified");
        return;
    }

    w.pbxPortIsDefault = m_pbxPortDefault->isChecked();
    if (w.pbxPortIsDefault) {
        // A default port stores "5060" whatever the edit holds.
        w.pbxPort = "5060";
    } else {
        w.pbxPort = trimmedText(*m_pbxPort);
        if (w.pbxPort.empty()) {
            warn("No PBX port specified");
            return;
        }
        // The channels would silently use 5060 instead of a port that cannot be.
        if (!CTolvaneCmnParams::isPortNumber(w.pbxPort)) {
            warn("Invalid PBX port specified");
            return;
        }
    }

    w.sipTransport = m_sipTransport->currentData().toInt();
    w.rtpMode = m_rtpMode->currentData().toInt();

    const std::optional<long> registration = numberOf(*m_registrationTime);
    if (!within(registration, 1, 60)) {
        warn("Registration time should be a value between 1 and 60 minutes");
        return;
    }
    w.registrationTime = static_cast<int>(*registration);
    // The retry interval follows the registration time.
    w.registrationRetry = w.registrationTime;

    std::array<int, 3> ports{};
    for (size_t i = 0; i < ports.size(); ++i) {
        // takeGatewayPort shows the row's own warning, so this only stops.
        if (!takeGatewayPort(m_ports[i], ports[i]))
            return;
    }
    // Example: 5544, 5545, 5544 is rejected.
    if (ports[0] == ports[1] || ports[0] == ports[2] || ports[1] == ports[2]) {
        warn("Monitor port, service port and master port should be different");
        return;
    }
    w.monitorPort = ports[0];
    w.servicePort = ports[1];
    w.masterPort = ports[2];

    const std::optional<long> delay = numberOf(*m_autoStartInitDelay);
    if (!within(delay, 0, 600)) {
        warn("Post-reboot delay should be a value between 0 and 600 seconds");
        return;
    }
    w.autoStartInitDelay = static_cast<int>(*delay);

    const std::optional<long> checkTime = numberOf(*m_serverCheckInterval);
    if (!within(checkTime, 1, 30)) {
        warn("Server check time should be a value between 1 and 30 seconds");
        return;
    }
    w.serverCheckInterval = static_cast<int>(*checkTime);

    const std::optional<long> loginTimeout = numberOf(*m_skypeLoginTimeout);
    // The login timeout must be 60 to 600 seconds.
    if (!within(loginTimeout, 60, 600)) {
        warn("Skype\u2122 login timeout should be a value between 60 and 600 seconds");
        return;
    }
    w.skypeLoginTimeout = static_cast<int>(*loginTimeout);

    w.skypeQueueBehavior = m_skypeQueueBehavior->isChecked();
    // QDialog::accept directly: CConfigDialog::accept would call onOk again.
    QDialog::accept();
}

} // namespace monitor::ui
