// IPv6 address records: the list's order, the destination, family and
// table primaries as records come, go and change their requested bits,
// the lookups, the local family's address procedure and the local next
// hops shared by the configurations of one address.

#include "inet6_fixture.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "netinet6/in6_nhlocal.h"
#include "netinet6/in6_src.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_lookup.h"
#include "sys/errno.h"
#include "vlx/vlx_re.h"

namespace {

using namespace kernel;
using namespace inet6test;
using namespace kernel::in6;

// Records of one family with stand-in next hops: a local one per record,
// one destination next hop per subnet.
struct family_fixture {
	rtb *t;
	ipv6_unit unit;
	// record() hands out one entry per record and never takes one back, so a fixture serves at
	// most eight records, counting those already removed.
	rnh locals[8] = {};
	rnh subnet = {}, other_subnet = {};
	// Reached from the subnet next hop through rnh_link, so flags that the address code puts on
	// the destination route can be checked without a real route.
	rt subnet_route = {};
	// Records the fixture still has to free. A record stays here even if adding it to the family
	// was refused.
	std::vector<ifa *> made;
	int next_local = 0;

	family_fixture(const char *name, uint16_t index)
	    : t(table(index, name)), unit(name, index)
	{
		subnet.rnh_link = &subnet_route;
	}
	// Reuses a table that exists under the index, which lets two fixtures share one table, as the
	// loopback test does with 139. The name then has no effect.
	static rtb *table(uint16_t index, const char *name)
	{
		if (rtb *t = rt_table_find(AF_INET6_RT, index))
			return t;
		return make_ipv6_table(index, name);
	}
	~family_fixture()
	{
		// Each record is taken off the family's list before it is freed, or the list would lead to
		// freed memory. A record that was refused or never added can go the same way, since
		// deleting one that is not listed changes nothing.
		for (ifa *a : made) {
			(void)in6_ifadelete(&unit.fam, a);
			in6_ifa_free(a);
		}
	}
	// Builds a record but leaves it off the family's list until add() is called. The flags given
	// here are the requested bits; the tests expect the IFAF_CURRENT ones to be set and cleared by
	// the address code.
	ifa *record(const addr6 &local, rnh *dest, const addr6 &prefix, uint8_t plen,
	    uint16_t flags = 0)
	{
		in6_ifa *r = in6_ifa_alloc();
		EXPECT_NE(r, nullptr);
		ifa *a = &r->ia;
		a->ifa_local_nh = &locals[next_local++];
		memcpy(a->ifa_addr, local.data(), 16);
		a->ifa_remote_nh = dest;
		memcpy(a->ifa_dest, prefix.data(), 16);
		a->ifa_plen = plen;
		a->ifa_flags = flags;
		made.push_back(a);
		return a;
	}
	// in6_ifaadd returns the record that holds the destination primary, or null if there is none.
	// The destination next hop is pointed at that record, and a null result leaves its old pointer
	// in place.
	ifa *add(ifa *a)
	{
		ifa *p = in6_ifaadd(&unit.fam, a);
		if (a->ifa_remote_nh != nullptr && p != nullptr)
			a->ifa_remote_nh->rnh_ifa = p;
		return p;
	}
	void remove(ifa *a)
	{
		(void)in6_ifadelete(&unit.fam, a);
		// The record leaves made before it is freed, so the destructor does not delete and free it
		// a second time.
		std::erase(made, a);
		in6_ifa_free(a);
	}
	std::vector<ifa *> list() const
	{
		std::vector<ifa *> v;
		for (ifa *a = unit.fam.iff_addrs; a != nullptr; a = a->ifa_next)
			v.push_back(a);
		return v;
	}
	// Reads the table's own copy of its primary address, kept apart from the rtb_ifa pointer. The
	// tests check both because they must move together; the copy is all zero when there is no
	// primary.
	addr6 table_addr() const
	{
		addr6 a{};
		memcpy(a.data(), static_cast<in6_rtb_aux *>(t->rtb_afdata)->sin6_addr, 16);
		return a;
	}
};

// Counts the listed records that carry a bit. The tests use it to show that a CURRENT mark has one
// holder after a move, so the old holder must have lost it.
int
holders(const family_fixture &fx, uint16_t bit)
{
	int n = 0;
	for (ifa *a : fx.list())
		n += (a->ifa_flags & bit) != 0;
	return n;
}

// The groups left out are zero, so NET is 2001:db8:: and NET2 is 2001:db8:2::. The addresses from
// host() fall inside NET's /64: host(5) is 2001:db8::5.
const addr6 NET = a6({0x2001, 0xdb8}), NET2 = a6({0x2001, 0xdb8, 2});
addr6 host(uint16_t h) { return a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, h}); }

TEST(In6IfAddr, SubnetSharesDestinationAndHoldsAllThreePrimaries)
{
	family_fixture fx("ifa6a", 130);
	ASSERT_NE(fx.t, nullptr);
	ifa *one = fx.record(host(1), &fx.subnet, NET, 64);
	ifa *two = fx.record(host(2), &fx.subnet, NET, 64);
	// The higher address goes in first and is for a moment alone, so it leads the run and holds
	// the primaries. Adding host(1) must then take all of that over, not merely sort in front.
	EXPECT_EQ(fx.add(two), two);
	EXPECT_EQ(fx.add(one), one);	// in front of the run: takes it
	EXPECT_EQ(fx.list(), (std::vector<ifa *>{one, two}));
	// Records with the same destination form a run, and each of them points at the run's first
	// record, the head included.
	EXPECT_EQ(one->ifa_leader, one);
	EXPECT_EQ(two->ifa_leader, one);
	EXPECT_TRUE(one->ifa_flags & IFAF_CURRENT_PREFERRED);
	EXPECT_FALSE(two->ifa_flags & IFAF_CURRENT_PREFERRED);
	EXPECT_EQ(in6_iff_primary(&fx.unit.fam), one);
	EXPECT_EQ(fx.t->rtb_ifa, one);
	EXPECT_TRUE(one->ifa_flags & IFAF_CURRENT_DEFAULT);
	EXPECT_EQ(fx.table_addr(), host(1));

	// A third one asking to be preferred takes the destination primary
	// though it sorts last.
	ifa *three = fx.record(host(3), &fx.subnet, NET, 64, IFAF_PREFERRED);
	EXPECT_EQ(fx.add(three), three);
	EXPECT_TRUE(three->ifa_flags & IFAF_CURRENT_PREFERRED);
	EXPECT_EQ(holders(fx, IFAF_CURRENT_PREFERRED), 1);
	// The destination primary and the family primary are separate choices: asking to be preferred
	// moved the first to host(3), while host(1) keeps the second.
	EXPECT_EQ(in6_iff_primary(&fx.unit.fam), one);

	// Deleting the head hands the run to the next record; deleting the
	// preferred one moves the mark to the first usable record.
	fx.remove(one);
	EXPECT_EQ(two->ifa_leader, two);
	EXPECT_EQ(three->ifa_leader, two);
	EXPECT_EQ(in6_iff_primary(&fx.unit.fam), two);
	EXPECT_EQ(fx.t->rtb_ifa, two);
	EXPECT_EQ(fx.table_addr(), host(2));
	// Deleted directly and not through remove(), so that the return value can be checked: it names
	// the record that now holds the destination primary. The two lines after it do the rest of
	// remove()'s work.
	EXPECT_EQ(in6_ifadelete(&fx.unit.fam, three), two);
	std::erase(fx.made, three);
	in6_ifa_free(three);
	EXPECT_TRUE(two->ifa_flags & IFAF_CURRENT_PREFERRED);
	fx.remove(two);
	// With the last record gone both the pointer and the copied address must be cleared, or the
	// table would still name a freed record.
	EXPECT_EQ(fx.t->rtb_ifa, nullptr);
	EXPECT_EQ(fx.table_addr(), addr6{});
}

TEST(In6IfAddr, FamilyPrimaryFollowsTheRequest)
{
	family_fixture fx("ifa6b", 131);
	ASSERT_NE(fx.t, nullptr);
	ifa *low = fx.record(host(5), &fx.subnet, NET, 64);
	ifa *high = fx.record(host(9), &fx.subnet, NET, 64, IFAF_PRIMARY);
	ifa *lower = fx.record(host(2), &fx.subnet, NET, 64);
	fx.add(low);
	EXPECT_EQ(in6_iff_primary(&fx.unit.fam), low);
	fx.add(high);
	EXPECT_EQ(in6_iff_primary(&fx.unit.fam), high);
	// host(2) sorts ahead of both others, yet the record that asked for the primary keeps it.
	// Order decides only among records that make no request.
	fx.add(lower);
	EXPECT_EQ(in6_iff_primary(&fx.unit.fam), high);
	EXPECT_EQ(holders(fx, IFAF_CURRENT_PRIMARY), 1);
	EXPECT_EQ(fx.t->rtb_ifa, high);

	// The request withdrawn: the first candidate takes the family and,
	// with it, the table primary.
	high->ifa_flags &= ~IFAF_PRIMARY;
	(void)in6_ifachangef(&fx.unit.fam, high);
	// Clearing the flag moves nothing until in6_ifachangef looks at the list again. The order is
	// then 2, 5, 9 with no request left, so host(2) is the first candidate.
	EXPECT_EQ(in6_iff_primary(&fx.unit.fam), lower);
	EXPECT_EQ(fx.t->rtb_ifa, lower);
	EXPECT_FALSE(high->ifa_flags & (IFAF_CURRENT_PRIMARY | IFAF_CURRENT_DEFAULT));
	EXPECT_EQ(fx.table_addr(), host(2));

	// Asking to be preferred afterwards moves the destination primary.
	EXPECT_TRUE(lower->ifa_flags & IFAF_CURRENT_PREFERRED);
	low->ifa_flags |= IFAF_PREFERRED;
	// The return value reports a move: the record that gained the destination primary the first
	// time, and null when the same call finds it already in place.
	EXPECT_EQ(in6_ifachangef(&fx.unit.fam, low), low);
	EXPECT_EQ(holders(fx, IFAF_CURRENT_PREFERRED), 1);
	EXPECT_EQ(in6_ifachangef(&fx.unit.fam, low), nullptr);	// no move now
}

TEST(In6IfAddr, LinkLocalAndOwnMacNeverPrimary)
{
	family_fixture fx("ifa6c", 132);
	ASSERT_NE(fx.t, nullptr);
	const addr6 ll = a6({0xfe80, 0, 0, 0, 0x200, 0, 0, 1}), llnet = a6({0xfe80});
	ifa *l = fx.record(ll, &fx.subnet, llnet, 64);
	// A link-local record can still be the primary of its destination, which is what the return
	// value says. It is only kept from the family and table primaries.
	EXPECT_EQ(fx.add(l), l);
	EXPECT_EQ(in6_iff_primary(&fx.unit.fam), nullptr);
	EXPECT_EQ(fx.t->rtb_ifa, nullptr);
	// subnet_route starts out zeroed, so this bit can only have been set by adding the link-local
	// record.
	EXPECT_TRUE(fx.subnet_route.rt_flags & 0x0400);
	ifa *own = fx.record(host(1), &fx.other_subnet, NET, 64, IFAF_OWN_MAC);
	// The record is alone on its destination and still gets no mark, so null comes back and add()
	// leaves other_subnet's rnh_ifa untouched.
	EXPECT_EQ(fx.add(own), nullptr);
	EXPECT_FALSE(own->ifa_flags & (IFAF_CURRENT_PREFERRED | IFAF_CURRENT_PRIMARY));
	EXPECT_EQ(in6_iff_primary(&fx.unit.fam), nullptr);
}

TEST(In6IfAddr, LoopbackFamilyTakesTheTablePrimary)
{
	family_fixture ifx("ifa6g", 139);
	ASSERT_NE(ifx.t, nullptr);
	ifa *a = ifx.record(host(1), &ifx.subnet, NET, 64);
	ifx.add(a);
	ASSERT_EQ(ifx.t->rtb_ifa, a);

	// The same index 139 makes this family share the table of ifx. The two families compete for
	// one table primary while each keeps its own family primary.
	family_fixture lo("lo6g", 139);
	// The device is marked as loopback before the first address is added, since the choice of
	// table primary made on each add depends on it.
	lo.unit.dev.ifd_devflags |= IFD_LOOPBACK;
	ifa *one = lo.record(a6({0, 0, 0, 0, 0, 0, 0, 1}), nullptr, addr6{}, 0);
	lo.add(one);
	EXPECT_FALSE(one->ifa_flags & IFAF_CURRENT_PRIMARY);	// ::1 never primary
	EXPECT_EQ(ifx.t->rtb_ifa, a);
	ifa *own = lo.record(a6({0x2001, 0xdb8, 0xff, 0, 0, 0, 0, 1}), nullptr, addr6{}, 0);
	lo.add(own);
	EXPECT_TRUE(own->ifa_flags & IFAF_CURRENT_PRIMARY);
	EXPECT_EQ(ifx.t->rtb_ifa, own);
	EXPECT_TRUE(ifx.t->rtb_ifa_on_loopback);
	EXPECT_FALSE(a->ifa_flags & IFAF_CURRENT_DEFAULT);

	// A later interface address does not take it back from the loopback.
	ifa *b = ifx.record(host(0), &ifx.subnet, NET, 64, IFAF_PRIMARY);
	ifx.add(b);
	// The new record wins inside its own family because it asks for the primary, but the table
	// primary stays where the loopback put it. The two levels are decided apart.
	EXPECT_EQ(in6_iff_primary(&ifx.unit.fam), b);
	EXPECT_EQ(ifx.t->rtb_ifa, own);

	// The loopback's address gone: the table falls back to an interface
	// family's primary.
	lo.remove(own);
	// The table falls back to b and not to a: b became its family's primary while the loopback
	// held the table, and that choice is used now.
	EXPECT_EQ(ifx.t->rtb_ifa, b);
	EXPECT_FALSE(ifx.t->rtb_ifa_on_loopback);
	// The remaining records are removed by hand and not left to the destructors, so the table can
	// be seen to lose its primary with the last of them.
	lo.remove(one);
	ifx.remove(b);
	ifx.remove(a);
	EXPECT_EQ(ifx.t->rtb_ifa, nullptr);
}

TEST(In6IfAddr, DuplicateRefusedAndListUnchanged)
{
	family_fixture fx("ifa6d", 133);
	ASSERT_NE(fx.t, nullptr);
	ifa *a = fx.record(host(1), &fx.subnet, NET, 64);
	ifa *b = fx.record(host(1), &fx.subnet, NET, 64);
	// A duplicate is the same local address on the same destination. This record repeats host(1)
	// but points at another subnet, so it is accepted.
	ifa *c = fx.record(host(1), &fx.other_subnet, NET2, 64);
	EXPECT_EQ(in6_ifaadd_check(&fx.unit.fam, a), 0);
	fx.add(a);
	EXPECT_EQ(in6_ifaadd_check(&fx.unit.fam, b), EEXIST);
	// The add itself refuses the duplicate too, so a caller that skips in6_ifaadd_check cannot
	// damage the list. The record stays in made and is freed by the destructor.
	EXPECT_EQ(in6_ifaadd(&fx.unit.fam, b), nullptr);
	EXPECT_EQ(fx.list(), std::vector<ifa *>{a});
	EXPECT_EQ(in6_ifaadd_check(&fx.unit.fam, c), 0);	// other destination
	fx.add(c);
	EXPECT_EQ(fx.list(), (std::vector<ifa *>{a, c}));
	// A record not on the list: deleting it changes nothing.
	EXPECT_EQ(in6_ifadelete(&fx.unit.fam, b), nullptr);
	EXPECT_EQ(fx.list(), (std::vector<ifa *>{a, c}));
}

TEST(In6IfAddr, LookupsAndTheLocalProcedure)
{
	family_fixture fx("ifa6e", 134);
	ASSERT_NE(fx.t, nullptr);
	ifa *nolocal = fx.record(addr6{}, &fx.other_subnet, NET2, 64);
	// A record with neither a local next hop nor a local address. It is the one found when a
	// lookup passes a null local address, and it sorts ahead of the others.
	nolocal->ifa_local_nh = nullptr;
	ifa *one = fx.record(host(1), &fx.subnet, NET, 64);
	ifa *two = fx.record(host(2), &fx.subnet, NET, 64);
	fx.add(two);
	fx.add(one);
	fx.add(nolocal);
	EXPECT_EQ(fx.list(), (std::vector<ifa *>{nolocal, one, two}));
	const addr6 h2 = host(2), net2 = NET2, net = NET;
	// A null destination matches any destination, but a null local address means "the record
	// without one" and is no wildcard. That is why NET with a null local finds nothing two lines
	// below, although NET has two records.
	EXPECT_EQ(in6_ifaget(&fx.unit.fam, nullptr, 0, h2.data(), 128), two);
	EXPECT_EQ(in6_ifaget(&fx.unit.fam, nullptr, 0, nullptr, 0), nolocal);
	EXPECT_EQ(in6_ifaget(&fx.unit.fam, net.data(), 64, nullptr, 0), nullptr);
	EXPECT_EQ(in6_ifaget(&fx.unit.fam, net2.data(), 64, nullptr, 0), nolocal);
	EXPECT_EQ(in6_ifaget(&fx.unit.fam, net.data(), 64, h2.data(), 128), two);
	EXPECT_EQ(in6_ifaget(&fx.unit.fam, net2.data(), 64, h2.data(), 128), nullptr);
	// With both keys null the walk starts at the head of the list.
	EXPECT_EQ(in6_ifagetnext(&fx.unit.fam, nullptr, 0, nullptr, 0), nolocal);
	const addr6 h1 = host(1), h15 = host(0x15);
	// With a destination given the walk stays inside it: after host(1) comes host(2), and then
	// null. host(0x15) is not listed and sorts after both, so it has no next either.
	EXPECT_EQ(in6_ifagetnext(&fx.unit.fam, net.data(), 64, h1.data(), 128), two);
	EXPECT_EQ(in6_ifagetnext(&fx.unit.fam, net.data(), 64, h2.data(), 128), nullptr);
	EXPECT_EQ(in6_ifagetnext(&fx.unit.fam, net.data(), 64, h15.data(), 128), nullptr);

	ifa_req rq = {};
	// Slot 0 holds the local address and slot 1 the destination, each with its prefix length.
	// Operation 4 looks up that exact record and operation 5 the one after it.
	rq.a[0] = {128, h1.data()};
	rq.a[1] = {64, net.data()};
	ifa *out = nullptr;
	EXPECT_EQ(in6_ifalrequest(&fx.unit.fam, 4, &rq, &out), 0);
	EXPECT_EQ(out, one);
	EXPECT_EQ(in6_ifalrequest(&fx.unit.fam, 5, &rq, &out), 0);
	EXPECT_EQ(out, two);
	rq.a[0] = {128, h2.data()};
	EXPECT_EQ(in6_ifalrequest(&fx.unit.fam, 5, &rq, &out), ENOENT);
	// out still held host(2) from the call before, so the null shows that a failed request clears
	// the caller's pointer.
	EXPECT_EQ(out, nullptr);
	EXPECT_EQ(in6_ifalrequest(&fx.unit.fam, 1, &rq, &out), EOPNOTSUPP);
	EXPECT_EQ(in6_ifalrequest(&fx.unit.fam, 3, &rq, &out), EOPNOTSUPP);
	rq.a[3] = {64, net.data()};
	// Operation 4 succeeded above with the same kind of request, so the filled slot 3 alone causes
	// the refusal.
	EXPECT_EQ(in6_ifalrequest(&fx.unit.fam, 4, &rq, &out), EINVAL);
	EXPECT_EQ(in6_ifalrequest(&fx.unit.fam, 4, nullptr, &out), EINVAL);
}

TEST(In6IfAddr, SystemDefaultAddressFollowsTableZero)
{
	family_fixture fx("ifa6f", 0);
	ASSERT_NE(fx.t, nullptr);
	// Other code in the same process may already have given table 0 a primary. The expectations
	// below hold only when this record becomes the table's first one.
	if (fx.t->rtb_ifa != nullptr)
		GTEST_SKIP() << "table 0 already has a primary";
	ifa *a = fx.record(host(7), &fx.subnet, NET, 64);
	fx.add(a);
	addr6 sysdef{};
	// The default is kept as a raw IPv6 socket address: length 28 in byte 0, the family in byte 1
	// and the 16 address bytes from offset 8.
	memcpy(sysdef.data(), dum_sin6_default_local + 8, 16);
	EXPECT_EQ(sysdef, host(7));
	EXPECT_EQ(dum_sin6_default_local[0], 28);
	EXPECT_EQ(dum_sin6_default_local[1], AF_INET6_RT);
	fx.remove(a);
	memcpy(sysdef.data(), dum_sin6_default_local + 8, 16);
	EXPECT_EQ(sysdef, addr6{});
}

// Counts the address records of the table's local interface. These are kept apart from the records
// of the unit that asks for the address. A table without such a family counts as 0.
int
local_records(rtb *t)
{
	iff *lf = iff_find(iflocal_find(t->rtb_index), AF_INET6_RT);
	int n = 0;
	for (ifa *a = lf != nullptr ? lf->iff_addrs : nullptr; a != nullptr; a = a->ifa_next)
		n++;
	return n;
}

TEST(In6NhLocal, SharedByUseAndReleasedWithTheLast)
{
	rtb *t = family_fixture::table(135, "nhl6a"), *t2 = family_fixture::table(136, "nhl6b");
	ASSERT_NE(t, nullptr);
	ASSERT_NE(t2, nullptr);
	ipv6_unit u("nhl6u0", 135), u2("nhl6u1", 136);
	// The baselines are taken after the tables and units exist, so only what the next hops
	// allocate is compared at the end.
	int64_t nhs = live(M_RTNEXTHOP), addrs = live(M_IFADDR);
	uint32_t routes = t->rtb_routes;
	int before = local_records(t);
	const addr6 a = host(0x135);
	rnh *n1 = nullptr, *n2 = nullptr, *other = nullptr;
	ASSERT_EQ(in6_nhlocal(a.data(), &u.fam, &n1), 0);
	ASSERT_EQ(in6_nhlocal(a.data(), &u.fam, &n2), 0);
	EXPECT_EQ(n1, n2);
	// The cast relies on the generic next hop being the first part of in6_nhlocal_rnh. The use
	// count behind it goes to 2 although both calls gave the same pointer.
	auto *l = reinterpret_cast<in6_nhlocal_rnh *>(n1);
	EXPECT_EQ(l->i6l_usecount, 2u);
	EXPECT_EQ(n1->rnh_type, RNH_LOCAL);
	EXPECT_EQ(n1->rnh_table, 135);
	// A packet routed to this next hop is handed to ip6_input, so it is delivered here and not
	// sent out.
	EXPECT_EQ(n1->rnh_output, ip6_input);
	EXPECT_EQ(l->i6l_sin6[0], 28);
	EXPECT_EQ(l->i6l_sin6[1], AF_INET6_RT);
	EXPECT_EQ(memcmp(&l->i6l_sin6[8], a.data(), 16), 0);
	// Two uses add one host route and one record, not two: the second call only raises the count.
	EXPECT_EQ(t->rtb_routes, routes + 1);
	rt *r = ip6_rtfind(a.data(), 7, 0, 0, 0, t);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_nh, n1);
	EXPECT_EQ(r->rt_plen, 128);
	ASSERT_NE(n1->rnh_ifa, nullptr);
	EXPECT_EQ(n1->rnh_ifa->ifa_local_nh, n1);
	EXPECT_EQ(n1->rnh_ifa->ifa_rtbindex, 135);
	EXPECT_EQ(local_records(t), before + 1);
	// Sharing ends at the table: the same address asked for by a family of table 136 gets a next
	// hop of its own.
	ASSERT_EQ(in6_nhlocal(a.data(), &u2.fam, &other), 0);
	EXPECT_NE(other, n1);

	// One use gone: the host route stays.
	EXPECT_EQ(in6_nhfree(n1, &u.fam), 0);
	// Reading the count through l is valid only because one use is left. After the second
	// in6_nhfree neither l nor n1 may be touched.
	EXPECT_EQ(l->i6l_usecount, 1u);
	EXPECT_NE(ip6_rtfind(a.data(), 7, 0, 0, 0, t), nullptr);
	EXPECT_EQ(in6_nhfree(n1, &u.fam), 0);
	EXPECT_EQ(ip6_rtfind(a.data(), 7, 0, 0, 0, t), nullptr);
	EXPECT_EQ(t->rtb_routes, routes);
	EXPECT_EQ(local_records(t), before);
	EXPECT_EQ(in6_nhfree(other, &u2.fam), 0);
	EXPECT_EQ(live(M_IFADDR), addrs);
	EXPECT_EQ(live(M_RTNEXTHOP), nhs);
}

TEST(In6NhLocal, Refusals)
{
	rtb *t = family_fixture::table(137, "nhl6c");
	ASSERT_NE(t, nullptr);
	// The orphan's family names table 4000, which this test does not make. The lookup must end in
	// ENOENT before anything is allocated or written to out.
	ipv6_unit u("nhl6u2", 137), orphan("nhl6u3", 4000);
	const addr6 a = host(0x137);
	rnh *out = nullptr;
	EXPECT_EQ(in6_nhlocal(a.data(), &u.fam, nullptr), EINVAL);
	EXPECT_EQ(in6_nhlocal(a.data(), nullptr, &out), ENOENT);
	EXPECT_EQ(in6_nhlocal(a.data(), &orphan.fam, &out), ENOENT);
	EXPECT_EQ(out, nullptr);
	// A local next hop that in6_nhlocal did not make. It lives on the stack, so in6_nhfree has to
	// refuse it by looking at it and must not go by its type alone.
	rnh plain = {};
	plain.rnh_type = RNH_LOCAL;
	EXPECT_EQ(in6_nhfree(&plain, &u.fam), EINVAL);
	EXPECT_EQ(in6_nhfree(nullptr, &u.fam), EINVAL);
}

TEST(In6NhLocal, SpecialLinkLocalTakesItsReservedIndex)
{
	rtb *t0 = family_fixture::table(0, "");
	rtb *t = family_fixture::table(138, "nhl6d");
	ASSERT_NE(t0, nullptr);
	ASSERT_NE(t, nullptr);
	ipv6_unit u0("nhl6u4", 0), u("nhl6u5", 138);
	uint8_t saved[16];
	// The special address and the slot number are globals that other tests see too, so both are
	// saved here and put back at the end.
	memcpy(saved, special_linklocal, 16);
	const uint8_t mac[6] = {0x02, 0, 0, 0, 0x13, 0x8d};
	in6_special_linklocal_from(mac);
	addr6 ll{};
	memcpy(ll.data(), special_linklocal, 16);
	int32_t saved_slot = vlx_re_slotid;
	vlx_re_slotid = 1;	// this routing engine sits in slot 1
	rnh *reserved = nullptr, *ordinary = nullptr;
	ASSERT_EQ(in6_nhlocal(ll.data(), &u0.fam, &reserved), 0);
	// The expected index is spelled out for table 0 and slot 1, so it checks the formula itself
	// and not merely that two calls of the same helper agree.
	EXPECT_EQ(reserved->rnh_index, 27u * rt_table_max_af_with_reserved_nexthops + 0 + 1 + 1);
	ASSERT_EQ(in6_nhlocal(ll.data(), &u.fam, &ordinary), 0);
	// The same address in table 138 gets an ordinary index: the reserved one depends on the table
	// as well as on the address.
	EXPECT_NE(ordinary->rnh_index, in6_nhlocal_special_index(0));
	EXPECT_NE(ordinary->rnh_index, 0u);
	// Both next hops are released while the slot number and the special address still have the
	// values they were made under.
	EXPECT_EQ(in6_nhfree(reserved, &u0.fam), 0);
	EXPECT_EQ(in6_nhfree(ordinary, &u.fam), 0);
	vlx_re_slotid = saved_slot;
	memcpy(special_linklocal, saved, 16);
}

} // namespace
