#include "engine/sip/OODNotifyHandler.h"

#include "engine/api/ILineListener.h"
#include "engine/sip/InviteSource.h"
#include "engine/sip/LineListenerOf.h"
#include "engine/sip/LineRegistry.h"
#include "engine/sip/MakeCallBody.h"
#include "engine/sip/MessageSummary.h"
#include "engine/sip/SipMessageText.h"

using MTObjects::THolder;

namespace {

// The listener filed under the request's To user; empty when there is none or it is no longer valid.
THolder<ILineListener> listenerFor(MTObjects::TLockedMap<std::string, ILineListener>& listeners, const sip_t* sip)
{
    THolder<ILineListener> listener = listeners.Find(siptext::User(sip->sip_to));
    return listener.IsNullOrInvalid() ? THolder<ILineListener>() : listener;
}

// A request to place a call costs the line's owner a call: it is taken, as an INVITE is, only from the PBX
// of the line whose listener it reaches, the line filed under the To user.
class MakeCallCallback final : public OODNotifyHandler::Callback {
public:
    int Handle(const OODNotifyHandler::Request& request) const override
    {
        const sip_t* sip = request.sip;
        THolder<ISIPLine> line = MakeCallLines().Find(siptext::User(sip->sip_to));
        if (line.IsNullOrInvalid())
            return 200; // nobody to tell
        if (!line->GetInviteSource().Accepts(request.source))
            return 403;
        // A body of another form is no request: nothing happens, and the PBX is not asked to send it again.
        auto call = request.body ? ReadMakeCallBody(*request.body) : std::nullopt;
        THolder<ILineListener> listener = ListenerOfLine(line);
        if (call && listener)
            listener->OnMakeCallRequest(call->source.c_str(), call->destination.c_str());
        return 200;
    }
};

// A summary that does not read is refused, so the PBX does not send it again and again in vain.
class MWICallback final : public OODNotifyHandler::Callback {
public:
    int Handle(const OODNotifyHandler::Request& request) const override
    {
        auto summary = request.body ? ReadMessageSummary(*request.body) : std::nullopt;
        if (!summary)
            return 400;
        if (THolder<ILineListener> listener = listenerFor(MessageWaitingListeners(), request.sip))
            listener->OnMessageWaiting(summary->newCount, summary->oldCount);
        return 200;
    }
};

const MakeCallCallback makeCallCallback;
const MWICallback mwiCallback;

} // namespace

void InstallMakeCallNotify(OODNotifyHandler& handler) { handler.AddCallback("text", "plain", &makeCallCallback); }

void InstallMWINotify(OODNotifyHandler& handler)
{
    handler.AddCallback("application", "simple-message-summary", &mwiCallback);
}
