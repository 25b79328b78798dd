#include "channel/pbx/GlobalSettings.h"

#include "common/FileLogger.h"
#include "common/PortCheck.h"
#include "engine/api/LineParams.h"

// Calls at once hold the first ports of the range: passing them is expected, so only the port found is
// logged, one line a call.
int CGlobalSettings::GetRTPFirstPort()
{
    const int tries = (rtpLastPort - rtpFirstPort + 1) / 2;
    for (int i = 0; i < tries; ++i) {
        const int port = rtpFirstPort + 2 * i;
        if (cmnCheckPortIsFreeQuietly(localAddress.c_str(), port))
            return port;
    }
    logger()->log(CFileLogger::error, "Failed to establish call, all RTP ports are busy");
    return -1;
}

std::string CGlobalSettings::GetCAPath()
{
    logger()->log(CFileLogger::info, "SIP: Channel has been asked for CA path, returning [%s]", certificate.c_str());
    return certificate;
}

bool CGlobalSettings::AllowSecure()
{
    const bool secure = sipTransport == kSipTransportTls;
    logger()->log(CFileLogger::info, "SIP: Channel has been asked if allow secure, returning [%s]",
                  secure ? "true" : "false");
    return secure;
}
