// The route of an L2TP tunnel: its UDP traffic (local and remote
// address, local port) steered to the services card through a list of
// the services unit's L2TP next hop and the table's local next hop. Tunnels
// with the same key share one route and count their references in its
// private record.

#include "net/if_var.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/services/in_services.h"
#include "netrtsock/rtsock_l2tp.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t L2TP_RT_OWNER = 8;	// the private record's kind
constexpr uint8_t L2TP_RT_TYPE = 7;
constexpr uint8_t L2TP_RT_MATCH = 0xa7;	// route types 10 and 7
constexpr uint16_t L2TP_RT_FLAGS = 0x800;
constexpr uint8_t IPPROTO_UDP_NUM = 17;
constexpr uint32_t L2TP_RT_KEY_LEN = 11;

// The private record: the route, then the reference count in the word.
rtdata *
priv_of(const rt *r)
{
	return r != nullptr && r->rt_data != nullptr && r->rt_data->rtd_kind == L2TP_RT_OWNER ?
	    r->rt_data : nullptr;
}

// One 100-byte member entry of the list request.
void
member_put(uint8_t *e, uint8_t kind, uint32_t iflidx, uint32_t nhidx)
{
	const uint16_t len = RNHLIST_ENTRY_LEN;
	memcpy(e, &len, 2);
	e[2] = kind;
	memcpy(e + 4, &iflidx, 4);
	memcpy(e + 8, &nhidx, 4);
}

} // namespace

void
l2tp_build_tun_rt_prefix(const l2tp_tun_node *t, uint8_t *key, uint16_t *plen)
{
	be32_put(key, t->la);
	be32_put(key + 4, t->ra);
	key[8] = IPPROTO_UDP_NUM;
	be16_put(key + 9, t->lp);
	*plen = L2TP_TUN_RT_PLEN;
}

uint16_t
l2tp_tun_route_refs(const rt *r)
{
	const rtdata *p = priv_of(r);
	return p != nullptr ? uint16_t(p->rtd_word) : 0;
}

int
l2tp_tun_add_routes(l2tp_tun_node *t, ifl *services)
{
	if (t == nullptr || services == nullptr)
		return EINVAL;
	iff *f = iff_find(services, t->af);
	rtb *tb = f != nullptr ? rt_table_find(t->af, f->iff_rtbindex) : nullptr;
	svc_tail *tail = f != nullptr ? svc_tail_of(f) : nullptr;
	ifl *local = tb != nullptr ? ifl_find(&ifd_local, tb->rtb_index) : nullptr;
	if (f == nullptr || tb == nullptr || f->iff_proc == nullptr ||
	    f->iff_proc->nh_request == nullptr || tail == nullptr || tail->svc_l2tp_nh == nullptr ||
	    local == nullptr || tb->rtb_nh_local == nullptr)
		return ENOENT;
	uint8_t key[12] = {};
	uint16_t plen;
	l2tp_build_tun_rt_prefix(t, key, &plen);
	const uint32_t ifindex = services->ifl_index;
	if (rt *r = tb->rtb_ops->rn_find(tb, plen, key, L2TP_RT_MATCH, ifindex, L2TP_RT_OWNER, 0)) {
		rtdata *p = priv_of(r);
		if (p == nullptr || uint16_t(p->rtd_word) == 0)
			panic("priv->refcnt > 0");
		p->rtd_word++;
		t->route = r;
		return 0;
	}
	auto *entries = static_cast<uint8_t *>(malloc(2048, M_RTNEXTHOP, M_NOWAIT | M_ZERO));
	if (entries == nullptr)
		return ENOMEM;
	member_put(entries, RNH_UNICAST, services->ifl_index, tail->svc_l2tp_nh->rnh_index);
	member_put(entries + RNHLIST_ENTRY_LEN, RNH_LOCAL, local->ifl_index,
	    tb->rtb_nh_local->rnh_index);
	rnh *list = nullptr;
	int error = rnhlist_request(tb, RNH_UNILIST, 2 * RNHLIST_ENTRY_LEN, entries, null_nh_idx,
	    t->af, &list);
	free(entries, M_RTNEXTHOP);
	if (error != 0)
		return error;
	auto *p = static_cast<rtdata *>(malloc(sizeof(rtdata), M_L2TP, M_NOWAIT | M_ZERO));
	rt *r = nullptr;
	if (p != nullptr) {
		p->rtd_kind = L2TP_RT_OWNER;
		p->rtd_word = 1;
		// A list no route took is let go with the route's reference.
		rnh_ref(list);
		r = rt_add(tb, plen, key, 0, L2TP_RT_TYPE, ifindex, L2TP_RT_FLAGS, list, p);
		rnh_unref(list);
	}
	if (r == nullptr) {
		free(p, M_L2TP);
		return ENOMEM;
	}
	p->rtd_route = r;
	t->route = r;
	return 0;
}

int
l2tp_tun_delete_routes(l2tp_tun_node *t)
{
	if (t == nullptr || t->route == nullptr || t->af != 2)
		return EINVAL;
	rt *r = t->route;
	rtdata *p = priv_of(r);
	if (p == nullptr || uint16_t(p->rtd_word) == 0)
		panic("priv->refcnt > 0");
	t->route = nullptr;
	if (--p->rtd_word != 0)
		return 0;
	rtb *tb = rt_table_find(t->af, r->rt_tableid);
	if (tb == nullptr)
		panic("rtb");
	rt_delete(tb, r);
	free(p, M_L2TP);
	return 0;
}

} // namespace kernel
