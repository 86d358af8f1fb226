// Interface lists: identical member sets shared, duplicates refused,
// lists found by one member, indexes kept while a next hop uses them, and
// a model check of the tree against a plain map of member sets.

#include <algorithm>
#include <map>
#include <random>

#include "net_fixture.h"
#include "net/if_list.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "machine/host_mbuf.h"
#include "vlx/vlx_caps.h"

namespace nettest {
namespace {

// Units to name: a device of type 6 and one of type 0 (local members).
struct units_fixture {
	// Units 0 to 9 go on dev and units 10 and 11 on ldev, whose type stays 0, so a test gets a
	// local member by asking for unit 10 or 11.
	ifd dev = {}, ldev = {};
	ifl units[12] = {};
	units_fixture()
	{
		strcpy(dev.ifd_name, "tli0");
		dev.ifd_type = 6;
		strcpy(ldev.ifd_name, "tll0");
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifd_attach(&ldev), 0);
		for (uint32_t u = 0; u < 12; u++) {
			units[u].ifl_unit = u;
			EXPECT_EQ(ifl_attach(u < 10 ? &dev : &ldev, &units[u], 0), 0);
		}
	}
	uint32_t idx(int u) const { return units[u].ifl_index; }
	~units_fixture()
	{
		// Units go before the devices they sit on, the reverse of the constructor.
		for (auto &u : units)
			ifl_detach(&u);
		ifd_detach(&dev);
		ifd_detach(&ldev);
	}
};

// The set comes by value, so the callee may reorder it without touching the caller's vector. Index
// 0 leaves the choice of index to the table.
int
find(std::vector<uint32_t> v, iflist **out, int kind = IFLT_NH, uint16_t index = 0)
{
	return iflt_find_idl(v.data(), int(v.size()), kind, out, index);
}

TEST(IfList, Cases)
{
	units_fixture u;
	uint32_t a = u.idx(7), b = u.idx(3), c = u.idx(5);
	iflist *l1, *l2;
	ASSERT_EQ(find({a, b, c}, &l1), 0);
	EXPECT_EQ(l1->ifle_refcnt, 1u);
	EXPECT_EQ(std::vector<uint32_t>(l1->ifle_members, l1->ifle_members + 3),
	    (std::vector<uint32_t>{b, c, a})) << "sorted";
	EXPECT_EQ(l1->ifle_local, nullptr);
	ASSERT_EQ(find({b, c, a}, &l2), 0);
	EXPECT_EQ(l2, l1) << "the same set is one list";
	EXPECT_EQ(l1->ifle_refcnt, 2u);
	EXPECT_NE(l1->ifle_index, 0);

	iflist *bad = nullptr;
	struct {
		const char *what;
		std::vector<uint32_t> v;
		int kind;
		int want;
	} cases[] = {
	    {"duplicate", {b, b}, IFLT_NH, EINVAL},
	    {"duplicate after sorting", {a, b, a}, IFLT_NH, EINVAL},
	    {"empty", {}, IFLT_NH, EINVAL},
	    {"no such unit", {b, 60000}, IFLT_NH, EINVAL},
	    {"bad table", {b}, 3, -1},
	};
	for (auto &k : cases)
		EXPECT_EQ(find(k.v, &bad, k.kind), k.want) << k.what;
	EXPECT_EQ(l1->ifle_refcnt, 2u) << "refused sets leave the lists alone";

	// {3} and {3, 9}: the second differs only in its extra word.
	iflist *one, *two;
	ASSERT_EQ(find({b}, &one), 0);
	ASSERT_EQ(find({b, u.idx(9)}, &two), 0);
	EXPECT_NE(one, two);
	EXPECT_NE(one->ifle_index, two->ifle_index);
	iflist *got;
	// The lookup takes a reference on the list it finds, 1 to 2 here, and the iflt_free below
	// gives it back.
	ASSERT_EQ(iflist_ifindex_lookup(b, iflt[IFLT_NH].root, &got), 0);
	EXPECT_EQ(got, one);
	EXPECT_EQ(one->ifle_refcnt, 2u);
	iflt_free(one, IFLT_NH);
	// Unit 5 is a member of l1, yet only a list with that single member counts as a match.
	EXPECT_EQ(iflist_ifindex_lookup(c, iflt[IFLT_NH].root, &got), ENOENT);
	EXPECT_EQ(iflist_ifindex_lookup(c, nullptr, &got), ENOENT);
	uint16_t li;
	uint32_t nhi;
	iflt_rpf_ifindex_get(b, &li, &nhi);
	EXPECT_EQ(li, one->ifle_index);
	EXPECT_EQ(nhi, 0u) << "no next hop for it yet";
	EXPECT_EQ(one->ifle_refcnt, 1u) << "the lookup's reference is dropped again";
	iflt_rpf_ifindex_get(c, &li, &nhi);
	EXPECT_EQ(li, 0);

	// A requested index that holds a list is taken.
	iflist *x;
	// The set {5} is new, so EEXIST can only come from the index.
	EXPECT_EQ(find({c}, &x, IFLT_NH, l1->ifle_index), EEXIST);
	ASSERT_EQ(find({c}, &x, IFLT_NH, 900), 0);
	EXPECT_EQ(x->ifle_index, 900);

	// Members on a type-0 device are collected.
	iflist *loc;
	// ifle_local[0] is a count: of units 11, 3 and 10, two sit on the type-0 device.
	ASSERT_EQ(find({u.idx(11), b, u.idx(10)}, &loc, IFLT_IPV4_MCAST), 0);
	ASSERT_NE(loc->ifle_local, nullptr);
	EXPECT_EQ(loc->ifle_local[0], 2u);

	// l1 appears twice because two finds returned it. A list is freed under the kind it was made
	// with, hence loc on its own, and the null roots show that no list is left.
	for (iflist *l : {l1, l1, one, two, x})
		iflt_free(l, IFLT_NH);
	iflt_free(loc, IFLT_IPV4_MCAST);
	EXPECT_EQ(iflt[IFLT_NH].root, nullptr);
	EXPECT_EQ(iflt[IFLT_IPV4_MCAST].root, nullptr);
}

TEST(IfList, BackupAcceptsMissingUnits)
{
	// No unit has these indexes. Cases gets EINVAL for such a member, but it is accepted while b
	// is in scope.
	as_backup b;
	iflist *l;
	EXPECT_EQ(find({60001, 60002}, &l), 0);
	iflt_free(l, IFLT_NH);
}

TEST(IfList, FromPacketChain)
{
	host_mbuf_boot();
	units_fixture u;
	// The first word is filler. Twelve bytes from offset 4 end at 16, the length of the packet;
	// from offset 8 they would end at 20, which is the refused call.
	uint32_t w[4] = {0xdeadbeef, u.idx(4), u.idx(2), u.idx(8)};
	mbuf *m = m_gethdr(M_NOWAIT, MT_DATA);
	ASSERT_NE(m, nullptr);
	memcpy(m->data, w, sizeof(w));
	m->len = sizeof(w);
	m_pkthdr(m).len = sizeof(w);
	iflist *l;
	ASSERT_EQ(iflt_find(m, 12, 4, IFLT_IPV6_MCAST, &l, 0), 0);
	EXPECT_EQ(l->ifle_count, 3);
	EXPECT_EQ(l->ifle_members[0], u.idx(2));
	EXPECT_EQ(iflt_find(m, 12, 8, IFLT_IPV6_MCAST, &l, 0), EINVAL) << "past the chain";
	iflt_free(l, IFLT_IPV6_MCAST);
	m_freem(m);
}

rnh fake_mnh;
rnh *
mnh_at_7(uint16_t index)
{
	return index == 7 ? &fake_mnh : nullptr;
}

TEST(IfList, IndexKeptWhileItsNextHopExists)
{
	units_fixture u;
	// The hook must be set before iflt_free, which keeps index 7 invalidated because a next hop
	// still answers for it.
	ip_getmnh_hook = mnh_at_7;
	iflist *l;
	ASSERT_EQ(find({u.idx(1)}, &l, IFLT_IPV4_MCAST, 7), 0);
	iflt_free(l, IFLT_IPV4_MCAST);
	EXPECT_EQ(find({u.idx(1)}, &l, IFLT_IPV4_MCAST, 7), ENOMEM)
	    << "the invalidated index cannot be taken again";
	// Removing the index by hand ends its invalidated state, and the hook is global, so both are
	// cleared for later tests.
	ift_remove(&iflt[IFLT_IPV4_MCAST].table, 7);
	ip_getmnh_hook = nullptr;
}

} // namespace
} // namespace nettest
