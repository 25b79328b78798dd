/*
 * Gives OnCallInfoChanged an empty body, so listeners may skip overriding it.
 */
#include "engine/api/ICallListener.h"

void ICallListener::OnCallInfoChanged(MTObjects::THolder<ICall>)
{
}
