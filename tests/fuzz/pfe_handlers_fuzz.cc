// Fuzz target for the handlers of what the engines send, each as the real
// kernel registers it: peer control (type 10: peer and receive information,
// resync, acknowledgements, link state), next-hop answers (type 6: the
// down-map reply, address resolution, statistics), prefix statistics
// (type 9), class of service (15), and the receive families (PIC, L2TP,
// collector, generic configuration, aggregation, opaque, spanning tree).
// The input is an engine's framed stream, cut into mbufs of a size the
// first byte picks (bit 7: it comes from the PIC peer), handed to
// if_pfe_msg_handler as the socket upcall hands it. Before each input a
// down-map probe waits on the first engine under id 1, so that its answer
// is matched and checked: a complete answer must be handed on whole, its
// indexes and data inside the reply. A collector statistics question
// and an aggregator one to every listed aggregator (the collector's
// device twice) also wait, for the PIC, in slot 0 under sequence 5. Every input must
// leave no mbuf behind and no probe pending.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mbuf_pieces_fuzz.h"
#include "net/if_var.h"
#include "net/pfe_query.h"
#include "netpfe/if/if_pfe_rx.h"
#include "ifjournal/ifs_flow_stats.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/families/pfe_flow_aggr.h"
#include "netpfe/families/pfe_flow_cp.h"
#include "netpfe/families/pfe_query.h"
#include "netpfe/commit/pfe_commit.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/rt/pfe_dwn_map.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "netpfe/rt/rt_pfe_prefix.h"
#include "rtsock_fuzz_boot.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"

using namespace kernel;

namespace kernel {
MALLOC_DECLARE(M_IFSTAT);
MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);
}

namespace {

alignas(8) uint8_t sock_mem[sizeof(socket)];
peertype_attr attr = {0x1c, 16};
peertype_t ptype = {&attr, "PFPC", 16376, 0, 3, 253, 0, nullptr, nullptr, nullptr, nullptr};
int ptype_init(pfe_peer *p) { p->pfe_peertype = &ptype; return 0; }
constexpr int NPEERS = 3;	// two engines and a PIC
pfe_peer *peers[NPEERS];
ifd devs[2], collector;
ifl unit;
uint8_t cp_request[612];

// What reaches the routing socket is read whole.
void
read_all(const uint8_t *b, uint32_t len)
{
	volatile uint8_t sink = 0;
	for (uint32_t i = 0; i < len; i++)
		sink = sink + b[i];
}
const rts_flow_stats_ops flow_rtsock = {
	[](uint8_t type, const uint8_t *r) {
		read_all(r, type == RTS_CP_DST_UNAVAIL_TYPE ? CP_DST_UNAVAIL_REC_LEN :
		    type == RTS_CP_FILE_FAIL_TYPE ? CP_FILE_FAIL_REC_LEN :
		    type == RTS_CP_FILE_STATS_TYPE ? CP_FILE_STATS_BLOCK_LEN : CP_OVLOAD_REC_LEN);
	},
	[](socket *, const uint8_t *req, uint32_t len, const uint8_t *b) {
		read_all(req, len);
		read_all(b, CP_STATS_BLOCK_LEN);
	},
	[](socket *, const uint8_t *req, uint32_t len, const uint8_t *b) {
		read_all(req, len);
		read_all(b, AGGR_INST_STATS_LEN);
	},
};
pfe_peer_rcv_info rcv_info;	// every engine takes every message

// The probe's body as the routing socket holds it (host order): three
// values, each an index the answer may name.
constexpr uint32_t PROBE_BODY = 68;
uint8_t probe_body[PROBE_BODY];

// What the down-map answer handed on: its length must be what the reply's
// count and extra length say.
void
dwn_respond(uint32_t, void *, int status, const uint8_t *a, uint32_t len)
{
	if (status != 0) {
		if (a != nullptr || len != 0)
			abort();	// a failure carries no answer
		return;
	}
	if (a == nullptr || len < 4)
		abort();
	uint16_t count, extra;
	memcpy(&count, a, 2);
	memcpy(&extra, a + 2, 2);
	if (len != 4 + 4 * uint32_t(count) + extra)
		abort();	// an answer of another length than it says
}

int
discard(pfe_peer *, mbuf *m)
{
	m_freem(m);
	return 0;
}

void
boot()
{
	// The ifstate queue the acknowledgements and spanning-tree answers
	// act on, as the routing-socket targets bring it up.
	rtsock_fuzz::boot_kernel();
	malloc_init(M_PFEIPC);
	malloc_init(M_PFEPEER);
	malloc_init(M_PFESTAT);
	malloc_init(M_IFSTAT);
	pfe_unit_send = discard;
	pfe_listener_init();
	pfe_peer_init();
	pfestat_init();
	(void)peertype_register(11, ptype_init, &attr);
	for (int i = 0; i < NPEERS; i++) {
		pfe_peer *p = pfe_peer_alloc(i == 2 ? PFE_PEER_CLASS_PIC : PFE_PEER_CLASS_PFE, 11,
		    uint32_t(i));
		if (p == nullptr || peertype_init(p) != 0)
			abort();
		p->pfe_so = reinterpret_cast<socket *>(sock_mem);
		p->pfe_mgmt_state = PFE_STATE_ONLINE;
		p->pfe_slot = uint32_t(i);
		pfe_listeners[i] = p;
		p->pfe_listener_slot = &pfe_listeners[i];
		peers[i] = p;
	}
	for (uint32_t i = 0; i < 2; i++) {
		strcpy(devs[i].ifd_name, i ? "ge-1/0/0" : "ge-0/0/0");
		devs[i].ifd_fpc = uint8_t(i);
		(void)ifd_attach(&devs[i]);
	}
	(void)ifl_attach(&devs[0], &unit, 0);
	// A collector on the PIC (its slot FPC 0 x 4 + PIC 2).
	strcpy(collector.ifd_name, "cp-0/2/0");
	collector.ifd_picslot = 2;
	(void)ifd_attach(&collector);
	rts_flow_stats = &flow_rtsock;
	pfe_agp_ifd_add(&collector);
	cp_request[6] = 4;
	cp_request[12] = 5;
	// The handlers of every family, as the kernel's start registers them.
	if_pfe_msg_init();
	rt_pfe_nh_init();
	rt_pfe_prefix_init();
	pfe_ctrl_init();
	pfe_commit_init(nullptr);
	pfe_stp_init(nullptr);
	for (uint8_t &r : rcv_info.rcv_if_stypes)
		r = 4;
	for (pfe_peer_ipc_stype_arr &a : rcv_info.rcv_ipc_stypes)
		for (uint8_t &r : a.stype_mode)
			r = 4;
	pfe_dwn_map_respond = dwn_respond;
	probe_body[47] = 3;	// three values
}

} // namespace

FUZZ_TARGET(boot, 1, 70000)
{
	u_int before = mbstat.m_mbufs;
	// The probe the answers of the first engine may match (id 1), which
	// an earlier input's receive information may have turned off.
	for (pfe_peer *p : peers)
		p->pfe_rcv_info_eff = rcv_info;
	pfe_dwn_next_request_id = 1;
	if (pfe_dwn_map_request(peers[0], probe_body, PROBE_BODY, 7, nullptr) != 0)
		abort();
	pfe_query_reset(&cp_queries);
	if (cp_query_proc(RTS_CP_STATS_TYPE, &collector, reinterpret_cast<socket *>(sock_mem),
	    cp_request, sizeof cp_request, false) != 0)
		abort();
	pfe_query_reset(&aggr_queries);
	if (aggr_inst_stats_query_proc(nullptr, reinterpret_cast<socket *>(sock_mem), cp_request,
	    sizeof cp_request, false) != 0)
		abort();
	uint8_t cfg = data[0];
	size_t piece = 8 + (cfg & 0x7f);
	uint32_t listener = cfg & 0x80 ? 2 : 0;
	mbuf *m = fuzz_mbuf_pieces(data + 1, size - 1, piece);
	if (m != nullptr)
		(void)if_pfe_msg_handler(m, listener);
	// What the input left open is closed, so each input starts alike.
	pfe_dwn_map_pfe_down(peers[0]);
	if (pfe_dwn_map_req_list.first() != nullptr)
		abort();	// a probe outlived its engine's loss
	for (pfe_peer *p : peers)
		p->pfe_mgmt_state = PFE_STATE_ONLINE;
	for (ifd *d : {&devs[0], &devs[1], &collector}) {
		d->ifd_ifflags = 0;
		d->ifd_hwstate = 0;
	}
	if (mbstat.m_mbufs != before)
		abort();	// an mbuf was left behind
}
