// Checks of static-neighbour requests on IPv6 circuit units.

#include "netinet6/media/in6_nbr_req.h"

#include "net/if_var.h"
#include "sys/itable.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/media/in6_vc_medium.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t RT_HOST = 9, RT_HOST_DOWN = 12;
constexpr int MATCH_HOST = 0xc9;	// host routes, up or down

} // namespace

int
in6_nbr_check(const in6_nbr_req &q, bool nhtype0_mirrored, iff **f)
{
	const bool mirrored = in_is_state_replica();
	if (q.plen != 128 || q.dst == nullptr)
		return EINVAL;
	if (q.nhtype != RNH_UNICAST && !(mirrored && nhtype0_mirrored && q.nhtype == 0))
		return EINVAL;
	if (q.type != RT_HOST && !(mirrored && q.type == RT_HOST_DOWN))
		return EINVAL;
	iff *x = static_cast<iff *>(itable32_lookup(iftable[AF_INET6_RT], q.ifindex));
	if (x == nullptr || x->iff_ifl == nullptr)
		return ENOENT;
	if (in6_vc_is_p2p(x))
		return EOPNOTSUPP;
	*f = x;
	return 0;
}

int
in6_nbr_subnet(const in6_nbr_req &q, rt **sub)
{
	rt *r = ip6_rtmatch(3, q.dst, q.ifindex, q.t);
	if (r == nullptr || r->rt_nh == nullptr || r->rt_nh->rnh_ifa == nullptr)
		return ENOENT;
	if (r->rt_plen == 128)
		return EEXIST;
	// The subnet's own prefix is not a neighbour.
	uint8_t net[16] = {};
	unsigned whole = r->rt_plen / 8, rest = r->rt_plen % 8;
	memcpy(net, q.dst, whole);
	if (rest != 0)
		net[whole] = uint8_t(q.dst[whole] & (0xff << (8 - rest)));
	if (memcmp(net, q.dst, 16) == 0)
		return EEXIST;
	*sub = r;
	return 0;
}

int
in6_nbr_host(const in6_nbr_req &q, rt **r)
{
	rt *h = ip6_rtfind(q.dst, MATCH_HOST, q.ifindex, 0, 0, q.t);
	if (h == nullptr || h->rt_nh == nullptr)
		return ENOENT;
	if (h->rt_nh->rnh_type != RNH_UNICAST)
		return EINVAL;
	*r = h;
	return 0;
}

namespace {

// The route a request works on (found by find), then its address.
int
route_and_circuit(const in6_nbr_medium &m, const in6_nbr_req &q,
    int (*find)(const in6_nbr_req &, rt **), rt **r, in6_nbr_circuit *c)
{
	if (int e = find(q, r))
		return e;
	return m.parse(q.gw, c);
}

int
add(const in6_nbr_medium &m, const in6_nbr_req &q, iff *f, rt **out)
{
	rt *sub = nullptr;
	in6_nbr_circuit c = {};
	if (int e = route_and_circuit(m, q, in6_nbr_subnet, &sub, &c))
		return e;
	if (!m.fits(f, c))
		return E2BIG;
	rnh *nh = in6_vc_nhalloc(RNH_UNICAST, f, q.dst, 128, 0);
	if (nh == nullptr)
		return ENOMEM;
	nh->rnh_ifa = sub->rt_nh->rnh_ifa;
	ifl *l = f->iff_ifl;
	if (int e = m.open(f, nh, q.gw, c)) {
		m.release(nh);
		return e;
	}
	const uint32_t key = m.key(nh);
	int e = m.notify(l, key, true);
	rt *r = nullptr;
	if (e == 0 &&
	    (r = rt_add(q.t, 128, q.dst, 0, in6_nbr_route_type(sub), q.ifindex, 0, nh, nullptr)) ==
		nullptr) {
		(void)m.notify(l, key, false);
		e = ENOMEM;
	}
	if (e != 0) {
		m.release(nh);
		m.close(l, key);
		return e;
	}
	nh->rnh_link = r;
	if (out != nullptr)
		*out = r;
	return 0;
}

int
change(const in6_nbr_medium &m, const in6_nbr_req &q, iff *f)
{
	rt *r = nullptr;
	in6_nbr_circuit c = {};
	if (int e = route_and_circuit(m, q, in6_nbr_host, &r, &c))
		return e;
	return m.change(f, r->rt_nh, q.gw, c);
}

int
remove(const in6_nbr_medium &m, const in6_nbr_req &q, iff *f)
{
	rt *r = nullptr;
	if (int e = in6_nbr_host(q, &r))
		return e;
	rnh *nh = r->rt_nh;
	const uint32_t key = m.key(nh);
	nh->rnh_link = nullptr;
	rt_delete(q.t, r);
	m.release(nh);
	(void)m.notify(f->iff_ifl, key, false);
	m.close(f->iff_ifl, key);
	return 0;
}

} // namespace

int
in6_nbr_request(const in6_nbr_medium &m, const in6_nbr_req &q, int op, rt **out)
{
	if (out != nullptr)
		*out = nullptr;
	iff *f = nullptr;
	if (int e = in6_nbr_check(q, m.nhtype0_mirrored, &f))
		return e;
	switch (op) {
	case 1:
		return add(m, q, f, out);
	case 2:
		return change(m, q, f);
	case 3:
		return remove(m, q, f);
	}
	return EOPNOTSUPP;
}

int
in6_nbr_rtdelete(rt *r, void (*release)(rnh *nh))
{
	rnh *nh = r->rt_nh;
	if (r->rt_plen != 128 || nh == nullptr || nh->rnh_type != RNH_UNICAST)
		return 0;
	nh->rnh_link = nullptr;
	if (rtb *t = rt_table_find(AF_INET6_RT, r->rt_tableid))
		rt_delete(t, r);
	release(nh);
	return 0;
}

uint8_t
in6_nbr_route_type(const rt *sub)
{
	const ifa *owner = sub->rt_nh->rnh_ifa;
	return owner != nullptr && (owner->ifa_flags & in6::IFAF_DEST_DOWN) ? RT_HOST_DOWN : RT_HOST;
}

} // namespace kernel
