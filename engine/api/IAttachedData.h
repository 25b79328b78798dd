#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/sl/ParamListHolder.h"

// Key and value texts attached to a call and sent in SIP INFO as application/component-call-info.
class IAttachedData : public MTObjects::MTReferencedTypeBase {
public:
    bool IsObjectValid() const override { return true; }

    // Drops every entry.
    virtual void Clear() = 0;
    // Adds or replaces an entry; answers the list's status (SL_OK on success).
    virtual __tag_SL_ERROR Set(const char* key, const char* value) = 0;
    // Null when absent; the text stays valid until the key is set again or the data is cleared.
    virtual const char* Get(const char* key) = 0;
    // Writes "key=value\r\n" per entry in list order, then "\r\n", cut to length - 1 characters and
    // always terminated at buffer[length - 1]. Returns the buffer.
    virtual char* ToText(char* buffer, int length) = 0;

protected:
    ~IAttachedData() override = default;
};
