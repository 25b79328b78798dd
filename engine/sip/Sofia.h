#pragma once

// The only way engine/sip includes sofia-sip: the magic types that sofia's callbacks carry must be the
// same in every file, so they are fixed here before any sofia header is read. Nothing outside engine/sip
// includes this file.

class Stack;
class NuaHandleOwner;

#define SU_ROOT_MAGIC_T Stack
#define NUA_MAGIC_T Stack
#define NUA_HMAGIC_T NuaHandleOwner

#include <sofia-sip/su.h>
#include <sofia-sip/su_wait.h>
#include <sofia-sip/su_log.h>
#include <sofia-sip/su_tag.h>
#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/nta_tag.h>
#include <sofia-sip/sip_tag.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/tport_tag.h>
#include <sofia-sip/url.h>

// One event of the user agent as its callback delivers it. The message and the tags are valid only
// during the callback: whoever keeps something copies it.
struct NuaEvent {
    nua_event_t event;
    int status;
    const char* phrase;
    nua_handle_t* handle;
    const sip_t* sip;
    tagi_t* tags;
};

// Owner of a user-agent handle: the stack hands it every event of its handle.
class NuaHandleOwner {
public:
    virtual void OnNuaEvent(const NuaEvent& event) = 0;

protected:
    ~NuaHandleOwner() = default;
};

// Handles the events of handles that nobody owns yet: requests that start something (an INVITE, an
// out-of-dialog NOTIFY). Returns true when it has taken the request.
class NuaIncomingHandler {
public:
    virtual bool OnIncomingRequest(const NuaEvent& event) = 0;

protected:
    ~NuaIncomingHandler() = default;
};
