#pragma once

#include "common/MTReferencedTypeBase.h"

// Runs over every RTP packet a session sends (protect) or receives (unprotect), in place. An
// outbound transform may lengthen the packet: the buffer has RtpPacketBuffer::kTrailerRoom bytes
// behind it for that. False when the packet cannot be transformed; a receiver then drops it.
class IPacketTransformer : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual bool Transform(unsigned char* packet, int* length) = 0;

protected:
    ~IPacketTransformer() override = default;
};
