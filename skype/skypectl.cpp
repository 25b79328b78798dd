// skypectl: plays the Skype network for the account it runs as, through that account's stand-in client.
// Exit status: 0 done, 1 "wait" timed out, 2 anything failed (the reason on standard error).

#include "skype/ControlClient.h"
#include "skype/InstanceLock.h"
#include "skype/ParseNumber.h"
#include "skype/SharedXml.h"
#include "skype/SkypeFolder.h"
#include "skype/SkypeName.h"
#include "skype/protocol/SkypeProtocol.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace skypeproto;

constexpr int kDone = 0;
constexpr int kTimedOut = 1;
constexpr int kFailed = 2;

// How long a login waits for a client that has started but does not listen yet.
constexpr std::chrono::seconds kStartingClientWait{10};

const char* const kUsage =
    "usage: skypectl COMMAND ...\n"
    "  login NAME | logout | status online|away|na|dnd|invisible|offline | credit HUNDREDTHS\n"
    "  peer NAME [--display TEXT] [--answer after=SECONDS|never|busy|refuse|offline]\n"
    "            [--play WAV|tone:HZ] [--record WAV]\n"
    "  call-in PEER [--display TEXT] [--play WAV|tone:HZ] [--record WAV]\n"
    "  hangup ID | hold ID | resume ID | dtmf ID DIGIT | calls\n"
    "  wait ID STATUS [--timeout SECONDS]\n"
    "  access ask|allow|deny\n";

struct UsageError {
    std::string reason;
};

struct Command {
    std::vector<std::string> words;          // the positional words after the command name
    std::map<std::string, std::string> options;
};

// Splits the words after the command name; only the options in `allowed` are taken, each with a value.
Command parseCommand(int argc, char** argv, std::size_t positional, const std::vector<std::string>& allowed)
{
    // argv[0] is the program and argv[1] the command, so the words start at index 2.
    Command command;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        // Each option takes the following word as its value, even if that word starts with "--".
        // For example, "peer bob --display Bob" gives the words {bob} and the options {--display:
        // Bob}; a repeated option keeps its last value.
        if (word.starts_with("--")) {
            bool known = false;
            for (const auto& option : allowed)
                known = known || option == word;
            if (!known || i + 1 >= argc)
                throw UsageError{known ? word + " needs a value" : "unknown option " + word};
            command.options[word] = argv[++i];
        } else {
            command.words.push_back(word);
        }
    }
    // Positional words may come before, between or after the options, but their count must match
    // the command exactly.
    if (command.words.size() != positional)
        throw UsageError{"wrong number of arguments"};
    return command;
}

// Seconds as given (a decimal fraction allowed) to milliseconds.
long long parseSeconds(const std::string& text, double maximum)
{
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // The negated comparison also rejects NaN, and the maximum rejects infinity. For example,
    // "1.5" gives 1500 ms.
    if (text.empty() || *end != '\0' || !(seconds >= 0.0) || seconds > maximum)
        throw UsageError{"not a number of seconds: " + text};
    return std::llround(seconds * 1000.0);
}

long long parseCallId(const std::string& text)
{
    long long id = 0;
    // Call ids are positive, so 0 and negative numbers are refused.
    if (!skype::parseNumber(text, 1, LLONG_MAX, id))
        throw UsageError{"not a call id: " + text};
    return id;
}

std::string absolutePath(const std::string& path)
{
    // An empty path is returned unchanged, so an absent --record travels as an empty field.
    if (path.empty() || path[0] == '/')
        return path;
    std::vector<char> cwd(PATH_MAX);
    if (!getcwd(cwd.data(), cwd.size()))
        throw UsageError{"cannot tell the current folder"};
    // Relative paths are joined to this process's current folder so that the path names the same
    // file from any folder.
    return std::string(cwd.data()) + "/" + path;
}

// --play WAV|tone:HZ as the protocol's PLAY field.
std::string playSpec(const Command& command)
{
    const auto play = command.options.find("--play");
    if (play == command.options.end())
        return "";
    // A tone spec goes through unchanged; anything else is taken as a WAV file path and given the
    // WAV prefix.
    if (play->second.starts_with(kPlayTone))
        return play->second;
    return std::string(kPlayWav) + absolutePath(play->second);
}

std::string option(const Command& command, const std::string& name)
{
    const auto found = command.options.find(name);
    // A missing option reads as an empty string, which is the same as an option given an empty
    // value.
    return found == command.options.end() ? "" : found->second;
}

class Session {
public:
    explicit Session(std::string folder) : folder_(std::move(folder)) {}

    bool connect(std::string& error, bool* notRunning = nullptr)
    {
        // Remembered so that run does not connect a second time after an explicit connect.
        connected_ = client_.connect(folder_, error, notRunning);
        return connected_;
    }

    // One request; its results, or the failure reported and thrown.
    std::vector<std::string> run(const std::vector<std::string>& request,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::string error;
        if (!connected_) {
            // Commands other than login reach the client only here, on their first request, and
            // any failure surfaces as an exception that main reports.
            if (!client_.connect(folder_, error))
                throw std::runtime_error(error);
            connected_ = true;
        }
        std::vector<std::string> results;
        // The timeout bounds the whole request; wait raises it above the waiting time it asks the
        // client for.
        if (!client_.request(request, results, error, timeout))
            throw std::runtime_error(error);
        return results;
    }

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    skype::ControlClient client_;
    bool connected_ = false;
};

// Connects to the client that holds the instance lock but may not listen yet; false once it is gone
// or still silent after the deadline.
bool connectToStartingClient(Session& session, std::string& error)
{
    const auto deadline = std::chrono::steady_clock::now() + kStartingClientWait;
    for (;;) {
        bool notRunning = false;
        // Only the "not running" failure is worth retrying; any other failure ends the wait at
        // once.
        if (session.connect(error, &notRunning))
            return true;
        if (!notRunning)
            return false;
        // A client that gave up the instance lock will never listen, so polling stops there
        // instead of running to the deadline.
        if (!skype::InstanceLock::heldByAClient(session.folder())) {
            error = "the starting Skype client has gone";
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = "the starting Skype client does not answer";
            return false;
        }
        // Polling every 20 ms within the 10-second window gives a starting client up to about 500
        // attempts.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int login(Session& session, const Command& command)
{
    const std::string& name = command.words[0];
    // The name is checked before anything is saved or sent, so an invalid name changes nothing.
    if (!skype::isSkypeName(name))
        throw UsageError{"not a Skype name: " + name};
    std::string error;
    bool notRunning = false;
    if (!session.connect(error, &notRunning)) {
        if (!notRunning)
            throw std::runtime_error(error);
        // No client listens: the name is saved for the client's next start. A client that holds the
        // instance lock already may have read the file before this, so it is told as well once it listens;
        // one that takes the lock after the check reads the file after the save.
        if (!skype::preparePrivateFolder(session.folder(), error) ||
            !skype::SharedXml(session.folder()).save(name, true, error))
            throw std::runtime_error(error);
        // With no client holding the lock, the saved name is all that is needed, because the next
        // client reads it when it starts.
        if (!skype::InstanceLock::heldByAClient(session.folder()))
            return kDone;
        if (!connectToStartingClient(session, error))
            throw std::runtime_error(error);
    }
    // This is reached either directly or after the starting client has begun listening.
    session.run({kLogin, name});
    return kDone;
}

int status(Session& session, const Command& command)
{
    static const std::map<std::string, int> words = {
        {"online", kUserOnline}, {"away", kUserAway},         {"na", kUserNotAvailable},
        {"dnd", kUserDnd},       {"invisible", kUserInvisible}, {"offline", kUserOffline}};
    const auto found = words.find(command.words[0]);
    if (found == words.end())
        throw UsageError{"unknown status " + command.words[0]};
    // The client receives the protocol's number for the status, not the word typed.
    session.run({kSetStatus, std::to_string(found->second)});
    return kDone;
}

int peer(Session& session, const Command& command)
{
    // Without --answer, the peer answers after 0 ms, which means at once.
    std::string answer = kAnswerAfter;
    long long afterMs = 0;
    if (const std::string given = option(command, "--answer"); !given.empty()) {
        // For example, "after=2.5" gives 2500 ms, and the value may be at most an hour; the answer
        // kind stays kAnswerAfter.
        if (given.starts_with("after="))
            afterMs = parseSeconds(given.substr(6), 3600);
        else if (given == kAnswerNever || given == kAnswerBusy || given == kAnswerRefuse || given == kAnswerOffline)
            answer = given;
        else
            throw UsageError{"unknown answer " + given};
    }
    // The fields keep a fixed order, with empty strings for absent options, so the client can read
    // them by position.
    session.run({kPeer, command.words[0], option(command, "--display"), answer, std::to_string(afterMs),
                 playSpec(command), absolutePath(option(command, "--record"))});
    return kDone;
}

int callIn(Session& session, const Command& command)
{
    const auto results = session.run({kCallIn, command.words[0], option(command, "--display"), playSpec(command),
                                      absolutePath(option(command, "--record"))});
    // Only the first result is printed, or an empty line when the client returns none.
    std::printf("%s\n", results.empty() ? "" : results[0].c_str());
    return kDone;
}

int calls(Session& session, const Command&)
{
    const auto results = session.run({kListCalls});
    // The results come in groups of five per call; an incomplete final group is not printed.
    for (std::size_t i = 0; i + 5 <= results.size(); i += 5) {
        std::printf("%s %s %s %s %s\n", results[i].c_str(), results[i + 1].c_str(), results[i + 2].c_str(),
                    results[i + 3].c_str(), results[i + 4].empty() ? "-" : results[i + 4].c_str());
    }
    return kDone;
}

int wait(Session& session, const Command& command)
{
    const long long id = parseCallId(command.words[0]);
    long long status = 0;
    // A status from -1 to 1000 is passed on to the client as a number.
    if (!skype::parseNumber(command.words[1], -1, 1000, status))
        throw UsageError{"not a call status: " + command.words[1]};
    const std::string timeout = option(command, "--timeout");
    // Without --timeout, the wait lasts 30 seconds; with it, the wait may last at most a day.
    const long long timeoutMs = timeout.empty() ? 30000 : parseSeconds(timeout, 24 * 3600);
    const auto results = session.run({kWaitCall, std::to_string(id), std::to_string(status),
                                      std::to_string(timeoutMs)},
                                     std::chrono::milliseconds(timeoutMs) + std::chrono::seconds(30));
    // "1" means the call reached the status; any other reply gives exit status 1 rather than a
    // failure.
    return !results.empty() && results[0] == "1" ? kDone : kTimedOut;
}

// Commands whose words go to the client as they stand, after a check of the call id.
std::function<int(Session&, const Command&)> onCall(const char* verb)
{
    return [verb](Session& session, const Command& command) {
        // The id is written out again as a parsed number, and the remaining words follow
        // unchanged. For example, "dtmf 7 5" sends {kPeerDtmf, "7", "5"}.
        std::vector<std::string> request{verb, std::to_string(parseCallId(command.words[0]))};
        request.insert(request.end(), command.words.begin() + 1, command.words.end());
        session.run(request);
        return kDone;
    };
}

struct CommandSpec {
    // The exact number of positional words, checked by parseCommand.
    std::size_t positional;
    std::vector<std::string> options;
    std::function<int(Session&, const Command&)> run;
};

const std::map<std::string, CommandSpec>& commands()
{
    // The table is built once on first use; its key is the command word typed after "skypectl".
    static const std::map<std::string, CommandSpec> table = {
        {"login", {1, {}, login}},
        {"logout", {0, {}, [](Session& session, const Command&) { session.run({kLogout}); return kDone; }}},
        {"status", {1, {}, status}},
        {"credit", {1, {}, [](Session& session, const Command& command) {
                        long long credit = 0;
                        // A credit must fit in a signed 32-bit number of hundredths.
                        if (!skype::parseNumber(command.words[0], INT32_MIN, INT32_MAX, credit))
                            throw UsageError{"not a credit in hundredths: " + command.words[0]};
                        session.run({kSetCredit, std::to_string(credit)});
                        return kDone;
                    }}},
        {"peer", {1, {"--display", "--answer", "--play", "--record"}, peer}},
        {"call-in", {1, {"--display", "--play", "--record"}, callIn}},
        {"hangup", {1, {}, onCall(kPeerHangUp)}},
        {"hold", {1, {}, onCall(kPeerHold)}},
        {"resume", {1, {}, onCall(kPeerResume)}},
        {"dtmf", {2, {}, onCall(kPeerDtmf)}},
        {"calls", {0, {}, calls}},
        {"access", {1, {}, [](Session& session, const Command& command) {
                        const std::string& mode = command.words[0];
                        // Only the protocol's three access answers are passed on.
                        if (mode != kAccessAsk && mode != kAccessAllow && mode != kAccessDeny)
                            throw UsageError{"not an access answer: " + mode};
                        session.run({kSetAccess, mode});
                        return kDone;
                    }}},
        {"wait", {2, {"--timeout"}, wait}},
    };
    return table;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kFailed;
    }
    // An unknown command is reported before any parsing or connection happens.
    const auto found = commands().find(argv[1]);
    if (found == commands().end()) {
        std::fprintf(stderr, "skypectl: unknown command %s\n%s", argv[1], kUsage);
        return kFailed;
    }
    try {
        const Command command = parseCommand(argc, argv, found->second.positional, found->second.options);
        // The Session is built inside the try block, so a failure to find the folder is also
        // reported as a message rather than ending the program.
        Session session(skype::skypeFolder());
        return found->second.run(session, command);
    } catch (const UsageError& error) {
        // Usage errors repeat the usage text; other failures print only their reason.
        std::fprintf(stderr, "skypectl %s: %s\n%s", argv[1], error.reason.c_str(), kUsage);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "skypectl %s: %s\n", argv[1], error.what());
    }
    // Reached only after an error has been reported, so it always means a failure.
    return kFailed;
}
