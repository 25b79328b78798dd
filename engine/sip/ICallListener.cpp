/*
 * An empty default, so listeners may leave OnCallInfoChanged unoverridden.
 */
#include "engine/sip/ICallListener.h"

void ICallListener::OnCallInfoChanged(MTObjects::THolder<ICall>)
{
}
