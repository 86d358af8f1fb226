#pragma once
// What the routing socket asks of the forwarding-engine peers, declared
// below both: hook records the peers (sys/netpfe) install and state they
// set, so the routing socket neither includes nor calls anything of the
// peers'. The peers' own headers include this one.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;
struct rt;
struct rts_ifstate;
struct rts_ifstate_client;
struct rts_commit_msg;
struct socket;

// ----- delivery of the queue to the engines

// What the routing socket asks of the peers as it serves a request, installed
// by the peers when they set up their tables (pfe_peer_init). Until then
// there are no peers: nobody to deliver to, and no process delivers for one.
struct peer_request_ops {
	// After a request: the commit protocol's enqueue of flag, then, when
	// the thread served an update, the engines marked pending take what it
	// queued (pfe_proxy.h: peer_update_synchronous).
	void (*update_synchronous)(int flag);
	// Whether the calling process is the one a routing-engine peer
	// delivers through (peer_re_process).
	bool (*re_process)();
	// A commit-point operation the master relayed, carried out on the
	// backup's pseudo peers (rts_commit_proposal_request): 0 or an error.
	int (*commit_request)(uint8_t op, const rts_commit_msg *msg, size_t len);
	// Resets the forwarding engines' listener: it closes its socket and
	// opens it again once the connection gate allows (if_pfe_reset).
	void (*listener_reset)();
};
extern const peer_request_ops *peer_request_hooks;	// null: no peers yet

inline void
peer_request_served(int flag)
{
	if (peer_request_hooks != nullptr)
		peer_request_hooks->update_synchronous(flag);
}

inline bool
peer_request_from_re_process()
{
	return peer_request_hooks != nullptr && peer_request_hooks->re_process();
}
// This routing engine is a member of a multi-chassis system: set by the
// peers, stored in the journal (ifs_reports.cc).
extern int pfe_multi_chassis;

// ----- routes and next hops as the engines see them

// The engines' protocol codes of families and routes: net/rt_pfeproto.h.
// The routing-socket request a question to the engines answers, as the
// routing socket hands it down: where the reply goes once the engines
// have answered, under which sequence number and through which of the
// socket's builders, and the request message itself, which goes whole to
// the routing engines of the line-card chassis.
struct rts_asker {
	socket *so;
	uint32_t seq;
	const mbuf *msg;
	// Sends nh's summed counters to so under seq, when so is still an
	// open routing socket.
	void (*nh_reply)(socket *so, rnh *nh, const uint64_t sums[2], uint32_t seq);
	// Sends route r's counters (counters[i]: the first and second of
	// block i) to so as the reply to msg, a copy of the request as
	// received, when so is still an open routing socket.
	void (*rt_reply)(socket *so, rt *r, mbuf *msg, const uint64_t counters[2][2]);
};


// What the routing socket asks of the peers about routes and next hops,
// installed by the peers' route module at start-up (rt_pfe_init), before
// the first route table. Until then there are no engines: no route is
// theirs, no next hop waits for an aggregate's records, and a statistics
// question is answered from the kernel's own counters.
struct peer_route_ops {
	// The head routes the engines are told to add and to take away for
	// operation op on r (replaced: the route a change put aside).
	void (*prefix_proc_compute)(int op, int family, rt *r, rt *replaced, rt **new_route,
	    rt **old_route);
	// The first ifstate record the client must still pass before this
	// next hop (a child's member family; a parent's members and
	// children), or null.
	rts_ifstate *(*nh_agg_get_dependents)(rnh *nh, rts_ifstate_client *client);
	// Asks the engines for the statistics of nh at count next-hop
	// indices; the reply goes to the asker once they answer: 0 or the
	// request's error (EINVAL without an asker).
	int (*nh_get_stats)(const rts_asker *asker, uint16_t count, rnh *nh,
	    const uint32_t *indices, uint64_t counter_a, uint64_t counter_b);
};
extern const peer_route_ops *peer_route_hooks;	// null: no engines yet

// ----- the system configuration's items the engines own

// Their fields of the system-configuration record, read and written
// through the routing socket's message; installed with peer_route_hooks.
// Until then each reads as zero and a change of it goes nowhere.
struct peer_sysconf_ops {
	// The discard-sample field.
	void (*discard_sample_get)(uint32_t *field);
	void (*discard_sample_set)(const uint32_t *field);
	// The transit knob, item 2: set stores a changed value and publishes
	// the configuration again (change bit 4); get copies the value into
	// the record's transit field.
	void (*transit_knob_get)(uint32_t *transit);
	void (*transit_knob_set)(const uint32_t *transit);
	// The TTP plane map and output mask.
	void (*ttp_map_get)(uint8_t out[6]);
	void (*ttp_map_set)(const uint8_t in[6]);
	uint32_t (*ttp_outputmask_get)();
	void (*ttp_outputmask_set)(uint32_t mask);
};
extern const peer_sysconf_ops *peer_sysconf_hooks;	// null: no engines yet

} // namespace kernel
