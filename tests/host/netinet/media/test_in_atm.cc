// IPv4 over ATM: the rewrite of each encapsulation on each card
// generation (RFC 2684 LLC/SNAP and NLPID, RFC 2364 PPP), the family MTU
// rules, family add, change and delete, the frames that leave, the
// rewrites the routing socket and the engines read, and static VC maps.

#include "wan_fixture.h"

#include "net/route/route.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/in_arp.h"
#include "sys/cons.h"
#include "sys/errno.h"

namespace atm_t {

using namespace wantest;

// The cell header word of the VC that most tests use: VPI at bit 20 and VCI at bit 4, so 1 << 20 |
// 32 << 4.
constexpr uint32_t CELL = 0x00100200;	// VPI 1, VCI 32, PTI 0, CLP 0
// The same VC with the VPI in the upper half and the VCI in the lower: 1 << 16 | 32. Shifted left
// by 4 it equals CELL, which is why the VC map tests expect a key of VCWORD << 4.
constexpr uint32_t VCWORD = 0x00010020;
// CELL in network byte order; a brisa rewrite starts with this one word.
const bytes brisa_hdr = {0x00, 0x10, 0x02, 0x00};
// Two words in network byte order, VCWORD and then CELL, so corra rewrites are 4 bytes longer than
// brisa ones.
const bytes corra_hdr = {0x00, 0x01, 0x00, 0x20, 0x00, 0x10, 0x02, 0x00};
// LLC header, a zero OUI and the EtherType of IPv4.
const bytes snap = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
// LLC/SNAP for a bridged Ethernet frame: OUI 00-80-c2, protocol 00-07 and two pad bytes. The MAC
// header follows these 10 bytes.
const bytes bridged = {0xaa, 0xaa, 0x03, 0x00, 0x80, 0xc2, 0x00, 0x07, 0x00, 0x00};

in_atm_unit
brisa(uint32_t devmtu = 4482)
{
	// The initialisers go by position, and the leading ones are plain bools, so a reordering of
	// in_atm_unit's flags would still compile here and in corra() with another meaning.
	return {false, false, true, {CELL, 0}, devmtu, nullptr};
}

in_atm_unit
corra(bool dsl = false, uint32_t devmtu = 4482)
{
	return {true, dsl, true, {VCWORD, CELL}, devmtu, nullptr};
}

bytes
rewrite(const in_atm_unit &u, uint8_t encaps)
{
	// An empty result means the builder left a length of 0; the refusal test relies on that to
	// tell a refused encapsulation from a bare card header.
	in_atm_rw rw;
	in_atm_rewrite_build(&u, encaps, &rw);
	return bytes(rw.rw_hdr, rw.rw_hdr + rw.rw_len);
}

TEST(InAtm, RewriteOfEachEncapsulationAndGeneration)
{
	struct row {
		const char *what;
		in_atm_unit u;
		uint8_t encaps;
		bytes want;
		// This can exceed the size of want: for encapsulation 41 it also counts the 14-byte MAC
		// header that is written per neighbour. On brisa that is 4 + 10 + 14 = 28 against 14 bytes
		// built, and on plain corra 8 + 14 = 22 against 8.
		int len;	// in_atm_getrewrite_len
	};
	const row rows[] = {
	    {"brisa SNAP", brisa(), 2, cat({brisa_hdr, snap}), 12},
	    {"corra SNAP", corra(), 2, cat({corra_hdr, snap}), 16},
	    {"brisa LLC NLPID", brisa(), 3, cat({brisa_hdr, {0xfe, 0xfe, 0x03, 0xcc}}), 8},
	    {"corra LLC NLPID", corra(), 3, cat({corra_hdr, {0xfe, 0xfe, 0x03, 0xcc}}), 12},
	    {"brisa PPP VC-mux", brisa(), 6, cat({brisa_hdr, {0x00, 0x21}}), 6},
	    {"corra PPP LLC", corra(), 7, cat({corra_hdr, {0xfe, 0xfe, 0x03, 0xcf, 0x00, 0x21}}), 14},
	    {"brisa NLPID", brisa(), 26, cat({brisa_hdr, {0x03, 0xcc}}), 6},
	    {"corra VC-mux", corra(), 4, corra_hdr, 8},
	    {"brisa bridged", brisa(), 41, cat({brisa_hdr, bridged}), 28},
	    {"corra DSL bridged", corra(true), 41, cat({corra_hdr, bridged}), 32},
	    {"corra bridged, LLC stripped by the card", corra(), 41, corra_hdr, 22},
	    {"corra padded", corra(), 61, cat({corra_hdr, bytes(32, 0)}), 40},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		EXPECT_EQ(rewrite(r.u, r.encaps), r.want);
		EXPECT_EQ(in_atm_rewrite_len(&r.u, r.encaps), r.len);
	}
	// A corra unit without its header flag keeps the low half of the
	// first word only.
	in_atm_unit u = corra();
	u.hdrflag = false;
	// VCWORD & 0xffff is 0x0020: VPI 1 is gone and VCI 32 stays.
	EXPECT_EQ(head(rewrite(u, 2), 4), (bytes{0x00, 0x00, 0x00, 0x20}));
}

// A refusal shows as an empty rewrite and a console message, while the length function still
// answers with the card's own header, 4 bytes on brisa and 8 on corra.
TEST(InAtm, EncapsulationsTheGenerationCannotFrameLeaveNoRewrite)
{
	struct row {
		in_atm_unit u;
		uint8_t encaps;
		const char *msg;
		int len;
	};
	cninit();
	const row rows[] = {
	    {brisa(), 61, "in_atm_setrewrite: l2 encapsulation 61 not supported on brisa\n", 4},
	    {corra(), 9, "in_atm_setrewrite: l2 encapsulation 9 not supported\n", 8},
	};
	for (const row &r : rows) {
		// Cleared for each row, so a message left by the row before cannot satisfy the search.
		host_console_clear();
		EXPECT_TRUE(rewrite(r.u, r.encaps).empty());
		EXPECT_NE(std::strstr(host_console_text(), r.msg), nullptr) << host_console_text();
		EXPECT_EQ(in_atm_rewrite_len(&r.u, r.encaps), r.len);
	}
}

// The room left for IP is the device MTU less the link header: 4482 - 12 = 4470 for brisa SNAP.
// Corra's 16 bytes count as 12 and so give the same bound, while corra DSL takes 40, which leaves
// 4442 and makes 4443 too big. A request that carries the flag and does not fit fails; without the
// flag, a 4482 device uses its default, and another device takes the smaller of request and bound.
TEST(InAtm, FamilyMtuRules)
{
	struct row {
		const char *what;
		in_atm_unit u;
		uint8_t encaps;
		uint32_t mtu;
		bool explicit_mtu;
		int error;
		uint32_t want;
	};
	const row rows[] = {
	    {"4482 device, SNAP", brisa(), 2, 0, false, 0, 4470},
	    {"4482 device, bridged", brisa(), 41, 0, false, 0, 1500},
	    {"4482 device, a request without the flag", brisa(), 2, 9000, false, 0, 4470},
	    {"explicit MTU that fits", brisa(), 2, 4470, true, 0, 4470},
	    {"explicit MTU one byte over", brisa(), 2, 4471, true, E2BIG, 0},
	    {"corra counts its header 4 less", corra(false, 4482), 2, 4470, true, 0, 4470},
	    {"corra one byte over", corra(false, 4482), 2, 4471, true, E2BIG, 0},
	    {"corra DSL counts 40", corra(true, 4482), 2, 4443, true, E2BIG, 0},
	    {"other device, default", brisa(9180), 2, 0, false, 0, 9168},
	    {"other device, corra bridged default", corra(false, 9180), 41, 0, false, 0, 9152},
	    {"other device, a large request is lowered", brisa(9180), 2, 9175, false, 0, 9168},
	    {"other device, a small request stands", brisa(9180), 3, 1400, false, 0, 1400},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		uint32_t out = 0;
		EXPECT_EQ(atm_check_inet_mtu(&r.u, r.encaps, "at-0/0/0", r.mtu,
		    r.explicit_mtu ? IFFF_MTU_SET : 0, &out), r.error);
		// The rows that fail have no meaningful MTU, so want is compared on success only.
		if (r.error == 0)
			EXPECT_EQ(out, r.want);
	}
}

// One device, unit and table with at most one ATM family, which add() stores in fam and the
// destructor deletes. A test that deletes the family itself must set fam to null, or it would be
// deleted a second time.
struct atm_port : wan_port {
	atm_port(const char *name, uint16_t table, const in_atm_unit &u, uint8_t encaps,
	    uint32_t flags = IFF_POINTOPOINT)
	    : wan_port(name, table, u.devmtu, 8, encaps, flags)
	{
		install_layers();
		// Keyed by the address of this port's own unit and filled before add() can run. The device
		// MTU in u is also the one given to wan_port, so the two agree.
		atm_units[&unit] = u;
	}
	~atm_port()
	{
		if (fam != nullptr)
			EXPECT_EQ(in_atm_iffconfig(&unit, fam, 3, &rq0, nullptr, nullptr), 0);
	}
	// An empty request for operation 3, shared by the destructor and by tests that delete the
	// family themselves.
	iff_config_req rq0 = {};
	// Operation 1; fam receives the new record, and the error goes back to the caller so that
	// refusals can be tested.
	int add(uint32_t mtu = 0, uint64_t flags = 0)
	{
		iff_config_req rq = request(mtu, flags);
		return in_atm_iffconfig(&unit, nullptr, 1, &rq, &fam, nullptr);
	}
	// Operation 2. The result goes to a local pointer, so a refused change cannot disturb fam,
	// which the destructor still needs.
	int change(uint32_t mtu, uint64_t flags, uint16_t word = 0)
	{
		iff_config_req rq = request(mtu, flags);
		rq.change = word;
		iff *out = nullptr;
		return in_atm_iffconfig(&unit, fam, 2, &rq, &out, nullptr);
	}
	// Valid only after a successful add(): the ATM family record begins with its iff, so the same
	// pointer serves for both.
	in_atm_iff *atm() { return reinterpret_cast<in_atm_iff *>(fam); }
};

TEST(InAtm, FamilyTablesByEncapsulationAndGeneration)
{
	struct row {
		const char *what;
		in_atm_unit u;
		uint8_t encaps;
		const iff_procs *procs;
	};
	const row rows[] = {
	    {"routed", brisa(), 2, &in_atm_procs},
	    {"brisa bridged", brisa(), 41, &in_atm_eoa_linkprocs.base},
	    {"corra bridged", corra(), 41, &in_corra_eoa_linkprocs.base},
	    {"corra DSL bridged", corra(true), 41, &in_corradsl_eoa_linkprocs.base},
	};
	// Each row gets a table index of its own; the device name can repeat because the port is
	// destroyed at the end of every pass.
	uint16_t table = 70;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		atm_port p("at-0/0/1", table++, r.u, r.encaps);
		ASSERT_EQ(p.add(), 0);
		EXPECT_EQ(p.fam->iff_proc, r.procs);
		EXPECT_EQ(iff_find(&p.unit, AF_INET_RT), p.fam);
	}
	// The bounds are the full bridged headers, MAC header included: 4 + 10 + 14, 8 + 14 and 8 + 10
	// + 14.
	EXPECT_EQ(in_atm_eoa_linkprocs.linkhdr_bound, 28u);
	EXPECT_EQ(in_corra_eoa_linkprocs.linkhdr_bound, 22u);
	EXPECT_EQ(in_corradsl_eoa_linkprocs.linkhdr_bound, 32u);
}

TEST(InAtm, FamilyAddChangeAndDelete)
{
	// Counted outside the inner scope, so the last check also covers what the port's destructor
	// releases.
	int64_t fams = live(M_IFFAMILY);
	{
		atm_port p("at-0/0/2", 42, brisa(), 2);
		int64_t nhs = live(M_RTNEXTHOP);
		// Flags are masked; the hard-down bit is the kernel's on a master.
		ASSERT_EQ(p.add(0, 0xffffffffull), 0);
		// The request set all 32 low bits. Outside the configurable ones nothing but 0x80 may
		// remain, which shows that the hard-down bit was not taken from the request.
		EXPECT_EQ(p.fam->iff_flags & ~uint64_t(IN_IFF_CFG_LOW), 0x80u);	// the primary mark
		EXPECT_EQ(p.fam->iff_mtu, 4470u);
		EXPECT_EQ(bytes(p.atm()->ai_rw.rw_hdr, p.atm()->ai_rw.rw_hdr + p.atm()->ai_rw.rw_len),
		    cat({brisa_hdr, snap}));
		// On brisa the family's VC key is the cell header word itself.
		EXPECT_EQ(p.atm()->ai_vckey, CELL);
		// A change keeps the kernel's bits and takes the request's.
		p.fam->iff_flags |= 0x40000000;
		ASSERT_EQ(p.change(4000, IFFF_MTU_SET | 0x1), 0);
		EXPECT_EQ(p.fam->iff_mtu, 4000u);
		// 0x40000000 was set straight in the record and 0x80 by the add, and both survive. The
		// configurable bits from the add are gone, replaced by the two in this request.
		EXPECT_EQ(p.fam->iff_flags, uint64_t(0x40000000 | 0x80 | IFFF_MTU_SET | 0x1));
		// An explicit MTU that does not fit changes nothing.
		EXPECT_EQ(p.change(4471, IFFF_MTU_SET), E2BIG);
		EXPECT_EQ(p.fam->iff_mtu, 4000u);
		// The family next hop is made once and goes with the family.
		rnh *nh = nullptr, *again = nullptr;
		// Each successful request hands the caller a reference of its own, even when the node
		// already exists, so every one needs a matching rnh_unref.
		ASSERT_EQ(in_atm_nhrequest(p.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		ASSERT_EQ(in_atm_nhrequest(p.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &again), 0);
		EXPECT_EQ(nh, again);
		EXPECT_EQ(nh->rnh_output, in_atm_output);
		// The route layer asks with operation 1 and gets the same next hop.
		ASSERT_EQ(in_atm_nhrequest(p.fam, 1, RNH_UNICAST, 0, nullptr, nullptr, &again), 0);
		EXPECT_EQ(again, nh);
		rnh_unref(again);
		EXPECT_EQ(in_atm_nhrequest(p.fam, 2, RNH_UNICAST, 0, nullptr, nullptr, &again), EINVAL);
		EXPECT_EQ(in_atm_nhrequest(p.fam, 0, RNH_RECEIVE, 0, nullptr, nullptr, &again), EOPNOTSUPP);
		EXPECT_TRUE(nh->rnh_flags & RNHF_FORWARD);
		// The family keeps its own reference: requesters letting go never
		// free it under the family, and the next request gets the same.
		rnh_unref(nh);
		// The two releases match the two requests with operation 0; the one with operation 1 was
		// released above.
		rnh_unref(nh);
		EXPECT_EQ(p.atm()->base.ii_nh, nh);
		// The one reference left is the family's.
		EXPECT_EQ(nh->rnh_refcnt, 1u);
		EXPECT_EQ(live(M_RTNEXTHOP), nhs + 1);
		// This reference is kept across the family's delete on purpose, to show that a held node
		// outlives the family.
		ASSERT_EQ(in_atm_nhrequest(p.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &again), 0);
		EXPECT_EQ(again, nh);
		EXPECT_EQ(live(M_RTNEXTHOP), nhs + 1);
		// The family's delete takes its next hop with it.
		ASSERT_EQ(in_atm_iffconfig(&p.unit, p.fam, 3, &p.rq0, nullptr, nullptr), 0);
		// Keeps the destructor from deleting the family again.
		p.fam = nullptr;
		EXPECT_EQ(live(M_RTNEXTHOP), nhs + 1);	// held: a discard in place
		// The family has dropped its reference by now, so this is the last one and the node is
		// freed.
		rnh_unref(nh);
		EXPECT_EQ(live(M_RTNEXTHOP), nhs);
	}
	EXPECT_EQ(live(M_IFFAMILY), fams);
}

// Encapsulations 6, 7 and 55 start with the hard-down flag and SNAP does not. On a state replica
// even a PPP family starts without it.
TEST(InAtm, PppFamiliesStartHardDownOnAMaster)
{
	struct row {
		uint8_t encaps;
		bool replica;
		bool harddown;
	};
	const row rows[] = {{6, false, true}, {7, false, true}, {55, false, true}, {2, false, false},
	    {6, true, false}};
	uint16_t table = 80;
	for (const row &r : rows) {
		atm_port p("at-0/0/3", table++, brisa(), r.encaps);
		// Set before the add, since the starting flags are decided there.
		vlx_cap_p->is_state_replica = r.replica;
		ASSERT_EQ(p.add(), 0);
		EXPECT_EQ((p.fam->iff_flags & IFFF_HARDDOWN) != 0, r.harddown) << int(r.encaps);
		// This flag is global. It is reset before p's destructor deletes the family and before the
		// next row builds its port.
		vlx_cap_p->is_state_replica = 0;
	}
}

TEST(InAtm, UnicastAndMulticastFramesCarryTheRewrite)
{
	atm_port p("at-0/0/4", 44, corra(false, 4482), 2);
	ASSERT_EQ(p.add(), 0);
	areq a{{10, 1, 1, 1}, 30, {10, 1, 1, 0}};
	ifa *out = nullptr;
	ASSERT_EQ(in_atm_ifarequest(p.fam, 1, a.get(), &out), 0);
	// On a point-to-point unit the subnet's next hop is a unicast one that can send at once; on a
	// multipoint unit it is a reject until a VC is mapped.
	rnh *s = out->ifa_remote_nh;
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->rnh_type, RNH_UNICAST);
	ASSERT_EQ(s->rnh_output(s, ip_to({10, 1, 1, 2}), 2), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(head(sent[0].b, 16), cat({corra_hdr, snap}));
	// 16 bytes of rewrite in front of a 28-byte packet. The statistics below count the same 44
	// bytes, header included.
	EXPECT_EQ(sent[0].b.size(), 16u + 28u);
	// The ATM layer's spare room stays in front of the header.
	EXPECT_GE(sent[0].leading, atm_max_linkhdr_len);
	ASSERT_EQ(atm_stats.size(), 1u);
	EXPECT_EQ(atm_stats[0].key, VCWORD);
	EXPECT_EQ(atm_stats[0].bytes, 44u);
	// Multicast goes out through the family without a next hop, so the rewrite has to come from
	// the family record.
	ASSERT_EQ(in_atm_moutput(p.fam, ip_to({224, 0, 0, 5}), nullptr), 0);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(head(sent[1].b, 16), cat({corra_hdr, snap}));
	// Above the family MTU every fragment carries the rewrite.
	ASSERT_EQ(p.change(1500, IFFF_MTU_SET), 0);
	sent.clear();
	ASSERT_EQ(s->rnh_output(s, ip_to({10, 1, 1, 2}, 3000), 2), 0);
	// A 1500-byte fragment has a 20-byte IP header and 1480 bytes of payload; two of them hold
	// 2960, too few for this packet.
	ASSERT_EQ(sent.size(), 3u);
	for (const frame &f : sent) {
		EXPECT_EQ(head(f.b, 16), cat({corra_hdr, snap}));
		// The MTU bounds the IP packet alone: 1500 + 16 bytes of rewrite.
		EXPECT_LE(f.b.size(), 1516u);
	}
	// The address goes before the port's destructor deletes the family it belongs to.
	EXPECT_EQ(in_atm_ifarequest(p.fam, 3, a.get(), &out), 0);
}

TEST(InAtm, DownUnitsDropAndCount)
{
	atm_port p("at-0/0/5", 45, brisa(), 2);
	ASSERT_EQ(p.add(), 0);
	rnh *nh = nullptr;
	ASSERT_EQ(in_atm_nhrequest(p.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	// Taken before the first send. Output owns the packet even when it returns an error, so the
	// count must be the same after both refusals.
	int64_t mbufs = mbufs_live();
	p.dev.ifd_devflags |= IFD_XMIT_BLOCKED;
	EXPECT_EQ(nh->rnh_output(nh, ip_to({10, 9, 9, 9}), 2), ENOBUFS);
	EXPECT_EQ(p.odrops(), 1u);
	// The block is lifted first, so the next send is refused for the unit's state alone.
	p.dev.ifd_devflags &= ~IFD_XMIT_BLOCKED;
	p.unit.ifl_flags |= 0x1;
	EXPECT_EQ(nh->rnh_output(nh, ip_to({10, 9, 9, 9}), 2), ENETDOWN);
	// Still 1: a drop on a unit that is down returns ENETDOWN without adding to the output drops,
	// unlike the blocked device above.
	EXPECT_EQ(p.odrops(), 1u);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(mbufs_live(), mbufs);
	rnh_unref(nh);
}

TEST(InAtm, RewritesForMessagesAndEngines)
{
	atm_port p("at-0/0/6", 46, brisa(), 2);
	ASSERT_EQ(p.add(), 0);
	rnh *nh = nullptr;
	ASSERT_EQ(in_atm_nhrequest(p.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	const uint8_t *rw = nullptr;
	// With no place for the bytes the call answers the length alone, so a caller can size its
	// buffer first.
	EXPECT_EQ(in_atm_getrewrite(nh, 0, nullptr), 12);
	ASSERT_EQ(in_atm_getrewrite(nh, 0, &rw), 12);
	EXPECT_EQ(bytes(rw, rw + 12), cat({brisa_hdr, snap}));
	// Kind 2 gives the cell header without the encapsulation, 4 of the 12 bytes.
	ASSERT_EQ(in_atm_getrewrite(nh, 2, &rw), 4);
	EXPECT_EQ(bytes(rw, rw + 4), brisa_hdr);
	// A next hop without a VC map has no replication record.
	EXPECT_EQ(in_atm_getrewrite(nh, 3, &rw), 0);
	rnh_unref(nh);
}

// A VC map's gateway: name, the VC word, shaping parameters.
bytes
vcmap(uint32_t vc, const char *name = "at-0/0/7.0", size_t params = 4, uint8_t family = 18,
    int alen = -1)
{
	const size_t nlen = std::strlen(name);
	// A given alen replaces the usual 4 + params, which lets a test build an address of the wrong
	// length whose record is otherwise consistent.
	const size_t a = alen >= 0 ? size_t(alen) : 4 + params;
	bytes g(12 + nlen + a, 0);
	g[0] = uint8_t(g.size());
	g[1] = family;
	g[8] = 37;
	g[9] = uint8_t(nlen);
	g[10] = uint8_t(a);
	std::memcpy(g.data() + 12, name, nlen);
	// An address shorter than 4 bytes has no room for the VC word and stays zero.
	if (a >= 4) {
		uint8_t *w = g.data() + 12 + nlen;
		w[0] = uint8_t(vc >> 24), w[1] = uint8_t(vc >> 16), w[2] = uint8_t(vc >> 8), w[3] = uint8_t(vc);
	}
	return g;
}

struct multipoint : atm_port {
	ifa *addr = nullptr;
	areq a{{10, 2, 0, 1}, 24, {10, 2, 0, 0}};
	explicit multipoint(const in_atm_unit &u, uint16_t table = 47)
	    : atm_port("at-0/0/7", table, u, 2, ATM_IFL_MULTIPOINT)
	{
		EXPECT_EQ(add(), 0);
		EXPECT_EQ(in_atm_ifarequest(fam, 1, a.get(), &addr), 0);
	}
	~multipoint()
	{
		// Runs before the base destructor, so the address and its VC maps are gone when the family
		// is deleted. Tests that delete the address themselves set addr to null.
		if (addr != nullptr)
			EXPECT_EQ(in_atm_ifarequest(fam, 3, a.get(), &addr), 0);
	}
	// Operations 1, 2 and 3 add, change and delete. An empty gw is passed as a null gateway, which
	// a delete accepts and an add refuses with EDESTADDRREQ.
	int map(int op, const ip4 &dst, const bytes &gw, rt **out = nullptr, uint16_t plen = 32)
	{
		return in_atm_rtrequest(t, op, plen, dst.data(), 9, unit.ifl_index, RNH_UNICAST, 0,
		    gw.empty() ? nullptr : gw.data(), out);
	}
};

TEST(InAtm, VcMapRequestsAreCheckedBeforeAnythingIsMade)
{
	multipoint p(brisa());
	EXPECT_EQ(p.addr->ifa_remote_nh->rnh_type, RNH_REJECT);
	// The counts are taken after the address is in place, so a refused map must bring them back to
	// exactly this state.
	int64_t nhs = live(M_RTNEXTHOP);
	uint32_t routes = p.t->rtb_routes;
	bytes longname(150, 'n');
	// The name is passed on as a C string, so it needs its terminating zero.
	longname.push_back(0);
	struct row {
		const char *what;
		bytes gw;
		uint16_t plen;
		ip4 dst;
		int error;
	};
	const row rows[] = {
	    {"no gateway", {}, 32, {10, 2, 0, 9}, EDESTADDRREQ},
	    {"not a link-level address", vcmap(VCWORD, "x", 4, 17), 32, {10, 2, 0, 9}, EDESTADDRREQ},
	    {"shorter than its head", [] {
		     bytes g = vcmap(VCWORD, "");
		     // The record is really 20 bytes long but claims 13. It is turned down as if there
		     // were no gateway, not with EINVAL.
		     g[0] = 13;
		     return g;
	     }(), 32, {10, 2, 0, 9}, EDESTADDRREQ},
	    {"address of 3 bytes", vcmap(VCWORD, "x", 0, 18, 3), 32, {10, 2, 0, 9}, EINVAL},
	    {"address of 153 bytes", vcmap(VCWORD, "", 0, 18, 153), 32, {10, 2, 0, 9}, EINVAL},
	    {"address past the record", [] {
		     bytes g = vcmap(VCWORD);
		     // 12 + 10 + 8 = 30 bytes, claimed as 29, so the last address byte lies outside the
		     // record.
		     g[0] = uint8_t(g.size() - 1);
		     return g;
	     }(), 32, {10, 2, 0, 9}, EINVAL},
	    {"copy past the 172 bytes it is kept in", vcmap(VCWORD,
		reinterpret_cast<const char *>(longname.data())), 32, {10, 2, 0, 9}, EINVAL},
	    {"not a host route", vcmap(VCWORD), 31, {10, 2, 0, 8}, EINVAL},
	    {"outside every subnet", vcmap(VCWORD), 32, {10, 3, 0, 9}, ENOENT},
	    {"the family's own address", vcmap(VCWORD), 32, {10, 2, 0, 1}, EEXIST},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		EXPECT_EQ(p.map(1, r.dst, r.gw, nullptr, r.plen), r.error);
		EXPECT_EQ(live(M_RTNEXTHOP), nhs);
		EXPECT_EQ(p.t->rtb_routes, routes);
		// A refused request never reaches the ATM layer, so no VC is left to take back.
		EXPECT_TRUE(vcs_added.empty());
	}
	// The exact bound still fits.
	bytes fits(172 - 8 - 12 - 8, 'm');
	// 144 letters make a record of 12 + 144 + 8 = 164 bytes, and 8 more fill the 172 exactly. The
	// 150 letters above come to 178. The zero ends the string and is not counted.
	fits.push_back(0);
	rt *r = nullptr;
	EXPECT_EQ(p.map(1, {10, 2, 0, 9}, vcmap(VCWORD, reinterpret_cast<const char *>(fits.data())),
	    &r), 0);
	EXPECT_EQ(p.map(3, {10, 2, 0, 9}, {}), 0);
}

TEST(InAtm, VcMapsAddChangeAndDelete)
{
	struct row {
		const char *what;
		in_atm_unit u;
		uint8_t nhtype;
	};
	const row rows[] = {
	    {"brisa: unicast at once", brisa(), RNH_UNICAST},
	    {"corra: discard until the engine confirms the VC", corra(false, 4482), RNH_DISCARD},
	};
	uint16_t table = 90;
	for (const row &x : rows) {
		SCOPED_TRACE(x.what);
		multipoint p(x.u, table++);
		rt *r = nullptr;
		ASSERT_EQ(p.map(1, {10, 2, 0, 9}, vcmap(VCWORD), &r), 0);
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->rt_type, 9);
		EXPECT_EQ(r->rt_plen, 32);
		// This pointer stays valid through the change below, which rewrites the node in place, so
		// routes that share it see the new VC.
		rnh *nh = r->rt_nh;
		EXPECT_EQ(nh->rnh_type, x.nhtype);
		EXPECT_EQ(nh->rnh_ifa, p.addr);
		ASSERT_EQ(vcs_added, (std::vector<uint32_t>{VCWORD}));
		// The VC's header word is the one the ATM layer gave.
		auto *an = reinterpret_cast<in_atm_nh *>(nh);
		EXPECT_EQ(an->an_vckey, VCWORD << 4);
		// On both generations the first header word is the VC's key, 0x00100200. Corra's family
		// rewrite differs: it starts with VCWORD.
		EXPECT_EQ(head(bytes(an->an_rw.rw_hdr, an->an_rw.rw_hdr + an->an_rw.rw_len), 4),
		    (bytes{0x00, 0x10, 0x02, 0x00}));
		EXPECT_EQ(p.map(1, {10, 2, 0, 9}, vcmap(VCWORD)), EEXIST);
		// Applies to the corra row. The change to unicast stands for the engine's confirmation,
		// and there is no way back to discard.
		if (x.nhtype == RNH_DISCARD) {
			ASSERT_EQ(in_atm_nhchange(nh, RNH_UNICAST), 0);
			EXPECT_EQ(nh->rnh_type, RNH_UNICAST);
			EXPECT_EQ(nh->rnh_output, in_atm_output);
			EXPECT_EQ(in_atm_nhchange(nh, RNH_DISCARD), EINVAL);
		}
		// Another VC replaces the first.
		ASSERT_EQ(p.map(2, {10, 2, 0, 9}, vcmap(0x00010021)), 0);
		// The old VC is deleted by the key the ATM layer gave for it, not by the VC word from the
		// gateway.
		EXPECT_EQ(vcs_deleted, (std::vector<uint32_t>{VCWORD << 4}));
		EXPECT_EQ(an->an_vckey, 0x00010021u << 4);
		EXPECT_EQ(p.map(2, {10, 2, 0, 10}, vcmap(VCWORD)), ENOENT);
		// Deleting the address deletes its subnet's VC maps.
		ASSERT_EQ(p.map(1, {10, 2, 0, 11}, vcmap(0x00010022)), 0);
		ASSERT_EQ(p.map(3, {10, 2, 0, 9}, {}), 0);
		EXPECT_EQ(ip_rtfind(std::array<uint8_t, 4>{10, 2, 0, 9}.data(), 9, p.unit.ifl_index, 0, 0,
		    p.t), nullptr);
		EXPECT_EQ(in_atm_ifarequest(p.fam, 3, p.a.get(), &p.addr), 0);
		p.addr = nullptr;
		EXPECT_EQ(ip_rtfind(std::array<uint8_t, 4>{10, 2, 0, 11}.data(), 9, p.unit.ifl_index, 0,
		    0, p.t), nullptr);
		// One VC for the replacement, one for the deleted map and one taken down along with the
		// address.
		EXPECT_EQ(vcs_deleted.size(), 3u);
		EXPECT_EQ(in_atm_ifarequest(p.fam, 3, p.a.get(), &p.addr), ENOENT);
	}
}

// The gateway is well formed and the unit has no address at all, yet the answer is EOPNOTSUPP and
// not ENOENT: the kind of unit is checked before any subnet is looked up.
TEST(InAtm, VcMapsOnlyOnMultipointUnits)
{
	atm_port p("at-0/0/8", 48, brisa(), 2);
	ASSERT_EQ(p.add(), 0);
	EXPECT_EQ(in_atm_rtrequest(p.t, 1, 32, std::array<uint8_t, 4>{10, 2, 0, 9}.data(), 9,
	    p.unit.ifl_index, RNH_UNICAST, 0, vcmap(VCWORD).data(), nullptr), EOPNOTSUPP);
}

TEST(InAtm, ADeviceHookRefusalUndoesTheMap)
{
	multipoint p(brisa(), 51);
	int64_t nhs = live(M_RTNEXTHOP);
	// Set after the port is built, so the map is the first request to meet the refusal.
	vc_hook_refusal = EBUSY;
	EXPECT_EQ(p.map(1, {10, 2, 0, 9}, vcmap(VCWORD)), EBUSY);
	// The VC had already been added when the hook refused, so the undo has to delete it by key as
	// well as free the next hop.
	EXPECT_EQ(vcs_deleted, (std::vector<uint32_t>{VCWORD << 4}));
	EXPECT_EQ(live(M_RTNEXTHOP), nhs);
	// The refusal is global and would fail the maps of later tests.
	vc_hook_refusal = 0;
}

// Replication records come from each next hop's own copy: two families
// asking in turn each keep their own bytes.
TEST(InAtm, ReplicationRecordsOfTwoFamiliesInTurn)
{
	multipoint a(corra(false, 4482), 49);
	// Built by hand because multipoint fixes the device name and the subnet, and this port needs
	// others.
	atm_port bp("at-0/0/9", 50, brisa(), 2, ATM_IFL_MULTIPOINT);
	ASSERT_EQ(bp.add(), 0);
	areq ba{{10, 4, 0, 1}, 24, {10, 4, 0, 0}};
	ifa *baddr = nullptr;
	ASSERT_EQ(in_atm_ifarequest(bp.fam, 1, ba.get(), &baddr), 0);
	rt *ra = nullptr, *rb = nullptr;
	ASSERT_EQ(a.map(1, {10, 2, 0, 9}, vcmap(VCWORD), &ra), 0);
	ASSERT_EQ(in_atm_rtrequest(bp.t, 1, 32, std::array<uint8_t, 4>{10, 4, 0, 9}.data(), 9,
	    bp.unit.ifl_index, RNH_UNICAST, 0, vcmap(0x00020040, "at-0/0/9.0").data(), &rb), 0);
	// Both records are fetched before either is read; a buffer shared between next hops would show
	// the second one's bytes in the first.
	const uint8_t *ka = nullptr, *kb = nullptr;
	const int la = in_atm_getrewrite(ra->rt_nh, 3, &ka);
	const int lb = in_atm_getrewrite(rb->rt_nh, 3, &kb);
	ASSERT_GT(la, 0);
	ASSERT_GT(lb, 0);
	EXPECT_EQ(in_atm_getrewrite(ra->rt_nh, 3, nullptr), la);
	// corra: VC key's upper half, 256 for a unicast next hop... here a
	// discard one, then the first header word; brisa: its 0xff1f bits.
	const uint8_t *sa = ka + 12 + ka[9] + ka[10];
	// Byte 11 holds the length of the extra bytes, which lie behind the 12-byte head, the name and
	// the address.
	EXPECT_EQ(ka[11], 8);
	// From the key 0x00100200 come 0x0010, then zero because the map is still a discard, then the
	// whole word.
	EXPECT_EQ(bytes(sa, sa + 8), (bytes{0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x02, 0x00}));
	const uint8_t *sb = kb + 12 + kb[9] + kb[10];
	// 0x00200400, so the masked value is 0x0400 and the record's extra bytes start with 04 00.
	const uint32_t wb = 0x00020040u << 4;
	EXPECT_EQ(bytes(sb, sb + 8), (bytes{uint8_t((wb & 0xff1f) >> 8), uint8_t(wb & 0x1f), 0, 0, 0,
	    0, 0, 0}));
	// a's record is still a's.
	EXPECT_EQ(bytes(sa, sa + 8), (bytes{0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x02, 0x00}));
	EXPECT_NE(ka, kb);
	// bp is a plain atm_port whose destructor deletes just the family, so its address and VC map
	// are removed here.
	EXPECT_EQ(in_atm_ifarequest(bp.fam, 3, ba.get(), &baddr), 0);
}

} // namespace atm_t

namespace atm_eoa_t {

using namespace wantest;
using atm_t::atm_port;
using atm_t::brisa;
using atm_t::corra;
using atm_t::brisa_hdr;
using atm_t::corra_hdr;
using atm_t::bridged;

const bytes peer = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
// The unit keeps a pointer to these bytes, so they must outlive every port; at namespace scope
// they do.
const bytes ours = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x07};

// A next hop with room for ARP's rewrite block behind the whole node.
struct arp_nh {
	alignas(8) uint8_t b[ARP_NODE_BASE + 32] = {};
	rnh *nh() { return reinterpret_cast<rnh *>(b); }
	uint8_t *rw() { return arp_rewrite_of(nh()); }
	// Byte 0 of the block is the rewrite's length, byte 1 the offset of its MAC header, and the
	// rewrite itself starts at byte 2.
	bytes rewrite() { return bytes(rw() + 2, rw() + 2 + rw()[0]); }
};

// A bridged unit, encapsulation 41, with its family already added.
struct eoa_port : atm_port {
	eoa_port(const char *name, uint16_t table, in_atm_unit u)
	    : atm_port(name, table, [&] {
		      // The address is set in the copy before atm_port records the unit, so it is in place
		      // when the constructor adds the family.
		      u.lladdr = ours.data();
		      return u;
	      }(), 41)
	{
		EXPECT_EQ(add(), 0);
	}
};

TEST(InAtmEoa, RewritesOfEachCardAndTheirMacOffset)
{
	struct row {
		const char *what;
		in_atm_unit u;
		bytes prefix;
	};
	const row rows[] = {
	    {"brisa", brisa(), cat({brisa_hdr, bridged})},
	    {"corra DSL", corra(true), cat({corra_hdr, bridged})},
	    {"corra", corra(), corra_hdr},
	};
	uint16_t table = 160;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		eoa_port p("at-0/1/1", table++, r.u);
		arp_nh n;
		n.nh()->rnh_iff = p.fam;
		// The result tells whether the rewrite changed: 1 for a first or a different MAC, 0 for
		// the same one again.
		ASSERT_EQ(in_atm_eoa_setrewrite(p.fam, n.nh(), peer.data(), nullptr), 1);
		const bytes want = cat({r.prefix, peer, ours, {0x08, 0x00}});
		EXPECT_EQ(n.rewrite(), want);
		// The MAC header starts right behind the prefix: at 14 on brisa, 18 on corra DSL and 8 on
		// corra.
		EXPECT_EQ(n.rw()[1], r.prefix.size());
		EXPECT_LE(want.size(), in_iff_linkprocs(p.fam)->linkhdr_bound);
		// The same neighbour again changes nothing; a new MAC replaces it.
		EXPECT_EQ(in_atm_eoa_setrewrite(p.fam, n.nh(), peer.data(), nullptr), 0);
		const bytes moved = {0x52, 0x54, 0x00, 0x99, 0x99, 0x99};
		EXPECT_EQ(in_atm_eoa_setrewrite(p.fam, n.nh(), moved.data(), nullptr), 1);
		EXPECT_EQ(n.rewrite(), cat({r.prefix, moved, ours, {0x08, 0x00}}));
		// A new device address lands in the source.
		const bytes mine = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x08};
		// Only the source bytes of this next hop change; the unit's own address remains ours.
		in_atm_eoa_setlocal(n.nh(), mine.data());
		EXPECT_EQ(n.rewrite(), cat({r.prefix, moved, mine, {0x08, 0x00}}));
		// ARP's broadcast request goes behind the family's header.
		mbuf *m = ip_to({10, 0, 0, 1});
		// No rewrite is given, so the frame is built for broadcast from a bare 14-byte Ethernet
		// header and the family's prefix.
		ASSERT_EQ(in_atm_eoa_arpoutput(p.fam, m, 14, nullptr), 0);
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(head(sent[0].b, want.size()), cat({r.prefix, bytes(6, 0xff), ours,
		    {0x08, 0x06}}));
		// A reply goes to the neighbour's rewrite.
		ASSERT_EQ(in_atm_eoa_arpoutput(p.fam, ip_to({10, 0, 0, 1}), n.rw()[0], n.rw() + 2), 0);
		// The destination comes from the neighbour's rewrite, but the source is the unit's address
		// and not the one just set in the rewrite, and the type is ARP's instead of IPv4's.
		EXPECT_EQ(head(sent[1].b, want.size()), cat({r.prefix, moved, ours, {0x08, 0x06}}));
		// Multicast maps the group (RFC 1112).
		ASSERT_EQ(in_atm_eoa_moutput(p.fam, ip_to({224, 1, 2, 3}), nullptr), 0);
		EXPECT_EQ(head(sent[2].b, want.size()), cat({r.prefix, {0x01, 0x00, 0x5e, 0x01, 0x02,
		    0x03}, ours, {0x08, 0x00}}));
		// The next row counts its frames from index 0 again.
		sent.clear();
	}
}

// Two families asking for their replication records in turn each answer
// from a record of their own.
TEST(InAtmEoa, ReplicationRecordsOfTwoFamiliesInTurn)
{
	eoa_port a("at-0/1/2", 170, brisa());
	eoa_port b("at-0/1/3", 171, corra(true));
	arp_nh na, nb;
	na.nh()->rnh_iff = a.fam;
	nb.nh()->rnh_iff = b.fam;
	// The type has to be set by hand on these bare nodes, because a next hop on hold has no
	// replication record, as checked below.
	na.nh()->rnh_type = nb.nh()->rnh_type = RNH_UNICAST;
	const bytes other = {0x52, 0x54, 0x00, 0xaa, 0xbb, 0xcc};
	ASSERT_EQ(in_atm_eoa_setrewrite(a.fam, na.nh(), peer.data(), nullptr), 1);
	ASSERT_EQ(in_atm_eoa_setrewrite(b.fam, nb.nh(), other.data(), nullptr), 1);
	uint8_t *ra = nullptr, *rb = nullptr;
	// A 12-byte head followed by the neighbour's 6-byte MAC.
	ASSERT_EQ(in_atm_eoa_getrewrite(na.nh(), 3, &ra), 18);
	ASSERT_EQ(in_atm_eoa_getrewrite(nb.nh(), 3, &rb), 18);
	EXPECT_NE(ra, rb);
	EXPECT_EQ(bytes(ra + 12, ra + 18), peer);
	EXPECT_EQ(bytes(rb + 12, rb + 18), other);
	EXPECT_EQ(in_atm_eoa_getrewrite(na.nh(), 3, nullptr), 18);
	na.nh()->rnh_type = RNH_HOLD;
	// Starts out non-null, so the check below proves that the call itself clears the pointer when
	// there is no record.
	uint8_t *none = ra;
	EXPECT_EQ(in_atm_eoa_getrewrite(na.nh(), 3, &none), 0);
	EXPECT_EQ(none, nullptr);
	EXPECT_EQ(in_atm_eoa_arpoffset(a.fam, nullptr), 24);
	// Compares pointers, not bytes: the answer is the unit's own address and not a copy.
	EXPECT_EQ(in_atm_eoa_getenaddr(a.fam), ours.data());
}

} // namespace atm_eoa_t
