// Resolution entries of a routing socket and the resolve requests sent to
// the socket that installed a resolve route.

#include "netrtsock/rtsock_resolve.h"

#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Keeps a linked list, per routing socket, of the objects it installed for resolution, and queues
// resolve requests on such a socket. Adding refuses an object already listed, so removing the
// first match is enough to forget it. rts_resolve with an address builds a request and appends it
// to the socket; with a null address it only drops the route from the list. rtcb_delete_allroutes
// empties the list and runs the resolver's hooks on each object.
int
rtcb_add_route(rtcb *cb, void *object, rtb *table)
{
	if (cb == nullptr || object == nullptr)
		return EINVAL;
	for (rtcb_route *e = cb->rtcb_routes; e != nullptr; e = e->rr_next)
		if (e->rr_object == object)
			return EEXIST;
	auto *e = static_cast<rtcb_route *>(malloc(sizeof(rtcb_route), M_RTABLE, M_NOWAIT | M_ZERO));
	if (e == nullptr)
		return ENOMEM;
	e->rr_object = object;
	e->rr_table = table;
	e->rr_next = cb->rtcb_routes;
	cb->rtcb_routes = e;
	return 0;
}

void
rtcb_delete_route(void *object, rtcb *cb)
{
	if (cb == nullptr)
		return;
	for (rtcb_route **pp = &cb->rtcb_routes; *pp != nullptr; pp = &(*pp)->rr_next) {
		if ((*pp)->rr_object != object)
			continue;
		rtcb_route *e = *pp;
		*pp = e->rr_next;
		free(e, M_RTABLE);
		return;
	}
}

void
rtcb_delete_allroutes(rtcb *cb)
{
	// The head is read afresh on each pass, so entries removed during a hook call do not upset the
	// loop. The entry is freed only after the hooks, which still need its object and table.
	while (rtcb_route *e = cb->rtcb_routes) {
		// Unlinked first: the resolver's delete may call back into
		// rts_resolve with a null address for the same object.
		cb->rtcb_routes = e->rr_next;
		const rtr_hooks *h = rts_rtr_hooks;
		if (h != nullptr) {
			bool shared = h->is_private == nullptr || !h->is_private(e->rr_object);
			if (vlx_cap_p->is_state_replica && shared) {
				if (h->rtr_detach_nh_ident != nullptr)
					h->rtr_detach_nh_ident(e->rr_object);
			} else if (h->rtr_delete != nullptr) {
				(void)h->rtr_delete(e->rr_table, e->rr_object);
			}
		}
		free(e, M_RTABLE);
	}
}

int
rtcb_route_count(rtcb *cb)
{
	int n = 0;
	for (rtcb_route *e = cb->rtcb_routes; e != nullptr; e = e->rr_next)
		n++;
	return n;
}

int
rts_resolve(rtcb *cb, rnh *nh, uint32_t ifindex, uint32_t addr_bits, const uint8_t *addr,
    rt **route)
{
	if (addr == nullptr) {
		if (route != nullptr && *route != nullptr)
			rtcb_delete_route(*route, cb);
		return 0;
	}
	if (route != nullptr)
		*route = nullptr;
	if ((vlx_cap_p != nullptr && vlx_cap_p->is_state_replica) || cb == nullptr ||
	    cb->rtcb_socket == nullptr)
		return EINVAL;
	if (addr_bits > 8 * RTS_RESOLVE_MAX_ADDR)
		return EINVAL;
	uint32_t len = rts_resolve_msglen(addr_bits);
	// Space and next-hop limits are tested before a buffer is taken, so these returns have nothing
	// to free and use up no sequence number.
	if (rts_sbspace(cb) < long(len))
		return ENOBUFS;
	if (rnh_rusage_red_mark(RNH_HOLD))
		return ENOMEM;
	mbuf *m = rts_getbuf(int(len), nullptr, M_NOWAIT);
	if (m == nullptr)
		return ENOBUFS;
	// Sized for the longest request: 160 bits give 40 + 4 * 5 = 60 bytes, and the addr_bits test
	// above rules out more.
	uint8_t msg[sizeof(rts_resolvem) + RTS_RESOLVE_MAX_ADDR] = {};
	auto *r = reinterpret_cast<rts_resolvem *>(msg);
	rts_plain_hdr(&r->hdr, RTS_RESOLVE_VERSION, RTS_RESOLVE_TYPE, RTM_ADD, ++cb->rtcb_seq, false,
	    len, sizeof(rts_resolvem));
	r->hdr.rtm_origin = 1;
	r->af = cb->rtcb_proto;
	r->nh_index = nh != nullptr ? nh->rnh_index : 0;
	r->ifindex = ifindex;
	r->addr_bits = uint16_t(addr_bits);
	// For 20 bits, 3 bytes are copied and the last is masked with 0xf0; len is 44, so one zero
	// byte fills the word. With 0 bits the mask is skipped, which keeps a[bytes - 1] from reaching
	// before the address.
	uint32_t bytes = (addr_bits + 7) / 8;
	uint8_t *a = msg + sizeof(rts_resolvem);
	memcpy(a, addr, bytes);
	if (addr_bits % 8 != 0)
		a[bytes - 1] &= uint8_t(0xff << (8 - addr_bits % 8));
	m_copyback(m, 0, int(len), msg);
	rts_sockappend(cb, m);
	return 0;
}

} // namespace kernel
