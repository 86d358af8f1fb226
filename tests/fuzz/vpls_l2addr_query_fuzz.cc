// Fuzz target for the engines' answers to the ageing query: the bytes are
// address messages for two units on aggregate devices, so that every aged
// entry asks the two online engines. Each arrives as the receive path
// hands it on, behind its IPC header, through the next-hop messages'
// handler (from the first engine, then the second), which gives it to
// the VPLS layer's handler; an entry that fails is no failure of the
// stream. The message runs twice, the second time after the query waits may have
// ended (the last byte's low bit: a wait of no time, one tick run), so
// that acks and nacks meet pending queries. With the last byte's high bit
// kernel malloc fails after as many allocations as the byte before it
// gives; with its next bit the zones get no more pages, as when a long
// run has filled the kernel's memory: every failure path must leave the
// records, tree and routes in step. After each run the pending
// queries must agree with the armed waits and every answer count stay
// below its query's; then both units forget everything, no wait stays
// armed and the table is back to its default route alone.

#include <vector>

#include "fuzz_once.h"
#include "machine/early_alloc.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "netvpls/vpls_l2addr_msg.h"
#include "netvpls/vpls_learn_query.h"
#include "sys/callout.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "vpls_l2addr_world.h"

using namespace vplsfuzz;

namespace kernel {
MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);
}

namespace {

alignas(8) uint8_t sock_mem[sizeof(socket)];
peertype_attr attr = {0x1c, 16};
peertype_t ptype = {&attr, "PFE", 16376, 0, 0, 253, 0, nullptr, nullptr, nullptr, nullptr};
int ptype_init(pfe_peer *p) { p->pfe_peertype = &ptype; return 0; }
int
discard(pfe_peer *, mbuf *m)
{
	m_freem(m);
	return 0;
}

pfe_peer *E[2];

// Two engines online that take the layer-2 address requests.
void
engines()
{
	malloc_init(M_PFEIPC);
	malloc_init(M_PFEPEER);
	pfe_unit_send = discard;
	pfe_listener_init();
	pfe_peer_init();
	(void)peertype_register(11, ptype_init, &attr);
	for (int i = 0; i < 2; i++) {
		pfe_peer *p = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 11, uint32_t(i));
		if (p == nullptr || peertype_init(p) != 0)
			fault("no engine");
		p->pfe_so = reinterpret_cast<socket *>(sock_mem);
		p->pfe_mgmt_state = PFE_STATE_ONLINE;
		for (uint8_t &r : p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_NHDB].stype_mode)
			r = 4;
		pfe_listeners[i] = p;
		p->pfe_listener_slot = &pfe_listeners[i];
		E[i] = p;
	}
}

const char *const names[2] = {"ae0", "ae1"};

void
build()
{
	boot();
	engines();
	build_world(names, 29);	// aggregates: any engine may carry them
	rt_pfe_nh_l2addr_hook = vpls_process_l2addr_msg;	// as the VPLS start-up sets it
}

void
check()
{
	check_counts();
	vpls_rtb_aux *aux = get_vpls_rtb_aux(T->vrtb_rtb.rtb_index);
	u_int pending = 0;
	for (patnode *n = patricia_find_next(&aux->vra_learnt_tree, nullptr); n != nullptr;
	     n = patricia_find_next(&aux->vra_learnt_tree, n)) {
		auto *le = reinterpret_cast<vpls_learnt_addr *>(
		    reinterpret_cast<uint8_t *>(n) - offsetof(vpls_learnt_addr, vla_node));
		if (le->vla_outstanding == 0) {
			if (le->vla_acks != 0 || le->vla_nacks != 0 || callout_pending(&le->vla_wait))
				fault("answers or a wait without a query");
			continue;
		}
		if (le->vla_outstanding > 2 || le->vla_acks + le->vla_nacks >= le->vla_outstanding ||
		    !callout_pending(&le->vla_wait))
			fault("a pending query out of step");
		pending++;
	}
	if (pending != num_vpls_aging_timers)
		fault("armed waits are not the pending queries");
}

} // namespace

FUZZ_TARGET(build, 0, 8192)
{
	learn_pfe_wait_timeout_sec = size != 0 && (data[size - 1] & 1) ? 0 : 20;
	if (size >= 2 && (data[size - 1] & 0x80))
		host_malloc_fail_after(data[size - 2]);
	if (size != 0 && (data[size - 1] & 0x40))
		host_pages_fail_after(0);
	for (int round = 0; round < 2; round++) {
		std::vector<uint8_t> m(data, data + size);
		aim(m);
		std::vector<uint8_t> framed(sizeof(ipc_msg_hdr));
		const ipc_msg_hdr h = {IPC_MSG_TYPE_NHDB, NH_IPC_L2ADDR, uint16_t(m.size()), 0, 0};
		memcpy(framed.data(), &h, sizeof h);
		framed.insert(framed.end(), m.begin(), m.end());
		auto *hdr = reinterpret_cast<const ipc_msg_hdr *>(framed.data());
		if (rt_pfe_nh_msg_handler(E[round], hdr, framed.data() + sizeof h,
			uint32_t(m.size())) != 0)
			fault("a failed entry failed the stream");
		check();
		callout_tick();
		check();
	}
	host_malloc_fail_after(-1);
	host_pages_fail_after(-1);
	for (vpls_unit &u : U)
		if (vpls_learn_iff_delete(&u.fam) != 0)
			fault("a family would not forget");
	check();
	for (pfe_peer *p : E)
		if (peer_flush(p) != 0)	// the queries leave, and their memory with them
			fault("an engine would not take its queries");
	if (num_vpls_aging_timers != 0)
		fault("a wait outlived its address");
	if (T->vrtb_rtb.rtb_routes != 1)
		fault("routes left behind");
}
