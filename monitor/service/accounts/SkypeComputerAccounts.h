#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CTolvaneCmnParams;

namespace monitor {

// One channel account found or created: its number (the two digits of its name) and whether a configured
// channel runs under it.
struct ACCINFO {
    int32_t number;
    int32_t inUse;
};

// The local accounts the channels run under, named by the configured prefix and a two-digit number (01 to 99)
// and sharing one password. Finds the accounts that exist, creates new ones with shadow-utils and keeps which
// numbers are taken. Used on the thread that loads the configuration or on the window's threads; no lock.
class CSkypeComputerAccounts {
public:
    static constexpr const char* kAccountsGroup = "VelmarTolvaneAccounts";

    virtual ~CSkypeComputerAccounts();

    // Takes "AccountPrefix" and "AccountPass" from the configuration and enumerates. False without
    // enumerating when either is empty, or (with an error naming the key) not valid for an account.
    bool init(const std::string& computerName, const CTolvaneCmnParams& config);
    // Enumerates again when either value changed; a new password is first set on the prefix's accounts in
    // "VelmarTolvaneAccounts". The in-use marks of the numbers found again are kept.
    void update(const std::string& prefix, const std::string& password);
    void enumerate();
    // A free account for a new channel: a listed one not in use (the `requested` number, or any with -1), or
    // a new one. `owner` is the window over which failures are shown.
    bool create(void* owner, int* number, std::string* password, bool* created, int requested,
                bool* userPassProblem);
    // False when the number is not listed.
    bool mark(int number, bool inUse);

    int highestChannelNumber = 0; // the highest "Account" of the loaded channels, raised by the manager

    const std::vector<ACCINFO>& accounts() const { return accounts_; }
    const std::string& prefix() const { return prefix_; }
    const std::string& password() const { return password_; }
    const std::string& computerName() const { return computerName_; }
    int nextFreeNumber() const { return nextFreeNumber_; }

private:
    bool takeValues(const std::string& prefix, const std::string& password);
    void setPasswordOnMembers();
    ACCINFO* find(int number);
    bool failCreate(void* owner, const std::string& name, bool userPassProblem, bool* userPassProblemOut);
    void joinGroup(void* owner, const std::string& name);

    std::string prefix_;
    std::string password_;
    bool usable_ = false; // both values set and valid
    int nextFreeNumber_ = 0;
    std::string computerName_;
    std::vector<ACCINFO> accounts_;
};

} // namespace monitor
