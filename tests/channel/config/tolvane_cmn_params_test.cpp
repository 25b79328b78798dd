/*
 * Tests how one section of a settings file is read into CTolvaneCmnParams: the defaults of missing
 * keys, the clamping and repair rule of each key, the signature check that decides whether
 * anything is read, and the lines logSettings writes. Each test writes a file into a fresh
 * TempFolder with GatewayConfigWriter, then calls init with the path and section name and then
 * load, and inspects the fields. LogCapture collects log lines by level, so expected error lines
 * and the absence of others can be checked.
 */
#include "channel/config/TolvaneCmnParams.h"

#include "support/GatewayConfigWriter.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using vt_test::GatewayConfigWriter;
using vt_test::LogCapture;
using vt_test::TempFolder;

using Keys = std::vector<std::pair<std::string, std::string>>;

// Loads "General" of a file written with the signature and `keys`.
CTolvaneCmnParams loadGeneral(const TempFolder& dir, const Keys& keys, bool* loaded = nullptr)
{
    GatewayConfigWriter config;
    // general() starts the General section with the signature, so a load proceeds to the keys set
    // after it.
    config.general();
    for (const auto& [key, value] : keys) config.set(key, value);
    const std::string path = dir.file("VelmarTolvane.ini");
    config.write(path);
    CTolvaneCmnParams params;
    params.init(path, "General");
    // The load result goes back through an optional pointer, so callers that only want the values
    // can leave it out.
    const bool ok = params.load();
    if (loaded) *loaded = ok;
    return params;
}

TEST(TolvaneCmnParams, MissingKeysTakeTheirDefaults)
{
    TempFolder dir;
    bool loaded = false;
    const CTolvaneCmnParams p = loadGeneral(dir, {}, &loaded);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(p.registrationTime, 10);
    EXPECT_EQ(p.registrationRetry, 10);
    EXPECT_EQ(p.monitorPort, 5544);
    EXPECT_EQ(p.servicePort, 5545);
    EXPECT_EQ(p.masterPort, 5546);
    EXPECT_EQ(p.localNetwork, "localhost");
    EXPECT_EQ(p.pbxAddress, "localhost");
    EXPECT_EQ(p.codecs, "PCMU;PCMA;GSM;");
    // The range is kept as the text read and not mended here: 23000 stays even, although
    // fixRtpPortRange would turn it into 23001.
    EXPECT_EQ(p.rtpFirstPort, "22500");
    EXPECT_EQ(p.rtpLastPort, "23000");
    EXPECT_EQ(p.traceLog, "info warning error time");
    EXPECT_EQ(p.autoStartInitDelay, 30);
    EXPECT_EQ(p.skypeLoginTimeout, 90);
    EXPECT_FALSE(p.skypeQueueBehavior);
    EXPECT_EQ(p.masterChannel, -1);
    EXPECT_EQ(p.serverCheckInterval, 2);
    EXPECT_EQ(p.pbxPort, "5060");
    // The port is kept as text together with a flag telling whether it is the default.
    EXPECT_TRUE(p.pbxPortIsDefault);
    EXPECT_FALSE(p.clearPassDisplay);
    EXPECT_TRUE(p.autoChannelData);
    EXPECT_TRUE(p.allowCfgSkypeCalls);
    EXPECT_EQ(p.sipTransport, 0);
    EXPECT_EQ(p.rtpMode, 0);
    EXPECT_EQ(p.accountPrefix, "");
    EXPECT_EQ(p.certificate, "");
    EXPECT_EQ(p.accountPass, "");
}

struct KeyRuleCase {
    const char* name;
    Keys keys;
    std::function<void(const CTolvaneCmnParams&)> check;
    // When errorLine is null, the load must write no error line at all.
    const char* errorLine = nullptr; // an error line the load must write
};

TEST(TolvaneCmnParams, KeysFollowTheirRangesAndRules)
{
    const std::vector<KeyRuleCase> cases = {
        {"service port equal to monitor port moves up, and the master port after it",
         {{"MonitorPort", "6000"}, {"ServicePort", "6000"}, {"MasterPort", "6001"}},
         [](const CTolvaneCmnParams& p) {
             // The service port collides with 6000 and moves to 6001, which then collides with the
             // master port, so the master port moves on to 6002.
             EXPECT_EQ(p.monitorPort, 6000);
             EXPECT_EQ(p.servicePort, 6001);
             EXPECT_EQ(p.masterPort, 6002);
         }},
        {"a port bumped at the top of the range moves down instead",
         {{"MonitorPort", "65535"}, {"ServicePort", "65535"}, {"MasterPort", "7000"}},
         [](const CTolvaneCmnParams& p) {
             // The service port cannot rise above 65535, so the collision moves it down to 65534;
             // the master port, 7000, collides with nothing and stays.
             EXPECT_EQ(p.servicePort, 65534);
             EXPECT_EQ(p.masterPort, 7000);
         }},
        {"master port equal to a service port at the top moves down",
         {{"MonitorPort", "5000"}, {"ServicePort", "65535"}, {"MasterPort", "70000"}},
         [](const CTolvaneCmnParams& p) {
             // 70000 is first clamped to 65535, which equals the service port, so the master port
             // steps down to 65534.
             EXPECT_EQ(p.servicePort, 65535);
             EXPECT_EQ(p.masterPort, 65534);
         }},
        {"ports are clamped to 1025..65535 before they are compared",
         {{"MonitorPort", "80"}, {"ServicePort", "-3"}, {"MasterPort", "99999"}},
         [](const CTolvaneCmnParams& p) {
             // 80 and -3 both clamp to 1025; the service port then collides with the monitor port
             // and moves up to 1026, and 99999 clamps to 65535.
             EXPECT_EQ(p.monitorPort, 1025);
             EXPECT_EQ(p.servicePort, 1026);
             EXPECT_EQ(p.masterPort, 65535);
         }},
        {"registration retry is lowered to the registration time",
         {{"RegistrationTime", "20"}, {"RegistrationRetry", "30"}},
         [](const CTolvaneCmnParams& p) {
             EXPECT_EQ(p.registrationTime, 20);
             // The retry interval may not exceed the registration time, so 30 becomes 20.
             EXPECT_EQ(p.registrationRetry, 20);
         }},
        {"registration time below the range", {{"RegistrationTime", "0"}, {"RegistrationRetry", "0"}},
         [](const CTolvaneCmnParams& p) {
             // Both values clamp up to 1, and the retry then equals the time, which is allowed.
             EXPECT_EQ(p.registrationTime, 1);
             EXPECT_EQ(p.registrationRetry, 1);
         }},
        {"registration time above the range", {{"RegistrationTime", "99"}, {"RegistrationRetry", "45"}},
         [](const CTolvaneCmnParams& p) {
             EXPECT_EQ(p.registrationTime, 60);
             // The time clamps from 99 to 60, and a retry of 45 is already below 60, so it is
             // kept.
             EXPECT_EQ(p.registrationRetry, 45);
         }},
        {"PBX port 0 is the default", {{"PBXPort", "0"}},
         [](const CTolvaneCmnParams& p) {
             EXPECT_EQ(p.pbxPort, "5060");
             // 0, -1 and the empty text fall silently to 5060, while other negative values such as
             // -5 below log an error line.
             EXPECT_TRUE(p.pbxPortIsDefault);
         }},
        {"PBX port -1 is the default", {{"PBXPort", "-1"}},
         [](const CTolvaneCmnParams& p) {
             EXPECT_EQ(p.pbxPort, "5060");
             EXPECT_TRUE(p.pbxPortIsDefault);
         }},
        {"an empty PBX port is the default", {{"PBXPort", ""}},
         [](const CTolvaneCmnParams& p) {
             EXPECT_EQ(p.pbxPort, "5060");
             EXPECT_TRUE(p.pbxPortIsDefault);
         }},
        {"a PBX port of its own stays, without blanks", {{"PBXPort", "  5080  "}},
         [](const CTolvaneCmnParams& p) {
             EXPECT_EQ(p.pbxPort, "5080");
             // Surrounding blanks are trimmed before the digits are checked, so this port is kept
             // and the flag is cleared.
             EXPECT_FALSE(p.pbxPortIsDefault);
         }},
        {"a PBX port above 65535 is refused", {{"PBXPort", "70000"}},
         [](const CTolvaneCmnParams& p) {
             EXPECT_EQ(p.pbxPort, "5060");
             // A port that fails the check is replaced by 5060 and logged once at error level,
             // quoting the text as found.
             EXPECT_TRUE(p.pbxPortIsDefault);
         },
         "Invalid PBX port [70000] in configuration file, port 5060 used instead"},
        {"a PBX port with text after its digits is refused", {{"PBXPort", "5080x"}},
         [](const CTolvaneCmnParams& p) {
             EXPECT_EQ(p.pbxPort, "5060");
             EXPECT_TRUE(p.pbxPortIsDefault);
         },
         "Invalid PBX port [5080x] in configuration file, port 5060 used instead"},
        {"a negative PBX port is refused", {{"PBXPort", "-5"}},
         [](const CTolvaneCmnParams& p) { EXPECT_EQ(p.pbxPort, "5060"); },
         "Invalid PBX port [-5] in configuration file, port 5060 used instead"},
        {"master channel 0 is none", {{"MasterChannel", "0"}},
         [](const CTolvaneCmnParams& p) { EXPECT_EQ(p.masterChannel, -1); }},
        {"master channel 100 is none", {{"MasterChannel", "100"}},
         [](const CTolvaneCmnParams& p) { EXPECT_EQ(p.masterChannel, -1); }},
        {"master channel without digits is none", {{"MasterChannel", "seven"}},
         [](const CTolvaneCmnParams& p) { EXPECT_EQ(p.masterChannel, -1); }},
        {"master channel 7", {{"MasterChannel", "7"}},
         [](const CTolvaneCmnParams& p) { EXPECT_EQ(p.masterChannel, 7); }},
        {"numbers are read the _wtoi way", {{"MasterChannel", "+12abc"}, {"RegistrationTime", "25 min"}},
         [](const CTolvaneCmnParams& p) {
             // A leading sign and digits are read up to the first other character: "+12abc" gives
             // 12 and "25 min" gives 25.
             EXPECT_EQ(p.masterChannel, 12);
             EXPECT_EQ(p.registrationTime, 25);
         }},
        {"transport and RTP mode are clamped to 0..2", {{"SIPTransport", "5"}, {"RTPMode", "-1"}},
         [](const CTolvaneCmnParams& p) {
             // 5 clamps down to 2, and -1 clamps up to 0.
             EXPECT_EQ(p.sipTransport, 2);
             EXPECT_EQ(p.rtpMode, 0);
         }},
        {"delays and intervals below their ranges",
         {{"AutoStartInitDelay", "-1"}, {"SkypeLoginTimeout", "10"}, {"ServerCheckInterval", "0"}},
         [](const CTolvaneCmnParams& p) {
             EXPECT_EQ(p.autoStartInitDelay, 0);
             // The floors are 0 seconds for the after-boot delay, 60 for the login timeout and 1
             // for the check interval.
             EXPECT_EQ(p.skypeLoginTimeout, 60);
             EXPECT_EQ(p.serverCheckInterval, 1);
         }},
        {"delays and intervals above their ranges",
         {{"AutoStartInitDelay", "601"}, {"SkypeLoginTimeout", "1000"}, {"ServerCheckInterval", "31"}},
         [](const CTolvaneCmnParams& p) {
             EXPECT_EQ(p.autoStartInitDelay, 600);
             // The ceilings are 600, 600 and 30.
             EXPECT_EQ(p.skypeLoginTimeout, 600);
             EXPECT_EQ(p.serverCheckInterval, 30);
         }},
        {"any number but 0 is true, text is 0",
         {{"ClearPassDisplay", "5"}, {"SkypeQueueBehavior", "-1"}, {"AutoChannelData", "0"},
          {"AllowCfgSkypeCalls", "yes"}},
         [](const CTolvaneCmnParams& p) {
             // Any non-zero number, negative ones included, is true; "yes" has no digits, reads as
             // 0 and so is false.
             EXPECT_TRUE(p.clearPassDisplay);
             EXPECT_TRUE(p.skypeQueueBehavior);
             EXPECT_FALSE(p.autoChannelData);
             EXPECT_FALSE(p.allowCfgSkypeCalls);
         }},
        {"texts lose blanks and one pair of quotes",
         {{"PBXAddress", "  pbx.example.org  "}, {"LocalNetwork", "\" 10.0.0.5 \""},
          {"Certificate", "'/etc/ssl/root.pem'"}, {"AccountPrefix", "skype"}, {"RTPFirstPort", " 30000"},
          {"RTPLastPort", "31000 "}},
         [](const CTolvaneCmnParams& p) {
             EXPECT_EQ(p.pbxAddress, "pbx.example.org");
             EXPECT_EQ(p.localNetwork, "10.0.0.5");
             EXPECT_EQ(p.certificate, "/etc/ssl/root.pem");
             EXPECT_EQ(p.accountPrefix, "skype");
             EXPECT_EQ(p.rtpFirstPort, "30000");
             // The RTP port texts are only trimmed; their numbers are not checked here.
             EXPECT_EQ(p.rtpLastPort, "31000");
         }},
        {"an empty TraceLog is kept: logging turned off on purpose", {{"TraceLog", ""}},
         [](const CTolvaneCmnParams& p) { EXPECT_EQ(p.traceLog, ""); }},
        {"codecs in configured order first, the rest after", {{"Codecs", "gsm;pcmu"}},
         [](const CTolvaneCmnParams& p) { EXPECT_EQ(p.codecs, "GSM;PCMU;PCMA;"); }},
        {"codecs the engine does not know are dropped", {{"Codecs", "G729;PCMU;"}},
         [](const CTolvaneCmnParams& p) { EXPECT_EQ(p.codecs, "PCMU;PCMA;GSM;"); }},
        {"the codec list ends at its first empty name", {{"Codecs", "PCMU;;GSM;"}},
         [](const CTolvaneCmnParams& p) { EXPECT_EQ(p.codecs, "PCMU;PCMA;GSM;"); }},
        {"an empty codec list gives every supported codec", {{"Codecs", ""}},
         [](const CTolvaneCmnParams& p) { EXPECT_EQ(p.codecs, "PCMU;PCMA;GSM;"); }},
        {"a value longer than a read returns is cut at 1023 characters",
         {{"Certificate", "/" + std::string(1500, 'c')}},
         [](const CTolvaneCmnParams& p) { EXPECT_EQ(p.certificate, "/" + std::string(1022, 'c')); }},
    };
    for (const KeyRuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        LogCapture log;
        bool loaded = false;
        const CTolvaneCmnParams p = loadGeneral(dir, c.keys, &loaded);
        // Every case loads, because the file always has the signature, even when keys are
        // repaired.
        EXPECT_TRUE(loaded);
        c.check(p);
        const std::vector<std::string> errors = log.messages("Error");
        if (c.errorLine) {
            EXPECT_EQ(errors, std::vector<std::string>{c.errorLine});
        } else {
            // The message after << is built only when the check fails, that is when errors is not
            // empty, so front() always has an element.
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
    }
}

TEST(TolvaneCmnParams, SignatureIsComparedWithoutRegardToCase)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    // The section, the key and the signature value are all given in other case, and the load still
    // reads MonitorPort.
    GatewayConfigWriter().section("GENERAL").set("signature", "vELMAR tOLVANE\u2122").set("MonitorPort", 7000).write(path);
    CTolvaneCmnParams params;
    params.init(path, "General");
    EXPECT_TRUE(params.load());
    EXPECT_EQ(params.monitorPort, 7000);
}

TEST(TolvaneCmnParams, FileWithoutByteOrderMarkLoads)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    // text() gives the file's text without the UTF-16 encoding the other tests apply, and the
    // loader still accepts it.
    vt_test::writeFileBytes(path, GatewayConfigWriter().general().set("PBXAddress", "pbx.local").text());
    CTolvaneCmnParams params;
    params.init(path, "General");
    EXPECT_TRUE(params.load());
    EXPECT_EQ(params.pbxAddress, "pbx.local");
}

// A wrong signature stops the load: nothing else is read, earlier values stay in force, and an empty TraceLog
// takes the default options so that a broken configuration cannot silence the log.
TEST(TolvaneCmnParams, WrongOrMissingSignatureKeepsEveryValue)
{
    struct Case {
        const char* name;
        std::string fileText; // empty: no file at all
    };
    const std::vector<Case> cases = {
        {"missing file", ""},
        {"wrong signature", GatewayConfigWriter().section("General").set("Signature", "Velmar Tolvane")
                                .set("MonitorPort", 7000).set("TraceLog", "all").text()},
        {"no signature", GatewayConfigWriter().section("General").set("MonitorPort", 7000).text()},
        {"signature in another section", GatewayConfigWriter().section("Other")
                                             .set("Signature", GatewayConfigWriter::kSignature)
                                             .section("General").set("MonitorPort", 7000).text()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string path = dir.file("VelmarTolvane.ini");
        // An empty text means no file is written, which covers the missing-file case.
        if (!c.fileText.empty()) vt_test::writeFileBytes(path, vt_test::utf16FileBytes(c.fileText));
        LogCapture log;

        CTolvaneCmnParams fresh;
        fresh.init(path, "General");
        EXPECT_FALSE(fresh.load());
        EXPECT_EQ(fresh.monitorPort, 5544);
        EXPECT_EQ(fresh.codecs, "PCMU;PCMA;GSM;");
        // A failed load leaves a fresh object at its defaults, including the default trace
        // options.
        EXPECT_EQ(fresh.traceLog, "info warning error time");

        CTolvaneCmnParams earlier;
        earlier.init(path, "General");
        earlier.traceLog = "error";
        earlier.monitorPort = 6100;
        earlier.accountPrefix = "chan";
        EXPECT_FALSE(earlier.load());
        // Values set before the failed load survive it, and a non-empty TraceLog is kept as it
        // was.
        EXPECT_EQ(earlier.traceLog, "error");
        EXPECT_EQ(earlier.monitorPort, 6100);
        EXPECT_EQ(earlier.accountPrefix, "chan");

        // One error line is written for each of the two failed loads.
        EXPECT_EQ(log.messages("Error"), (std::vector<std::string>{"Missing gateway signature in configuration file",
                                                                    "Missing gateway signature in configuration file"}));
    }
}

TEST(TolvaneCmnParams, LogSettingsWritesThirteenAlignedLines)
{
    TempFolder dir;
    // Codecs "GSM;" is merged on load, so the log shows "GSM;PCMU;PCMA;".
    CTolvaneCmnParams p = loadGeneral(dir, {{"LocalNetwork", "10.1.2.3"}, {"PBXAddress", "pbx.example.org"},
                                            {"PBXPort", "5080"}, {"RTPFirstPort", "30000"},
                                            {"RTPLastPort", "30100"}, {"Codecs", "GSM;"},
                                            {"RegistrationTime", "20"}, {"RegistrationRetry", "5"},
                                            {"SIPTransport", "1"}, {"RTPMode", "2"}, {"MonitorPort", "6000"},
                                            {"ServicePort", "6001"}, {"MasterPort", "6002"},
                                            {"MasterChannel", "7"}});
    LogCapture log;
    p.logSettings();
    const std::vector<std::string> expected = {
        " - network card:           [10.1.2.3]",
        " - PBX address:            [pbx.example.org]",
        " - PBX port:               [5080]",
        " - RTP range:              [30000]-[30100]",
        " - codecs:                 [GSM;PCMU;PCMA;]",
        " - registration interval:  [20] min",
        " - registration retry:     [5] min",
        " - SIP transport:          [1]",
        " - RTP mode:               [2]",
        " - monitor port:           [6000]",
        " - service port:           [6001]",
        " - master port:            [6002]",
        " - master channel:         [7]",
    };
    // logSettings writes at Info level exactly these thirteen lines, in this order.
    EXPECT_EQ(log.messages("Info"), expected);
    // Each line is " - " (3 characters) followed by its label padded to 24 characters, so the
    // value's bracket sits at index 27.
    for (const std::string& line : expected) EXPECT_EQ(line.find('['), 27u) << line;
}

} // namespace
