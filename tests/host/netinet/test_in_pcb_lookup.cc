// Looking control blocks up by route table: one address and port bound in
// two tables, the keys of logical-router sockets, the receive-table flag,
// and blocks reached through table next hops.

#include "pcb_fixture.h"

#include <string>
#include <vector>

#include "netinet/ip/ip_lookup.h"
#include "sys/errno.h"

namespace pcb_lookup_t {

using namespace kernel;
using namespace pcbtest;

// X lies inside 10.62/16, the prefix that table_chain routes. No block is connected to PEER, so a
// lookup from it can match only through the wildcard.
const uint32_t X = ip4(10, 62, 0, 1), PEER = ip4(192, 0, 2, 9);

TEST(PcbLookup, OneAddressAndPortInTwoTables)
{
	pcb_table t;
	// The same address is made local in table 1 and in table 2, so that each socket can bind it in
	// its own table.
	local_addr in1{"pcbl1", 1, X}, in2{"pcbl2", 2, X};
	sock s1(t, udp), s2(t, udp);
	s1.inp->inp_vflag |= INP_IPV4;
	s2.inp->inp_vflag |= INP_IPV4;
	// Set before the bind, because the check for a conflict goes by table.
	s1.inp->inp_rtbl_idx = 1;
	s2.inp->inp_rtbl_idx = 2;
	sockaddr_in n = sin4(X, 7000);
	ASSERT_EQ(in_pcbbind(s1.inp, sa(n), &s1.cred), 0);
	ASSERT_EQ(in_pcbbind(s2.inp, sa(n), &s2.cred), 0);
	uint16_t port = net16(7000);
	EXPECT_EQ(in_pcblookup_hash(&t.info, PEER, net16(9), X, port, 1, 1), s1.inp);
	EXPECT_EQ(in_pcblookup_hash(&t.info, PEER, net16(9), X, port, 2, 1), s2.inp);
	EXPECT_EQ(in_pcblookup_hash(&t.info, PEER, net16(9), X, port, 3, 1), nullptr);
	// Either block is a right answer for any table, so only a hit is asked for.
	EXPECT_NE(in_pcblookup_hash(&t.info, PEER, net16(9), X, port, MATCH_ANY_ROUTE_TABLE, 1),
	    nullptr);
	// Without the wildcard only connected blocks are found.
	EXPECT_EQ(in_pcblookup_hash(&t.info, PEER, net16(9), X, port, 2, 0), nullptr);
	// The 255 means no logical router and the last argument is the wildcard. The block is bound to
	// X, so a lookup of address 0 finds it with the wildcard and misses without it.
	EXPECT_EQ(in_pcblookup_local(&t.info, X, port, 2, 255, 0), s2.inp);
	EXPECT_EQ(in_pcblookup_local(&t.info, X, port, 1, 255, 1), s1.inp);
	EXPECT_EQ(in_pcblookup_local(&t.info, 0, port, 1, 255, 1), s1.inp);
	EXPECT_EQ(in_pcblookup_local(&t.info, 0, port, 1, 255, 0), nullptr);
	// A third in table 2 is refused.
	sock s3(t, udp);
	s3.inp->inp_vflag |= INP_IPV4;
	s3.inp->inp_rtbl_idx = 2;
	EXPECT_EQ(in_pcbbind(s3.inp, sa(n), &s3.cred), EADDRINUSE);
}

TEST(PcbLookup, TableAndLogicalRouterKeys)
{
	pcb_table t;
	// Table 0 means any table only for a block without a logical router. In router 3 it stays 0,
	// and the router key does the narrowing.
	struct {
		const char *what;
		uint8_t lr;
		uint16_t rtbl;
		uint16_t key;
		uint8_t lr_key;
	} cases[] = {
	    {"no router, no table", 255, 0, MATCH_ANY_ROUTE_TABLE, 255},
	    {"no router, a table", 255, 5, 5, 255},
	    {"a router, table 0", 3, 0, 0, 3},
	    {"a router and a table", 3, 7, 7, 3},
	};
	for (auto &c : cases) {
		sock s(t, udp, 0, 0, c.lr);
		s.inp->inp_rtbl_idx = c.rtbl;
		EXPECT_EQ(in_pcb_table_key(s.inp), c.key) << c.what;
		EXPECT_EQ(in_pcb_lr_key(s.inp), c.lr_key) << c.what;
	}
	// No block at all gives the widest keys: any table and no router.
	EXPECT_EQ(in_pcb_table_key(nullptr), MATCH_ANY_ROUTE_TABLE);
	EXPECT_EQ(in_pcb_lr_key(nullptr), 255);
}

// Tables 130 and 131 belong to logical router 3, table 140 to router 4. The tables are dropped in
// the destructor, after the sockets of the test body are gone.
struct LogicalRouters : ::testing::Test {
	rtb *a3 = make_lr_table(130, "pcb-lr3a", 3);
	rtb *b3 = make_lr_table(131, "pcb-lr3b", 3);
	rtb *a4 = make_lr_table(140, "pcb-lr4a", 4);
	pcb_table t;
	~LogicalRouters() override
	{
		// A table that could not be made is null and is skipped here; each test checks for that
		// before it uses them.
		for (rtb *x : {a3, b3, a4})
			if (x != nullptr)
				EXPECT_EQ(nettest::drop_table(x), 0);
	}
	// A block on the any-address and port 7100, bound without a bind.
	void listen(sock &s, uint16_t rtbl, uint32_t flags)
	{
		s.inp->inp_vflag |= INP_IPV4;
		s.inp->inp_rtbl_idx = rtbl;
		s.inp->inp_flags |= flags;
		// Table, flags and port have to be in place before in_pcbinshash files the block by them.
		s.inp->inp_lport = net16(7100);
		ASSERT_EQ(in_pcbinshash(s.inp), 0);
	}
	inpcb *arriving(rtb *in)
	{
		return in_pcblookup_hash(&t.info, PEER, net16(9), X, net16(7100), in->rtb_index, 1);
	}
};

TEST_F(LogicalRouters, TheReceiveTableFlagMatchesTheWholeRouter)
{
	ASSERT_TRUE(a3 && b3 && a4);
	// With the flag set, the block's own table is not compared, only its router: table 130 in
	// router 3 also receives from 131 but not from 140. With the flag and no router it receives
	// from all three.
	struct {
		const char *what;
		uint8_t lr;
		uint16_t rtbl;
		uint32_t flags;
		bool in_a3, in_b3, in_a4;
	} cases[] = {
	    {"flag, router 3", 3, 130, INP_RECVRTBLIDX, true, true, false},
	    {"no flag, router 3, table a3", 3, 130, 0, true, false, false},
	    {"no flag, router 3, table 0", 3, 0, 0, true, true, false},
	    {"flag, no router", 255, 130, INP_RECVRTBLIDX, true, true, true},
	    {"no flag, no router, table a4", 255, 140, 0, false, false, true},
	};
	for (auto &c : cases) {
		sock s(t, udp, 0, 0, c.lr);
		listen(s, c.rtbl, c.flags);
		EXPECT_EQ(arriving(a3) == s.inp, c.in_a3) << c.what;
		EXPECT_EQ(arriving(b3) == s.inp, c.in_b3) << c.what;
		EXPECT_EQ(arriving(a4) == s.inp, c.in_a4) << c.what;
	}
}

TEST_F(LogicalRouters, LocalLookupsMatchTheGivenRouter)
{
	ASSERT_TRUE(a3 && b3 && a4);
	sock s(t, udp, 0, 0, 3);
	listen(s, 0, INP_RECVRTBLIDX);
	// Found by router: the block's table index is 0 and the one asked for is 131, yet router 3
	// matches. Router 4 does not, unless any table is asked for.
	EXPECT_EQ(in_pcblookup_local(&t.info, 0, net16(7100), 131, 3, 1), s.inp);
	EXPECT_EQ(in_pcblookup_local(&t.info, 0, net16(7100), 131, 4, 1), nullptr);
	EXPECT_EQ(in_pcblookup_local(&t.info, 0, net16(7100), MATCH_ANY_ROUTE_TABLE, 4, 1), s.inp);
}

// Tables 150.. where table k sends 10.62/16 to table k+1.
struct table_chain {
	std::vector<rtb *> tables;
	std::vector<std::pair<rtb *, rt *>> routes;
	explicit table_chain(int hops)
	{
		// One table more than there are hops, as the last hop needs a target: 17 hops make tables
		// 150 to 167. The last one gets no route.
		for (int i = 0; i <= hops; i++) {
			std::string name = "pcb-chain-" + std::to_string(i);
			tables.push_back(make_lr_table(uint16_t(150 + i), name.c_str(), 0));
		}
		const uint8_t key[4] = {10, 62, 0, 0};
		for (int i = 0; i < hops; i++) {
			rnh *nh = nullptr;
			EXPECT_EQ(ip_getnh(tables[size_t(i) + 1], RNH_TABLE, 0, &nh), 0);
			rt *r = rt_add(tables[size_t(i)], 16, key, 0, RT_DAEMON, 0, 0, nh, nullptr);
			EXPECT_NE(r, nullptr);
			routes.push_back({tables[size_t(i)], r});
		}
	}
	~table_chain()
	{
		// Routes go before tables, because each route's next hop refers to the following table.
		for (auto &[t, r] : routes)
			rt_delete(t, r);
		for (rtb *t : tables)
			(void)nettest::drop_table(t);
	}
};

TEST(PcbLookup, BlocksReachedThroughTableNextHops)
{
	// One hop beyond the longest chain that is followed.
	table_chain c(17);
	pcb_table t;
	sock s(t, tcp);
	s.inp->inp_vflag |= INP_IPV4;
	s.inp->inp_rtbl_idx = c.tables[0]->rtb_index;
	// Filled in by hand and hashed directly, with no bind, since the test sets up no interface
	// holding X.
	s.inp->inp_laddr.ia4 = X;
	s.inp->inp_lport = net16(7200);
	ASSERT_EQ(in_pcbinshash(s.inp), 0);
	struct {
		int hops;
		bool found;
	} cases[] = {{1, true}, {2, true}, {16, true}, {17, false}};
	for (auto &k : cases) {
		// The walk starts at the block's table and must arrive at this one. For 16 hops that is
		// table 166, which is found; table 167 has an unbroken chain of routes too but lies past
		// the limit. The hash lookup must give the same verdict.
		uint16_t key = c.tables[size_t(k.hops)]->rtb_index;
		EXPECT_EQ(rnh_lookup_inp_rtb_chain(s.inp, X, key), k.found ? 1 : 0) << k.hops;
		EXPECT_EQ(in_pcblookup_hash(&t.info, PEER, net16(9), X, net16(7200), key, 1) == s.inp,
		    k.found) << k.hops;
	}
	// An address whose route is no table next hop leads nowhere; a
	// missing table neither.
	EXPECT_EQ(rnh_lookup_inp_rtb_chain(s.inp, ip4(10, 63, 0, 1), c.tables[1]->rtb_index), 0);
	EXPECT_EQ(rnh_lookup_inp_rtb_chain(s.inp, X, 4000), 0);
}

} // namespace pcb_lookup_t
