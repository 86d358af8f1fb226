#pragma once
// Routes to the forwarding engines: the one route per prefix they carry,
// the peer update routine of route records (ifstate type 5), and the
// engines' prefix-statistics replies.

#include "ifjournal/ifs_peer_report.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/types.h"

namespace kernel {

struct ipc_msg_hdr;
struct mbuf;
struct net_request;
struct pfe_peer;
struct rt;
struct rtb;
struct rt_stats_reply;
struct socket;

// A prefix-statistics request: the table's request head, then the route
// it asks about and the sums of the engines' counters.
struct rtps {
	pfestat_req head;
	rtb *table;
	uint16_t plen;
	uint8_t key[36];
	uint32_t seq;
	socket *so;		// the asking socket, checked again before the reply
	void *request_copy;	// the request message (an mbuf chain), or null
	// The asker's builder of the reply (rts_asker::rt_reply).
	void (*reply)(socket *so, rt *r, mbuf *msg, const uint64_t counters[2][2]);
	uint64_t first[2];
	uint64_t second[2];
};

int rt_pfe_prefix_is_candidate(const rt *r, int family);
int rt_pfe_prefix_update(pfe_peer *peer, int op, void *record, void *handle);
[[nodiscard]] int rt_pfe_prefix_add_with_ifstate(pfe_peer *peer, rt *r, int family,
    uint16_t table);
[[nodiscard]] int rt_pfe_prefix_change_with_ifstate(pfe_peer *peer, rt *r, int family,
    uint16_t table);
int rt_slave_re_update(pfe_peer *peer, int op, void *record, void *handle);
int rt_pfe_prefix_msg_handler(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen);
// Route statistics from the engines: the getter registered for every
// family of interest, its request and the request's hooks.
int rt_pfe_prefix_get_stats(const net_request *req, const rts_asker *asker, rtb *t, rt *r,
    int dkind, int dsubtype, rt_stats_reply *rec);
// A statistics request for the asker of req: EINVAL when no routing-socket
// request is served (the kernel, an interrupt, a kernel-only thread).
[[nodiscard]] int rt_pfestats_req_alloc(const net_request *req, const rts_asker *asker,
    uint16_t *id, rtps **request);
void rt_pfestat_postprocess(pfestat_req *req, void *arg);
void rt_pfestat_destroy(pfestat_req *req, void *arg);
void rt_pfe_prefix_stats_init();
// The head routes the engines are told to add and to take away for
// operation op on r (peer_route_ops::prefix_proc_compute).
void rt_pfe_prefix_proc_compute(int op, int family, rt *r, rt *replaced, rt **new_route,
    rt **old_route);
// The transit knob's field (peer_sysconf_ops).
void rt_pfe_transit_knob_set(const uint32_t *transit);
void rt_pfe_transit_knob_get(uint32_t *transit);
// Sends knob 1 to a peer that takes route messages; 0 when it does not.
[[nodiscard]] int rt_msg_set_transit_knob(pfe_peer *peer);
// What a system-configuration change sends an engine, by item (change bit
// i is item i); empty items send nothing.
constexpr int RT_PFE_SYSCONF_ITEMS = 6;
extern int (*pfe_sysconf_vector[RT_PFE_SYSCONF_ITEMS])(pfe_peer *peer);
// Registers the type-9 reply handler.
void rt_pfe_prefix_init();

} // namespace kernel
