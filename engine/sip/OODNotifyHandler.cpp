/*
 * Answers every out-of-dialog NOTIFY itself. Answer picks the callback that AddCallback registered
 * for the body's media type and returns its status, which OnIncomingRequest sends back before
 * releasing the handle.
 */
#include "engine/sip/OODNotifyHandler.h"

#include "common/AsciiText.h"
#include "engine/sip/RequestSource.h"
#include "engine/sip/SipMessageText.h"
#include "engine/sip/Stack.h"

bool OODNotifyHandler::OnIncomingRequest(const NuaEvent& event)
{
    if (event.event != nua_i_notify)
        return false;
    const int status = Answer(event);
    nua_respond(event.handle, status, siptext::StatusPhrase(status, "Error"), NUTAG_WITH_THIS(stack_.Nua()),
        TAG_END());
    // The handle is destroyed right after the answer, so nothing further happens on it.
    nua_handle_destroy(event.handle);
    return true;
}

int OODNotifyHandler::Answer(const NuaEvent& event) const
{
    const sip_t* sip = event.sip;
    const sip_payload_t* payload = sip ? sip->sip_payload : nullptr;
    // A missing body or content type is answered 405 before any callback runs.
    if (!payload || !payload->pl_data || payload->pl_len == 0 || !sip->sip_content_type)
        return 405;
    // sofia keeps the whole media type ("text/plain") in c_type.
    const auto row = callbacks_.find(common::lowerCaseAscii(siptext::Bounded(sip->sip_content_type->c_type)));
    if (row == callbacks_.end() || !row->second)
        return 405;
    Request request {sip, std::nullopt, RequestSource(stack_.Nua())};
    // A body above kMaxBodyBytes still reaches the callback, with body left empty.
    if (payload->pl_len <= siptext::kMaxBodyBytes)
        request.body = std::string_view(payload->pl_data, payload->pl_len);
    return row->second->Handle(request);
}

void OODNotifyHandler::AddCallback(const std::string& type, const std::string& subtype, const Callback* callback)
{
    callbacks_[common::lowerCaseAscii(type + "/" + subtype)] = callback;
}
