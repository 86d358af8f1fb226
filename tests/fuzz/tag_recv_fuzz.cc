// Fuzz target for MPLS input: a labelled packet as Ethernet or the
// engines hand it to tag_recv_input, on a unit with IPv4 and MPLS
// families. Label routes lead to a counting next hop (20000), into the
// IPv4 table as a VRF (20001), to the reject next hop (20002) and to the
// receive next hop (20003); the platform label space has 20004; 20005
// swaps through a labelled next hop that counts too. Labels 100 and 101
// are lsi labels of the unit's logical router, 101's unit with an IPv4
// family, so that a stack of them is taken off label by label. The first
// byte picks
// the buffer size the packet is split into (0: one buffer). Every packet
// is counted as received once, the queues are run and drained, the TTL
// queue answers with ICMP errors carrying the stack (back along the LSP
// for the swapped label, by IP for the VRF one), and every buffer comes
// back.

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"
#include "idl/ifl_idl.h"
#include "netinet/in_loop.h"
#include "nettag/tag_input.h"
#include "nettag/tag_lsi.h"
#include "nettag/tag_lookup.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_var.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

iff mpls_fam;
uint32_t switched;

int
count_out(rnh *, mbuf *m, int)
{
	switched++;
	m_freem(m);
	return 0;
}

void
label_route(uint32_t ifl, uint32_t label, rnh *nh, uint16_t flags)
{
	rtb *t = rt_table_find(AF_TAG_RT, 0);
	uint8_t key[TAG_KEY_BYTES];
	tag_encodekey(key, ifl, label);
	if (t == nullptr || rt_add(t, 52, key, 0, RT_DAEMON, 0, flags, nh, nullptr) == nullptr)
		fault("label route not added");
}

void
build()
{
	boot();
	tag_init();
	mpls_fam.iff_af = AF_TAG_RT;
	mpls_fam.iff_ifl = &W.unit;
	mpls_fam.iff_mtu = 1500;
	if (itable32_insert(iftable[AF_TAG_RT], &mpls_fam, W.ifl_index()) != 0)
		fault("no MPLS family");
	rnh *out = plain_nh(RNH_UNICAST, true);
	out->rnh_output = count_out;
	rtb *t = rt_table_find(AF_TAG_RT, 0);
	rnh *reject = nullptr, *receive = nullptr, *vrf = nullptr;
	if (rt_table_getnh(t, RNH_REJECT, &reject) != 0 ||
	    rt_table_getnh(t, RNH_RECEIVE, &receive) != 0 ||
	    rt_table_getnh(W.t, RNH_RECEIVE, &vrf) != 0)
		fault("no permanent next hops");
	label_route(W.ifl_index(), 20000, out, RTF_STATS);
	label_route(W.ifl_index(), 20001, vrf, RTF_TABLE_GW);
	label_route(W.ifl_index(), 20002, reject, 0);
	label_route(W.ifl_index(), 20003, receive, 0);
	label_route(0, 20004, out, 0);
	tagt swap = {};
	swap.tagt_op = TAGOP_SWAP;
	tagt_set_label(&swap, 0, 30000);
	rnh *shared = nullptr, *made = nullptr;
	if (tag_nhalloc(plain_nh(RNH_UNICAST, true), &swap, sizeof(rnh) + sizeof(tagt), nullptr,
	    &shared, &made) != 0 || made == nullptr)
		fault("no labelled next hop");
	made->rnh_output = count_out;
	label_route(W.ifl_index(), 20005, made, 0);
	tag_icmp_label_switch = 1;
	lsi_initialize(nullptr);
	for (uint32_t label : {100u, 101u}) {
		uint8_t ll[6] = {6, 4, 0, 0, 0, uint8_t(label)};
		ifl_msg msg = {};
		msg.iflm_unit = label;
		msg.iflm_lr_index = W.unit.ifl_lrid;
		msg.iflm_lladdr = ll;
		msg.iflm_lladdr_len = sizeof ll;
		ifl *l = nullptr;
		if (lsi_iflconfig(get_lsi_ifd(), nullptr, 1, &msg, &l) != 0)
			fault("no lsi unit");
		iff_config_req rq = {};
		rq.af = AF_INET_RT;
		iff *f = nullptr;
		if (label == 101 && in_lsi_iffconfig(l, nullptr, 1, &rq, &f, nullptr) != 0)
			fault("no IPv4 family on the lsi unit");
	}
}

} // namespace

FUZZ_TARGET(build, 1, 4096)
{
	const u_int mbufs = mbstat.m_mbufs;
	const uint32_t rcvd = tagstat.tags_rcvd;
	mbuf *m = packet(data + 1, size - 1, size_t(data[0]) * 4, W.ifl_index());
	if (m == nullptr)
		return;
	tag_recv_input(m);
	// Once, and once more for each lsi label taken off it.
	if (tagstat.tags_rcvd < rcvd + 1 || tagstat.tags_rcvd > rcvd + 1 + size / 4)
		fault("a packet is not counted as received once a label");
	for (int pass = 0; pass < 8 && (tagintrQ.ifq_count || tagfragQ.ifq_count ||
	    tagttlQ.ifq_count); pass++)
		tagintr(nullptr);
	if (tagintrQ.ifq_count || tagfragQ.ifq_count || tagttlQ.ifq_count)
		fault("the MPLS queues do not empty");
	drain_all();
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
}
