// The tunnel layer: trackers shared per (table, far end) over a cloned
// host route, route changes and loops told to every unit, learned path
// MTUs on a fake clock, and the cookie database's indexes.

#include <memory>
#include <utility>

#include "net_fixture.h"
#include "net/tunnel/if_tunnel.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/time.h"

namespace tunneltest {
namespace {

using namespace kernel;
using nettest::make_table;
using nettest::drop_table;

struct call {
	if_tunnel_cookie *c;
	uint32_t mtu;
	int state;
	bool operator==(const call &o) const { return c == o.c && mtu == o.mtu && state == o.state; }
};
std::vector<call> calls;
void record(if_tunnel_cookie *c, uint32_t mtu, int state) { calls.push_back({c, mtu, state}); }

// A unit with a family to route over (its MTU given), and a next hop.
struct link_unit {
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	rnh *nh = nullptr;
	link_unit(const char *name, uint32_t mtu, uint8_t nhtype = RNH_UNICAST)
	{
		std::strcpy(dev.ifd_name, name);
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fam.iff_af = AF_INET_RT;
		fam.iff_ifl = &unit;
		fam.iff_mtu = mtu;
		nh = rnh_alloc2(sizeof(rnh), 0, 0);
		nh->rnh_type = nhtype;
		nh->rnh_iff = &fam;
		rnh_attach(nh);
	}
	~link_unit()
	{
		rnh_detach(nh);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
};

// A GRE unit on a tunnel PIC (FPC 1, PIC 2) or on the routing engine.
struct tunnel_unit {
	ifd *dev;
	if_tunnel_ifl u = {};
	if_tunnel_cookie *c = &u.cookie;
	tunnel_unit(ifd *d, uint32_t unit, uint8_t link = IFT_LINK_GRE) : dev(d)
	{
		u.base.ifl_encaps = link == IFT_LINK_IPIP ? IFT_ENCAPS_IPIP : IFT_ENCAPS_GRE;
		u.base.ifl_unit = unit;
		EXPECT_EQ(ifl_attach(d, &u.base, 0), 0);
		c->tc_owner = &u.base;
		c->tc_rtchange = record;
		c->tc_link = link;
	}
	~tunnel_unit()
	{
		if (c->tc_tracker != nullptr)
			if_tunnel_delete(c);
		ifl_detach(&u.base);
	}
};

constexpr uint8_t FAR[4] = {192, 0, 2, 9};
constexpr uint8_t NET24[4] = {192, 0, 2, 0};

struct Tunnel : ::testing::Test {
	rtb *t = make_table(AF_INET_RT, RTB_INDEX_ANY, "tunnels");
	ifd pic = {};
	link_unit wan{"ge-1/0/0", 1500}, jumbo{"ge-1/0/1", 9000};
	rt *cover = nullptr;
	int32_t saved_uptime = time_uptime;
	uint32_t clones = 0;
	Tunnel()
	{
		std::strcpy(pic.ifd_name, "gr-1/2/0");
		pic.ifd_fpc = 1;
		pic.ifd_picslot = 2;
		EXPECT_EQ(ifd_attach(&pic), 0);
		cover = rt_add(t, 24, NET24, 0, RT_DAEMON, 0, 0, wan.nh, nullptr);
		clones = t->rtb_clones;
		calls.clear();
	}
	~Tunnel() override
	{
		time_uptime = saved_uptime;
		if (cover != nullptr)
			rt_delete(t, cover);
		ifd_detach(&pic);
		EXPECT_EQ(drop_table(t), 0);
	}
	if_tunnel *attach(tunnel_unit &u, uint32_t *mtu = nullptr, uint8_t *unres = nullptr)
	{
		uint32_t m = 0;
		uint8_t r = 0;
		EXPECT_EQ(if_tunnel_add(t, u.c, FAR, 32, &m, &r), 0);
		if (mtu)
			*mtu = m;
		if (unres)
			*unres = r;
		return u.c->tc_tracker;
	}
};

TEST_F(Tunnel, UnitsToOneFarEndShareATrackerAndItsClonedRoute)
{
	tunnel_unit a(&pic, 1), b(&pic, 2);
	uint32_t mtu = 0;
	uint8_t unres = 9;
	if_tunnel *x = attach(a, &mtu, &unres);
	ASSERT_NE(x, nullptr);
	EXPECT_EQ(mtu, 1500u);
	EXPECT_EQ(unres, 0);
	EXPECT_EQ(x->it_ifl_index, wan.unit.ifl_index);
	ASSERT_NE(x->it_route, nullptr);
	EXPECT_EQ(x->it_route->rt_type, RT_CLONE);
	EXPECT_EQ(x->it_route->rt_plen, 32);
	EXPECT_EQ(t->rtb_clones, clones + 1);
	EXPECT_EQ(attach(b), x);
	EXPECT_EQ(if_tunnel_find(t, FAR, 32), x);
	EXPECT_EQ(t->rtb_clones, clones + 1);
	if_tunnel_delete(a.c);
	EXPECT_EQ(a.c->tc_tracker, nullptr);
	EXPECT_EQ(if_tunnel_find(t, FAR, 32), x);
	if_tunnel_delete(b.c);
	EXPECT_EQ(if_tunnel_find(t, FAR, 32), nullptr);
	EXPECT_EQ(t->rtb_clones, clones);
}

// Routes to the far end come and go; each row adds one (over the given
// unit's next hop), looks at what the units heard, and deletes it.
TEST_F(Tunnel, RouteChangesReachEveryUnit)
{
	tunnel_unit a(&pic, 1), b(&pic, 2);
	if_tunnel *x = attach(a);
	attach(b);
	link_unit reject{"ge-1/0/2", 1500, RNH_REJECT};
	struct row {
		const char *name;
		rnh *nh;
		uint32_t mtu;
		int state;
	} rows[] = {
		{"a larger MTU", jumbo.nh, 9000, IF_TUNNEL_RESOLVED},
		{"a rejecting next hop", reject.nh, IF_TUNNEL_NO_MTU, IF_TUNNEL_UNRESOLVED},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		calls.clear();
		rt *r = rt_add(t, 28, FAR, 0, RT_DAEMON, 0, 0, w.nh, nullptr);
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(calls, (std::vector<call>{{a.c, w.mtu, w.state}, {b.c, w.mtu, w.state}}));
		EXPECT_EQ(x->it_unresolved, w.state == IF_TUNNEL_UNRESOLVED);
		calls.clear();
		rt_delete(t, r);
		EXPECT_EQ(calls, (std::vector<call>{{a.c, 1500, 0}, {b.c, 1500, 0}}));
	}
	// The clone loses its next hop (its table going): the units hear the
	// far end is unresolved; when a next hop comes back, that it is not.
	calls.clear();
	rnh *held = x->it_route->rt_nh;
	rnh_ref(held);
	EXPECT_EQ(rt_clone_change(t, x->it_route, nullptr), 0);
	EXPECT_EQ(calls, (std::vector<call>{{a.c, IF_TUNNEL_NO_MTU, IF_TUNNEL_UNRESOLVED},
	    {b.c, IF_TUNNEL_NO_MTU, IF_TUNNEL_UNRESOLVED}}));
	calls.clear();
	EXPECT_EQ(rt_clone_change(t, x->it_route, held), 0);
	rnh_unref(held);
	EXPECT_EQ(calls, (std::vector<call>{{a.c, 1500, 0}, {b.c, 1500, 0}}));
	// A far end reached over unit a itself is a loop for a alone.
	iff own = {};
	own.iff_af = AF_INET_RT;
	own.iff_ifl = &a.u.base;
	own.iff_mtu = 1476;
	rnh *over_a = rnh_alloc2(sizeof(rnh), 0, 0);
	over_a->rnh_type = RNH_UNICAST;
	over_a->rnh_iff = &own;
	rnh_attach(over_a);
	calls.clear();
	rt *r = rt_add(t, 28, FAR, 0, RT_DAEMON, 0, 0, over_a, nullptr);
	EXPECT_EQ(calls, (std::vector<call>{{a.c, IF_TUNNEL_NO_MTU, IF_TUNNEL_LOOP},
	    {b.c, 1476, IF_TUNNEL_RESOLVED}}));
	rt_delete(t, r);
	rnh_detach(over_a);
}

// A learned MTU holds for 300 s against larger route MTUs, gives way to a
// smaller one, and the route's MTU comes back when it expires.
TEST_F(Tunnel, LearnedPathMtuHoldsFiveMinutes)
{
	tunnel_unit a(&pic, 1);
	if_tunnel *x = attach(a);
	if_tunnel_pmtu(x->it_route, 1600);	// raises nothing
	EXPECT_TRUE(calls.empty());
	if_tunnel_pmtu(x->it_route, 1400);
	EXPECT_EQ(calls, (std::vector<call>{{a.c, 1400, 0}}));
	EXPECT_EQ(x->it_expire, uint32_t(time_uptime) + 300);
	EXPECT_EQ(if_tunnel_nexttime, x->it_expire);
	// A route with a larger MTU within the 300 s: the learned one holds.
	calls.clear();
	time_uptime += 100;
	rt *big = rt_add(t, 28, FAR, 0, RT_DAEMON, 0, 0, jumbo.nh, nullptr);
	EXPECT_EQ(x->it_pmtu, 1400u);
	EXPECT_NE(x->it_expire, 0u);
	// The far end leaves through another unit now: the unit hears of
	// the move with the MTU still in force.
	EXPECT_EQ(calls, (std::vector<call>{{a.c, 1400, 0}}));
	EXPECT_EQ(x->it_ifl_index, jumbo.unit.ifl_index);
	calls.clear();
	// Not yet due: nothing.
	time_uptime = int32_t(x->it_expire - 1);
	if_tunnel_do_timeout(nullptr);
	EXPECT_EQ(x->it_pmtu, 1400u);
	EXPECT_TRUE(calls.empty());
	// Due: the route's MTU returns.
	time_uptime = int32_t(x->it_expire);
	if_tunnel_do_timeout(nullptr);
	EXPECT_EQ(x->it_pmtu, 9000u);
	EXPECT_EQ(x->it_expire, 0u);
	EXPECT_EQ(if_tunnel_to_list, nullptr);
	EXPECT_EQ(if_tunnel_nexttime, 0u);
	EXPECT_EQ(calls, (std::vector<call>{{a.c, 9000, 0}}));
	// A smaller route MTU than the learned one stops the timer.
	if_tunnel_pmtu(x->it_route, 1400);
	calls.clear();
	rt_delete(t, big);
	link_unit small{"ge-1/0/3", 1300};
	rt *r = rt_add(t, 28, FAR, 0, RT_DAEMON, 0, 0, small.nh, nullptr);
	EXPECT_EQ(x->it_pmtu, 1300u);
	EXPECT_EQ(x->it_expire, 0u);
	EXPECT_EQ(if_tunnel_nexttime, 0u);
	EXPECT_EQ(calls.back(), (call{a.c, 1300, 0}));
	rt_delete(t, r);
}

TEST_F(Tunnel, CookiesByLinkTypeStayReservedUntilTheRecordGoes)
{
	ASSERT_EQ(if_tunnel_cookie_init(&pic), 0);
	struct row {
		uint8_t link;
		uint16_t base, bits;
		bool second;
	} rows[] = {
		{IFT_LINK_GRE, 0, 0xE000, true},
		{IFT_LINK_IPIP, 1024, 0xA000, true},
		{IFT_LINK_PIMD, 0, 0xC000, false},
		{IFT_LINK_VT, 0, 0x6000, false},
		{IFT_LINK_PIMD6, 0, 0x2000, false},
		{IFT_LINK_LT, 0, 0, false},
	};
	uint32_t unit = 10;
	for (const row &w : rows) {
		SCOPED_TRACE(int(w.link));
		tunnel_unit u(&pic, unit++, w.link);
		u.c->tc_base = w.base;
		ASSERT_EQ(if_tunnel_cookie_get(u.c), 0);
		const uint16_t d = u.c->tc_decap_cookie, e = u.c->tc_encap_cookie;
		const uint16_t di = (d - w.base) & 0x1FFF;
		EXPECT_EQ(d, uint16_t(w.base + (w.bits | di)));
		EXPECT_NE(di, 0);
		if (w.link == IFT_LINK_LT)
			EXPECT_EQ(e, w.base);
		else if (w.second)
			EXPECT_NE((e - w.base) & 0x1FFF, di);
		else
			EXPECT_EQ(e, d);
		uint8_t tr[24];
		EXPECT_EQ(if_tunnel_iflinfo(1, &u.u.base, tr, 0), 2);
		uint32_t v[6];
		std::memcpy(v, tr, 24);
		EXPECT_EQ(v[0], 4u);
		EXPECT_EQ(v[1], 0u);
		EXPECT_EQ(v[2], w.link == IFT_LINK_LT ? 0u : uint32_t((e - w.base) & 0x1FFF));
		EXPECT_EQ(v[4], 1u);
		EXPECT_EQ(v[5], uint32_t(di));
		if_tunnel_pub pub = {};
		if_tunnel_cookies(&u.u.base, &pub);
		if_tunnel_cookie_free(u.c);
		EXPECT_EQ(u.c->tc_decap_cookie, 0);
		// Freed but not yet released: a new unit gets another index.
		tunnel_unit next(&pic, 99, w.link);
		next.c->tc_base = w.base;
		ASSERT_EQ(if_tunnel_cookie_get(next.c), 0);
		EXPECT_NE(next.c->tc_decap_cookie, d);
		if_tunnel_pub npub = {};
		if_tunnel_cookies(&next.u.base, &npub);
		if_tunnel_cookie_free(next.c);
		if_tunnel_cookie_remove(&npub);
		if_tunnel_cookie_remove(&pub);
		EXPECT_EQ(ift_lookup(&ift_pfe_db[pub.slot].table, di), nullptr);
	}
	// On the routing engine's own devices both cookies are 0.
	ifd soft = {};
	std::strcpy(soft.ifd_name, "gre");
	soft.ifd_fpc = 255;
	ASSERT_EQ(ifd_attach(&soft), 0);
	{
		tunnel_unit s(&soft, 1);
		EXPECT_EQ(if_tunnel_cookie_get(s.c), 0);
		EXPECT_EQ(s.c->tc_decap_cookie, 0);
		EXPECT_EQ(s.c->tc_encap_cookie, 0);
	}
	ifd_detach(&soft);
	if_tunnel_cookie_release(&pic);
}

TEST_F(Tunnel, TheThirtyThirdPicGetsNoCookieSlot)
{
	std::vector<std::unique_ptr<ifd>> devs;
	int last = 0;
	for (int i = 0; i < IF_TUNNEL_DB_SLOTS + 1; i++) {
		auto d = std::make_unique<ifd>();
		d->ifd_fpc = uint8_t(100 + i / 4);
		d->ifd_picslot = uint8_t(i % 4);
		last = if_tunnel_cookie_init(d.get());
		if (last != 0)
			break;
		devs.push_back(std::move(d));
	}
	EXPECT_EQ(last, IFT_ENOSPACE);
	EXPECT_EQ(ift_pfe_maxused, IF_TUNNEL_DB_SLOTS);
	EXPECT_EQ(int(devs.size()), IF_TUNNEL_DB_SLOTS);
	// A second device of a PIC shares its slot.
	ifd again = {};
	again.ifd_fpc = devs[0]->ifd_fpc;
	again.ifd_picslot = devs[0]->ifd_picslot;
	EXPECT_EQ(if_tunnel_cookie_init(&again), 0);
	if_tunnel_cookie_release(&again);
	for (auto &d : devs)
		if_tunnel_cookie_release(d.get());
	// Freed slots are taken again.
	EXPECT_EQ(if_tunnel_cookie_init(devs[3].get()), 0);
	if_tunnel_cookie_release(devs[3].get());
}

// The tunnel-options TLV lists a unit request may carry.
TEST_F(Tunnel, OptionsTlvListsAreCheckedBeforeApplying)
{
	tunnel_unit u(&pic, 1);
	struct row {
		const char *name;
		std::vector<uint8_t> list;
		int result, count;
		uint16_t options;
	} rows[] = {
		{"set bit 0", {176, 0, 8, 0, 1, 0, 0, 0}, 0, 1, 1},
		{"same value again", {176, 0, 8, 0, 1, 0, 0, 0}, 0, 0, 1},
		{"another type first", {9, 0, 6, 0, 1, 2, 0, 0, 176, 0, 8, 0, 0, 0, 0, 0}, 0, 1, 0},
		{"length below the header", {176, 0, 2, 0, 1, 0, 0, 0}, EINVAL, 0, 0},
		{"value shorter than a word", {176, 0, 6, 0, 1, 0, 0, 0}, EINVAL, 0, 0},
		{"length past the list", {176, 0, 12, 0, 1, 0, 0, 0}, EINVAL, 0, 0},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		int n = -1;
		if_info l = {const_cast<uint8_t *>(w.list.data()), uint16_t(w.list.size()), IFINFO_TLVS};
		EXPECT_EQ(if_tunnel_set_tlv_info(u.c, &l, &n), w.result);
		if (w.result == 0)
			EXPECT_EQ(n, w.count);
		EXPECT_EQ(u.c->tc_options, w.options);
	}
	if_info other = {rows[0].list.data(), 8, IFINFO_NONE};
	EXPECT_EQ(if_tunnel_set_tlv_info(u.c, &other, nullptr), EINVAL);
	uint8_t buf[16] = {};
	if_info b = {buf, 0, IFINFO_EMPTY};
	u.c->tc_options = 1;
	EXPECT_EQ(if_tunnel_get_tlv_info(u.c, &b, 4), 8);
	EXPECT_EQ(b.len, 12u);
	EXPECT_EQ(b.state, IFINFO_TLVS);
	const uint8_t want[8] = {176, 0, 8, 0, 1, 0, 0, 0};
	EXPECT_EQ(std::memcmp(buf + 4, want, 8), 0);
}

} // namespace
} // namespace tunneltest
