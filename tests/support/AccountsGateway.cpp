#include "AccountsGateway.h"

#include <filesystem>
#include <fstream>

namespace vt_test {

void openGatewayToAccounts(const TempGatewayEnv& env)
{
    for (const auto& folder : {env.root(), env.commonAppData(), env.configFolder(), env.etc()})
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
}

void registerSkypeForAccounts(const TempGatewayEnv& env, const std::string& program)
{
    std::filesystem::create_directories(env.etc() / "velmar");
    std::ofstream(env.etc() / "velmar" / "registry.ini") << "[SOFTWARE\\Skype\\Phone]\nSkypePath=" << program << "\n";
}

} // namespace vt_test
