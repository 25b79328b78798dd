/*
 * Open objects form a per-thread stack: each new one covers the previous top and restores it when
 * destroyed, so they must end in reverse order of creation; processesOf reads the innermost look.
 */
#include "monitor/service/channels/SharedProcessListing.h"

namespace monitor {
namespace {

thread_local CSharedProcessListing* t_open = nullptr;

} // namespace

CSharedProcessListing::CSharedProcessListing() : m_outer(t_open)
{
    t_open = this;
}

CSharedProcessListing::~CSharedProcessListing()
{
    t_open = m_outer;
}

bool CSharedProcessListing::processesOf(uid_t uid, std::vector<platform::ProcessEntry>& processes)
{
    processes.clear();
    platform::ProcessListing own;
    // Without an open object, a local listing serves this one call only.
    platform::ProcessListing& listing = t_open ? t_open->m_listing : own;
    if (!listing.taken() && !listing.take())
        return false;
    processes = listing.processesOf(uid);
    return true;
}

void CSharedProcessListing::renew()
{
    // An outer listing's look is as old as this one's.
    for (CSharedProcessListing* open = t_open; open; open = open->m_outer)
        open->m_listing = platform::ProcessListing();
}

} // namespace monitor
