#pragma once
// Link-state changes of aggregate members: a member unit's or device's
// flags changed, and its aggregate (Ethernet, SONET or link-services
// redundancy bundle) re-evaluates its own state. Member devices of
// aggregated Ethernet bundles go to their bundle's ports (net/agg/if_agg_ae.h);
// for the other kinds the aggregate layer installs its handlers, and
// without them a change goes nowhere.

namespace kernel {

struct ifd;
struct ifl;

struct agg_linkstate_ops {
	void (*ifl_change)(ifl *member);
	void (*ifd_change)(ifd *member);
};
extern const agg_linkstate_ops *agg_linkstate;

// Nothing for units and devices that are no member: the handlers decide.
void agg_linkstate_ifl_change(ifl *l);
void agg_linkstate_ifd_change(ifd *d);

} // namespace kernel
