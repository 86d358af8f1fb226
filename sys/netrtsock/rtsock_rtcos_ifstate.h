#pragma once
// The ifstate type through which route class-of-service records reach the
// forwarding engines: attached when a record is made, detached when its
// last route lets it go.

namespace kernel {

struct rt_cos_data;

constexpr int IFS_TYPE_RTCOS = 20;

void rts_rtcos_ifstate_attach(rt_cos_data *d);
void rts_rtcos_ifstate_detach(rt_cos_data *d);
// Registers the type and installs the route-CoS hooks (start-up).
void rts_rtcos_ifstate_init(void *);

} // namespace kernel
