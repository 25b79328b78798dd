/*
 * Builds the gateway each test runs against: gateway folders opened to the accounts namespace, the
 * channel's local account, a configuration file with channel 7 on local port 6070, and /bin/true
 * registered as the accounts' Skype client. The account password is written in its
 * utf16Base64Form, matching the password the account was added with.
 */
#include "support/monitor/UsableGateway.h"

#include "support/AccountsGateway.h"
#include "support/GatewayConfigWriter.h"
#include "support/SecretText.h"

namespace vt_test {
namespace {

constexpr const char* kAccountPassword = "Usable-Gateway.7";

} // namespace

void UsableGatewayTest::SetUp()
{
    AccountsNamespaceTest::SetUp();
    // A skipped or fatally failed base setup leaves no namespace to build in, so nothing further
    // is attempted.
    if (IsSkipped() || HasFatalFailure()) return;
    env.createGatewayFolders();
    openGatewayToAccounts(env);
    addAccount(kAccount, kAccountPassword, true);

    GatewayConfigWriter config;
    config.general()
        .set("AccountPrefix", "velmargw")
        .set("AccountPass", utf16Base64Form(kAccountPassword))
        .set("AutoStartInitDelay", 0)
        .set("ServicePort", servicePort)
        .set("TraceLog", "info warning error");
    config.channel(0, 7)
        .set("AuthUser", "2007")
        .set("AuthID", utf16Base64Form("2007"))
        .set("AuthPass", utf16Base64Form("secret"))
        .set("LocalPort", 6070);
    config.write((env.configFolder() / "VelmarTolvane.ini").string());

    registerSkypeForAccounts(env, placeProgram("/bin/true", "Skype"));
    setAccountSkypeUser(kAccount, "alice");
}

} // namespace vt_test
