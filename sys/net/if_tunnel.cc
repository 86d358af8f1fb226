// Tunnel destination trackers: a list of trackers by (table, key), each
// with its attachments.

#include "net/if_tunnel.h"

#include "net/if_var.h"
#include "net/radix.h"
#include "net/rnh.h"
#include "net/route.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Keeps one global list of trackers, found by table, bit length and key bytes, and hangs each
// tunnel's cookie on the tracker of its destination. Attaching finds or makes the tracker and
// reports its path MTU and down state. Detaching the last cookie frees the tracker, so a tracker
// pointer must not be used after that. A lowered path MTU is stored first and then passed to the
// cookies' callbacks.
MALLOC_DEFINE(M_IFTUNNEL, "iftunnel", "tunnel destination trackers");

namespace {

if_tunnel *trackers;

// Rounds up to whole bytes: 33 bits take (33 + 7) / 8 = 5 bytes.
uint32_t
key_bytes(uint16_t bits)
{
	return (uint32_t(bits) + 7) / 8;
}

if_tunnel *
find(rtb *t, const uint8_t *key, uint16_t bits)
{
	for (if_tunnel *x = trackers; x != nullptr; x = x->it_next)
		if (x->it_table == t && x->it_bits == bits &&
		    memcmp(x->it_key, key, key_bytes(bits)) == 0)
			return x;
	return nullptr;
}

// The route to the destination as it stands now, and what it tells.
void
track(if_tunnel *x)
{
	rtb *t = x->it_table;
	x->it_route = t->rtb_ops != nullptr && t->rtb_ops->rn_lookup != nullptr &&
	    t->rtb_root != nullptr ? t->rtb_ops->rn_lookup(t, x->it_key) : nullptr;
	x->it_pmtu = IF_TUNNEL_DEFAULT_MTU;
	rnh *nh = x->it_route != nullptr ? x->it_route->rt_nh : nullptr;
	if (nh != nullptr && nh->rnh_iff != nullptr && nh->rnh_iff->iff_mtu != 0)
		x->it_pmtu = nh->rnh_iff->iff_mtu;
}

// Worked out at each call from the stored route, so a next hop that has since turned to discard or
// reject shows up here.
int
down_of(const if_tunnel *x)
{
	rnh *nh = x->it_route != nullptr ? x->it_route->rt_nh : nullptr;
	if (nh == nullptr)
		return IF_TUNNEL_NOROUTE;
	if (nh->rnh_type == RNH_DISCARD || nh->rnh_type == RNH_REJECT)
		return IF_TUNNEL_UNREACH;
	return IF_TUNNEL_UP;
}

void
unlink_cookie(tunnel_cookie *c)
{
	// Held in a local because tc_tracker is cleared before the tracker's own list is looked at.
	if_tunnel *x = c->tc_tracker;
	for (tunnel_cookie **p = &x->it_cookies; *p != nullptr; p = &(*p)->tc_next)
		if (*p == c) {
			*p = c->tc_next;
			break;
		}
	c->tc_next = nullptr;
	c->tc_tracker = nullptr;
	if (x->it_cookies != nullptr)
		return;
	for (if_tunnel **p = &trackers; *p != nullptr; p = &(*p)->it_next)
		if (*p == x) {
			*p = x->it_next;
			break;
		}
	free(x, M_IFTUNNEL);
}

void
link_cookie(tunnel_cookie *c, if_tunnel *x, uint32_t *mtu, int *down)
{
	c->tc_next = x->it_cookies;
	x->it_cookies = c;
	c->tc_tracker = x;
	*mtu = x->it_pmtu;
	*down = down_of(x);
}

} // namespace

if_tunnel *
if_tunnel_new(rtb *t, const uint8_t *key, uint16_t bits)
{
	if (t == nullptr || key == nullptr || bits == 0 || key_bytes(bits) > IF_TUNNEL_KEY_MAX)
		return nullptr;
	if (if_tunnel *x = find(t, key, bits))
		return x;
	auto *x = static_cast<if_tunnel *>(malloc(sizeof(if_tunnel), M_IFTUNNEL,
	    M_NOWAIT | M_ZERO));
	if (x == nullptr)
		return nullptr;
	x->it_table = t;
	x->it_bits = bits;
	memcpy(x->it_key, key, key_bytes(bits));
	track(x);
	x->it_next = trackers;
	trackers = x;
	return x;
}

int
if_tunnel_add(rtb *t, tunnel_cookie *c, const uint8_t *key, uint16_t bits, uint32_t *mtu,
    int *down)
{
	// Refuses a cookie that is already attached, as linking it again would overwrite tc_next and
	// cut the list it is on. With the key checked here too, a null from if_tunnel_new can only
	// mean no memory.
	if (t == nullptr || c == nullptr || c->tc_tracker != nullptr || key == nullptr ||
	    bits == 0 || key_bytes(bits) > IF_TUNNEL_KEY_MAX)
		return EINVAL;
	if_tunnel *x = if_tunnel_new(t, key, bits);
	if (x == nullptr)
		return ENOMEM;
	link_cookie(c, x, mtu, down);
	return 0;
}

void
if_tunnel_change(tunnel_cookie *c, if_tunnel *to, uint32_t *mtu, int *down)
{
	// Staying on the same tracker must not go through unlink_cookie: were this the sole cookie,
	// the tracker would be freed and then linked to.
	if (c->tc_tracker == to) {
		*mtu = to->it_pmtu;
		*down = down_of(to);
		return;
	}
	if (c->tc_tracker != nullptr)
		unlink_cookie(c);
	link_cookie(c, to, mtu, down);
}

void
if_tunnel_delete(tunnel_cookie *c)
{
	if (c != nullptr && c->tc_tracker != nullptr)
		unlink_cookie(c);
}

void
if_tunnel_set_encap_ifl(tunnel_cookie *c, int op, rnh *nh)
{
	if (op == IF_TUNNEL_ENCAP_DELETE) {
		c->tc_encap = nullptr;
		return;
	}
	c->tc_encap = nh != nullptr && nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr;
}

if_tunnel *
if_tunnel_find(rtb *t, const uint8_t *key, uint16_t bits)
{
	if (t == nullptr || key == nullptr || bits == 0 || key_bytes(bits) > IF_TUNNEL_KEY_MAX)
		return nullptr;
	return find(t, key, bits);
}

void
if_tunnel_pmtu(if_tunnel *x, uint32_t mtu)
{
	// The stored value only goes down: from 1500, a report of 1400 is taken, and a later 1450 is
	// ignored.
	if (x == nullptr || mtu == 0 || mtu >= x->it_pmtu)
		return;
	x->it_pmtu = mtu;
	for (tunnel_cookie *c = x->it_cookies; c != nullptr;) {
		tunnel_cookie *next = c->tc_next;	// the callback may detach
		if (c->tc_rtchange != nullptr)
			c->tc_rtchange(c, mtu, down_of(x));
		c = next;
	}
}

} // namespace kernel
