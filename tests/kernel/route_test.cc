// Self-test of the interface model and the route tables in the real image:
// after start-up the local device and the built-in tables exist; routes
// are added, looked up, changed and deleted through the route request, and
// a unicast next hop made through a family is shared by two routes.

#include "selftest.h"
#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
rts_print_lookup(rtb *t, uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	// The receive path's lookup key: total length at 2, destination at 12.
	uint8_t hdr[32] = {0, 0, 0, 84};
	hdr[12] = a;
	hdr[13] = b;
	hdr[14] = c;
	hdr[15] = d;
	rt *r = nullptr;
	rnh *nh = rtb_rt_lookup(t, hdr, &r);
	if (r == nullptr) {
		printf("selftest: route lookup %u.%u.%u.%u -> none\n", a, b, c, d);
		return;
	}
	printf("selftest: route lookup %u.%u.%u.%u -> %u.%u.%u.%u/%u type %u nh %u\n", a, b, c, d,
	    r->rt_key[0], r->rt_key[1], r->rt_key[2], r->rt_key[3], r->rt_plen, r->rt_type,
	    nh ? nh->rnh_type : 255);
}

int
route_add(rtb *t, uint8_t type, uint8_t nhtype, uint32_t nhindex, uint16_t plen,
    const uint8_t *key, rt **out)
{
	rt_req rq = {};
	rq.plen = plen;
	rq.prefix = key;
	rq.type = type;
	rq.nhtype = nhtype;
	rq.nhindex = nhindex;
	rq.flags = nhindex ? RTF_NH_BY_INDEX : 0;
	return rt_request(nullptr, t, 1, &rq, nullptr, out, 0, 0, nullptr);
}

int
route_del(rtb *t, uint16_t plen, const uint8_t *key)
{
	rt_req rq = {};
	rq.plen = plen;
	rq.prefix = key;
	rq.type = RT_DAEMON;
	return rt_request(nullptr, t, 3, &rq, nullptr, nullptr, 0, 0, nullptr);
}

void
route_selftest(void *)
{
	if (!selftest_enabled("route"))
		return;
	mtx_guard g(&Giant);
	ifd *local = ifd_find(".local.", 8);
	printf("selftest: route local %s index %u units %u ifls %u\n",
	    local ? local->ifd_name : "none", local ? local->ifd_index : 0,
	    iflocal_find(0) && iflocal_find(1) && iflocal_find(2) ? 3u : 0u, ifl_count);
	rtb *t = rt_table_find(AF_INET_RT, 0);
	rtb *t6 = rt_table_find(AF_INET6_RT, 1);
	if (t == nullptr || t6 == nullptr) {
		printf("selftest: route tables missing\n");
		selftest_exit(false);
	}
	printf("selftest: route table %s routes %u cache %d public base %u\n", t->rtb_name,
	    t->rtb_routes, t->rtb_cache != nullptr, nhid_get_public_base());
	printf("selftest: route table6 %s index %u tablenh %u\n", t6->rtb_name, t6->rtb_index,
	    t6->rtb_tablenh ? t6->rtb_tablenh->rnh_index : 0);

	// A unicast next hop through the family of .local..1, held by adder 1.
	rnh *uc = nullptr;
	rnh_req nrq = {};
	nrq.rnh_req_op = 1;
	nrq.af = AF_INET_RT;
	nrq.type = RNH_UNICAST;
	nrq.ifindex = 1;
	nrq.adder = 1;
	nrq.result = &uc;
	int e = rnh_request(&nrq, nullptr);
	printf("selftest: route nexthop add %d index %u refs %u\n", e, uc ? uc->rnh_index : 0,
	    uc ? uc->rnh_refcnt : 0);

	static const uint8_t k8[4] = {10}, k16[4] = {10, 1}, k32[4] = {10, 1, 2, 3};
	rt *r8, *r16, *r32;
	// One request per statement: the order of the results is the order
	// of the requests.
	int a1 = route_add(t, RT_DAEMON, RNH_DISCARD, 0, 8, k8, &r8);
	int a2 = route_add(t, RT_DAEMON, RNH_UNICAST, uc ? uc->rnh_index : 0, 16, k16, &r16);
	int a3 = route_add(t, RT_NOFORWARD, RNH_REJECT, 0, 32, k32, &r32);
	int bad = route_add(t, RT_NOFORWARD, RNH_UNICAST, uc ? uc->rnh_index : 0, 24, k32, nullptr);
	printf("selftest: route add %d %d %d bad %d routes %u refs %u\n", a1, a2, a3, bad,
	    t->rtb_routes, uc ? uc->rnh_refcnt : 0);
	rts_print_lookup(t, 10, 1, 2, 3);
	rts_print_lookup(t, 10, 9, 9, 9);
	rts_print_lookup(t, 192, 168, 0, 1);
	int d1 = route_del(t, 16, k16);
	int d2 = route_del(t, 32, k32);
	int d3 = route_del(t, 16, k16);
	printf("selftest: route delete %d %d missing %d\n", d1, d2, d3);
	rts_print_lookup(t, 10, 1, 2, 3);
	int d4 = route_del(t, 8, k8);
	printf("selftest: route delete %d routes %u prefixes %u refs %u\n", d4, t->rtb_routes,
	    t->rtb_prefixes, uc ? uc->rnh_refcnt : 0);
	rts_print_lookup(t, 10, 1, 2, 3);
	nrq.rnh_req_op = 3;
	nrq.index = uc ? uc->rnh_index : 0;
	printf("selftest: route nexthop delete %d\n", rnh_request(&nrq, nullptr));
}

} // namespace

SYSINIT(route_selftest, SI_SUB_PROTO_IF, SI_ORDER_ANY, route_selftest, nullptr);

} // namespace kernel
