/*
 * Reaches a line's listener through its ILine face. It yields an empty holder when the line, its
 * ILine or the listener is missing or invalid.
 */
#include "engine/sip/LineListenerOf.h"

#include "engine/api/ILine.h"

using MTObjects::THolder;

THolder<ILineListener> ListenerOfLine(const THolder<ISIPLine>& line)
{
    THolder<ILine> asLine;
    if (!line.IsNullOrInvalid())
        line->GetLine(&asLine);
    THolder<ILineListener> listener;
    if (!asLine.IsNullOrInvalid())
        asLine->GetListener(&listener);
    return listener.IsNullOrInvalid() ? THolder<ILineListener>() : listener;
}
