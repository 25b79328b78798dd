/*
 * Averages one complete 10 ms block into the current half of the frame and flips to the other
 * half.
 */
#include "channel/audio/CaptureStreamDecoder.h"

bool CCaptureStreamDecoder::completeBlock()
{
    skypeaudio::halveRate(m_block, skypeaudio::kBlockPairs, m_frame + m_half * skypeaudio::kBlockPairs);
    m_filled = 0;
    m_half ^= 1;
    return m_half == 0;
}
