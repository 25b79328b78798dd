#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A private gateway environment for one test: every folder the gateway uses points into a fresh temporary
// folder, IPC names get a prefix of their own (so tests run in parallel and never meet a real gateway),
// and the account name is fixed. The destructor restores the environment and removes the folder and
// every shared-memory segment made under the prefix. It changes the process environment: construct and
// destroy it while no other thread runs.
class TempGatewayEnv {
public:
    explicit TempGatewayEnv(std::string userName = "velmartest");
    ~TempGatewayEnv();
    TempGatewayEnv(const TempGatewayEnv&) = delete;
    TempGatewayEnv& operator=(const TempGatewayEnv&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path commonAppData() const { return root_ / "common"; } // VELMAR_COMMON_APPDATA
    std::filesystem::path dataHome() const { return root_ / "data"; }        // XDG_DATA_HOME
    std::filesystem::path configHome() const { return root_ / "config"; }    // XDG_CONFIG_HOME
    std::filesystem::path etc() const { return root_ / "etc"; }              // VELMAR_ETC
    std::filesystem::path temp() const { return root_ / "tmp"; }             // TMPDIR
    const std::string& ipcPrefix() const { return ipcPrefix_; }             // VELMAR_IPC_PREFIX
    const std::string& userName() const { return userName_; }               // VELMAR_USER_NAME
    std::filesystem::path runDir() const { return root_ / "run"; }           // VELMAR_RUN_DIR

    // The service manager is the built-in supervisor (VELMAR_SERVICE_MANAGER=builtin), and systemctl a stub
    // (VELMAR_SYSTEMCTL) that records each call's arguments, prints the scripted output and exits with the
    // scripted code (0 and nothing by default): no test reaches the machine's systemd.
    std::filesystem::path systemctlStub() const { return root_ / "bin" / "systemctl"; }
    void scriptSystemctl(const std::string& output, int exitCode = 0) const;
    // The argument vectors of the stub's calls so far, in order.
    std::vector<std::vector<std::string>> systemctlCalls() const;

    // The unit file of the gateway service below etc().
    std::filesystem::path serviceUnitFile() const { return etc() / "systemd" / "system" / "VelmarTolvaneSvc.service"; }

    // The gateway's own folders below them: the channel's data folder (log file) and the folder of the
    // configuration file. Not made until createGatewayFolders(): a test may want them missing.
    std::filesystem::path channelDataFolder() const { return dataHome() / "_VelmarTolvane"; }
    std::filesystem::path configFolder() const { return commonAppData() / "_VelmarTolvane"; }
    void createGatewayFolders() const;

    // Sets or removes a variable for the life of this environment (restored with the others).
    void setVariable(const std::string& name, const std::string& value);
    void unsetVariable(const std::string& name);

    // Shared-memory segments that exist under this environment's prefix, by their names without it.
    std::vector<std::string> ipcSegments() const;

private:
    void writeSystemctlStub() const;
    void remember(const std::string& name);

    std::filesystem::path root_;
    std::string ipcPrefix_;
    std::string userName_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_; // first value of each variable
};
