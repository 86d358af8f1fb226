// IPv6 on the loopback unit: ::1 added as a local next hop and nothing
// else, the refused requests, flag changes and their reports, gets
// without a local address, deletes, and the family's configuration.

#include "inet6_fixture.h"

#include "net/if_fambind.h"
#include "net/rnh/nhid.h"
#include "netinet6/in6_loop.h"
#include "netinet6/in6_var.h"
#include "sys/errno.h"

namespace in6_loop_test {

using namespace kernel;
using namespace inet6test;

const addr6 loop1 = a6({0, 0, 0, 0, 0, 0, 0, 1});
const addr6 other = a6({0x2001, 0xdb8, 0x99, 0, 0, 0, 0, 1});

int changes;
// Counts only reports with operation 2, the changes. Other operations add 0, so adds and deletes
// do not disturb the number.
void count_change(int op, ifa *, uint32_t) { changes += op == 2; }
const if_report_hooks hooks = {.ifa = count_change};

// SetUp makes table 91 and binds an IPv6 family to the loopback unit, and each test then works on
// that family. The three baselines are read after that, so they exclude what the family itself
// costs, and a test can compare against them to show that a refused or deleted address left
// nothing behind.
struct In6Loop : ::testing::Test {
	rtb *t = nullptr;
	loopback_dev lo{"lo6loop"};
	iff *f = nullptr;
	int64_t addrs = 0, nhs = 0;
	uint32_t routes = 0;
	void SetUp() override
	{
		t = make_ipv6_table(91, "loop6");
		ASSERT_NE(t, nullptr);
		iff_config_req rq = {};
		rq.af = AF_INET6_RT;
		rq.rtbindex = 91;
		ASSERT_EQ(in6_loop_iffconfig(&lo.unit, nullptr, 1, &rq, &f, nullptr), 0);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_proc, &in6_loop_procs);
		// The request carries no MTU, and on the loopback that means the largest 32-bit value, not
		// an Ethernet size.
		EXPECT_EQ(f->iff_mtu, 0xffffffffu);
		addrs = live(M_IFADDR);
		nhs = live(M_RTNEXTHOP);
		routes = t->rtb_routes;
	}
	void TearDown() override
	{
		// The family goes before the table it is bound to; dropping the table is then expected to
		// succeed.
		EXPECT_EQ(in6_loop_iffconfig(&lo.unit, f, 3, nullptr, nullptr, nullptr), 0);
		EXPECT_EQ(nettest::drop_table(t), 0);
	}
	// The request stores pointers to the given addresses and copies nothing, so they must outlive
	// it. A null local address or destination leaves its slot zeroed, which is how the tests build
	// requests that lack one.
	static ifa_req req(const addr6 *local, const addr6 *dst = nullptr, uint16_t flags = 0,
	    uint8_t dstlen = 128)
	{
		ifa_req rq = {};
		if (local != nullptr)
			rq.a[0] = {128, local->data()};
		if (dst != nullptr)
			rq.a[1] = {dstlen, dst->data()};
		rq.word = 128;
		rq.flags = flags;
		return rq;
	}
};

TEST_F(In6Loop, LoopbackAddressIsALocalNextHopOnly)
{
	ifa *a = nullptr;
	// Every flag bit is requested, so the check of ifa_flags below shows that only the requestable
	// ones are kept.
	ifa_req rq = req(&loop1, nullptr, 0xffff);
	ASSERT_EQ(in6_loop_ifarequest(f, 1, &rq, &a), 0);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(a->ifa_local_nh, nullptr);
	EXPECT_EQ(a->ifa_local_nh->rnh_type, RNH_LOCAL);
	EXPECT_EQ(a->ifa_remote_nh, nullptr) << "no destination route";
	EXPECT_EQ(a->ifa_flags, in6::IFAF_REQUESTABLE);
	EXPECT_EQ(in6_ifa_of(a)->ia6_subnetlen, 128);
	EXPECT_EQ(std::memcmp(a->ifa_addr, loop1.data(), 16), 0);
	EXPECT_EQ(t->rtb_routes, routes + 1) << "the local host route alone";
	// A second add is refused with 48, not 17.
	ifa *again = reinterpret_cast<ifa *>(1);
	// again starts as a non-null dummy pointer, so finding null shows that the failed call cleared
	// it.
	EXPECT_EQ(in6_loop_ifarequest(f, 1, &rq, &again), EADDRINUSE);
	EXPECT_EQ(again, nullptr);
	// Get and get-next need no local address.
	ifa_req none = req(nullptr);
	ifa *got = nullptr;
	// Get-next with no local address returns the first record, while get on the next line needs
	// the exact one.
	EXPECT_EQ(in6_loop_ifarequest(f, 5, &none, &got), 0);
	EXPECT_EQ(got, a);
	EXPECT_EQ(in6_loop_ifarequest(f, 4, &rq, &got), 0);
	EXPECT_EQ(got, a);
	ASSERT_EQ(in6_loop_ifarequest(f, 3, &rq, nullptr), 0);
	EXPECT_EQ(in6_loop_ifarequest(f, 4, &rq, &got), ENOENT);
	// A second delete finds nothing and says so. The counts below would show a record or next hop
	// released twice or not at all.
	EXPECT_EQ(in6_loop_ifarequest(f, 3, &rq, nullptr), ENOENT);
	EXPECT_EQ(live(M_IFADDR), addrs);
	EXPECT_EQ(live(M_RTNEXTHOP), nhs);
	EXPECT_EQ(t->rtb_routes, routes);
}

TEST_F(In6Loop, MalformedRequestsAreRefused)
{
	// The same address as loop1, so in the row that uses it only the length of 64 differs from a
	// good request.
	const addr6 shorter = a6({0, 0, 0, 0, 0, 0, 0, 1});
	ifa_req bcast = req(&loop1);
	// The rest of the request is valid, so the row tests this slot alone. The same holds for slot
	// 3 in the mask request.
	bcast.a[2] = {128, other.data()};
	ifa_req mask = req(&loop1);
	mask.a[3] = {128, other.data()};
	const struct {
		const char *what;
		int op;
		ifa_req rq;
		int error;
	} cases[] = {
	    {"no local address", 1, req(nullptr), EINVAL},
	    {"destination of another length", 1, req(&loop1, &shorter, 0, 64), EINVAL},
	    {"broadcast", 1, bcast, EINVAL},
	    {"mask slot", 4, mask, EINVAL},
	    {"change of none", 2, req(&loop1), ENOENT},
	    {"delete without local", 3, req(nullptr), EINVAL},
	    {"operation 0", 0, req(&loop1), EOPNOTSUPP},
	    {"operation 6", 6, req(&loop1), EOPNOTSUPP},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The dummy pointer is set again for each row, so each refusal has to clear the result
		// itself. The counts show that none of them left a record or route.
		ifa *a = reinterpret_cast<ifa *>(1);
		EXPECT_EQ(in6_loop_ifarequest(f, c.op, &c.rq, &a), c.error);
		EXPECT_EQ(a, nullptr);
		EXPECT_EQ(live(M_IFADDR), addrs);
		EXPECT_EQ(t->rtb_routes, routes);
	}
	// A family that is not IPv6.
	iff v4 = *f;
	// A copy of the working family with only its address family altered, so nothing else can
	// explain the refusal.
	v4.iff_af = AF_INET_RT;
	ifa_req rq = req(&loop1);
	EXPECT_EQ(in6_loop_ifarequest(&v4, 1, &rq, nullptr), EINVAL);
}

TEST_F(In6Loop, ChangesPublishWhenTheRequestDiffers)
{
	const if_report_hooks *saved = if_reports;
	// The report hooks are a global pointer. The old one is put back before the test ends, so
	// later tests do not report into this counter.
	if_reports = &hooks;
	changes = 0;
	ifa *a = nullptr;
	ifa_req rq = req(&loop1, nullptr, in6::IFAF_PRIMARY);
	ASSERT_EQ(in6_loop_ifarequest(f, 1, &rq, &a), 0);
	// Taken after the add, so a change report made by the add itself would not be counted as one
	// of the changes below.
	int after_add = changes;
	// The same bits: nothing.
	ifa *got = nullptr;
	EXPECT_EQ(in6_loop_ifarequest(f, 2, &rq, &got), 0);
	EXPECT_EQ(got, a);
	EXPECT_EQ(changes, after_add);
	// New bits are taken and published.
	ifa_req more = req(&loop1, nullptr, in6::IFAF_PRIMARY | in6::IFAF_PREFERRED);
	EXPECT_EQ(in6_loop_ifarequest(f, 2, &more, &got), 0);
	EXPECT_EQ(a->ifa_flags, in6::IFAF_PRIMARY | in6::IFAF_PREFERRED);
	EXPECT_EQ(changes, after_add + 1);
	// Bits outside the requestable ones publish though nothing is kept.
	ifa_req outside = req(&loop1, nullptr, in6::IFAF_PRIMARY | in6::IFAF_PREFERRED | 0x0800);
	EXPECT_EQ(in6_loop_ifarequest(f, 2, &outside, &got), 0);
	EXPECT_EQ(a->ifa_flags, in6::IFAF_PRIMARY | in6::IFAF_PREFERRED);
	// One report for the new bits and one for 0x0800, though ifa_flags reads the same before and
	// after the second: the request is compared before the bits outside the requestable ones are
	// dropped.
	EXPECT_EQ(changes, after_add + 2);
	if_reports = saved;
	EXPECT_EQ(in6_loop_ifarequest(f, 3, &rq, nullptr), 0);
}

TEST_F(In6Loop, FamilyChangeKeepsOrTakesTheMtu)
{
	iff_config_req rq = {};
	rq.af = AF_INET6_RT;
	rq.rtbindex = 91;
	rq.mtu = 9000;
	iff *out = nullptr;
	EXPECT_EQ(in6_loop_iffconfig(&lo.unit, f, 2, &rq, &out, nullptr), 0);
	EXPECT_EQ(out, f);
	EXPECT_EQ(f->iff_mtu, 9000u);
	// Zero means "not given" on a change, so the family keeps its 9000 and does not go back to the
	// default.
	rq.mtu = 0;
	EXPECT_EQ(in6_loop_iffconfig(&lo.unit, f, 2, &rq, &out, nullptr), 0);
	EXPECT_EQ(f->iff_mtu, 9000u);
	EXPECT_EQ(in6_loop_iffconfig(&lo.unit, f, 7, &rq, &out, nullptr), EOPNOTSUPP);
	EXPECT_EQ(in6_loop_iffconfig(&lo.unit, nullptr, 2, &rq, &out, nullptr), ENOENT);
}

// MTUs from 1 to 63 are refused on add and change, and change nothing.
TEST_F(In6Loop, TinyMtusAreRefused)
{
	iff_config_req rq = {};
	rq.af = AF_INET6_RT;
	rq.rtbindex = 91;
	for (uint32_t mtu : {1u, 40u, 63u}) {
		SCOPED_TRACE(mtu);
		rq.mtu = mtu;
		iff *out = nullptr;
		// A fresh unit for each MTU, so the add is refused for its size and not because a family
		// is already there. The empty family list shows that nothing was half made.
		loopback_dev other{"lo6tiny"};
		EXPECT_EQ(in6_loop_iffconfig(&other.unit, nullptr, 1, &rq, &out, nullptr), EINVAL);
		EXPECT_EQ(out, nullptr);
		EXPECT_EQ(other.unit.ifl_families, nullptr);
		EXPECT_EQ(in6_loop_iffconfig(&lo.unit, f, 2, &rq, &out, nullptr), EINVAL);
		EXPECT_EQ(f->iff_mtu, 0xffffffffu);
	}
	// The smallest MTU accepted, one above the refused 63. The result pointer may be null on a
	// change.
	rq.mtu = 64;
	EXPECT_EQ(in6_loop_iffconfig(&lo.unit, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(f->iff_mtu, 64u);
}

} // namespace in6_loop_test
