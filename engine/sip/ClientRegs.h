#pragma once

#include "engine/sip/ClientAuthMgr.h"
#include "engine/api/EngineObjectCount.h"
#include "engine/api/IEngineCommand.h"
#include "engine/api/ILine.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/Sofia.h"

#include <map>
#include <set>
#include <memory>
#include <string>
#include <unordered_map>

class Stack;

// The engine's registration handler: sends each line's REGISTER, follows the registrar's answers, adopts
// the contact the registrar confirms, corrects its port from rport, retries, and reports every outcome to
// the line. Everything here runs on the dialog thread.
class ClientRegs {
public:
    explicit ClientRegs(Stack& stack);
    ~ClientRegs();

    ClientRegs(const ClientRegs&) = delete;
    ClientRegs& operator=(const ClientRegs&) = delete;

    // A new REGISTER for the line.
    void registerLine(MTObjects::THolder<ISIPLine> line) { registerLine(std::move(line), Retries {}); }
    // Ends the line's registration, if it has one, and reports the line unregistered.
    void unregisterLine(MTObjects::THolder<ISIPLine> line);

    // Lets go of every handle before the user agent shuts down (it unregisters what is still registered).
    void Shutdown();

    // Delay before retrying after a 408 or 503 that followed `failuresBefore` such answers in a row: the
    // first retry at once, then 1 s, 2 s, 4 s ... capped at the line's retry time.
    static unsigned UnavailableRetryDelayMs(int failuresBefore, int retryTimeSeconds);

private:
    // Failures in a row, carried from a registration to the one that retries it.
    struct Retries {
        int unavailable = 0; // 408 and 503 answers
        int other = 0;       // any other failure
    };

    // One REGISTER sequence: its handle, its line, and where it stands.
    class RegADS final : public NuaHandleOwner {
    public:
        RegADS(ClientRegs& owner, RegistrationHandle id, MTObjects::THolder<ISIPLine> line, Retries retries);
        virtual ~RegADS();
        void OnNuaEvent(const NuaEvent& event) override { owner.OnEvent(*this, event); }

        ClientRegs& owner;
        RegistrationHandle id;
        nua_handle_t* handle = nullptr;
        MTObjects::THolder<ISIPLine> line;
        Retries retries;
        bool succeeded = false;
        bool ending = false;
        ClientAuthMgr::State auth;
        EngineObjectCount objectCount;
    };

    void registerLine(MTObjects::THolder<ISIPLine> line, Retries retries);
    // sofia-sip's resolver, on the dialog thread, turns in a tight loop when the name server cannot be
    // reached: a proxy given by name is looked up on a thread of its own, and the REGISTER goes to the
    // address found. A name that does not resolve fails the registration like a 503.
    void LookUpProxy(RegADS& ads, const std::string& name);
    void OnProxyLookedUp(RegistrationHandle id, const std::string& name, const std::vector<sockaddr_storage>& found);
    void SendRegister(RegADS& ads);
    void OnEvent(RegADS& ads, const NuaEvent& event);
    void OnSuccess(RegADS& ads, const NuaEvent& event);
    void OnFailure(RegADS& ads, int status);
    void Destroy(RegistrationHandle id);
    RegADS* Find(RegistrationHandle id);
    void ScheduleRetry(RegADS& ads, Retries next, unsigned milliseconds);
    void DropUnansweredConnection(const UserProfile& profile);

    Stack& stack_;
    RegistrationHandle nextId_ = 1;
    std::map<RegistrationHandle, std::unique_ptr<RegADS>> all_;
    // Line id -> the registration that succeeded for it.
    std::unordered_map<std::string, RegistrationHandle> registrations_;
    // Every line id entered in the line registry, so that the stop can take them out again.
    std::set<std::string> registryKeys_;
};

// Registers its line again, on the dialog thread (after the registrar showed another source port).
class ReregisterCommand : public IEngineCommand {
public:
    explicit ReregisterCommand(MTObjects::THolder<ILine> line) : line_(std::move(line)) {}
    void Execute() override;

private:
    MTObjects::THolder<ILine> line_;
};
