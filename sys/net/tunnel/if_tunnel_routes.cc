// The receive routes of tunnel units: found by key, route type and
// interface index, kept on the unit's list and removed with it.

#include "net/tunnel/if_tunnel_routes.h"

#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// Keeps one data record for each receive route, on a list the unit owns, so that a route and its
// record come and go together. A request first looks for the route by key, type and interface; an
// add then makes the record, hands it to the route and links it, and a delete undoes this in
// reverse. The record's first member is the route's own data, which is why the route's data
// pointer can be turned back into the record.
rt *
find(rtb *t, uint16_t plen, const uint8_t *key, uint32_t ifindex)
{
	rt *r = nullptr;
	for (rt *x = t->rtb_ops->rn_find(t, plen, key, 0, 0, 0, 0); x != nullptr; x = x->rt_next)
		if (x->rt_type == RT_TUNNEL_RECV && x->rt_data != nullptr &&
		    x->rt_data->rtd_kind == RTD_KIND_TUNNEL_RECV && x->rt_ifindex == ifindex)
			r = x;
	return r;
}

// Through prev, which points at whatever pointer names this record, the list's head needs no case
// of its own.
void
unlink(tun_route_rec *rec)
{
	*rec->prev = rec->next;
	if (rec->next != nullptr)
		rec->next->prev = rec->prev;
}

} // namespace

bool
tun_route_type_ok(uint8_t type)
{
	return type == RT_TUNNEL_RECV || (type == RT_TUNNEL_RECV_REPLICA && vlx_cap_p != nullptr &&
	    vlx_cap_p->is_state_replica);
}

int
tun_route_request(tun_route_rec **list, rtb *t, int op, uint16_t plen, const uint8_t *key,
    uint32_t ifindex, uint16_t flags, rnh *nh, rt **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (op < 1 || op > 3)
		return EOPNOTSUPP;
	rt *r = find(t, plen, key, ifindex);
	if (op == 3) {
		if (r == nullptr)
			return EADDRNOTAVAIL;
		auto *rec = reinterpret_cast<tun_route_rec *>(r->rt_data);
		unlink(rec);
		rt_delete(t, r);
		free(rec, M_RTDATA);
		return 0;
	}
	if (r != nullptr) {
		if (op == 1)
			return EEXIST;
		if (out != nullptr)
			*out = r;
		return 0;
	}
	auto *rec = static_cast<tun_route_rec *>(
	    malloc(sizeof(tun_route_rec), M_RTDATA, M_NOWAIT | M_ZERO));
	if (rec == nullptr)
		return ENOMEM;
	rec->head.rtd_kind = RTD_KIND_TUNNEL_RECV;
	rec->af = uint8_t(t->rtb_af);
	r = rt_add(t, plen, key, 0, RT_TUNNEL_RECV, ifindex, flags, nh,
	    reinterpret_cast<rtdata *>(&rec->head));
	// The record is not linked yet, so freeing it is all there is to undo.
	if (r == nullptr) {
		free(rec, M_RTDATA);
		return ENOMEM;
	}
	rec->head.rtd_route = r;
	// Appended: the list keeps the order they came in.
	tun_route_rec **end = list;
	while (*end != nullptr)
		end = &(*end)->next;
	rec->prev = end;
	*end = rec;
	if (out != nullptr)
		*out = r;
	return 0;
}

void
tun_route_remove_all(tun_route_rec **list)
{
	// Unlinking moves the head on, so the loop ends when the list is empty. The table is looked up
	// from the route before rt_delete, which takes the route away.
	while (tun_route_rec *rec = *list) {
		unlink(rec);
		if (rt *r = rec->head.rtd_route) {
			rtb *t = rt_table_find(rec->af, r->rt_tableid);
			if (t == nullptr)
				panic("tun_route_remove_all: rtb is NULL\n");
			rt_delete(t, r);
		}
		free(rec, M_RTDATA);
	}
}

} // namespace kernel
