// Interface-destination requests and messages: an address found by the
// prefix of its destination route, read and got-next by group, and a
// change of the destination state that retypes the destination route and
// the interface routes under it, reported to route listeners.

#include <string>
#include <vector>

#include "../rtsock_msgs/msgs_fixture.h"
#include "net/rnh/rnh.h"
#include "net/route/route_ifdest.h"
#include "netrtsock/rtsock_ifdest.h"
#include "sys/errno.h"

namespace ifdest_test {

using namespace kernel;
using msgtest::msglist;

// One device with unit 3 whose IPv4 family (bound to a table of its own)
// holds three addresses: a and b share the destination 10.9.0.0/16 (a
// leads), c has 10.8.0.0/16. Under 10.9.0.0/16 lie two interface routes,
// one of this unit and one of another, and a daemon route.
class InterfaceDestinations : public ::testing::Test {
protected:
	void SetUp() override
	{
		t = nettest::make_table(AF_INET_RT, 43, "ifdest");
		ASSERT_NE(t, nullptr);
		strcpy(dev.ifd_name, "ge-0/0/7");
		ASSERT_EQ(ifd_attach(&dev), 0);
		unit.ifl_unit = 3;
		ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fam = new iff{};
		fam->iff_af = AF_INET_RT;
		fam->iff_rtbindex = 43;
		ASSERT_EQ(iff_attach(&unit, fam), 0);
		address(a, &a, 16, 10, 9, &dest9);
		address(b, &a, 16, 10, 9, nullptr);
		address(c, &c, 16, 10, 8, &dest8);
		a.ifa_next = &b;
		b.ifa_next = &c;
		fam->iff_addrs = &a;
		route(16, 10, 9, 0, RT_IFDEST, unit.ifl_index, &dest9);
		route(16, 10, 8, 0, RT_IFDEST, unit.ifl_index, &dest8);
		mine = route(24, 10, 9, 1, RT_IFROUTE, unit.ifl_index, &sub);
		other = route(24, 10, 9, 2, RT_IFROUTE, 999, &sub);
		daemon = route(24, 10, 9, 3, RT_DAEMON, unit.ifl_index, &sub);
	}
	void TearDown() override
	{
		for (rt *r : routes)
			rt_delete(t, r);
		fam->iff_addrs = nullptr;
		iff_detach(fam);
		delete fam;
		ifl_detach(&unit);
		ifd_detach(&dev);
		EXPECT_EQ(nettest::drop_table(t), 0);
	}
	void address(ifa &x, ifa *leader, uint8_t plen, uint8_t b0, uint8_t b1, rnh *dest)
	{
		x.ifa_iff = fam;
		x.ifa_leader = leader;
		x.ifa_plen = plen;
		x.ifa_dest[0] = b0;
		x.ifa_dest[1] = b1;
		x.ifa_addr[0] = b0;
		x.ifa_addr[1] = b1;
		x.ifa_addr[3] = uint8_t(&x - &a + 1);
		x.ifa_remote_nh = dest;
	}
	rt *route(uint16_t plen, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t type, uint32_t ifindex,
	    rnh *nh)
	{
		const uint8_t key[4] = {b0, b1, b2, 0};
		rt *r = rt_add(t, plen, key, 0, type, ifindex, 0, nh, nullptr);
		EXPECT_NE(r, nullptr);
		if (nh != &sub)
			nh->rnh_link = r;
		routes.push_back(r);
		return r;
	}
	int request(int op, uint16_t plen, uint8_t b1, uint8_t flags = 0, ifa **out = nullptr)
	{
		const uint8_t key[4] = {10, b1, 0, 0};
		return rt_ifdest_request(op, unit.ifl_index, 0, nullptr, 0, 0, AF_INET_RT, flags, plen,
		    key, out);
	}
	ifdest_msg msg(int op, uint16_t plen, uint8_t b1, uint8_t state = 0)
	{
		ifdest_msg m = {};
		m.ifdsm_hdr.rtm_version = RTS_IFDEST_VERSION;
		m.ifdsm_hdr.rtm_type = RTS_IFDEST_TYPE;
		m.ifdsm_hdr.rtm_op = uint8_t(op);
		m.ifdsm_hdr.rtm_seq = 1818;
		m.ifdsm_ifl_idx.iflx_index = unit.ifl_index;
		m.ifdsm_family = AF_INET_RT;
		m.ifdsm_dest_state = state;
		key[1] = b1;
		m.ifdsm_dest.pfx_plen = plen;
		m.ifdsm_dest.pfx_addr = plen ? key : nullptr;
		m.ifdsm_dest.pfx_addrlen = plen ? 4 : 0;
		return m;
	}
	uint8_t key[4] = {10, 9, 0, 0};
	rtb *t = nullptr;
	ifd dev = {};
	ifl unit = {};
	iff *fam = nullptr;
	ifa a = {}, b = {}, c = {};
	rnh dest9 = {}, dest8 = {}, sub = {};
	rt *mine = nullptr, *other = nullptr, *daemon = nullptr;
	std::vector<rt *> routes;
};

TEST_F(InterfaceDestinations, RequestsRefused)
{
	const uint8_t k9[4] = {10, 9, 0, 0};
	struct {
		const char *what;
		int op;
		uint32_t iflidx;
		uint16_t devindex;
		const char *name;
		int af;
		uint16_t plen;
		int error;
	} cases[] = {
		{"family 0", 4, unit.ifl_index, 0, nullptr, 0, 16, EINVAL},
		{"family 59", 4, unit.ifl_index, 0, nullptr, 59, 16, EINVAL},
		{"prefix over 128", 4, unit.ifl_index, 0, nullptr, 2, 129, EINVAL},
		{"no such device index", 4, 0, 4000, nullptr, 2, 16, ENOENT},
		{"no such device name", 4, 0, 0, "xe-9/9/9", 2, 16, ENOENT},
		{"unit without the family", 4, unit.ifl_index, 0, nullptr, 28, 16, EAFNOSUPPORT},
		{"get without a prefix", 4, unit.ifl_index, 0, nullptr, 2, 0, EINVAL},
		{"change without a prefix", 2, unit.ifl_index, 0, nullptr, 2, 0, EINVAL},
		{"no destination of the prefix", 4, unit.ifl_index, 0, nullptr, 2, 24, ENOENT},
		{"delete", 3, unit.ifl_index, 0, nullptr, 2, 16, EOPNOTSUPP},
	};
	for (const auto &w : cases) {
		ifa *out = &c;
		int namelen = w.name ? int(strlen(w.name)) : 0;
		EXPECT_EQ(rt_ifdest_request(w.op, w.iflidx, w.devindex, w.name, namelen, 0, w.af, 1,
		    w.plen, k9, &out), w.error) << w.what;
		EXPECT_EQ(out, nullptr) << w.what;
	}
	EXPECT_EQ(a.ifa_flags | b.ifa_flags | c.ifa_flags, 0) << "nothing changed";
	EXPECT_EQ(mine->rt_type, RT_IFROUTE);
	// The last group has nothing after it.
	ifa *out = nullptr;
	EXPECT_EQ(request(5, 16, 8, 0, &out), ENOENT);
}

TEST_F(InterfaceDestinations, GetAndGetNextWalkTheGroups)
{
	ifa *out = nullptr;
	ASSERT_EQ(request(4, 16, 9, 0, &out), 0);
	EXPECT_EQ(out, &a);
	ASSERT_EQ(request(5, 16, 9, 0, &out), 0);
	EXPECT_EQ(out, &c) << "b is of a's group";
	ASSERT_EQ(request(5, 0, 0, 0, &out), 0);
	EXPECT_EQ(out, &a) << "without a prefix: the first address";
	// The unit by device name or index and unit number.
	const uint8_t k8[4] = {10, 8, 0, 0};
	ASSERT_EQ(rt_ifdest_request(4, 0, 0, "ge-0/0/7", 8, 3, AF_INET_RT, 0, 16, k8, &out), 0);
	EXPECT_EQ(out, &c);
	ASSERT_EQ(rt_ifdest_request(4, 0, dev.ifd_index, nullptr, 0, 3, AF_INET_RT, 0, 16, k8,
	    &out), 0);
	EXPECT_EQ(out, &c);
	EXPECT_EQ(rt_ifdest_request(4, 0, dev.ifd_index, nullptr, 0, 4, AF_INET_RT, 0, 16, k8,
	    &out), EAFNOSUPPORT) << "no unit 4";
}

TEST_F(InterfaceDestinations, ChangeMovesTheGroupDownAndUp)
{
	nettest::recorder rec;
	ASSERT_EQ(request(2, 16, 9, 1), 0);
	EXPECT_EQ(routes[0]->rt_type, RT_IFDEST_DOWN);
	EXPECT_EQ(mine->rt_type, RT_IFROUTE_DOWN);
	EXPECT_EQ(other->rt_type, RT_IFROUTE) << "another unit's route";
	EXPECT_EQ(daemon->rt_type, RT_DAEMON);
	EXPECT_EQ(routes[1]->rt_type, RT_IFDEST) << "the other destination";
	EXPECT_EQ(a.ifa_flags & IFA_DEST_DOWN, IFA_DEST_DOWN);
	EXPECT_EQ(b.ifa_flags & IFA_DEST_DOWN, IFA_DEST_DOWN);
	EXPECT_EQ(c.ifa_flags & IFA_DEST_DOWN, 0);
	EXPECT_EQ(rec.take(), (std::vector<std::string>{"rt 2 16", "rt 2 24"}));
	// Forwarding no longer takes the down routes: 10.9.1.1 falls to the
	// table's default.
	uint8_t hdr[20] = {};
	hdr[16] = 10, hdr[17] = 9, hdr[18] = 1, hdr[19] = 1;
	rt *found = nullptr;
	(void)rt_lookup_internal(t, hdr, &found);
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(found->rt_plen, 0);
	// Again down: nothing to retype, nothing reported.
	ASSERT_EQ(request(2, 16, 9, 1), 0);
	EXPECT_TRUE(rec.take().empty());
	ASSERT_EQ(request(2, 16, 9, 0), 0);
	EXPECT_EQ(routes[0]->rt_type, RT_IFDEST);
	EXPECT_EQ(mine->rt_type, RT_IFROUTE);
	EXPECT_EQ(a.ifa_flags | b.ifa_flags, 0);
	(void)rt_lookup_internal(t, hdr, &found);
	EXPECT_EQ(found, mine);
}

TEST_F(InterfaceDestinations, PointToPointUnitKeepsTheRoutesUnderItsDestination)
{
	unit.ifl_flags |= 0x10;
	ASSERT_EQ(request(2, 16, 9, 1), 0);
	EXPECT_EQ(routes[0]->rt_type, RT_IFDEST_DOWN);
	EXPECT_EQ(mine->rt_type, RT_IFROUTE);
	unit.ifl_flags &= ~0x10u;
}

TEST_F(InterfaceDestinations, Ipv6AddressesTakeTheirNeighbourRouteAlong)
{
	rtb *t6 = nettest::make_table(AF_INET6_RT, 47, "ifdest6");
	ASSERT_NE(t6, nullptr);
	fam->iff_af = AF_INET6_RT;
	fam->iff_rtbindex = 47;
	rnh d6 = {}, nd = {};
	uint8_t k6[16] = {0x20, 0x01, 0x0d, 0xb8};
	rt *dest = rt_add(t6, 32, k6, 0, RT_IFDEST, unit.ifl_index, 0, &d6, nullptr);
	uint8_t knd[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0, 0, 1};
	rt *ndr = rt_add(t6, 128, knd, 0, RT_IFDEST, unit.ifl_index, 0, &nd, nullptr);
	ASSERT_TRUE(dest && ndr);
	d6.rnh_link = dest;
	nd.rnh_link = ndr;
	ifa x = {};
	x.ifa_iff = fam;
	x.ifa_leader = &x;
	x.ifa_remote_nh = &d6;
	x.ifa_nd_nh = &nd;
	fam->iff_addrs = &x;
	EXPECT_EQ(rt_ifdest_request(2, unit.ifl_index, 0, nullptr, 0, 0, AF_INET6_RT, 1, 32, k6,
	    nullptr), 0);
	EXPECT_EQ(dest->rt_type, RT_IFDEST_DOWN);
	EXPECT_EQ(ndr->rt_type, RT_IFDEST_DOWN);
	EXPECT_EQ(x.ifa_flags, IFA_DEST_DOWN);
	EXPECT_EQ(rt_ifdest_request(2, unit.ifl_index, 0, nullptr, 0, 0, AF_INET6_RT, 0, 32, k6,
	    nullptr), 0);
	EXPECT_EQ(ndr->rt_type, RT_IFDEST);
	fam->iff_addrs = &a;
	fam->iff_af = AF_INET_RT;
	fam->iff_rtbindex = 43;
	rt_delete(t6, dest);
	rt_delete(t6, ndr);
	EXPECT_EQ(nettest::drop_table(t6), 0);
}

TEST_F(InterfaceDestinations, MessagesRefusedInOrder)
{
	struct {
		const char *what;
		void (*edit)(ifdest_msg &);
		int error;
	} cases[] = {
		{"add", [](ifdest_msg &m) { m.ifdsm_hdr.rtm_op = 1; }, EOPNOTSUPP},
		{"delete", [](ifdest_msg &m) { m.ifdsm_hdr.rtm_op = 3; }, EOPNOTSUPP},
		{"change-and-get", [](ifdest_msg &m) { m.ifdsm_hdr.rtm_op = 9; }, EOPNOTSUPP},
		{"prefix short of its length", [](ifdest_msg &m) { m.ifdsm_dest.pfx_addrlen = 1; },
		    EINVAL},
		{"prefix without bytes", [](ifdest_msg &m) { m.ifdsm_dest.pfx_addr = nullptr; },
		    EINVAL},
		{"name without its NUL", [](ifdest_msg &m) {
			static uint8_t n[3] = {'g', 'e', '-'};
			m.ifdsm_devname = n;
			m.ifdsm_devname_len = 3;
		}, EINVAL},
		{"family 0", [](ifdest_msg &m) { m.ifdsm_family = 0; }, EINVAL},
		{"change without a prefix", [](ifdest_msg &m) {
			m.ifdsm_hdr.rtm_op = 2;
			m.ifdsm_dest = {};
		}, EINVAL},
	};
	for (const auto &w : cases) {
		ifdest_msg m = msg(4, 16, 9);
		w.edit(m);
		msglist reply;
		EXPECT_EQ(rts_ifdstmproc(&m, &reply.head, nullptr), w.error) << w.what;
		EXPECT_EQ(reply.count(), 0) << w.what;
	}
}

TEST_F(InterfaceDestinations, ReplyCarriesTheAddressAndItsState)
{
	// A change has no reply; a get afterwards says the state is down.
	ifdest_msg m = msg(2, 16, 9, 1);
	msglist none;
	ASSERT_EQ(rts_ifdstmproc(&m, &none.head, nullptr), 0);
	EXPECT_EQ(none.count(), 0);
	m = msg(4, 16, 9);
	msglist reply;
	ASSERT_EQ(rts_ifdstmproc(&m, &reply.head, nullptr), -1);
	ASSERT_EQ(reply.count(), 1);
	msgtest::decoded d;
	ASSERT_TRUE(msgtest::roundtrip(reply.head, d));
	auto *r = d.body<ifdest_msg>();
	EXPECT_EQ(r->ifdsm_hdr.rtm_type, RTS_IFDEST_TYPE);
	EXPECT_EQ(r->ifdsm_hdr.rtm_version, RTS_IFDEST_VERSION);
	EXPECT_EQ(r->ifdsm_hdr.rtm_op, 4);
	EXPECT_EQ(r->ifdsm_hdr.rtm_seq, 1818u);
	EXPECT_EQ(r->ifdsm_hdr.rtm_fixlen, sizeof(ifdest_msg));
	EXPECT_EQ(r->ifdsm_hdr.rtm_flags, 0);
	EXPECT_EQ(r->ifdsm_handle, 0u);
	EXPECT_EQ(r->ifdsm_unit, 3);
	EXPECT_EQ(r->ifdsm_devindex, dev.ifd_index);
	EXPECT_EQ(r->ifdsm_ifl_idx.iflx_index, unit.ifl_index);
	EXPECT_EQ(r->ifdsm_dest_state, 1);
	EXPECT_EQ(r->ifdsm_family, AF_INET_RT);
	EXPECT_EQ(msgtest::str(r->ifdsm_devname, r->ifdsm_devname_len), "ge-0/0/7");
	EXPECT_EQ(r->ifdsm_devname_len, 9u);
	EXPECT_EQ(r->ifdsm_dest.pfx_plen, 16);
	ASSERT_EQ(r->ifdsm_dest.pfx_addrlen, 4u);
	EXPECT_EQ(r->ifdsm_dest.pfx_addr[0], 10);
	EXPECT_EQ(r->ifdsm_dest.pfx_addr[1], 9);
	// Get-next without a prefix by device name: the first address. An
	// address without a destination route goes out with an empty prefix.
	a.ifa_remote_nh = nullptr;
	m = msg(5, 0, 0);
	m.ifdsm_ifl_idx.iflx_index = 0;
	m.ifdsm_unit = 3;
	static uint8_t name[] = "ge-0/0/7";
	m.ifdsm_devname = name;
	m.ifdsm_devname_len = sizeof(name);
	msglist next;
	ASSERT_EQ(rts_ifdstmproc(&m, &next.head, nullptr), -1);
	msgtest::decoded d2;
	ASSERT_TRUE(msgtest::roundtrip(next.head, d2));
	r = d2.body<ifdest_msg>();
	EXPECT_EQ(r->ifdsm_hdr.rtm_op, 5);
	EXPECT_EQ(r->ifdsm_dest.pfx_plen, 0);
	EXPECT_EQ(r->ifdsm_dest.pfx_addrlen, 0u);
	a.ifa_remote_nh = &dest9;
	ASSERT_EQ(request(2, 16, 9, 0), 0);
}

} // namespace ifdest_test
