// What a route costs in kernel memory: the bytes charged to the route, tree
// and ifstate malloc types for each installed route, by key size and with
// statistics, and that deleting the routes gives every byte back.

#include <cstring>
#include <gtest/gtest.h>

#include "ifjournal/rtsock_ifstate.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"

#include "rt_ifstate_boot.h"
#include "../net/table_def.h"

namespace kernel {
namespace {

struct charged {
	u_int rtable, rnode, ifstate;
	static charged now()
	{
		// Charged only once registered, as start-up registers them.
		for (malloc_type *type : {M_RTABLE, M_RNODE, M_IFSTATE})
			malloc_init(type);
		return {malloc_type_mem_used(M_RTABLE), malloc_type_mem_used(M_RNODE),
		    malloc_type_mem_used(M_IFSTATE)};
	}
};

// Key i of a run: 10/8 (IPv4) or 2001:db8::/32 (IPv6) with i in the last
// bits of the prefix, so that every i gives its own prefix.
void
key_of(int af, unsigned i, uint16_t plen, uint8_t key[16])
{
	memset(key, 0, 16);
	if (af == AF_INET_RT) {
		uint32_t v = 10u << 24 | i << (32 - plen);
		for (int b = 0; b < 4; b++)
			key[b] = uint8_t(v >> (24 - 8 * b));
	} else {
		key[0] = 0x20, key[1] = 0x01, key[2] = 0x0d, key[3] = 0xb8;
		key[13] = uint8_t(i >> 16), key[14] = uint8_t(i >> 8), key[15] = uint8_t(i);
	}
}

rtb *
make_table(int af)
{
	return nettest::add_table({af, RTB_INDEX_ANY, "memory", int8_t(af == AF_INET_RT ? 4 : 0)});
}

using nettest::drop_table;

int
route_op(rtb *t, int op, int af, unsigned i, uint16_t plen, uint16_t flags)
{
	uint8_t key[16];
	key_of(af, i, plen, key);
	rt_req rq = {};
	rq.plen = plen;
	rq.prefix = key;
	rq.type = 1;
	rq.nhtype = RNH_DISCARD;
	rq.flags = flags;
	return rt_request(nullptr, t, op, &rq, nullptr, nullptr, 0, 0, nullptr);
}

TEST(RouteMemory, BytesPerInstalledRoute)
{
	constexpr unsigned N = 2000;
	struct {
		const char *what;
		int af;
		uint16_t plen, flags;
		u_int route;	// bytes of the route record
	} cases[] = {
	    {"IPv4 host", AF_INET_RT, 32, 0, 56},
	    {"IPv6 host", AF_INET6_RT, 128, 0, 68},
	    {"IPv4 /20", AF_INET_RT, 20, 0, 56},
	    {"IPv4 host with statistics", AF_INET_RT, 32, RTF_STATS, 72},
	    {"IPv6 host with statistics", AF_INET6_RT, 128, RTF_STATS, 84},
	};
	rt_ifstate_test_boot();
	for (auto &c : cases) {
		charged base = charged::now();
		rtb *t = make_table(c.af);
		ASSERT_NE(t, nullptr) << c.what;
		charged before = charged::now();
		for (unsigned i = 0; i < N; i++)
			ASSERT_EQ(route_op(t, 1, c.af, i, c.plen, c.flags), 0) << c.what << " " << i;
		charged after = charged::now();
		EXPECT_EQ(after.rtable - before.rtable, N * c.route) << c.what;
		// A path-compressed tree over N leaves has N - 1 branch nodes; the
		// leaves hang below them without nodes of their own.
		EXPECT_GE(after.rnode - before.rnode, (N - 1) * 16) << c.what;
		EXPECT_LE(after.rnode - before.rnode, N * 16) << c.what;
		// The route's ifstate record in its exact size.
		EXPECT_EQ(after.ifstate - before.ifstate, N * 84u) << c.what;
		for (unsigned i = 0; i < N; i++)
			ASSERT_EQ(route_op(t, 3, c.af, i, c.plen, c.flags), 0) << c.what << " " << i;
		ASSERT_EQ(drop_table(t), 0) << c.what;
		// Records of deleted routes wait for no client here: all given back.
		charged gone = charged::now();
		EXPECT_EQ(gone.rtable, base.rtable) << c.what;
		EXPECT_EQ(gone.rnode, base.rnode) << c.what;
		EXPECT_EQ(gone.ifstate, base.ifstate) << c.what;
	}
}

} // namespace
} // namespace kernel
