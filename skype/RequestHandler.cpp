/*
 * Dispatches one protocol request to the client model. handleRequest refuses empty requests and
 * any request while the model is closing. It answers the close verb itself by attaching
 * closeClient to the reply. For any other verb it looks the verb up in a static table, checks the
 * exact argument count and runs the entry's handler. Handlers parse number arguments within
 * per-verb ranges and return a failure naming the bad argument, or call the matching ClientModel
 * method and return its Reply as is. onCall, onCallText and onCallPort build the entries shared by
 * verbs of the same shape from a pointer to a member method.
 */
#include "skype/RequestHandler.h"

#include "skype/CallAudio.h"
#include "skype/ParseNumber.h"
#include "skype/protocol/SkypeProtocol.h"

#include <climits>
#include <map>

namespace skype {

using namespace skypeproto;

namespace {

// Views a request with the verb at fields[0]; argument index 0 is fields[1]. It holds a reference,
// so it must not outlive the request vector.
struct Args {
    const std::vector<std::string>& fields;

    // count excludes the verb. handleRequest has already matched it against the table, so text(i)
    // is in range for any i below the declared count.
    std::size_t count() const { return fields.size() - 1; }
    const std::string& text(std::size_t index) const { return fields[index + 1]; }
    bool number(std::size_t index, long long minimum, long long maximum, long long& value) const
    {
        return parseNumber(text(index), minimum, maximum, value);
    }
};

using Handler = std::function<Reply(ClientModel&, EventTarget*, const Args&)>;

struct Verb {
    // The exact number of arguments after the verb; more or fewer are refused before the handler
    // runs.
    std::size_t arguments;
    Handler handler;
};

Reply badArgument(const Args& args, std::size_t index)
{
    // With fields {V, "abc"} and index 0, the reason reads "bad argument to V: abc".
    return Reply::failure("bad argument to " + args.fields[0] + ": " + args.text(index));
}

// Verbs whose only argument is a call id.
Verb onCall(Reply (ClientModel::*operation)(long long))
{
    return {1, [operation](ClientModel& model, EventTarget*, const Args& args) {
                long long id = 0;
                // Call ids start at 1, so "0", "-5" or any text parseNumber rejects is a bad
                // argument 0.
                return args.number(0, 1, LLONG_MAX, id) ? (model.*operation)(id) : badArgument(args, 0);
            }};
}

// Verbs with a call id and one text.
Verb onCallText(Reply (ClientModel::*operation)(long long, const std::string&))
{
    return {2, [operation](ClientModel& model, EventTarget*, const Args& args) {
                long long id = 0;
                // Only the id is checked here; the text reaches the model unchanged.
                return args.number(0, 1, LLONG_MAX, id) ? (model.*operation)(id, args.text(1))
                                                        : badArgument(args, 0);
            }};
}

// CALL_INPUT_PORT and CALL_OUTPUT_PORT: the client connects to the port before the model takes it.
Verb onCallPort(Reply (ClientModel::*operation)(long long, int))
{
    return {3, [operation](ClientModel& model, EventTarget*, const Args& args) {
                long long id = 0;
                long long type = 0;
                long long port = 0;
                if (!args.number(0, 1, LLONG_MAX, id))
                    return badArgument(args, 0);
                // A type that is not a number is refused with the same reason as a number other
                // than kDeviceTypePort.
                if (!args.number(1, LLONG_MIN, LLONG_MAX, type) || type != kDeviceTypePort)
                    return Reply::failure("only device type 1 (a TCP port) is supported");
                if (!args.number(2, 1, 65535, port))
                    return badArgument(args, 2);
                std::string error;
                // The connection to the loopback port is made before the model sees the id, so a
                // refused connection fails the request without touching the call; the model
                // receives the connected socket.
                const int socket = connectLoopback(static_cast<int>(port), error);
                if (socket < 0)
                    return Reply::failure(error);
                return (model.*operation)(id, socket);
            }};
}

const std::map<std::string, Verb>& verbs()
{
    // Built once on first use, with thread-safe static initialisation, and never changed
    // afterwards.
    static const std::map<std::string, Verb> table = {
        {kAttach, {1, [](ClientModel& model, EventTarget* connection, const Args& args) {
                       long long protocol = 0;
                       // Any integer is accepted as the protocol; the asking connection is passed
                       // to the model along with it.
                       return args.number(0, LLONG_MIN, LLONG_MAX, protocol) ? model.attach(connection, protocol)
                                                                              : badArgument(args, 0);
                   }}},
        {kHello, {1, [](ClientModel&, EventTarget*, const Args& args) {
                      long long protocol = 0;
                      // Checks only that the version is a positive number, then answers with
                      // kProtocolVersion without consulting the model.
                      return args.number(0, 1, LLONG_MAX, protocol)
                                 ? Reply::success({std::to_string(kProtocolVersion)})
                                 : badArgument(args, 0);
                  }}},
        {kGetLoggedUser, {0, [](ClientModel& model, EventTarget*, const Args&) { return model.loggedUser(); }}},
        {kGetCredit, {0, [](ClientModel& model, EventTarget*, const Args&) { return model.credit(); }}},
        {kStartCall, {1, [](ClientModel& model, EventTarget*, const Args& args) {
                          // The target is passed to the model as text, with no check here.
                          return model.startCall(args.text(0));
                      }}},
        {kCallInfo, onCall(&ClientModel::callInfo)},
        {kCallHold, onCall(&ClientModel::hold)},
        {kCallUnhold, onCall(&ClientModel::unhold)},
        {kCallHangUp, onCall(&ClientModel::hangUp)},
        {kCallAnswer, onCall(&ClientModel::answer)},
        {kCallSendDigit, onCallText(&ClientModel::sendDigit)},
        {kCallInputPort, onCallPort(&ClientModel::setInputPort)},
        {kCallOutputPort, onCallPort(&ClientModel::setOutputPort)},
        {kCallCanTransfer, onCallText(&ClientModel::canTransfer)},
        {kCallTransfer, onCallText(&ClientModel::transfer)},
        {kLogin, {1, [](ClientModel& model, EventTarget*, const Args& args) { return model.login(args.text(0)); }}},
        {kLogout, {0, [](ClientModel& model, EventTarget*, const Args&) { return model.logout(); }}},
        {kSetStatus, {1, [](ClientModel& model, EventTarget*, const Args& args) {
                          long long status = 0;
                          return args.number(0, LLONG_MIN, LLONG_MAX, status) ? model.setUserStatus(status)
                                                                               : badArgument(args, 0);
                      }}},
        {kSetCredit, {1, [](ClientModel& model, EventTarget*, const Args& args) {
                          long long credit = 0;
                          // The credit must fit in 32 bits: 2147483648 is a bad argument.
                          return args.number(0, INT32_MIN, INT32_MAX, credit) ? model.setCredit(credit)
                                                                               : badArgument(args, 0);
                      }}},
        {kPeer, {6, [](ClientModel& model, EventTarget*, const Args& args) {
                     PeerDeclaration peer;
                     peer.display = args.text(1);
                     peer.answer = args.text(2);
                     // afterMs may range from 0 to one hour (3,600,000 ms). PLAY is parsed here,
                     // so an unreadable WAV file fails the request before the peer is declared.
                     if (!args.number(3, 0, 3600 * 1000, peer.afterMs))
                         return badArgument(args, 3);
                     std::string error;
                     if (!PlaySource::parse(args.text(4), peer.play, error))
                         return Reply::failure(error);
                     peer.record = args.text(5);
                     return model.declarePeer(args.text(0), std::move(peer));
                 }}},
        {kCallIn, {4, [](ClientModel& model, EventTarget*, const Args& args) {
                       return model.callIn(args.text(0), args.text(1), args.text(2), args.text(3));
                   }}},
        {kPeerHangUp, onCall(&ClientModel::peerHangUp)},
        {kPeerHold, onCall(&ClientModel::peerHold)},
        {kPeerResume, onCall(&ClientModel::peerResume)},
        {kPeerDtmf, onCallText(&ClientModel::peerDtmf)},
        {kSetAccess, {1, [](ClientModel& model, EventTarget*, const Args& args) {
                          return model.setAccess(args.text(0));
                      }}},
        {kListCalls, {0, [](ClientModel& model, EventTarget*, const Args&) { return model.listCalls(); }}},
        {kWaitCall, {3, [](ClientModel& model, EventTarget*, const Args& args) {
                         long long id = 0;
                         long long status = 0;
                         long long timeout = 0;
                         if (!args.number(0, 1, LLONG_MAX, id))
                             return badArgument(args, 0);
                         // status may range from -1 to 1000, and timeout up to one day (86,400,000
                         // ms).
                         if (!args.number(1, -1, 1000, status))
                             return badArgument(args, 1);
                         if (!args.number(2, 0, 24LL * 3600 * 1000, timeout))
                             return badArgument(args, 2);
                         return model.waitCall(id, status, std::chrono::milliseconds(timeout));
                     }}},
    };
    return table;
}

} // namespace

Reply handleRequest(ClientModel& model, EventTarget* connection, const std::vector<std::string>& request,
                    const std::function<void()>& closeClient)
{
    // This check comes before any verb, including the close verb, so while the model is closing
    // every request is refused.
    if (request.empty())
        return Reply::failure("empty request");
    if (model.closing())
        return Reply::failure("the client is closing");
    // The close verb is not in the table and its arguments are not counted; closeClient is not
    // called here but stored in the reply's then.
    if (request[0] == kCloseClient) {
        Reply reply = Reply::success();
        reply.then = closeClient;
        return reply;
    }
    const auto verb = verbs().find(request[0]);
    if (verb == verbs().end())
        return Reply::failure("unknown request: " + request[0]);
    const Args args{request};
    // A verb declared with 1 argument and sent as {V} or {V, a, b} gets "V takes 1 arguments".
    if (args.count() != verb->second.arguments)
        return Reply::failure(request[0] + " takes " + std::to_string(verb->second.arguments) + " arguments");
    return verb->second.handler(model, connection, args);
}

} // namespace skype
