#pragma once

#include "channel/skype/SkypeCall.h"
#include "common/CritLock.h"

#include <cstddef>
#include <memory>
#include <vector>

// The channel's bridged calls. Every operation holds the list's lock for its own length only: searches
// hand out copies, and a record is taken out of the list before its calls are ended, so exactly one
// handler ends each call. New records go at the end; searches stop at the first match.
class CSkypeCallList {
public:
    void append(std::unique_ptr<CSkypeCall> record);

    bool findBySkypeId(long id, CSkypeCall* copy) const;
    bool findByPbxCall(const ICall* call, CSkypeCall* copy) const;

    std::unique_ptr<CSkypeCall> takeBySkypeId(long id);
    std::unique_ptr<CSkypeCall> takeByPbxCall(const ICall* call);
    std::vector<std::unique_ptr<CSkypeCall>> takeAll();

    // The state field of the listed record of this PBX call, if it is still listed.
    void setState(const ICall* call, int state);

    bool empty() const;
    std::size_t size() const;

private:
    template <class Match>
    std::vector<std::unique_ptr<CSkypeCall>>::const_iterator find(Match match) const;
    template <class Match>
    std::unique_ptr<CSkypeCall> take(Match match);

    mutable CCriticalSection m_lock;
    std::vector<std::unique_ptr<CSkypeCall>> m_records;
};
