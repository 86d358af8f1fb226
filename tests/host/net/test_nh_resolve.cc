// Resolve and hold next hops: packets to unresolved addresses held on a
// host route, resolution and time-outs, and the next hops' references
// across create and delete (the program also runs under ASan).

#include "net_fixture.h"
#include "net/rnh/rnh_resolve.h"
#include "netrtsock/rtsock_resolve.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/time.h"
#include "vlx/vlx_caps.h"
#include "machine/host_mbuf.h"

namespace nettest {
namespace {

// The destination is the packet's first four bytes.
int
extract_first_word(rtb *, mbuf *m, uint16_t, uint8_t *addr)
{
	if (m->len < 4)
		return EINVAL;
	memcpy(addr, m->data, 4);
	return 0;
}

struct resolver_log {
	int calls = 0;
	int error = 0;
	rt *answer = nullptr;
	uint32_t last_rcv = 0;
	bool user_deleted = false;
	rt *deleted_route = nullptr;	// the route named when told of a delete
};

int
test_resolver(void *arg, rnh *, uint32_t rcv, uint16_t, const uint8_t *addr, rt **host)
{
	auto *log = static_cast<resolver_log *>(arg);
	if (addr == nullptr) {
		log->user_deleted = true;
		log->deleted_route = host != nullptr ? *host : nullptr;
		return 0;
	}
	log->calls++;
	log->last_rcv = rcv;
	*host = log->answer;
	return log->error;
}

// What a resolved next hop received: (packet tag byte, flags).
std::vector<std::pair<int, int>> delivered;

int
capture_output(rnh *, mbuf *pkt, int flags)
{
	auto *m = static_cast<mbuf *>(pkt);
	delivered.push_back({uint8_t(m->data[4]), flags});
	m_freem(m);
	return 0;
}

class ResolveNextHops : public ::testing::Test {
protected:
	rtb *t = nullptr;
	resolver_log log;
	rnh resolved = {};	// a forwarding next hop the resolver "found"
	uint32_t discard0 = 0;
	unsigned long records0 = 0;
	u_int mbufs0 = 0;
	int32_t uptime0 = 0;
	rtr_extract_t family_extract = nullptr;	// what the family registered

	void SetUp() override
	{
		host_mbuf_boot();
		records0 = malloc_type_mem_used(M_RTNEXTHOP);
		t = make_table(AF_INET_RT, 61, "resolve-test");
		ASSERT_NE(t, nullptr);
		family_extract = rtr_prefix_extract[AF_INET_RT];
		rtr_prefix_extract[AF_INET_RT] = extract_first_word;
		resolved.rnh_type = RNH_UNICAST;
		resolved.rnh_output = capture_output;
		delivered.clear();
		discard0 = rtr_hold_discard;
		mbufs0 = mbstat.m_mbufs;
		uptime0 = time_uptime;
	}
	void TearDown() override
	{
		// Whatever is still held expires now.
		time_uptime += 100000;
		rtr_do_timeout();
		time_uptime = uptime0;
		EXPECT_EQ(rtr_timeout_list, nullptr);
		EXPECT_EQ(rtr_timeout_time, 0u);
		EXPECT_EQ(drop_table(t), 0);
		rtr_prefix_extract[AF_INET_RT] = family_extract;
		EXPECT_EQ(malloc_type_mem_used(M_RTNEXTHOP), records0) << "next hop leaked";
		EXPECT_EQ(mbstat.m_mbufs, mbufs0) << "packet leaked";
	}

	rt *subnet(uint8_t limit, uint8_t time, uint8_t flags = 0)
	{
		static const uint8_t net[4] = {10, 7, 0, 0};
		rtr_params p = {32, limit, time};
		rt *r = rtr_add(t, 16, net, RT_KERNEL, 1, flags, nullptr, &p, test_resolver, &log);
		EXPECT_NE(r, nullptr);
		return r;
	}
	static mbuf *packet(uint8_t host, uint8_t tag, uint32_t rcv = 0)
	{
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		uint8_t b[8] = {10, 7, 0, host, tag, 0, 0, 0};
		memcpy(m->data, b, sizeof(b));
		m->len = sizeof(b);
		m_pkthdr(m).len = sizeof(b);
		m_pkthdr(m).rcv_ifl_index = rcv;
		return m;
	}
	rt *host_route(uint8_t host)
	{
		uint8_t a[4] = {10, 7, 0, host};
		rt *r = t->rtb_ops->rn_find(t, 32, a, 0, 0, 0, 0);
		return r;
	}
	static std::vector<int> held(rt *host)
	{
		std::vector<int> v;
		auto *h = reinterpret_cast<rnh_hold *>(host->rt_nh);
		for (mbuf *m = h->rh_head; m != nullptr; m = m->nextpkt)
			v.push_back(uint8_t(m->data[4]));
		return v;
	}
};

TEST_F(ResolveNextHops, HoldLimitKeepsTheNewestPackets)
{
	rt *sn = subnet(3, 5);
	rnh *nh = sn->rt_nh;
	ASSERT_EQ(nh->rnh_type, RNH_RESOLVE);
	EXPECT_EQ(nh->rnh_link, sn);
	for (int i = 1; i <= 4; i++)
		EXPECT_EQ(nh->rnh_output(nh, packet(9, uint8_t(i)), 0), 0) << i;
	rt *h = host_route(9);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->rt_type, RT_CLONE);
	ASSERT_EQ(h->rt_nh->rnh_type, RNH_HOLD);
	EXPECT_TRUE(h->rt_nh->rnh_kflags & RNHKF_HOLD);
	EXPECT_EQ(h->rt_nh->rnh_link, h);
	EXPECT_EQ(held(h), (std::vector<int>{2, 3, 4}));
	EXPECT_EQ(rtr_hold_discard - discard0, 1u);
	// Only the first packet asked the resolver: the others found the host route.
	EXPECT_EQ(log.calls, 1);
	rtr_delete(t, sn);
}

TEST_F(ResolveNextHops, HoldLimitZeroDropsButKeepsTheRoute)
{
	rt *sn = subnet(0, 3);
	EXPECT_EQ(sn->rt_nh->rnh_output(sn->rt_nh, packet(5, 1), 0), 0);
	EXPECT_EQ(rtr_hold_discard - discard0, 1u);
	rt *h = host_route(5);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(held(h), std::vector<int>{});
	auto *hold = reinterpret_cast<rnh_hold *>(h->rt_nh);
	EXPECT_EQ(hold->rh_expiry, uint32_t(time_uptime) + 3);
	EXPECT_EQ(rtr_timeout_time, hold->rh_expiry);
	// Not yet expired: it stays.
	time_uptime += 2;
	rtr_do_timeout();
	EXPECT_EQ(host_route(5), h);
	time_uptime += 1;
	rtr_do_timeout();
	EXPECT_EQ(host_route(5), nullptr);
	EXPECT_EQ(rtr_timeout_list, nullptr);
	EXPECT_EQ(rtr_timeout_time, 0u) << "no time-out stays armed";
	rtr_delete(t, sn);
}

TEST_F(ResolveNextHops, ZeroHoldTimeMeansTenSeconds)
{
	rt *sn = subnet(1, 0);
	EXPECT_EQ(reinterpret_cast<rnh_resolve *>(sn->rt_nh)->rr_params.rtp_hold_time, 10);
	EXPECT_EQ(sn->rt_nh->rnh_output(sn->rt_nh, packet(3, 1), 0), 0);
	auto *hold = reinterpret_cast<rnh_hold *>(host_route(3)->rt_nh);
	EXPECT_EQ(hold->rh_expiry, uint32_t(time_uptime) + 10);
	rtr_delete(t, sn);
}

TEST_F(ResolveNextHops, ResolutionSendsHeldPacketsInArrivalOrder)
{
	rt *sn = subnet(4, 5);
	rnh *nh = sn->rt_nh;
	EXPECT_EQ(nh->rnh_output(nh, packet(7, 1, 1), 0), 0);
	EXPECT_EQ(nh->rnh_output(nh, packet(7, 2), 0), 0);
	EXPECT_EQ(nh->rnh_output(nh, packet(7, 3, 1), 0), 0);
	rt *h = host_route(7);
	ASSERT_NE(h, nullptr);
	uint32_t hold_index = h->rt_nh->rnh_index;
	EXPECT_EQ(rnh_lookup(hold_index), h->rt_nh);
	EXPECT_EQ(rt_clone_change(t, h, &resolved), 2);
	// A received packet goes out with flags 5, a local one with 2.
	EXPECT_EQ(delivered, (std::vector<std::pair<int, int>>{{1, 5}, {2, 2}, {3, 5}}));
	EXPECT_EQ(host_route(7), nullptr);
	EXPECT_EQ(rnh_lookup(hold_index), nullptr);
	EXPECT_EQ(rtr_timeout_list, nullptr);
	EXPECT_EQ(rtr_hold_discard, discard0);
	EXPECT_EQ(resolved.rnh_refcnt, 0u);
	rtr_delete(t, sn);
}

TEST_F(ResolveNextHops, ResolverAnswersAndErrors)
{
	rt *sn = subnet(2, 5);
	rnh *nh = sn->rt_nh;
	// The resolver knows the host route: the packet goes to its next hop.
	static const uint8_t a[4] = {10, 7, 0, 20};
	rt *known = rt_add(t, 32, a, 0, RT_KERNEL, 1, 0, &resolved, nullptr);
	ASSERT_NE(known, nullptr);
	log.answer = known;
	// Found by the lookup: the resolver is not asked.
	EXPECT_EQ(nh->rnh_output(nh, packet(20, 1), 0), 0);
	EXPECT_EQ(log.calls, 0);
	EXPECT_EQ(nh->rnh_output(nh, packet(21, 2, 4), 0), 0);
	EXPECT_EQ(log.calls, 1);
	EXPECT_EQ(log.last_rcv, 4u);
	EXPECT_EQ(delivered, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
	// A route that must match the interface drops packets from elsewhere;
	// a packet this system sends has no arrival interface and goes out.
	known->rt_flags |= RTF_IFCHECK;
	EXPECT_EQ(nh->rnh_output(nh, packet(21, 3, 4), 0), 0);
	EXPECT_EQ(rtr_hold_discard - discard0, 1u);
	EXPECT_EQ(nh->rnh_output(nh, packet(20, 5), 2), 0);
	EXPECT_EQ(delivered.back(), (std::pair<int, int>{5, 2}));
	known->rt_flags &= ~RTF_IFCHECK;
	// A resolver error drops and counts the packet.
	log.answer = nullptr;
	log.error = EHOSTDOWN;
	EXPECT_EQ(nh->rnh_output(nh, packet(22, 4), 0), EHOSTDOWN);
	EXPECT_EQ(rtr_hold_discard - discard0, 2u);
	EXPECT_EQ(host_route(22), nullptr);
	// A packet this system sends asks the resolver as well, with no
	// arrival interface, and waits in a hold for the answer.
	log.error = 0;
	int calls = log.calls;
	EXPECT_EQ(nh->rnh_output(nh, packet(23, 6), 2), 0);
	EXPECT_EQ(log.calls, calls + 1);
	EXPECT_EQ(log.last_rcv, 0u);
	EXPECT_NE(host_route(23), nullptr);
	rt_delete(t, known);
	rtr_user_delete(sn);
	EXPECT_TRUE(log.user_deleted);
	rtr_delete(t, sn);
}

// A socket's clone of the destination that still names the subnet's
// resolve next hop is no answer: the packet asks the resolver and waits,
// instead of being handed back to the same next hop for ever.
TEST_F(ResolveNextHops, AClonePointingBackAsksTheResolver)
{
	rt *sn = subnet(2, 5);
	rnh *nh = sn->rt_nh;
	static const uint8_t a[4] = {10, 7, 0, 30};
	rt *clone = rt_clone_add(t, 32, a, RT_CLONE, 0, nullptr);
	ASSERT_NE(clone, nullptr);
	ASSERT_EQ(rt_clone_change(t, clone, nh), 0);
	EXPECT_EQ(nh->rnh_output(nh, packet(30, 1), 2), 0);
	EXPECT_EQ(log.calls, 1);
	EXPECT_TRUE(delivered.empty());
	ASSERT_EQ(rt_clone_change(t, clone, nullptr), 0);
	rt_delete(t, clone);
	rtr_user_delete(sn);
	rtr_delete(t, sn);
}

TEST_F(ResolveNextHops, OutputRefusals)
{
	rt *sn = subnet(2, 5);
	rnh *nh = sn->rt_nh;
	rtr_prefix_extract[AF_INET_RT] = nullptr;
	EXPECT_EQ(nh->rnh_output(nh, packet(1, 1), 0), ENOPROTOOPT);
	rtr_prefix_extract[AF_INET_RT] = extract_first_word;
	mbuf *shorty = packet(1, 1);
	shorty->len = 2;
	EXPECT_EQ(nh->rnh_output(nh, shorty, 0), EINVAL);
	EXPECT_EQ(rtr_hold_discard - discard0, 2u);
	EXPECT_EQ(log.calls, 0);
	// Table 1 resolves only when ARP on it is enabled.
	reinterpret_cast<rnh_resolve *>(nh)->rr_table = nullptr;
	rtb one = *t;
	one.rtb_index = 1;
	reinterpret_cast<rnh_resolve *>(nh)->rr_table = &one;
	EXPECT_EQ(nh->rnh_output(nh, packet(1, 1), 0), EHOSTUNREACH);
	reinterpret_cast<rnh_resolve *>(nh)->rr_table = t;
	EXPECT_EQ(rtr_hold_discard - discard0, 3u);
	rtr_delete(t, sn);
}

TEST_F(ResolveNextHops, ResolveRequests)
{
	rt *sn = subnet(2, 5);
	rnh *nh = sn->rt_nh;
	const uint8_t in[4] = {10, 7, 1, 2}, out[4] = {10, 8, 1, 2};
	EXPECT_EQ(rtr_resolve(nh, in, 24, 0), nullptr) << "not the host length";
	EXPECT_EQ(rtr_resolve(nh, out, 32, 0), nullptr) << "outside the subnet";
	rt *h = rtr_resolve(nh, in, 32, 3);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->rt_nh->rnh_type, RNH_HOLD);
	EXPECT_EQ(log.last_rcv, 3u);
	EXPECT_EQ(rtr_hold_discard, discard0);
	// An address that has its host route already is not this one's.
	EXPECT_EQ(rtr_resolve(nh, in, 32, 0), nullptr);
	// The resolver's own answer is returned as it is.
	static const uint8_t k[4] = {10, 7, 0, 30};
	rt *known = rt_add(t, 32, k, 0, RT_KERNEL, 1, 0, &resolved, nullptr);
	log.answer = known;
	const uint8_t other[4] = {10, 7, 1, 3};
	EXPECT_EQ(rtr_resolve(nh, other, 32, 0), known);
	rt_delete(t, known);
	rtr_delete(t, sn);
}

TEST_F(ResolveNextHops, TimeOutsInExpiryOrder)
{
	rt *sn = subnet(1, 8);
	rnh *nh = sn->rt_nh;
	EXPECT_EQ(nh->rnh_output(nh, packet(1, 1), 0), 0);
	uint32_t first = uint32_t(time_uptime) + 8;
	EXPECT_EQ(rtr_timeout_time, first);
	reinterpret_cast<rnh_resolve *>(nh)->rr_params.rtp_hold_time = 3;
	EXPECT_EQ(nh->rnh_output(nh, packet(2, 1), 0), 0);
	// The earlier one goes first and re-arms the callout.
	EXPECT_EQ(rtr_timeout_list->base.rnh_link, host_route(2));
	EXPECT_EQ(rtr_timeout_time, uint32_t(time_uptime) + 3);
	time_uptime += 3;
	rtr_do_timeout();
	EXPECT_EQ(host_route(2), nullptr);
	EXPECT_NE(host_route(1), nullptr);
	EXPECT_EQ(rtr_timeout_time, first);
	EXPECT_EQ(rtr_hold_discard - discard0, 1u) << "the expired packet is counted";
	// The subnet goes while a host route still holds: it expires safely.
	rtr_delete(t, sn);
	time_uptime += 5;
	rtr_do_timeout();
	EXPECT_EQ(host_route(1), nullptr);
}

TEST_F(ResolveNextHops, DaemonRequests)
{
	rtr_nhblock blk = {{32, 2, 0}, test_resolver, &log};
	rnh *nh = nullptr;
	EXPECT_EQ(rtr_nhrequest(t, 16, RNH_RESOLVE, 0, 1, &blk, &nh), EINVAL);
	EXPECT_EQ(rtr_nhrequest(t, 32, RNH_RESOLVE, 0, 2, &blk, &nh), EINVAL);
	EXPECT_EQ(rtr_nhrequest(t, 16, RNH_RESOLVE, 0, 2, nullptr, &nh), EINVAL);
	EXPECT_EQ(nh, nullptr);
	ASSERT_EQ(rtr_nhrequest(t, 16, RNH_RESOLVE, 0, 2, &blk, &nh), 0);
	ASSERT_NE(nh, nullptr);
	EXPECT_EQ(nh->rnh_flags, RNHF_REFCOUNTED);
	EXPECT_EQ(reinterpret_cast<rnh_resolve *>(nh)->rr_params.rtp_hold_time, 10);
	uint32_t index = nh->rnh_index;
	// The route's reference is the only one: the next hop goes with it.
	static const uint8_t net[4] = {10, 9, 0, 0};
	rt *r = rt_add(t, 16, net, 0, RT_DAEMON, 0, 0, nh, nullptr);
	ASSERT_NE(r, nullptr);
	nh->rnh_link = r;
	EXPECT_EQ(nh->rnh_refcnt, 1u);
	rtr_delete(t, r);
	EXPECT_EQ(rnh_lookup(index), nullptr);
}

// A daemon's route request makes the resolve next hop (route type 1, next
// hop type 7, info kind 2), and the resolver hears of the route's end
// before the route goes, whether it is changed or deleted.
TEST_F(ResolveNextHops, RouteRequestsMakeAndTellResolveNextHops)
{
	rtr_nhblock blk = {{32, 2, 4}, test_resolver, &log};
	static const uint8_t net[4] = {10, 9, 0, 0};
	rt_req rq = {};
	rq.plen = 16;
	rq.prefix = net;
	rq.type = RT_DAEMON;
	rq.nhtype = RNH_RESOLVE;
	rq.infokind = 2;
	rq.resolve = &blk;
	struct row {
		uint8_t infokind;
		const rtr_nhblock *blk;
		uint16_t plen;
		int error;
	} const refused[] = {
		{0, &blk, 16, EINVAL},		// not the resolve cookie
		{2, nullptr, 16, EINVAL},	// no parameters
		{2, &blk, 32, EINVAL},		// a host route cannot resolve
	};
	for (const row &c : refused) {
		rt_req bad = rq;
		bad.infokind = c.infokind;
		bad.resolve = c.blk;
		bad.plen = c.plen;
		rt *r = nullptr;
		EXPECT_EQ(rt_request(nullptr, t, 1, &bad, nullptr, &r, 0, 0, nullptr), c.error);
		EXPECT_EQ(r, nullptr);
	}
	EXPECT_EQ(malloc_type_mem_used(M_RTNEXTHOP), records0) << "a refused request left a next hop";
	rt *r = nullptr;
	ASSERT_EQ(rt_request(nullptr, t, 1, &rq, nullptr, &r, 0, 0, nullptr), 0);
	ASSERT_NE(r, nullptr);
	rnh *nh = r->rt_nh;
	ASSERT_EQ(nh->rnh_type, RNH_RESOLVE);
	EXPECT_EQ(nh->rnh_flags, RNHF_REFCOUNTED);
	EXPECT_EQ(nh->rnh_refcnt, 1u);
	EXPECT_EQ(reinterpret_cast<rnh_resolve *>(nh)->rr_params.rtp_hold_limit, 2);
	uint32_t first = nh->rnh_index;
	// A change replaces the route: the resolver is told of the old one.
	rt *changed = nullptr;
	ASSERT_EQ(rt_request(nullptr, t, 2, &rq, nullptr, &changed, 0, 0, nullptr), 0);
	EXPECT_TRUE(log.user_deleted);
	EXPECT_EQ(log.deleted_route, r);
	EXPECT_EQ(rnh_lookup(first), nullptr) << "the old route's next hop went with it";
	ASSERT_NE(changed, nullptr);
	EXPECT_EQ(changed->rt_nh->rnh_type, RNH_RESOLVE);
	// A delete tells the resolver first, then the next hop goes.
	log = {};
	uint32_t second = changed->rt_nh->rnh_index;
	ASSERT_EQ(rt_request(nullptr, t, 3, &rq, nullptr, nullptr, 0, 0, nullptr), 0);
	EXPECT_TRUE(log.user_deleted);
	EXPECT_EQ(log.deleted_route, changed);
	EXPECT_EQ(rnh_lookup(second), nullptr);
}

// The IPv4 family's own prefix reader takes the destination of the header.
TEST_F(ResolveNextHops, TheFamilyReadsTheIpDestination)
{
	ASSERT_NE(family_extract, nullptr) << "IPv4 registers its prefix reader";
	rtr_prefix_extract[AF_INET_RT] = family_extract;
	rt *sn = subnet(2, 5);
	rnh *nh = sn->rt_nh;
	auto ip_packet = [](int len) {
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		uint8_t h[20] = {0x45, 0, 0, 20, 0, 0, 0, 0, 64, 17, 0, 0, 10, 1, 1, 1, 10, 7, 3, 4};
		memcpy(m->data, h, sizeof(h));
		m->len = len;
		m_pkthdr(m).len = len;
		return m;
	};
	EXPECT_EQ(nh->rnh_output(nh, ip_packet(19), 0), EINVAL) << "shorter than its header";
	EXPECT_EQ(rtr_hold_discard - discard0, 1u);
	EXPECT_EQ(nh->rnh_output(nh, ip_packet(20), 0), 0);
	uint8_t dst[4] = {10, 7, 3, 4};
	rt *h = t->rtb_ops->rn_find(t, 32, dst, 0, 0, 0, 0);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->rt_nh->rnh_type, RNH_HOLD);
	EXPECT_EQ(log.calls, 1);
	rtr_delete(t, sn);
}

// A closing routing socket deletes the resolve routes it installed
// through the hooks this kind installs.
TEST_F(ResolveNextHops, AClosingSocketDeletesItsResolveRoutes)
{
	const rtr_hooks *saved = rts_rtr_hooks;
	rtr_init(nullptr);
	ASSERT_NE(rts_rtr_hooks, nullptr);
	rt *sn = subnet(1, 5);
	uint32_t index = sn->rt_nh->rnh_index;
	EXPECT_FALSE(rts_rtr_hooks->is_private(sn));
	rtcb cb = {};
	ASSERT_EQ(rtcb_add_route(&cb, sn, t), 0);
	EXPECT_EQ(rtcb_add_route(&cb, sn, t), EEXIST);
	rtcb_delete_allroutes(&cb);
	EXPECT_EQ(cb.rtcb_routes, nullptr);
	static const uint8_t net[4] = {10, 7, 0, 0};
	EXPECT_EQ(t->rtb_ops->rn_find(t, 16, net, 0, 0, 0, 0), nullptr);
	EXPECT_EQ(rnh_lookup(index), nullptr);
	rts_rtr_hooks = saved;
}

} // namespace
} // namespace nettest
