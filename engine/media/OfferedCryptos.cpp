/*
 * Builds the offer's SRTP entries, one new outbound transformer per suite that yields a valid one.
 */
#include "engine/media/OfferedCryptos.h"

#include "engine/media/RTPCallImpl.h"
#include "engine/media/SRTPTransformer.h"

std::vector<OfferedCrypto> MakeOfferedCryptos(const std::vector<std::int32_t>& suites)
{
    std::vector<OfferedCrypto> cryptos;
    int tag = 0;
    for (const std::int32_t suite : suites) {
        // The tag counts every suite, kept or not: suites A, B, C with B failing give tags 1 and
        // 3.
        ++tag;
        MTObjects::THolder<ISRTPTransformer> transformer = SRTPOutboundTransformer::Create(suite);
        if (!transformer.IsNullOrInvalid())
            cryptos.push_back({tag, suite, transformer});
    }
    return cryptos;
}
