// Address validation by interface class, and the family's own-address
// check the receive path asks for link-local destinations.

#include "inet6_fixture.h"

#include "net/if_var.h"
#include "netinet6/in6_var.h"
#include "sys/errno.h"

namespace {

using namespace kernel;
using namespace inet6test;

// Every row goes through one in6_chkaddrs call with no owning record, so the result depends only
// on the row's class, lengths, addresses and loopback flag. The existing-record case needs its own
// calls after the loop.
TEST(In6ChkAddrs, ClassTable)
{
	const addr6 net = a6({0x2001, 0xdb8, 1}), local = a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 5});
	const addr6 other = a6({0x2001, 0xdb8, 2, 0, 0, 0, 0, 5}), peer = a6({0x2001, 0xdb8, 9, 0,
	    0, 0, 0, 1});
	const addr6 one = a6({0, 0, 0, 0, 0, 0, 0, 1}), zero{}, mc = a6({0xff02, 0, 0, 0, 0, 0, 0,
	    1});
	// The same /64 as net but with the last bit set, outside the prefix. As a 64-bit destination
	// on class 2 it gives EADDRNOTAVAIL where net gives 0, which shows that host bits are refused,
	// not masked off.
	const addr6 dirty = a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 1});
	struct {
		const char *what;
		int cls;
		// Both are in bits. A sublen of 0 means no length was asked for, so dlen stands alone:
		// with dlen 64, sublen 0 and 64 pass and 48 is refused.
		uint16_t sublen, dlen;
		addr6 dst;
		uint16_t llen;
		addr6 loc;
		bool loop;
		int error;
	} cases[] = {
	    {"subnet", 1, 0, 64, net, 128, local, false, 0},
	    {"subnet with its length", 1, 64, 64, net, 128, local, false, 0},
	    {"subnet, other length", 1, 48, 64, net, 128, local, false, EADDRNOTAVAIL},
	    {"subnet, local outside", 1, 0, 64, net, 128, other, false, EADDRNOTAVAIL},
	    {"subnet of 128", 1, 0, 128, local, 128, local, false, EADDRNOTAVAIL},
	    {"subnet without local", 1, 0, 64, net, 0, zero, false, EDESTADDRREQ},
	    {"subnet without destination", 1, 0, 0, zero, 128, local, false, EDESTADDRREQ},
	    {"local ::", 1, 0, 64, net, 128, zero, false, EADDRNOTAVAIL},
	    {"local multicast", 1, 0, 8, mc, 128, mc, false, EADDRNOTAVAIL},
	    {"local ::1, not loopback", 2, 0, 0, zero, 128, one, false, EADDRNOTAVAIL},
	    {"local of 64 bits", 1, 0, 64, net, 64, local, false, EADDRNOTAVAIL},
	    {"destination of 129 bits", 2, 0, 129, peer, 128, local, false, EADDRNOTAVAIL},
	    {"point-to-point peer", 2, 0, 128, peer, 128, local, false, 0},
	    {"point-to-point, peer ::", 2, 0, 128, zero, 128, local, false, EADDRNOTAVAIL},
	    {"point-to-point subnet", 2, 0, 64, net, 128, local, false, 0},
	    {"point-to-point subnet, host bits", 2, 0, 64, dirty, 128, local, false,
		EADDRNOTAVAIL},
	    {"point-to-point, local only", 2, 0, 0, zero, 128, local, false, 0},
	    {"point-to-point, nothing", 2, 0, 0, zero, 0, zero, false, EDESTADDRREQ},
	    {"point-to-point, subnet length differs", 2, 64, 128, peer, 128, local, false,
		EADDRNOTAVAIL},
	    {"loopback ::1", 3, 0, 0, zero, 128, one, true, 0},
	    {"loopback, same address", 3, 0, 128, local, 128, local, true, 0},
	    {"loopback, two addresses", 3, 0, 128, peer, 128, local, true, EADDRNOTAVAIL},
	    {"loopback, subnet", 3, 0, 64, net, 128, local, true, EADDRNOTAVAIL},
	    {"loopback, nothing", 3, 0, 0, zero, 0, zero, true, EDESTADDRREQ},
	    {"class 0", 0, 0, 64, net, 128, local, false, EINVAL},
	    {"class 4", 4, 0, 64, net, 128, local, false, EINVAL},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(in6_chkaddrs(c.cls, nullptr, c.sublen, c.dlen, c.dst.data(), c.llen,
		    c.loc.data(), c.loop), c.error);
	}
	// A record already owning the subnet keeps its prefix length.
	rnh dest = {};
	ifa owner = {};
	// The two calls below differ only in ifa_plen: the new 64-bit destination is refused while the
	// record holds 48 and accepted once it holds 64.
	owner.ifa_remote_nh = &dest;
	owner.ifa_plen = 48;
	EXPECT_EQ(in6_chkaddrs(1, &owner, 0, 64, net.data(), 128, local.data(), false),
	    EADDRNOTAVAIL);
	owner.ifa_plen = 64;
	EXPECT_EQ(in6_chkaddrs(1, &owner, 0, 64, net.data(), 128, local.data(), false), 0);
}

TEST(In6ChkAddrs, OwnAddressCheck)
{
	ipv6_unit u("scope6test0", 0);
	const addr6 ll = a6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), other = a6({0xfe80, 0, 0, 0, 0, 0, 0, 2});
	EXPECT_FALSE(in6_addr_scope_check(ll.data(), &u.fam));
	rnh local = {};
	ifa rec = {};
	memcpy(rec.ifa_addr, ll.data(), 16);
	// A matching address is not enough: the record counts as ours only while it has a local next
	// hop. Clearing this pointer further down turns the same lookup false again.
	rec.ifa_local_nh = &local;
	u.fam.iff_addrs = &rec;
	EXPECT_TRUE(in6_addr_scope_check(ll.data(), &u.fam));
	EXPECT_FALSE(in6_addr_scope_check(other.data(), &u.fam));
	rec.ifa_local_nh = nullptr;
	EXPECT_FALSE(in6_addr_scope_check(ll.data(), &u.fam));
	// rec is destroyed before u, being declared later, so it is unhooked here to keep the unit
	// from being torn down with a list head that points at a dead record.
	u.fam.iff_addrs = nullptr;
	EXPECT_FALSE(in6_addr_scope_check(ll.data(), nullptr));
}

} // namespace
