/*
 * Answers a digest challenge for one request sequence. The status picks WWW-Authenticate or
 * Proxy-Authenticate. A repeated challenge is refused unless it says stale and fewer than
 * kMaxRounds answers have gone out. The stack then gets a scheme:realm:user:password string, and
 * State.answered counts each answer.
 */
#include "engine/sip/ClientAuthMgr.h"

#include <strings.h>

namespace {

// Even stale nonces stop being answered after this many rounds in a row.
constexpr int kMaxRounds = 4;

bool saysStale(const msg_auth_t* challenge)
{
    const char* stale = challenge ? msg_params_find(challenge->au_params, "stale=") : nullptr;
    // Accepts stale=true or stale="true", in any case.
    return stale && (strcasecmp(stale, "true") == 0 || strcasecmp(stale, "\"true\"") == 0);
}

} // namespace

bool ClientAuthMgr::Answer(nua_handle_t* handle, const sip_t* sip, int status, const UserProfile& profile, State& state)
{
    if (!sip || !IsChallenge(status))
        return false;
    const msg_auth_t* challenge = status == 401 ? reinterpret_cast<const msg_auth_t*>(sip->sip_www_authenticate)
                                               : reinterpret_cast<const msg_auth_t*>(sip->sip_proxy_authenticate);
    auto credential = profile.DigestCredential();
    if (!challenge || !credential || !challenge->au_scheme)
        return false;
    // For example, answered 1 with stale=true is answered again, while answered 4 is refused
    // whatever the challenge says.
    if (state.answered > 0 && (!saysStale(challenge) || state.answered >= kMaxRounds))
        return false;
    const char* realm = msg_params_find(challenge->au_params, "realm=");
    // scheme:"realm":user:password, the realm quoted as the challenge wrote it. Never logged.
    std::string answer = std::string(challenge->au_scheme) + ":" + (realm ? realm : "\"\"") + ":" + credential->user
        + ":" + credential->password;
    ++state.answered;
    nua_authenticate(handle, NUTAG_AUTH(answer.c_str()), TAG_END());
    return true;
}
