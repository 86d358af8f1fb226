// The next hop's source choice in its order (fast path, unit a, the next
// hop's record and family, unit b, the table), the interface of raw and
// UDP senders, and the in-place mapped conversions.

#include "inet6_fixture.h"

#include "net/if_var.h"
#include "netinet/in_var.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet6/in6_rtb.h"
#include "netinet6/in6_src.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_pktopts.h"
#include "sys/socket.h"


namespace in6_primary_test {

using namespace kernel;
using namespace inet6test;

// A family with one primary record of the given address (an IPv6
// record, with its ND flags).
struct primary_unit {
	ipv6_unit u;
	rnh local = {};
	in6_ifa rec6 = {};
	// The family's list points at rec, and rec refers into rec6, so an object must stay where it
	// was built; a copy would still refer to the first object's record.
	ifa &rec = rec6.ia;
	primary_unit(const char *name, uint16_t table, const addr6 &a) : u(name, table)
	{
		std::memcpy(rec.ifa_addr, a.data(), 16);
		rec.ifa_local_nh = &local;
		rec.ifa_flags = in6::IFAF_CURRENT_PRIMARY;
		u.fam.iff_addrs = &rec;
	}
	// The record is a member of this struct, so it leaves the family's list before u is torn down.
	~primary_unit() { u.fam.iff_addrs = nullptr; }
	const uint8_t *addr() const { return rec.ifa_addr; }
};

TEST(In6Primary, ChoiceOrder)
{
	rtb *t = make_ipv6_table(84, "prim6", 0);
	ASSERT_NE(t, nullptr);
	addr6 tp = a6({0x2001, 0xdb8, 0xff, 0, 0, 0, 0, 1});
	// Results are compared as pointers, so this is the place of the address inside the table's own
	// data; equal bytes held elsewhere would not pass.
	const uint8_t *table_addr = static_cast<in6_rtb_aux *>(t->rtb_afdata)->sin6_addr;
	std::memcpy(static_cast<in6_rtb_aux *>(t->rtb_afdata)->sin6_addr, tp.data(), 16);
	primary_unit out("prim6o0", 84, a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 1}));
	primary_unit ua("prim6a0", 84, a6({0x2001, 0xdb8, 0xa, 0, 0, 0, 0, 1}));
	primary_unit ub("prim6b0", 84, a6({0x2001, 0xdb8, 0xb, 0, 0, 0, 0, 1}));
	primary_unit ll("prim6l0", 84, a6({0xfe80, 0, 0, 0, 0, 0, 0, 1}));
	addr6 global = a6({0x2001, 0xdb8, 9, 0, 0, 0, 0, 9});
	rnh uni = {};
	uni.rnh_type = RNH_UNICAST;
	uni.rnh_iff = &out.u.fam;
	rnh via_ll = uni;
	via_ll.rnh_iff = &ll.u.fam;
	rnh loc = uni;
	loc.rnh_type = RNH_LOCAL;
	// This record is on no family's list and is reached only through with_rec.rnh_ifa, so a result
	// pointing into it must have come by way of the next hop.
	in6_ifa own6 = {};
	ifa &own = own6.ia;
	addr6 own_addr = a6({0x2001, 0xdb8, 0xc, 0, 0, 0, 0, 1});
	std::memcpy(own.ifa_addr, own_addr.data(), 16);
	own.ifa_local_nh = &out.local;
	rnh with_rec = uni;
	with_rec.rnh_ifa = &own;
	struct {
		const char *what;
		int sel;
		rnh *nh;
		// Interface indexes of units a and b; a row leaves a unit out by giving 0.
		uint32_t a, b;
		int flag;
		const uint8_t *want;
	} cases[] = {
	    {"fast path: the table's", 1, &uni, 0, 0, 0, table_addr},
	    {"per-interface flag: the family's", 1, &uni, 0, 0, 1, out.addr()},
	    {"local next hop: the family's", 1, &loc, 0, 0, 0, out.addr()},
	    {"selection off: the family's", 0, &uni, 0, 0, 0, out.addr()},
	    {"unit a first", 0, &uni, ua.u.unit.ifl_index, ub.u.unit.ifl_index, 0, ua.addr()},
	    {"the next hop's own record", 0, &with_rec, 0, 0, 0, own.ifa_addr},
	    {"link-local too small: unit b", 0, &via_ll, 0, ub.u.unit.ifl_index, 0, ub.addr()},
	    {"link-local too small: the table's", 0, &via_ll, 0, 0, 0, table_addr},
	};
	// The selection switch is a global that each row sets, so its value is kept here and put back
	// after the last call.
	int saved = in_local_address_sel;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		in_local_address_sel = c.sel;
		EXPECT_EQ(in6_primary(t, c.nh, c.a, c.b, c.flag, global.data()), c.want);
	}
	// A link-local destination takes the link-local primary.
	in_local_address_sel = 0;
	addr6 lldst = a6({0xfe80, 0, 0, 0, 0, 0, 0, 2});
	EXPECT_EQ(in6_primary(t, &via_ll, 0, 0, 0, lldst.data()), ll.addr());
	// No table and nothing usable: none.
	EXPECT_EQ(in6_primary(nullptr, &via_ll, 0, 0, 0, global.data()), nullptr);
	in_local_address_sel = saved;
	EXPECT_EQ(nettest::drop_table(t), 0);
}

TEST(In6Primary, SenderInterface)
{
	rtb *t = make_ipv6_table(85, "dstif6", 0);
	ASSERT_NE(t, nullptr);
	ipv6_unit desig("dstif6d0", 85);
	t->rtb_primary_iff = &desig.fam;
	inpcb pcb = {};
	pcb.inp_rtbl_idx = 85;
	addr6 group = a6({0xff02, 0, 0, 0, 0, 0, 0, 5}), uni = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 5});
	ip6_pktopts o;
	ip6_initpktopts(&o);
	in6_pktinfo pi = {};
	pi.ipi6_ifindex = 4711;
	o.ip6po_pktinfo = &pi;
	EXPECT_EQ(in6_get_dstif(&o, group.data(), &pcb), 4711u);
	EXPECT_EQ(pcb.inp_ifl_idx, 0u);
	// The unicast call comes before the group calls, because the first group call writes the PCB's
	// interface and later calls then see a bound sender.
	o.ip6po_pktinfo = nullptr;
	EXPECT_EQ(in6_get_dstif(&o, uni.data(), &pcb), 0u);
	// An unbound sender to a group is bound to the designated family.
	EXPECT_EQ(in6_get_dstif(nullptr, group.data(), &pcb), desig.unit.ifl_index);
	EXPECT_EQ(pcb.inp_ifl_idx, desig.unit.ifl_index);
	// 77 is set by hand in place of the designated index, so getting it back shows that an
	// existing binding goes before the table's family.
	pcb.inp_ifl_idx = 77;
	EXPECT_EQ(in6_get_dstif(nullptr, group.data(), &pcb), 77u);
	t->rtb_primary_iff = nullptr;
	EXPECT_EQ(nettest::drop_table(t), 0);
}

TEST(In6Primary, InPlaceConversions)
{
	// An IPv6 socket address: length, family and port 0x1234 in the first four bytes, the address
	// itself from offset 8.
	uint8_t buf[28] = {28, 28, 0x12, 0x34};
	buf[8 + 10] = buf[8 + 11] = 0xff;
	const uint8_t v4[4] = {192, 0, 2, 7};
	std::memcpy(buf + 8 + 12, v4, 4);
	in6_sin6_2_sin_in_sock(buf);
	EXPECT_EQ(buf[0], 16);
	EXPECT_EQ(buf[1], 2);
	EXPECT_EQ(buf[2], 0x12);
	EXPECT_EQ(buf[3], 0x34);
	EXPECT_EQ(std::memcmp(buf + 4, v4, 4), 0);
	int64_t before = live(M_SONAME);
	auto *sin = static_cast<uint8_t *>(malloc(16, M_SONAME, M_WAITOK | M_ZERO));
	std::memcpy(sin, buf, 16);
	// The block holds 16 bytes and the IPv6 form needs 28, so the call takes the address of the
	// pointer and puts a larger block in its place; a copy of the old pointer would be stale
	// afterwards.
	in6_sin_2_v4mapsin6_in_sock(&sin);
	EXPECT_EQ(sin[0], 28);
	EXPECT_EQ(sin[1], 28);
	EXPECT_EQ(sin[2], 0x12);
	EXPECT_EQ(sin[8 + 10], 0xff);
	EXPECT_EQ(std::memcmp(sin + 8 + 12, v4, 4), 0);
	EXPECT_EQ(live(M_SONAME), before + 1);	// the old block released
	free(sin, M_SONAME);
	EXPECT_EQ(live(M_SONAME), before);
}

} // namespace in6_primary_test
