// Fuzz target for the peers' statistics replies (PFE manager subtypes 4,
// 6, 8 and 16) and the line-card chassis' close, as the routing engine
// that asked receives them. Each input asks one non-blocking peer
// statistics question first: of a forwarding daemon directly, or, on a
// multichassis router, of an engine behind a line-card chassis, which the
// question is relayed to. The first byte picks: bit 0 the relayed question,
// bit 1 this engine the switch chassis' master, bit 2 the reply from the
// peer that was not asked, bit 3 the question's id written into the reply's
// id field, bit 4 the chassis' close afterwards. The second byte is the
// subtype (bit 7 clear: one of the four by its low bits, else the byte's
// low bits themselves), the third the header's error byte, the fourth the
// statistics type asked; the rest is the payload, in a buffer of its own
// size. No reply may stop the kernel, and no question may outlive its
// input.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/pfe_query.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_info.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peertype_mods.h"
#include "netpfe/stats/pfe_stats_msg.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netpfe/stats/rt_re_stats.h"
#include "nettnp/tnp_var.h"
#include "netrtsock/rtsock_pfe_msg.h"
#include "netrtsock/rtsock_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "vlx/vlx_caps.h"

namespace kernel {
MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);
}

using namespace kernel;

namespace {

alignas(8) uint8_t sock_mem[sizeof(socket)];
pfe_peer *daemon_table[4], *chassis_table[32];
pfe_peer *daemon_peer, *chassis;

int
discard(pfe_peer *, mbuf *m)
{
	m_freem(m);
	return 0;
}

pfe_peer *
make(uint32_t pclass, uint32_t type, int slot)
{
	pfe_peer *p = pfe_peer_alloc(pclass, type, 0);
	if (p == nullptr)
		abort();
	p->pfe_type = type;
	p->pfe_index = 0;
	p->pfe_attach_state = 1;
	p->pfe_mgmt_state = PFE_STATE_ONLINE;
	p->pfe_so = reinterpret_cast<socket *>(sock_mem);
	for (int st = 0; st < 41; st++)
		p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_PFEMAN].stype_mode[st] = 4;
	pfe_peers[type][0] = p;
	pfe_listeners[slot] = p;
	p->pfe_listener_slot = &pfe_listeners[slot];
	return p;
}

void
boot()
{
	host_kernel_init();
	host_mbuf_boot();
	malloc_init(M_PFEIPC);
	malloc_init(M_PFEPEER);
	malloc_init(M_PFESTAT);
	pfe_listener_init();
	pfe_peer_init();
	pfestat_init();
	if (hrmd_module_init() != 10 || pfpc_module_init() != 11 || lcc_module_init() != 12)
		abort();
	auto *so = reinterpret_cast<socket *>(sock_mem);
	so->so_state = SS_ISCONNECTED;
	so->so_snd.sb_hiwat = so->so_snd.sb_mbmax = 1 << 20;
	pfe_unit_send = discard;
	pfestats_deliver = [](socket *, pfestats_context *r) { free(r, M_PFESTAT); };
	pfe_peers[10] = daemon_table;
	pfe_peers[12] = chassis_table;
	daemon_peer = make(PFE_PEER_CLASS_PFE, 10, 0);
	chassis = make(PFE_PEER_CLASS_RE, 12, 1);
}

const uint16_t subtypes[4] = {PFE_MSG_STATS_REPLY, PFE_MSG_IPOPT_STATS_REPLY,
    PFE_MSG_ICMP_STATS_REPLY, PFE_MSG_ICMP6_STATS_REPLY};
// Where each of them keeps the request id.
const uint32_t id_at[4] = {312, 0, 0, 0};

} // namespace

FUZZ_TARGET(boot, 4, 4096)
{
	const bool relayed = data[0] & 1;
	tnp_master_re = (data[0] & 2) ? 1 : 0;
	vlx_multichassis_state = relayed ? 1 : 0;
	vlx_update_system_state();
	// The question: a routing-socket request as the relay copies it.
	rts_pfesm rq{};
	rq.hdr.rtm_version = RTS_PFES_VERSION;
	rq.hdr.rtm_type = RTS_PFES_TYPE;
	rq.hdr.rtm_op = 4;
	rq.hdr.rtm_msglen = rq.hdr.rtm_fixlen = sizeof(rq);
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m_copyback(m, 0, int(sizeof(rq)), &rq);
	pfestats_origin origin = {PFESTAT_CF_NONBLOCKING, 0, reinterpret_cast<socket *>(sock_mem),
	    m};
	pfestats_context *out = nullptr;
	const uint8_t stats_type = uint8_t(1 + data[3] % 4);
	int e = pfestats_request(4, 1, PFESTATS_WHO_PEERS, stats_type, relayed ? 3 : 0,
	    relayed ? 12 : 10, &origin, &out);
	m_freem(m);
	if (out != nullptr)
		free(out, M_PFESTAT);
	// The question's id: the newest request in the table.
	uint16_t id = 0;
	if (e == EWOULDBLOCK)
		for (pfestat_req *r : pfestat_table)
			if (r != nullptr && r->id > id)
				id = r->id;

	ipc_msg_hdr h = {};
	h.type = IPC_MSG_TYPE_PFEMAN;
	const int pick = data[1] & 3;
	h.subtype = (data[1] & 0x80) ? uint16_t(data[1] & 0x7f) : subtypes[pick];
	h.error = data[2];
	const size_t len = size - 4;
	h.length = uint16_t(len);
	auto *payload = static_cast<uint8_t *>(std::malloc(len ? len : 1));
	memcpy(payload, data + 4, len);
	if ((data[0] & 8) && !(data[1] & 0x80) && id_at[pick] + 2 <= len)
		be16_put(payload + id_at[pick], id);
	pfe_peer *asked = relayed ? chassis : daemon_peer;
	pfe_peer *from = (data[0] & 4) ? (asked == chassis ? daemon_peer : chassis) : asked;
	(void)pfe_stats_msg_handler(from, &h, payload, uint32_t(len));
	std::free(payload);
	if (data[0] & 16) {
		uint8_t close[8] = {};
		host16_put(close, id);
		ipc_msg_hdr c = {IPC_MSG_TYPE_RE, RE_MSG_STATS_CLOSE, 8, 0xA1, 0};
		(void)re_msg_pfestat_close_handler(chassis, &c, close, 8);
	}
	// A question still waiting ends with its input.
	for (pfestat_req *r : pfestat_table)
		if (r != nullptr)
			pfestat_req_destroy(r);
	if (pfestat_stats.in_table != 0)
		abort();
}
