// Fuzz target for the engines' answers to the ageing query: the bytes are
// address messages to vpls_process_l2addr_msg for two units on aggregate
// devices, so that every aged entry asks the two online engines. The
// message runs twice, the second time after the query waits may have
// ended (the last byte's low bit: a wait of no time, one tick run), so
// that acks and nacks meet pending queries. After each run the pending
// queries must agree with the armed waits and every answer count stay
// below its query's; then both units forget everything, no wait stays
// armed and the table is back to its default route alone.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"
#include "net/radix.h"
#include "netvpls/vpls_l2addr_msg.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_learn_query.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/callout.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"

using namespace kernel;
using namespace inetfuzz;

namespace kernel {
MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);
}

namespace {

constexpr int32_t TABLE_LIMIT = 64;
constexpr uint32_t UNIT_LIMIT = 16;

struct vpls_unit {
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	rnh *nh = nullptr;
};
vpls_unit U[2];
vrtb *T;

int
nh_request(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *, rnh **out)
{
	for (vpls_unit &u : U)
		if (&u.fam == f && op == 1 && type == RNH_UNICAST && index == u.unit.ifl_index) {
			*out = u.nh;
			return 0;
		}
	return EINVAL;
}
iff_procs procs;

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

void
build()
{
	boot();
	engines();
	vpls_rtb_aux_init();
	vpls_iff_aux_init();
	vpls_token_init();
	T = static_cast<vrtb *>(calloc(1, sizeof(vrtb)));
	uint16_t index = RTB_INDEX_ANY;
	if (rt_table_init(VPLS_AF, &index, 0, 0, 6, "vpls1", 0, &T->vrtb_rtb, 0, 0) != 0)
		fault("no VPLS table");
	static const uint8_t zero[16] = {};
	rnh *discard = plain_nh(RNH_DISCARD, false);
	rt *def = rt_alloc(0, zero, RT_PERM, 0, 0, discard, nullptr);
	if (def == nullptr || rn_init(&T->vrtb_rtb, 0, def) != 0 ||
	    vpls_rtb_aux_op(&T->vrtb_rtb, 1) != 0)
		fault("no VPLS tree");
	get_vpls_rtb_aux(index)->vra_max_learnt = TABLE_LIMIT;
	procs.nh_request = nh_request;
	int i = 0;
	for (vpls_unit &u : U) {
		std::strcpy(u.dev.ifd_name, i == 0 ? "ae0" : "ae1");
		u.dev.ifd_type = 29;	// an aggregate: any engine may carry it
		if (ifd_attach(&u.dev) != 0 || ifl_attach(&u.dev, &u.unit, 0) != 0)
			fault("no unit");
		u.fam.iff_ifl = &u.unit;
		u.fam.iff_af = VPLS_AF;
		u.fam.iff_rtbindex = index;
		u.fam.iff_proc = &procs;
		u.unit.ifl_families = &u.fam;
		if (itable32_insert(iftable[VPLS_AF], &u.fam, u.unit.ifl_index) != 0 ||
		    vpls_iff_aux_op(&u.fam, 1, u.unit.ifl_index, 1) != 0)
			fault("no VPLS family");
		u.nh = plain_nh(RNH_UNICAST, true);
		u.nh->rnh_iff = &u.fam;
		i++;
	}
	vpls_iff_aux_get(U[0].unit.ifl_index)->viff_max_learn = UNIT_LIMIT;
}

// Entry indexes are mapped onto the two units, so that most entries
// reach an instance.
void
aim(std::vector<uint8_t> &m)
{
	if (m.size() < 4)
		return;
	uint32_t n = uint32_t(m[0]) << 8 | m[1];
	size_t at = 4;
	for (uint32_t i = 0; i < n && m.size() - at >= 8; i++) {
		uint8_t pick = m[at];
		uint32_t idx = pick == 1 ? U[0].unit.ifl_index : pick == 2 ? U[1].unit.ifl_index :
		    0x00ff0000u | m[at + 3];
		m[at] = uint8_t(idx >> 24);
		m[at + 1] = uint8_t(idx >> 16);
		m[at + 2] = uint8_t(idx >> 8);
		m[at + 3] = uint8_t(idx);
		size_t len = size_t(m[at + 4]) << 8 | m[at + 5];
		size_t step = 8 + ((len + 3) & ~size_t(3));
		if (step > m.size() - at)
			break;
		at += step;
	}
}

void
check()
{
	vpls_rtb_aux *aux = get_vpls_rtb_aux(T->vrtb_rtb.rtb_index);
	int32_t in_tree = 0;
	for (patnode *n = patricia_find_next(&aux->vra_learnt_tree, nullptr); n != nullptr;
	     n = patricia_find_next(&aux->vra_learnt_tree, n))
		in_tree++;
	uint32_t in_lists = 0;
	for (vpls_unit &u : U) {
		vpls_iff_aux *a = vpls_iff_aux_get(u.unit.ifl_index);
		uint32_t n = 0;
		for (vpls_learnt_addr *le = a->viff_learnt_list.head; le != nullptr; le = le->vla_next) {
			if (le->vla_ifl_index != u.unit.ifl_index || le->vla_rt == nullptr)
				fault("a record on the wrong list or without route");
			n++;
		}
		if (n != a->viff_num_learnt)
			fault("a family's count is not its list");
		in_lists += n;
	}
	if (in_tree != aux->vra_num_learnt || uint32_t(in_tree) != in_lists)
		fault("the table's count, tree and lists disagree");
	if (aux->vra_num_learnt > TABLE_LIMIT ||
	    vpls_iff_aux_get(U[0].unit.ifl_index)->viff_num_learnt > UNIT_LIMIT)
		fault("learnt beyond a limit");
	if (T->vrtb_rtb.rtb_routes != uint32_t(in_tree) + 1)
		fault("routes without records");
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
	for (int round = 0; round < 2; round++) {
		std::vector<uint8_t> m(data, data + size);
		aim(m);
		if (vpls_process_l2addr_msg(nullptr, m.data(), m.size()) < 0)
			fault("a negative failure count");
		check();
		callout_tick();
		check();
	}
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
