// Address requests on an ARP link: the routes each address makes and
// removes, shared subnets, /31 and /32 addresses, broadcast changes and
// the refusals.

#include "inet_fixture.h"

#include <string>

#include "net/route/radix.h"
#include "net/rnh/rnh_resolve.h"
#include "netinet/arp/arp_var.h"
#include "netinet/in_arp.h"
#include "netinet/in_procs.h"
#include "netinet/in_var.h"

namespace {

using namespace kernel;
using namespace inettest;

// The link sends ARP messages nowhere: they are counted and released.
int arp_sent;
int
arp_link_output(iff *, mbuf *m, int, const uint8_t *)
{
	arp_sent++;
	m_freem(m);
	return 0;
}
const uint8_t arp_link_mac[6] = {0x02, 0, 0, 0, 0, 0x71};
const uint8_t *arp_link_enaddr(iff *) { return arp_link_mac; }

const in_link_procs arp_link = {{nullptr, nullptr, nullptr, nullptr, arp_ifarequest}, nullptr,
    arp_link_output, nullptr, nullptr, nullptr, nullptr, arp_link_enaddr, 0};

rtb *
arp_table()
{
	rtb *t = rt_table_find(AF_INET_RT, 71);
	return t != nullptr ? t : make_ipv4_table(71, "arp-addrs");
}

// An Ethernet-like unit with an IPv4 family in table 71.
struct arp_unit {
	ifd dev = {};
	ifl unit = {};
	in_iff fam = {};
	rtb *table = nullptr;
	arp_unit()
	{
		table = arp_table();
		std::strcpy(dev.ifd_name, "ge-1/0/0");
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fam.base.iff_af = AF_INET_RT;
		fam.base.iff_ifl = &unit;
		fam.base.iff_rtbindex = 71;
		fam.base.iff_proc = &arp_link.base;
		EXPECT_EQ(itable32_insert(iftable[AF_INET_RT], &fam, unit.ifl_index), 0);
	}
	~arp_unit()
	{
		itable32_remove(iftable[AF_INET_RT], unit.ifl_index);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
	iff *f() { return &fam.base; }
};

struct req {
	uint8_t local[4] = {}, dst[4] = {}, bcast[4] = {}, fifth[4] = {};
	ifa_req rq = {};
	req(const char *l, const char *d, int dlen, uint16_t cfg, const char *b = nullptr,
	    uint16_t flags = 0)
	{
		auto parse = [](const char *s, uint8_t *out) {
			unsigned a, b, c, e;
			std::sscanf(s, "%u.%u.%u.%u", &a, &b, &c, &e);
			out[0] = uint8_t(a), out[1] = uint8_t(b), out[2] = uint8_t(c), out[3] = uint8_t(e);
		};
		if (l != nullptr) {
			parse(l, local);
			rq.a[0] = {32, local};
		}
		if (d != nullptr) {
			parse(d, dst);
			rq.a[1] = {uint8_t(dlen), dst};
		}
		if (b != nullptr) {
			parse(b, bcast);
			rq.a[2] = {32, bcast};
		}
		rq.word = cfg;
		rq.flags = flags;
	}
};

// The table's routes outside the permanent ones: "key/plen type if nhtype".
std::string
routes(rtb *t, uint32_t ifidx)
{
	std::string out;
	struct ctx {
		std::string *out;
		uint32_t ifidx;
	} c{&out, ifidx};
	t->rtb_ops->rn_walk(t, nullptr, 4, 0, nullptr, 0, [](void *arg, rt *r) -> int {
		auto *c = static_cast<ctx *>(arg);
		if (r->rt_key[0] != 10)
			return 0;
		char b[64];
		std::snprintf(b, sizeof b, "%s%u.%u.%u.%u/%u %u %s %u", c->out->empty() ? "" : ", ",
		    r->rt_key[0], r->rt_key[1], r->rt_key[2], r->rt_key[3], r->rt_plen, r->rt_type,
		    r->rt_ifindex == c->ifidx ? "if" : r->rt_ifindex == 0 ? "-" : "?",
		    r->rt_nh != nullptr ? r->rt_nh->rnh_type : 99);
		*c->out += b;
		return 0;
	}, &c);
	return out;
}

int
request(arp_unit &u, int op, const req &r, ifa **out = nullptr)
{
	ifa *a = nullptr;
	int e = arp_ifarequest(u.f(), op, &r.rq, &a);
	if (out != nullptr)
		*out = a;
	return e;
}

TEST(ArpIfarequest, SubnetRoutesComeWithTheFirstAddressAndGoWithTheLast)
{
	ASSERT_NE(arp_table(), nullptr);
	int64_t addrs = live(M_IFADDR), nhs = live(M_RTNEXTHOP);
	uint32_t announced = arp_stats.ars_requests_out;
	int sent = arp_sent;
	{
		arp_unit u;
		ifa *a1, *a2;
		ASSERT_EQ(request(u, 1, req("10.0.0.1", "10.0.0.0", 24, 24), &a1), 0);
		EXPECT_EQ(routes(u.table, u.unit.ifl_index),
		    "10.0.0.0/24 7 if 7, 10.0.0.0/32 9 if 9, 10.0.0.1/32 7 - 8, 10.0.0.1/32 9 if 8, "
		    "10.0.0.255/32 9 if 11");
		EXPECT_EQ(arp_stats.ars_requests_out, announced + 1);
		EXPECT_EQ(arp_sent, sent + 1);
		// The table's primary is the local family's record of the address
		// (local records come before any unit's), not the unit's own.
		EXPECT_EQ(a1->ifa_flags, IFAF_PREFERRED | IFAF_CURRENT_PRIMARY);
		ASSERT_NE(u.table->rtb_ifa, nullptr);
		EXPECT_NE(u.table->rtb_ifa->ifa_iff, a1->ifa_iff);
		EXPECT_EQ(memcmp(u.table->rtb_ifa->ifa_addr, a1->ifa_addr, 4), 0);
		EXPECT_EQ(a1->ifa_remote_nh->rnh_ifa, a1);

		// A second address of the subnet shares all but its local routes.
		ASSERT_EQ(request(u, 1, req("10.0.0.2", "10.0.0.0", 24, 24), &a2), 0);
		EXPECT_EQ(routes(u.table, u.unit.ifl_index),
		    "10.0.0.0/24 7 if 7, 10.0.0.0/32 9 if 9, 10.0.0.1/32 7 - 8, 10.0.0.1/32 9 if 8, "
		    "10.0.0.2/32 7 - 8, 10.0.0.2/32 9 if 8, 10.0.0.255/32 9 if 11");
		EXPECT_EQ(a2->ifa_remote_nh, a1->ifa_remote_nh);
		EXPECT_EQ(a2->ifa_mcast_nh, a1->ifa_mcast_nh);

		// Deleting the first leaves the subnet to the second.
		ASSERT_EQ(request(u, 3, req("10.0.0.1", nullptr, 0, 0)), 0);
		EXPECT_EQ(routes(u.table, u.unit.ifl_index),
		    "10.0.0.0/24 7 if 7, 10.0.0.0/32 9 if 9, 10.0.0.2/32 7 - 8, 10.0.0.2/32 9 if 8, "
		    "10.0.0.255/32 9 if 11");
		EXPECT_EQ(a2->ifa_remote_nh->rnh_ifa, a2);
		EXPECT_EQ(a2->ifa_flags, IFAF_PREFERRED | IFAF_CURRENT_PRIMARY);
		ASSERT_NE(u.table->rtb_ifa, nullptr);
		EXPECT_NE(u.table->rtb_ifa->ifa_iff, a2->ifa_iff);
		EXPECT_EQ(memcmp(u.table->rtb_ifa->ifa_addr, a2->ifa_addr, 4), 0);

		ASSERT_EQ(request(u, 3, req("10.0.0.2", nullptr, 0, 0)), 0);
		EXPECT_EQ(routes(u.table, u.unit.ifl_index), "");
		EXPECT_EQ(u.f()->iff_addrs, nullptr);
		EXPECT_EQ(u.table->rtb_ifa, nullptr);
	}
	EXPECT_EQ(live(M_IFADDR), addrs);
	EXPECT_EQ(live(M_RTNEXTHOP), nhs);
}

TEST(ArpIfarequest, PointToPointAndHostAddresses)
{
	arp_unit u;
	ASSERT_EQ(request(u, 1, req("10.2.0.1", "10.2.0.0", 31, 31)), 0);
	EXPECT_EQ(routes(u.table, u.unit.ifl_index),
	    "10.2.0.0/31 7 if 7, 10.2.0.1/32 7 - 8, 10.2.0.1/32 9 if 8");
	ASSERT_EQ(request(u, 3, req("10.2.0.1", nullptr, 0, 0)), 0);

	// A /32 address has only its local routes and counts for the donor.
	ASSERT_EQ(request(u, 1, req("10.3.0.1", nullptr, 0, 32)), 0);
	EXPECT_EQ(routes(u.table, u.unit.ifl_index), "10.3.0.1/32 7 - 8, 10.3.0.1/32 9 if 8");
	EXPECT_EQ(u.fam.ii_slash32, 1u);
	ASSERT_EQ(request(u, 3, req("10.3.0.1", nullptr, 0, 0)), 0);
	EXPECT_EQ(u.fam.ii_slash32, 0u);
	EXPECT_EQ(routes(u.table, u.unit.ifl_index), "");
}

TEST(ArpIfarequest, BroadcastChangeSwapsTheNextHops)
{
	arp_unit u;
	ifa *a;
	ASSERT_EQ(request(u, 1, req("10.4.0.1", "10.4.0.0", 24, 24), &a), 0);
	rnh *b = a->ifa_mcast_nh, *n = a->ifa_nd_nh;
	uint32_t bi = b->rnh_index, ni = n->rnh_index;
	ASSERT_EQ(request(u, 2, req("10.4.0.1", nullptr, 0, 24, "10.4.0.0")), 0);
	EXPECT_EQ(a->ifa_mcast_nh, n);
	EXPECT_EQ(a->ifa_nd_nh, b);
	EXPECT_EQ(n->rnh_type, RNH_BCAST);
	EXPECT_EQ(b->rnh_type, RNH_RECEIVE);
	EXPECT_EQ(n->rnh_index, ni);
	EXPECT_EQ(b->rnh_index, bi);
	EXPECT_EQ(routes(u.table, u.unit.ifl_index),
	    "10.4.0.0/24 7 if 7, 10.4.0.0/32 9 if 11, 10.4.0.1/32 7 - 8, 10.4.0.1/32 9 if 8, "
	    "10.4.0.255/32 9 if 9");
	// Requested flags go through the elections.
	ASSERT_EQ(request(u, 2, req("10.4.0.1", nullptr, 0, 24, nullptr, IFAF_REPORTED)), 0);
	EXPECT_TRUE(a->ifa_flags & IFAF_REPORTED);
	ASSERT_EQ(request(u, 3, req("10.4.0.1", nullptr, 0, 0)), 0);
	EXPECT_EQ(routes(u.table, u.unit.ifl_index), "");
}

TEST(ArpIfarequest, Refusals)
{
	arp_unit u;
	ASSERT_EQ(request(u, 1, req("10.5.1.1", "10.5.1.0", 24, 24)), 0);
	std::string before = routes(u.table, u.unit.ifl_index);
	req fifth("10.5.2.1", "10.5.2.0", 24, 24);
	fifth.rq.a[3] = {32, fifth.fifth};
	req lladdr("10.5.2.1", "10.5.2.0", 24, 24);
	uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
	lladdr.rq.a[4] = {48, mac};
	struct {
		const char *what;
		int op;
		req r;
		int error;
	} cases[] = {
	    {"fifth pair", 1, fifth, 22},
	    {"no local address", 1, req(nullptr, "10.5.2.0", 24, 24), 22},
	    {"address in use", 1, req("10.5.1.1", "10.5.1.0", 24, 24), 48},
	    {"swallows a longer subnet", 1, req("10.5.0.1", "10.5.0.0", 16, 16), 49},
	    {"local is the network", 1, req("10.5.2.0", "10.5.2.0", 24, 24), 49},
	    {"no destination", 1, req("10.5.2.1", nullptr, 0, 24), 39},
	    {"own link-layer address", 1, lladdr, 45},
	    {"change without local", 2, req(nullptr, nullptr, 0, 24), 39},
	    {"change of an unknown address", 2, req("10.5.1.9", nullptr, 0, 24), 2},
	    {"change to a bad broadcast", 2, req("10.5.1.1", nullptr, 0, 24, "10.5.1.7"), 49},
	    {"delete of an unknown address", 3, req("10.5.1.9", nullptr, 0, 0), 22},
	    {"get of an unknown address", 4, req("10.5.1.9", "10.5.1.0", 24, 0), 2},
	    {"operation 6", 6, req("10.5.1.1", nullptr, 0, 0), 45},
	    {"operation 0", 0, req("10.5.1.1", nullptr, 0, 0), 45},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(request(u, c.op, c.r), c.error);
		EXPECT_EQ(routes(u.table, u.unit.ifl_index), before);
	}
	{
		SCOPED_TRACE("master-only address on a replica");
		nettest::as_backup backup;
		EXPECT_EQ(request(u, 1, req("10.5.2.1", "10.5.2.0", 24, 24, nullptr, IFAF_MASTER_ONLY)),
		    45);
	}
	{
		SCOPED_TRACE("unnumbered family");
		u.fam.base.iff_flags |= IFFF_UNNUMBERED;
		EXPECT_EQ(request(u, 1, req("10.5.2.1", "10.5.2.0", 24, 24)), 45);
		u.fam.base.iff_flags &= ~IFFF_UNNUMBERED;
	}
	ifa *got;
	EXPECT_EQ(request(u, 4, req("10.5.1.1", "10.5.1.0", 24, 0), &got), 0);
	EXPECT_EQ(got, u.f()->iff_addrs);
	ASSERT_EQ(request(u, 3, req("10.5.1.1", nullptr, 0, 0)), 0);
}

} // namespace
