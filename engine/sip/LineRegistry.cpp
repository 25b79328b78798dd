/*
 * Holds the process-wide maps that route incoming requests to lines; each is a function-local
 * static built on first use. FindLine looks a line up in three steps: the exact key, then the
 * single registered line, then a match on user name.
 */
#include "engine/sip/LineRegistry.h"

#include "engine/api/ILine.h"

MTObjects::TLockedMap<std::string, ISIPLine>& LineRegistry()
{
    static MTObjects::TLockedMap<std::string, ISIPLine> map;
    return map;
}

MTObjects::TLockedMap<std::string, ILineListener>& MessageWaitingListeners()
{
    static MTObjects::TLockedMap<std::string, ILineListener> map;
    return map;
}

MTObjects::TLockedMap<std::string, ISIPLine>& MakeCallLines()
{
    static MTObjects::TLockedMap<std::string, ISIPLine> map;
    return map;
}

MTObjects::THolder<ISIPLine> FindLine(const std::string& key)
{
    auto& lines = LineRegistry();
    MTObjects::THolder<ISIPLine> exact = lines.Find(key);
    if (!exact.IsNullOrInvalid())
        return exact;
    // One registered line takes every request, whatever its URI names.
    MTObjects::CriticalSectionLocker locker(lines.GetLock());
    const int count = lines.Count();
    if (count == 1) {
        MTObjects::THolder<ISIPLine> only = lines.GetAt(0);
        if (!only.IsNullOrInvalid())
            return only;
    }
    SipUri uri;
    // A key without a scheme, such as 100@pbx, is read as sip:100@pbx. A key that does not parse,
    // or has no user, finds nothing.
    const bool hasScheme = key.compare(0, 4, "sip:") == 0 || key.compare(0, 5, "sips:") == 0;
    if (!SipUri::Parse(hasScheme ? key : "sip:" + key, uri) || uri.user.empty())
        return MTObjects::THolder<ISIPLine>();
    for (int i = 0; i < count; ++i) {
        MTObjects::THolder<ISIPLine> line = lines.GetAt(i);
        if (line.IsNullOrInvalid())
            continue;
        MTObjects::THolder<ILine> asLine;
        line->GetLine(&asLine);
        LineParams params;
        if (!asLine.IsNullOrInvalid())
            asLine->GetParams(&params);
        // Users compare exactly, so "Alice" does not match "alice".
        if (params.user == uri.user)
            return line;
    }
    return MTObjects::THolder<ISIPLine>();
}
