#pragma once
// What the IPv4 layer reports up to the routing socket. It folds into the
// core's report header once that exists; the routing socket installs the
// hooks, and each stays a no-op until it does.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtb;
struct rt;

struct in_report_hooks {
	// Reports a packet whose route is bound to another arrival unit to
	// the interface-mismatch listeners; the packet stays the caller's.
	void (*if_mismatch_notify)(int af, mbuf *m);
	// The ifstate record of a table's default route, made and released
	// with the table.
	void (*rts_rt_ifstate_attach)(rtb *t, rt *r);
	void (*rts_rt_ifstate_detach)(rtb *t, rt *r);
	// The routing-socket request the thread serves, when it carries
	// additional data: true with its message type and its object-index
	// entries ({kind, slot, value} words).
	bool (*rts_request_addi)(uint8_t *type, const uint32_t **entries);
};
extern const in_report_hooks *in_reports;

inline void
if_mismatch_notify(int af, mbuf *m)
{
	if (in_reports != nullptr && in_reports->if_mismatch_notify != nullptr)
		in_reports->if_mismatch_notify(af, m);
}

inline void
in_rt_ifstate_attach(rtb *t, rt *r)
{
	if (in_reports != nullptr && in_reports->rts_rt_ifstate_attach != nullptr)
		in_reports->rts_rt_ifstate_attach(t, r);
}

inline void
in_rt_ifstate_detach(rtb *t, rt *r)
{
	if (in_reports != nullptr && in_reports->rts_rt_ifstate_detach != nullptr)
		in_reports->rts_rt_ifstate_detach(t, r);
}

inline bool
in_request_addi(uint8_t *type, const uint32_t **entries)
{
	return in_reports != nullptr && in_reports->rts_request_addi != nullptr &&
	    in_reports->rts_request_addi(type, entries);
}

} // namespace kernel
