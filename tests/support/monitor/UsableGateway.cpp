#include "support/monitor/UsableGateway.h"

#include "support/GatewayConfigWriter.h"
#include "support/SecretText.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vt_test {
namespace {

constexpr const char* kAccountPassword = "Usable-Gateway.7";

} // namespace

void UsableGatewayTest::SetUp()
{
    AccountsNamespaceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    env.createGatewayFolders();
    for (const auto& folder : {env.root(), env.commonAppData(), env.configFolder(), env.etc()}) {
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
    }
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

    const std::string skype = placeProgram("/bin/true", "Skype");
    std::filesystem::create_directories(env.etc() / "velmar");
    std::ofstream(env.etc() / "velmar" / "registry.ini") << "[SOFTWARE\\Skype\\Phone]\nSkypePath=" << skype << "\n";

    // The channel's Skype user, in the account's own Skype settings.
    const passwd* entry = getpwnam(kAccount);
    ASSERT_NE(entry, nullptr);
    const std::filesystem::path skypeFolder = std::filesystem::path(entry->pw_dir) / ".config" / "Skype";
    std::filesystem::create_directories(skypeFolder);
    std::ofstream(skypeFolder / "shared.xml") << "<config><default>alice</default></config>\n";
    for (const auto& path : {skypeFolder.parent_path(), skypeFolder, skypeFolder / "shared.xml"}) {
        ASSERT_EQ(chown(path.c_str(), entry->pw_uid, entry->pw_gid), 0);
    }
}

} // namespace vt_test
