// Dialog 155 (the advanced SIP and gateway settings) on Qt's offscreen platform with scripted message
// boxes; its "Check" buttons probe real TCP ports on 127.0.0.1.
#include "monitor/ui/GatewayAdvancedDlg.h"

#include "channel/config/TolvaneCmnParams.h"
#include "support/LoopbackTcpServer.h"
#include "support/TempFolder.h"
#include "support/monitor/DialogProbe.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/RecordingMessageBoxes.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using monitor::IMessageBoxes;
using monitor::ui::CGatewayAdvancedDlg;
using testsupport::RecordingMessageBoxes;
using vt_test::controlById;

namespace {

// Every setting of the section, as "name=value", so that two differ by the names they show.
std::vector<std::string> advancedFields(const CTolvaneCmnParams& s)
{
    // `n` renders the int and bool fields as text; bools become 0 or 1. The fixed order lets
    // `EXPECT_EQ` on two vectors point at the first setting that differs.
    const auto n = [](int value) { return std::to_string(value); };
    return {"PBXAddress=" + s.pbxAddress, "PBXPort=" + s.pbxPort, "Codecs=" + s.codecs,
            "RTPFirstPort=" + s.rtpFirstPort, "RTPLastPort=" + s.rtpLastPort, "LocalNetwork=" + s.localNetwork,
            "TraceLog=" + s.traceLog, "AccountPrefix=" + s.accountPrefix, "AccountPass=" + s.accountPass,
            "Certificate=" + s.certificate, "ClearPassDisplay=" + n(s.clearPassDisplay),
            "AutoChannelData=" + n(s.autoChannelData), "AllowCfgSkypeCalls=" + n(s.allowCfgSkypeCalls),
            "PBXPortIsDefault=" + n(s.pbxPortIsDefault), "SkypeQueueBehavior=" + n(s.skypeQueueBehavior),
            "ServerCheckInterval=" + n(s.serverCheckInterval), "AutoStartInitDelay=" + n(s.autoStartInitDelay),
            "MasterChannel=" + n(s.masterChannel), "SIPTransport=" + n(s.sipTransport), "RTPMode=" + n(s.rtpMode),
            "MonitorPort=" + n(s.monitorPort), "ServicePort=" + n(s.servicePort), "MasterPort=" + n(s.masterPort),
            "RegistrationTime=" + n(s.registrationTime), "RegistrationRetry=" + n(s.registrationRetry),
            "SkypeLoginTimeout=" + n(s.skypeLoginTimeout)};
}

// Settings unlike the defaults in every field the dialog shows, and some it does not.
CTolvaneCmnParams customSettings()
{
    // Starts from the default-constructed settings and changes each field, so a field the dialog
    // fails to show or store stands out against the defaults.
    CTolvaneCmnParams s;
    s.pbxAddress = "pbx.example";
    s.accountPrefix = "VelmarGW";
    s.accountPass = "secret";
    s.traceLog = "error time";
    s.certificate = "/nowhere/Certificates";
    s.masterChannel = 3;
    s.clearPassDisplay = true;
    s.pbxPort = "5080";
    s.pbxPortIsDefault = false;
    s.codecs = "GSM;PCMU;PCMA;";
    s.rtpFirstPort = "30000";
    s.rtpLastPort = "30100";
    s.localNetwork = "192.168.7.7";
    s.sipTransport = 1;
    s.rtpMode = 2;
    s.monitorPort = 6001;
    s.servicePort = 6002;
    s.masterPort = 6003;
    s.autoStartInitDelay = 45;
    s.serverCheckInterval = 5;
    s.skypeLoginTimeout = 120;
    s.skypeQueueBehavior = true;
    s.registrationTime = 20;
    s.registrationRetry = 15;
    return s;
}

class GatewayAdvancedDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_test::ensureOffscreenApplication();
        // Each test starts with `working` holding `customSettings()`. The dialog edits this object
        // in place, which later tests read back after OK.
        working.copyFrom(customSettings());
    }

    CGatewayAdvancedDlg& open(bool readOnly = false)
    {
        // Each call builds a new dialog over `working`, replacing any earlier one. It is shown but
        // not run with `exec`, so the test drives it without a modal loop.
        dialog = std::make_unique<CGatewayAdvancedDlg>(working, readOnly, boxes, chooser);
        dialog->show();
        return *dialog;
    }
    template <class T>
    T& control(int id)
    {
        // A missing id is reported with the id itself in the failure message.
        T* found = controlById<T>(*dialog, id);
        EXPECT_NE(found, nullptr) << id;
        return *found;
    }
    QLineEdit& edit(int id) { return control<QLineEdit>(id); }
    QPushButton& button(int id) { return control<QPushButton>(id); }
    void click(int id) { QTest::mouseClick(&button(id), Qt::LeftButton); }
    // Reads the codec list (1012) from top to bottom as plain names.
    std::vector<std::string> codecList()
    {
        std::vector<std::string> names;
        auto& list = control<QListWidget>(1012);
        for (int row = 0; row < list.count(); ++row)
            names.push_back(list.item(row)->text().toStdString());
        return names;
    }
    void expectBoxes(const std::vector<RecordingMessageBoxes::Box>& expected)
    {
        // The boxes shown must match `expected` in number, order and content, and every scripted
        // answer must have been used, so scripting too many answers also fails.
        EXPECT_EQ(boxes.boxes(), expected);
        EXPECT_EQ(boxes.unusedAnswers(), 0u);
    }
    RecordingMessageBoxes::Box box(const std::string& text, IMessageBoxes::Icon icon = IMessageBoxes::Icon::warning,
                                   IMessageBoxes::Buttons buttons = IMessageBoxes::Buttons::ok)
    {
        // Builds the record the dialog should produce for a box it owns. It defaults to a warning
        // with one OK button.
        return vt_test::dialogBox(dialog.get(), text, icon, buttons);
    }

    RecordingMessageBoxes boxes;
    vt_test::ScriptedFileChooser chooser;
    CTolvaneCmnParams working;
    std::unique_ptr<CGatewayAdvancedDlg> dialog;
};

TEST_F(GatewayAdvancedDialog, HasTheControlsOfItsResource)
{
    open();
    // The object name carries the dialog's resource number.
    EXPECT_EQ(dialog->objectName(), "155");
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Velmar Tolvane\u2122"));
    // Each row gives a control's id, its widget class and the text of the label that names it.
    // Combo rows also list each item's text with its data, e.g. UDP 0, TCP 1, TLS 2, the values
    // stored in `sipTransport`.
    vt_test::expectInventory(
        *dialog,
        {
            {1145, "QLineEdit", "&Network interface:"},
            {1003, "QLineEdit", "PBX &SIP port:", true, 5},
            {1008, "QCheckBox", "&Default"},
            {1196, "QLineEdit", "SIP re&gistration time:", true, 2},
            {1006, "QLineEdit", "&RTP Ports:", true, 5},
            {1007, "QLineEdit", "", true, 5},
            {1012, "QListWidget", "&Codecs:"},
            {1013, "QPushButton", "&Up"},
            {1014, "QPushButton", "Do&wn"},
            {1190, "QComboBox", "SIP &Transport:", false, 0, false, {{"UDP", 0}, {"TCP", 1}, {"TLS", 2}}},
            {1188, "QPushButton", "Certi&ficates"},
            {1213, "QComboBox", "RTP m&ode:", false, 0, false, {{"Normal", 0}, {"Allow secure", 1}, {"Only secure", 2}}},
            {1197, "QLineEdit", "&Monitor port:", true, 5},
            {1198, "QLineEdit", "Ser&vice port:", true, 5},
            {1199, "QLineEdit", "Mast&er port:", true, 5},
            {1204, "QPushButton", "Check"},
            {1205, "QPushButton", "Check"},
            {1206, "QPushButton", "Check"},
            {1200, "QLineEdit", "Post-reboot de&lay:", true, 3},
            {1201, "QLineEdit", "Server c&heck time:", true, 2},
            {1208, "QLineEdit", "Skype\u2122 login t&imeout:", false, 3},
            {1202, "QCheckBox",
             "Enable Ring All &behaviour on inbound Skype\u2122 calls (Skype IDs should be the same)"},
            {1203, "QPushButton", "Restore def&aults"},
            {1, "QPushButton", "OK"},
            {2, "QPushButton", "Cancel"},
        });
    // The two group titles must appear in this order.
    EXPECT_EQ(vt_test::groupTitles(*dialog),
              (std::vector<std::string>{"SIP advanced settings", "Gateway advanced settings"}));
    const std::vector<std::string> labels = vt_test::labelTexts(*dialog);
    // Counts exact matches among all label texts. "seconds" appears three times, once each for the
    // post-reboot delay, server check and login timeout edits, and "minutes" appears once, for the
    // registration time.
    const auto count = [&labels](const std::string& text) { return std::count(labels.begin(), labels.end(), text); };
    EXPECT_EQ(count("Advanced parameters to connect your Velmar Tolvane\u2122 to a Velmar PBX"), 1);
    EXPECT_EQ(count("Advanced gateway parameters. Change them only after reading technical manual."), 1);
    EXPECT_EQ(count("minutes"), 1);
    EXPECT_EQ(count("seconds"), 3);
}

TEST_F(GatewayAdvancedDialog, ShowsTheSettings)
{
    // "PCMU;;GSM;PCMA;" has an empty name between the double separator and after the trailing one;
    // neither becomes a row.
    working.codecs = "PCMU;;GSM;PCMA;";
    open();
    EXPECT_EQ(edit(1145).text(), "192.168.7.7");
    EXPECT_EQ(edit(1003).text(), "5080");
    EXPECT_FALSE(control<QCheckBox>(1008).isChecked());
    EXPECT_EQ(edit(1196).text(), "20");
    EXPECT_EQ(edit(1006).text(), "30000");
    EXPECT_EQ(edit(1007).text(), "30100");
    // Empty names between the separators are none.
    EXPECT_EQ(codecList(), (std::vector<std::string>{"PCMU", "GSM", "PCMA"}));
    // The first codec starts selected, which is what makes Up disabled at the start of the codec
    // test.
    EXPECT_EQ(control<QListWidget>(1012).currentRow(), 0);
    // `sipTransport` 1 shows as TCP, and `rtpMode` 2 as Only secure, following the combo data
    // listed in the inventory.
    EXPECT_EQ(control<QComboBox>(1190).currentText(), "TCP");
    EXPECT_EQ(control<QComboBox>(1213).currentText(), "Only secure");
    EXPECT_EQ(edit(1197).text(), "6001");
    EXPECT_EQ(edit(1198).text(), "6002");
    EXPECT_EQ(edit(1199).text(), "6003");
    EXPECT_EQ(edit(1200).text(), "45");
    EXPECT_EQ(edit(1201).text(), "5");
    EXPECT_EQ(edit(1208).text(), "120");
    EXPECT_TRUE(control<QCheckBox>(1202).isChecked());
    // Filling asks nothing, not even for a transport or RTP mode that would warn when chosen.
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(GatewayAdvancedDialog, EnablesThePortWithoutDefaultAndCertificatesForTls)
{
    working.pbxPortIsDefault = true;
    working.sipTransport = 2;
    open();
    // With `pbxPortIsDefault` set, the port edit is disabled. Toggling Default (1008) flips that
    // both ways.
    EXPECT_FALSE(edit(1003).isEnabled());
    EXPECT_TRUE(button(1188).isEnabled());
    control<QCheckBox>(1008).click();
    EXPECT_TRUE(edit(1003).isEnabled());
    control<QCheckBox>(1008).click();
    EXPECT_FALSE(edit(1003).isEnabled());

    // Choosing TCP raises a warning, so one OK answer is scripted. Going back to UDP warns of
    // nothing, so no answer is queued for it. Choosing TLS warns again. Only TLS (index 2) enables
    // Certificates (1188).
    boxes.script(IMessageBoxes::Answer::ok);
    control<QComboBox>(1190).setCurrentIndex(1);
    EXPECT_FALSE(button(1188).isEnabled());
    control<QComboBox>(1190).setCurrentIndex(0);
    EXPECT_FALSE(button(1188).isEnabled());
    boxes.script(IMessageBoxes::Answer::ok);
    control<QComboBox>(1190).setCurrentIndex(2);
    EXPECT_TRUE(button(1188).isEnabled());
}

TEST_F(GatewayAdvancedDialog, WarnsOfTransportsAndRtpModesOlderPbxCannotUse)
{
    const std::string transport =
        "Warning! This SIP transport is not compatible with a Velmar Phone System lower than 8.0!";
    const std::string rtpMode = "Warning! This RTP Mode is not compatible with a Velmar Phone System lower than 8.0!";
    working.sipTransport = 0;
    working.rtpMode = 0;
    open();
    // Four answers are queued: transport indexes 1 and 2 warn while 0 does not, and RTP mode
    // indexes 1 and 2 warn while 0 does not, giving four boxes in the order chosen.
    for (int i = 0; i < 4; ++i)
        boxes.script(IMessageBoxes::Answer::ok);
    control<QComboBox>(1190).setCurrentIndex(1);
    control<QComboBox>(1190).setCurrentIndex(2);
    control<QComboBox>(1190).setCurrentIndex(0);
    control<QComboBox>(1213).setCurrentIndex(1);
    control<QComboBox>(1213).setCurrentIndex(2);
    control<QComboBox>(1213).setCurrentIndex(0);
    expectBoxes({box(transport), box(transport), box(rtpMode), box(rtpMode)});
}

TEST_F(GatewayAdvancedDialog, UpAndDownMoveTheSelectedCodec)
{
    working.codecs = "PCMU;PCMA;GSM;";
    open();
    auto& list = control<QListWidget>(1012);
    // Up is disabled on the first row and Down on the last. After each move the selection follows
    // the moved codec, e.g. Down from row 0 leaves PCMU selected at row 1.
    EXPECT_FALSE(button(1013).isEnabled());
    EXPECT_TRUE(button(1014).isEnabled());
    click(1014);
    EXPECT_EQ(codecList(), (std::vector<std::string>{"PCMA", "PCMU", "GSM"}));
    EXPECT_EQ(list.currentRow(), 1);
    EXPECT_TRUE(button(1013).isEnabled());
    EXPECT_TRUE(button(1014).isEnabled());
    click(1014);
    EXPECT_EQ(codecList(), (std::vector<std::string>{"PCMA", "GSM", "PCMU"}));
    EXPECT_EQ(list.currentRow(), 2);
    EXPECT_TRUE(button(1013).isEnabled());
    EXPECT_FALSE(button(1014).isEnabled());
    list.setCurrentRow(0);
    EXPECT_FALSE(button(1013).isEnabled());
    EXPECT_TRUE(button(1014).isEnabled());
    list.setCurrentRow(2);
    click(1013);
    EXPECT_EQ(codecList(), (std::vector<std::string>{"PCMA", "PCMU", "GSM"}));
    EXPECT_EQ(list.currentRow(), 1);

    // OK rebuilds `codecs` from the list order, joined by ';' with no trailing separator, so
    // "PCMU;PCMA;GSM;" comes back as "PCMA;PCMU;GSM".
    click(1);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(working.codecs, "PCMA;PCMU;GSM");
}

TEST_F(GatewayAdvancedDialog, ReadOnlyDisablesEveryControlAndEnterCancels)
{
    working.sipTransport = 2;
    CTolvaneCmnParams original;
    original.copyFrom(working);
    open(true);
    EXPECT_TRUE(dialog->isReadOnly());
    // Every control except Cancel (2) must be disabled, including OK (1), Check buttons and
    // Certificates even with TLS chosen.
    for (int id : {1145, 1003, 1006, 1007, 1008, 1012, 1013, 1014, 1, 1196, 1197, 1198, 1199, 1204, 1205, 1206, 1200,
                   1201, 1202, 1208, 1203, 1188, 1190, 1213}) {
        const QWidget* found = controlById<QWidget>(*dialog, id);
        ASSERT_NE(found, nullptr) << id;
        EXPECT_FALSE(found->isEnabled()) << id;
    }
    EXPECT_TRUE(button(2).isEnabled());
    // Text is set in code even though the edit is disabled. Return must then reject rather than
    // accept, and `working` must keep every field of `original`.
    edit(1145).setText("10.9.9.9");
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(advancedFields(working), advancedFields(original));
    EXPECT_TRUE(boxes.boxes().empty());
}

// One row of the OK test. It names the expected warning if any, and spells out the settings it
// expects as changes applied to a fresh `customSettings()`.
struct OkCase {
    const char* name;
    std::map<int, const char*> typed;   // edits by id
    std::function<void(CGatewayAdvancedDlg&)> more; // other changes before OK
    const char* warning;                // none: OK closes the dialog
    std::function<void(CTolvaneCmnParams&)> stored; // the settings' changes from customSettings()
};

// What every row types before its own changes: a new network card, so that its storing shows.
constexpr const char* kNewNetwork = " 10.20.30.40 ";

// The rows show how far OK stores before a check stops it. The codecs and network card are stored
// first; even a blank card stores "" with its warning. RTP and PBX port values are stored as typed
// even when their check fails. A failed registration time leaves `registrationTime` and
// `registrationRetry` untouched, while a pass copies the time into the retry (20 replaces 15). A
// failed port check leaves the ports as they were.
TEST_F(GatewayAdvancedDialog, OkStoresInOrderAndStopsAtTheFirstWrongValue)
{
    // What OK stores up to each step when every field is as filled (plus the new network card).
    const auto codecsAndNetwork = [](CTolvaneCmnParams& s) {
        s.codecs = "GSM;PCMU;PCMA";
        s.localNetwork = "10.20.30.40";
    };
    const auto throughRegistration = [codecsAndNetwork](CTolvaneCmnParams& s) {
        codecsAndNetwork(s);
        s.registrationRetry = s.registrationTime;
    };
    // `all` equals `throughRegistration`: when every field is as filled, the only stored
    // differences from `customSettings()` are the codecs, the network and the retry.
    const auto all = [throughRegistration](CTolvaneCmnParams& s) { throughRegistration(s); };
    const auto registration = [codecsAndNetwork](int minutes) {
        return [codecsAndNetwork, minutes](CTolvaneCmnParams& s) {
            codecsAndNetwork(s);
            s.registrationTime = minutes;
            s.registrationRetry = minutes;
        };
    };
    const auto monitorPort = [throughRegistration](int port) {
        return [throughRegistration, port](CTolvaneCmnParams& s) {
            throughRegistration(s);
            s.monitorPort = port;
        };
    };
    // Clearing Default enables the PBX port edit, so the typed port is checked and stored. Setting
    // Default makes OK ignore the empty text and store port "5060".
    const auto clearDefault = [](CGatewayAdvancedDlg& d) {
        controlById<QCheckBox>(d, 1008)->setChecked(false);
    };
    const auto setDefault = [](CGatewayAdvancedDlg& d) {
        controlById<QCheckBox>(d, 1008)->setChecked(true);
    };
    const std::vector<OkCase> cases{
        {"all as filled", {}, nullptr, nullptr, all},
        {"no network card", {{1145, "  "}}, nullptr, "No network card specified",
         [](CTolvaneCmnParams& s) {
             s.codecs = "GSM;PCMU;PCMA";
             s.localNetwork = "";
         }},
        {"no first RTP port", {{1006, ""}}, nullptr, "RTP range should have both values specified",
         [codecsAndNetwork](CTolvaneCmnParams& s) {
             codecsAndNetwork(s);
             s.rtpFirstPort = "";
         }},
        {"no last RTP port", {{1007, " "}}, nullptr, "RTP range should have both values specified",
         [codecsAndNetwork](CTolvaneCmnParams& s) {
             codecsAndNetwork(s);
             s.rtpLastPort = "";
         }},
        {"RTP range upside down", {{1006, "23000"}, {1007, "22500"}}, nullptr, "Invalid RTP range specified",
         [codecsAndNetwork](CTolvaneCmnParams& s) {
             codecsAndNetwork(s);
             s.rtpFirstPort = "23000";
             s.rtpLastPort = "22500";
         }},
        {"RTP range of one port", {{1006, "22500"}, {1007, "22500"}}, nullptr, "Invalid RTP range specified",
         [codecsAndNetwork](CTolvaneCmnParams& s) {
             codecsAndNetwork(s);
             s.rtpFirstPort = "22500";
             s.rtpLastPort = "22500";
         }},
        {"RTP range below 1024", {{1006, "1023"}, {1007, "2000"}}, nullptr, "Invalid RTP range specified",
         [codecsAndNetwork](CTolvaneCmnParams& s) {
             codecsAndNetwork(s);
             s.rtpFirstPort = "1023";
             s.rtpLastPort = "2000";
         }},
        {"RTP range above 65535", {{1006, "65000"}, {1007, "65536"}}, nullptr, "Invalid RTP range specified",
         [codecsAndNetwork](CTolvaneCmnParams& s) {
             codecsAndNetwork(s);
             s.rtpFirstPort = "65000";
             s.rtpLastPort = "65536";
         }},
        {"RTP range at both ends", {{1006, "1024"}, {1007, "65535"}}, nullptr, nullptr,
         [all](CTolvaneCmnParams& s) {
             all(s);
             s.rtpFirstPort = "1024";
             s.rtpLastPort = "65535";
         }},
        {"no PBX port", {{1003, ""}}, clearDefault, "No PBX port specified",
         [codecsAndNetwork](CTolvaneCmnParams& s) {
             codecsAndNetwork(s);
             s.pbxPort = "";
         }},
        {"PBX port 0", {{1003, "0"}}, clearDefault, "Invalid PBX port specified",
         [codecsAndNetwork](CTolvaneCmnParams& s) {
             codecsAndNetwork(s);
             s.pbxPort = "0";
         }},
        {"PBX port 99999", {{1003, "99999"}}, clearDefault, "Invalid PBX port specified",
         [codecsAndNetwork](CTolvaneCmnParams& s) {
             codecsAndNetwork(s);
             s.pbxPort = "99999";
         }},
        {"PBX port 65535", {{1003, "65535"}}, clearDefault, nullptr,
         [all](CTolvaneCmnParams& s) {
             all(s);
             s.pbxPort = "65535";
         }},
        {"PBX port by default", {{1003, ""}}, setDefault, nullptr,
         [all](CTolvaneCmnParams& s) {
             all(s);
             s.pbxPort = "5060";
             s.pbxPortIsDefault = true;
         }},
        {"registration 0", {{1196, "0"}}, nullptr, "Registration time should be a value between 1 and 60 minutes",
         codecsAndNetwork},
        {"registration 1", {{1196, "1"}}, nullptr, nullptr, registration(1)},
        {"registration 60", {{1196, "60"}}, nullptr, nullptr, registration(60)},
        {"registration 61", {{1196, "61"}}, nullptr, "Registration time should be a value between 1 and 60 minutes",
         codecsAndNetwork},
        {"no registration time", {{1196, ""}}, nullptr,
         "Registration time should be a value between 1 and 60 minutes", codecsAndNetwork},
        {"monitor port 1024", {{1197, "1024"}}, nullptr, "Invalid monitor port specified", throughRegistration},
        {"monitor port 1025", {{1197, "1025"}}, nullptr, nullptr, monitorPort(1025)},
        {"monitor port 65535", {{1197, "65535"}}, nullptr, nullptr, monitorPort(65535)},
        {"monitor port 65536", {{1197, "65536"}}, nullptr, "Invalid monitor port specified", throughRegistration},
        {"service port 1024", {{1198, "1024"}}, nullptr, "Invalid service port specified", throughRegistration},
        {"master port empty", {{1199, ""}}, nullptr, "Invalid master port specified", throughRegistration},
        {"ports 5544/5545/5544", {{1197, "5544"}, {1198, "5545"}, {1199, "5544"}}, nullptr,
         "Monitor port, service port and master port should be different", throughRegistration},
        {"ports 5544/5545/5546", {{1197, "5544"}, {1198, "5545"}, {1199, "5546"}}, nullptr, nullptr,
         [all](CTolvaneCmnParams& s) {
             all(s);
             s.monitorPort = 5544;
             s.servicePort = 5545;
             s.masterPort = 5546;
         }},
        {"post-reboot delay 601", {{1200, "601"}}, nullptr,
         "Post-reboot delay should be a value between 0 and 600 seconds", throughRegistration},
        {"post-reboot delay 0", {{1200, "0"}}, nullptr, nullptr,
         [all](CTolvaneCmnParams& s) {
             all(s);
             s.autoStartInitDelay = 0;
         }},
        {"server check 0", {{1201, "0"}}, nullptr, "Server check time should be a value between 1 and 30 seconds",
         throughRegistration},
        {"server check 31", {{1201, "31"}}, nullptr, "Server check time should be a value between 1 and 30 seconds",
         throughRegistration},
        {"login timeout 59", {{1208, "59"}}, nullptr,
         "Skype\u2122 login timeout should be a value between 60 and 600 seconds", throughRegistration},
        {"login timeout not a number", {{1208, "9x"}}, nullptr,
         "Skype\u2122 login timeout should be a value between 60 and 600 seconds", throughRegistration},
        {"login timeout 600, transport, mode and ring all", {{1208, "600"}},
         [](CGatewayAdvancedDlg& d) {
             controlById<QComboBox>(d, 1190)->setCurrentIndex(0);
             controlById<QComboBox>(d, 1213)->setCurrentIndex(0);
             controlById<QCheckBox>(d, 1202)->setChecked(false);
         },
         nullptr,
         [all](CTolvaneCmnParams& s) {
             all(s);
             s.skypeLoginTimeout = 600;
             s.sipTransport = 0;
             s.rtpMode = 0;
             s.skypeQueueBehavior = false;
         }},
    };
    // Each row starts over: fresh settings, a new recorder and a new dialog, so no box or value
    // from an earlier row leaks into it.
    for (const OkCase& c : cases) {
        SCOPED_TRACE(c.name);
        working.copyFrom(customSettings());
        // The recorder is replaced, not cleared, so its records and unused answers both start
        // empty.
        boxes = RecordingMessageBoxes();
        open();
        // Every row types the new network card first. A row of its own may then overwrite it, as
        // "no network card" does with blanks.
        edit(1145).setText(kNewNetwork);
        for (const auto& [id, text] : c.typed)
            edit(id).setText(QString::fromUtf8(text));
        if (c.more)
            c.more(*dialog);
        // Exactly one OK answer is queued when a warning is expected, and none otherwise, so an
        // extra or missing box fails `expectBoxes`.
        if (c.warning)
            boxes.script(IMessageBoxes::Answer::ok);
        click(1);
        // A warning leaves the dialog open for correction; without one, OK closes it as accepted.
        if (c.warning) {
            expectBoxes({box(c.warning)});
            EXPECT_TRUE(dialog->isVisible());
        } else {
            expectBoxes({});
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
        }
        CTolvaneCmnParams expected;
        expected.copyFrom(customSettings());
        c.stored(expected);
        // Every field is compared, so a value stored past the failing check, or left unstored
        // before it, shows up by name.
        EXPECT_EQ(advancedFields(working), advancedFields(expected));
        // The row's dialog is destroyed before the next row resets `working` under it.
        dialog.reset();
    }
}

TEST_F(GatewayAdvancedDialog, RestoreDefaultsAsksThenFillsTheDefaults)
{
    open();
    // Answering No to the question must leave both the settings and the shown network card
    // unchanged.
    boxes.script(IMessageBoxes::Answer::no);
    click(1203);
    const std::string question = "Restoring default parameters will overwrite all changed values in this "
                                 "window!\r\nDo you want to restore default settings?";
    expectBoxes({box(question, IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::yesNo)});
    EXPECT_EQ(advancedFields(working), advancedFields(customSettings()));
    EXPECT_EQ(edit(1145).text(), "192.168.7.7");

    boxes = RecordingMessageBoxes();
    // After Yes the defaults are written into `working` at once, before OK. Fields outside the
    // section, such as the address, account, certificate and master channel, keep their custom
    // values.
    boxes.script(IMessageBoxes::Answer::yes);
    click(1203);
    CTolvaneCmnParams expected = customSettings();
    expected.pbxPort = "5060";
    expected.codecs = "PCMU;PCMA;GSM;";
    expected.rtpFirstPort = "22500";
    expected.rtpLastPort = "23000";
    expected.localNetwork = "localhost";
    expected.monitorPort = 5544;
    expected.servicePort = 5545;
    expected.masterPort = 5546;
    expected.autoStartInitDelay = 30;
    expected.skypeLoginTimeout = 90;
    expected.serverCheckInterval = 2;
    expected.skypeQueueBehavior = false;
    expected.sipTransport = 0;
    expected.rtpMode = 0;
    expected.registrationTime = 10;
    expected.registrationRetry = 10;
    expected.pbxPortIsDefault = true;
    EXPECT_EQ(advancedFields(working), advancedFields(expected));
    // The controls show them; changing the lists back to the defaults warns of nothing.
    expectBoxes({box(question, IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::yesNo)});
    // The default codec string "PCMU;PCMA;GSM;" fills three rows. The combos go back to index 0,
    // which warns of nothing.
    EXPECT_EQ(codecList(), (std::vector<std::string>{"PCMU", "PCMA", "GSM"}));
    EXPECT_EQ(edit(1006).text(), "22500");
    EXPECT_EQ(edit(1007).text(), "23000");
    EXPECT_EQ(edit(1003).text(), "5060");
    EXPECT_FALSE(edit(1003).isEnabled());
    EXPECT_TRUE(control<QCheckBox>(1008).isChecked());
    EXPECT_EQ(control<QComboBox>(1190).currentText(), "UDP");
    EXPECT_FALSE(button(1188).isEnabled());
    EXPECT_EQ(edit(1197).text(), "5544");
    EXPECT_EQ(edit(1196).text(), "10");

    // OK rewrites the codecs from the list, dropping the trailing ';' of the default string.
    click(1);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(working.codecs, "PCMU;PCMA;GSM");
}

TEST_F(GatewayAdvancedDialog, CheckProbesTheTcpPortOnTheLoopback)
{
    open();
    // The listener holds a loopback port open while the checks run, so probing that port must
    // report it in use.
    vt_test::LoopbackTcpServer listener(vt_test::LoopbackTcpServer::Keep);
    const QString port = QString::number(listener.port());
    struct Step {
        int edit;
        int check;
        const char* invalid;
    };
    for (const Step& step : {Step{1197, 1204, "Invalid monitor port specified"},
                             Step{1198, 1205, "Invalid service port specified"},
                             Step{1199, 1206, "Invalid master port specified"}}) {
        SCOPED_TRACE(step.check);
        // Each field gets a fresh recorder with three answers, for the two range warnings (1024
        // and 65536 are both outside 1025–65535) and the in-use message.
        boxes = RecordingMessageBoxes();
        for (int i = 0; i < 3; ++i)
            boxes.script(IMessageBoxes::Answer::ok);
        edit(step.edit).setText("1024");
        click(step.check);
        edit(step.edit).setText("65536");
        click(step.check);
        edit(step.edit).setText(port);
        click(step.check);
        expectBoxes({box(step.invalid), box(step.invalid), box("Desired port is already in use!")});
    }
    // Once closed, the same port is free. The master edit still holds that port's number from the
    // loop, so its Check (1206) now reports free with an information icon.
    listener.close();
    boxes = RecordingMessageBoxes();
    boxes.script(IMessageBoxes::Answer::ok);
    click(1206);
    expectBoxes({box("Desired port is free and may be used.", IMessageBoxes::Icon::information)});
    // A check stores nothing.
    EXPECT_EQ(working.masterPort, 6003);
}

TEST_F(GatewayAdvancedDialog, CertificatesOpensTheCertificateDialogOnTheSettingsFolder)
{
    vt_test::TempFolder folder;
    vt_test::writeFileBytes(folder.file("root_cert_a.pem"), "A");
    // The settings' certificate folder holds one root file, and TLS enables the Certificates
    // button.
    working.certificate = folder.path();
    working.sipTransport = 2;
    open();
    int rows = -1;
    QString title;
    // The callback runs when the modal certificates dialog opens. It reads that dialog's title and
    // table row count, then clicks its OK (1) so the modal loop returns and `click` can finish.
    vt_test::whenModalOpens([&](QDialog& certificates) {
        title = certificates.windowTitle();
        rows = controlById<QTableWidget>(certificates, 1192)->rowCount();
        QTest::mouseClick(controlById<QPushButton>(certificates, 1), Qt::LeftButton);
    });
    click(1188);
    EXPECT_EQ(title, "Dialog");
    // One row for the one file in the folder, and the advanced dialog stays open afterwards.
    EXPECT_EQ(rows, 1);
    EXPECT_TRUE(dialog->isVisible());
}

} // namespace
