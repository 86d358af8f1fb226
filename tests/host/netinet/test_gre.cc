// GRE, IP-IP and PIM encapsulation units over IPv4, with IPv4 and IPv6 inside: encapsulation
// addresses and their
// templates, unit requests with their errors, the GRE header of arriving
// packets (flags, option words, checksum, version), outer addresses that
// are not the tunnel's, the headers written on output, and too-big
// reports that must quote the tunnel's own packets.

#include "inet_fixture.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "../nettag/tag_fixture.h"
#include "machine/early_alloc.h"
#include "machine/host_reset.h"

#include "idl/ifl_idl.h"
#include "net/if_fambind.h"
#include "net/tunnel/if_gre.h"
#include "net/tunnel/if_ipip.h"
#include "net/tunnel/if_mt.h"
#include "net/tunnel/if_pime.h"
#include "netinet/in_mt.h"
#include "netinet/in_pime.h"
#include "net/tunnel/if_tunnel_ip.h"
#include "net/pic.h"
#include "net/route/route_ifdest.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/in_tunnel.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet6/media/in6_tunnel.h"
#include "netiso/iso_gre.h"
#include "nettag/tag_desc.h"
#include "nettag/tag_input.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_output.h"
#include "nettag/tag_tunnel.h"
#include "nettag/tag_var.h"
#include "net/if_fambind.h"
#include "netpfe/if/if_pfe_tun.h"
#include "netpfe/if/if_pfe_tun_dev.h"
#include "sys/endian.h"
#include "sys/itable.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/msgbuf.h"
#include "../support/log_capture.h"
#include "sys/libkern.h"
#include "sys/socket.h"
#include "vlx/vlx_caps.h"

namespace gre_t {
namespace {

using namespace kernel;
using inettest::ip_pkt;
using inettest::make_ipv4_table;
using inettest::make_mbuf;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t TABLE = 91;
const uint8_t LOCAL[4] = {192, 0, 2, 1}, FAR[4] = {198, 51, 100, 2};

// An encapsulation address: no name, the outer header's addresses, the
// selector (GRE header bytes, then the two tables).
Bytes
encap(const Bytes &gre, const uint8_t *src = LOCAL, const uint8_t *dst = FAR, uint8_t proto = 0)
{
	Bytes ll(12 + 20, 0);
	ll[1] = 18;
	ll[8] = 131;
	ll[10] = 20;
	ll[11] = uint8_t(gre.size() + 4);
	ll[12 + 9] = proto;
	std::memcpy(&ll[24], src, 4);
	std::memcpy(&ll[28], dst, 4);
	ll.insert(ll.end(), gre.begin(), gre.end());
	for (int i = 0; i < 2; i++) {
		ll.push_back(uint8_t(TABLE));
		ll.push_back(uint8_t(TABLE >> 8));
	}
	ll[0] = uint8_t(ll.size());
	return ll;
}

std::vector<Bytes> delivered, raw;
void take_input(mbuf *m)
{
	Bytes b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	delivered.push_back(b);
	m_freem(m);
}
void take_raw(mbuf *m, int) { raw.push_back({}); m_freem(m); }
std::vector<Bytes> sent;
int
send_out(rnh *, mbuf *m, int)
{
	Bytes b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	sent.push_back(b);
	m_freem(m);
	return 0;
}

struct Gre : ::testing::Test {
	static rtb *t;
	static void SetUpTestSuite()
	{
		// One transit table for every suite of this fixture, and for
		// repeated runs.
		if (t != nullptr)
			return;
		t = make_ipv4_table(TABLE, "gre-transit");
		// IPv6 fragments draw their identifiers from it.
		arc4_init(nullptr);
	}
	if_tunnel_ip4_ops ops = *in_tunnel_ops();
	const if_tunnel_ip4_ops *saved = if_tunnel_ip4;
	ifd soft = {}, pic = {};
	// The link the far end is reached over, and its IPv4 family in the
	// table (arriving packets come in on it).
	ifd wan_dev = {};
	ifl wan = {};
	iff wan_fam = {};
	rnh *wan_nh = nullptr;
	rt *route = nullptr;
	iff inner4 = {};
	std::vector<ifl *> units;

	Gre()
	{
		ops.input = take_input;
		ops.raw_input = take_raw;
		if_tunnel_ip4 = &ops;
		delivered.clear();
		raw.clear();
		sent.clear();
		std::strcpy(soft.ifd_name, "gre");
		soft.ifd_fpc = 255;
		soft.ifd_m.iflconfig = gre_iflconfig;
		std::strcpy(pic.ifd_name, "gr-1/0/0");
		pic.ifd_fpc = 1;
		pic.ifd_pictype = 619;	// a services PIC: keys are taken there
		pic.ifd_m.iflconfig = gre_iflconfig;
		std::strcpy(wan_dev.ifd_name, "ge-0/0/0");
		EXPECT_EQ(ifd_attach(&soft), 0);
		EXPECT_EQ(ifd_attach(&pic), 0);
		EXPECT_EQ(if_tunnel_cookie_init(&pic), 0);
		EXPECT_EQ(ifd_attach(&wan_dev), 0);
		EXPECT_EQ(ifl_attach(&wan_dev, &wan, 0), 0);
		wan_fam.iff_af = AF_INET_RT;
		wan_fam.iff_ifl = &wan;
		wan_fam.iff_mtu = 1500;
		wan_fam.iff_rtbindex = TABLE;
		EXPECT_EQ(itable32_insert(iftable[AF_INET_RT], &wan_fam, wan.ifl_index), 0);
		wan_nh = rnh_alloc2(sizeof(rnh), 0, 0);
		wan_nh->rnh_type = RNH_UNICAST;
		wan_nh->rnh_iff = &wan_fam;
		wan_nh->rnh_output = send_out;
		rnh_attach(wan_nh);
		const uint8_t net[4] = {198, 51, 100, 0};
		route = rt_add(t, 24, net, 0, RT_DAEMON, 0, 0, wan_nh, nullptr);
		inner4.iff_af = AF_INET_RT;
	}
	~Gre() override
	{
		for (ifl *l : units) {
			l->ifl_families = nullptr;
			EXPECT_EQ(l->ifl_ifd->ifd_m.iflconfig(l->ifl_ifd, l, 3, nullptr, nullptr), 0);
		}
		rt_delete(t, route);
		rnh_detach(wan_nh);
		// The link's family sits in the family table behind the family
		// layer's back, so a table whose primary went can have chosen it:
		// it leaves that choice as it leaves the table, or the next test
		// finds the table's primary freed with this fixture.
		iff_primarycheck(3, &wan_fam);
		EXPECT_NE(t->rtb_primary_iff, &wan_fam);
		itable32_remove(iftable[AF_INET_RT], wan.ifl_index);
		ifl_detach(&wan);
		ifd_detach(&wan_dev);
		if_tunnel_cookie_release(&pic);
		ifd_detach(&pic);
		ifd_detach(&soft);
		if_tunnel_ip4 = saved;
	}
	int add(ifd *d, uint32_t unit, const Bytes &ll, ifl **out = nullptr)
	{
		ifl_msg m = {};
		m.iflm_unit = unit;
		m.iflm_lladdr = const_cast<uint8_t *>(ll.data());
		m.iflm_lladdr_len = uint32_t(ll.size());
		ifl *l = nullptr;
		int e = d->ifd_m.iflconfig(d, nullptr, 1, &m, &l);
		if (e == 0) {
			units.push_back(l);
			// An IPv4 family to take the inner packets.
			inner4.iff_ifl = l;
			l->ifl_families = &inner4;
		}
		if (out)
			*out = l;
		return e;
	}
	tun_unit *unit(ifl *l) { return tun_of(l); }
	// A plain IPv4 family request in the tunnel table, and a family of
	// the unit made by it (null when refused).
	iff_config_req inet_req = {};
	iff *inet_family(ifl *l)
	{
		inet_req.af = AF_INET_RT;
		inet_req.rtbindex = TABLE;
		iff *f = nullptr;
		EXPECT_EQ(in_tunnel_iffconfig(l, nullptr, 1, &inet_req, &f, nullptr), 0);
		return f;
	}
	// A GRE and an IP-IP unit (on ipip_dev) to the far end, without
	// families yet.
	void both_kinds(ifd *ipip_dev, ifl **g, ifl **p)
	{
		ASSERT_EQ(add(&soft, 1, encap({}), g), 0);
		ASSERT_EQ(add(ipip_dev, 1, encap({}), p), 0);
		(*g)->ifl_families = (*p)->ifl_families = nullptr;
	}
};
rtb *Gre::t;

TEST(TunnelAddress, TemplatesAreCheckedAndCompleted)
{
	struct row {
		const char *name;
		Bytes ll;
		uint8_t proto;
		bool on_pic;
		int result;
	} rows[] = {
		{"44 bytes, no name, 12-byte selector", encap({0x20, 0, 0, 0, 0, 0, 0, 7}), 47, false, 0},
		{"selector of 16 bytes", encap(Bytes(12, 0)), 47, false, EINVAL},
		{"IP-IP with an 8-byte selector", encap(Bytes(4, 0)), 4, false, EINVAL},
		{"IP-IP template of protocol 47", encap({}, LOCAL, FAR, 47), 4, false, EINVAL},
		{"multicast far end", encap({}, LOCAL, (const uint8_t[]){224, 0, 0, 1}), 47, false, EINVAL},
		{"checksum on a tunnel PIC", encap({0x80, 0, 0, 0}), 47, true, ENOPROTOOPT},
		{"sequence on a tunnel PIC", encap({0x10, 0, 0, 0}), 47, true, ENOPROTOOPT},
		{"key on a tunnel PIC", encap({0x20, 0, 0, 0, 0, 0, 0, 7}), 47, true, 0},
		{"checksum, key and sequence", encap({0xb0, 0, 0, 0, 0, 0, 0, 7}), 47, false, EINVAL},
		{"checksum and sequence", encap({0x90, 0, 0, 0, 0, 0, 0, 0}), 47, false, 0},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		tunnel_encap e;
		EXPECT_EQ(tunnel_encap_parse(w.ll.data(), uint32_t(w.ll.size()), w.proto, w.on_pic, 64, &e),
		    w.result);
	}
	// Zero protocol, TTL and version byte are filled in; R and strict
	// source route cleared; the key read, the sequence taken out.
	Bytes ll = encap({0x38 | 0x40, 0x07, 0x12, 0x34, 0, 0, 0, 9}, LOCAL, FAR);
	ll[12] = 0;
	tunnel_encap e;
	ASSERT_EQ(tunnel_encap_parse(ll.data(), uint32_t(ll.size()), 47, false, 64, &e), 0);
	EXPECT_EQ(e.ip[0], 0x45);
	EXPECT_EQ(e.ip[8], 64);
	EXPECT_EQ(e.ip[9], 47);
	EXPECT_EQ(e.gre[0], 0x30);
	EXPECT_EQ(e.gre[1] | e.gre[2] | e.gre[3], 0);
	EXPECT_EQ(e.gre_len, 12);
	EXPECT_EQ(e.key, 9u);
	EXPECT_EQ(e.key_present, 1);
	EXPECT_EQ(e.src_table, TABLE);
	// Address length other than 20, a truncated address, bits but DF.
	Bytes bad = encap({});
	bad[10] = 21;
	EXPECT_EQ(tunnel_encap_parse(bad.data(), uint32_t(bad.size()), 47, false, 64, &e), EINVAL);
	Bytes cut = encap({});
	EXPECT_EQ(tunnel_encap_parse(cut.data(), uint32_t(cut.size()) - 1, 47, false, 64, &e), EINVAL);
	Bytes frag = encap({});
	frag[12 + 6] = 0x20;
	EXPECT_EQ(tunnel_encap_parse(frag.data(), uint32_t(frag.size()), 47, false, 64, &e), EINVAL);
	// DF is forced on a tunnel PIC.
	Bytes df = encap({});
	ASSERT_EQ(tunnel_encap_parse(df.data(), uint32_t(df.size()), 47, true, 64, &e), 0);
	EXPECT_EQ(e.ip[6], 0x40);
}

// A multicast tunnel's address: the far end a group (or not given yet),
// of the GRE flags only checksum, sequence and recursion, the header
// length following them.
TEST(MtAddress, CheckedAndCompleted)
{
	const uint8_t group[4] = {239, 1, 1, 1}, unicast[4] = {10, 0, 0, 1}, none[4] = {};
	const uint8_t top[4] = {240, 0, 0, 1};
	struct row {
		const char *name;
		Bytes ll;
		bool on_pic;
		int result;
		uint8_t flags, gre_len;
	} rows[] = {
		{"a group far end", encap({}, LOCAL, group), false, 0, 0, 4},
		{"a unicast far end", encap({}, LOCAL, unicast), false, EINVAL, 0, 0},
		{"above the groups", encap({}, LOCAL, top), false, EINVAL, 0, 0},
		{"no far end yet", encap({}, LOCAL, none), false, 0, 0, 4},
		{"checksum in an 8-byte selector", encap({0x80, 0, 0, 0}, LOCAL, group), false, 0, 0x80,
		    8},
		{"checksum and sequence in 12", encap({0x90, 0, 0, 0, 0, 0, 0, 5}, LOCAL, group), false,
		    0, 0x90, 12},
		{"key and routing bits dropped, recursion kept",
		    encap({0x20 | 0x40 | 0x08 | 0x03, 0, 0, 0}, LOCAL, group), false, 0, 0x03, 4},
		{"sequence on a tunnel PIC", encap({0x10, 0, 0, 0}, LOCAL, group), true, ENOPROTOOPT, 0,
		    0},
		{"checksum on a tunnel PIC", encap({0x80, 0, 0, 0}, LOCAL, group), true, ENOPROTOOPT, 0,
		    0},
		{"selector of 16 bytes", encap(Bytes(12, 0), LOCAL, group), false, EINVAL, 0, 0},
		{"protocol 4", encap({}, LOCAL, group, 4), false, EINVAL, 0, 0},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		tunnel_encap e;
		ASSERT_EQ(mt_encap_parse(w.ll.data(), uint32_t(w.ll.size()), w.on_pic, 1, &e), w.result);
		if (w.result != 0)
			continue;
		EXPECT_EQ(e.ip[9], 47);
		EXPECT_EQ(e.ip[8], 1) << "the multicast TTL";
		EXPECT_EQ(e.gre[0], w.flags);
		EXPECT_EQ(e.gre_len, w.gre_len);
		EXPECT_EQ(e.key_present, 0);
		EXPECT_EQ(e.src_table, TABLE);
		EXPECT_EQ(e.tunnel_table, TABLE);
	}
	// The sequence word gives the first number and leaves the template.
	Bytes ll = encap({0x10, 0, 0, 0, 0, 0, 0, 5}, LOCAL, group);
	tunnel_encap e;
	ASSERT_EQ(mt_encap_parse(ll.data(), uint32_t(ll.size()), false, 1, &e), 0);
	EXPECT_EQ(e.seq, 5u);
	EXPECT_EQ(e.gre_len, 8);
	EXPECT_EQ(e.gre[4] | e.gre[5] | e.gre[6] | e.gre[7], 0);
	// GRE and IP-IP addresses still take no group.
	EXPECT_EQ(tunnel_encap_parse(ll.data(), uint32_t(ll.size()), 47, false, 64, &e), EINVAL);
}

TEST_F(Gre, UnitRequestsAndTheirErrors)
{
	ifl *l = nullptr;
	ifl_msg none = {};
	none.iflm_unit = 1;
	EXPECT_EQ(soft.ifd_m.iflconfig(&soft, nullptr, 1, &none, nullptr), EDESTADDRREQ);
	const uint8_t zero[4] = {};
	EXPECT_EQ(add(&soft, 1, encap({}, LOCAL, zero)), EDESTADDRREQ);
	EXPECT_EQ(add(&soft, 1, encap({0x20, 0, 0, 0, 0, 0, 0, 1})), EINVAL);	// no key here
	ASSERT_EQ(add(&soft, 1, encap({}), &l), 0);
	EXPECT_EQ(l->ifl_encaps, IFT_ENCAPS_GRE);
	EXPECT_EQ(unit(l)->mtu, 1500u);
	EXPECT_EQ(l->ifl_flags & (TUN_IFL_DOWN | TUN_IFL_LOOP), 0u);
	EXPECT_NE(unit(l)->decap[NON_FRAGMENTED_NH_IDX], nullptr);
	// The same pair again on the device is in use.
	EXPECT_EQ(add(&soft, 2, encap({})), EADDRINUSE);
	// The key is taken on a services PIC, where the unit gets cookies.
	ifl *k = nullptr;
	ASSERT_EQ(add(&pic, 1, encap({0x20, 0, 0, 0, 0, 0, 0, 5}), &k), 0);
	EXPECT_EQ(unit(k)->enc.key, 5u);
	// Its decapsulation routes: fragments apart (144 bits), whole packets
	// with and without DF (160 bits), the latter two over one next hop.
	rt **dr = unit(k)->decap;
	ASSERT_TRUE(dr[0] && dr[1] && dr[2]);
	EXPECT_EQ(dr[NON_FRAGMENTED_NH_IDX]->rt_plen, 160);
	EXPECT_EQ(dr[FRAGMENTED_DF_BIT_NH_IDX]->rt_plen, 160);
	EXPECT_EQ(dr[FRAGMENTED_DF_BIT_NH_IDX]->rt_key[18], 0x40);
	EXPECT_EQ(dr[FRAGMENTED_NH_IDX]->rt_plen, 144);
	EXPECT_EQ(dr[0]->rt_nh, dr[1]->rt_nh);
	EXPECT_NE(dr[0]->rt_nh, dr[2]->rt_nh);
	EXPECT_EQ(dr[0]->rt_value, 0x7FC00u);
	// Its information items: the two cookie indexes and the two next-hop
	// indexes, then the options and copy-TOS TLVs.
	const int ilen = tun_linfo(k, nullptr, 0);
	ASSERT_EQ(ilen, 4 + 4 * 12 + 8 + 8);
	Bytes info(size_t(ilen), 0xee);
	ASSERT_EQ(tun_linfo(k, info.data(), 0), ilen);
	uint32_t w[16];
	std::memcpy(w, info.data() + 4, 48);
	EXPECT_EQ(info[0] | info[1] << 8, 104);
	const if_tunnel_cookie &kc = unit(k)->t.cookie;
	EXPECT_EQ(w[2], uint32_t(kc.tc_encap_cookie & 0x1FFF));
	EXPECT_EQ(w[5], uint32_t(kc.tc_decap_cookie & 0x1FFF));
	EXPECT_EQ(w[6] * 100 + w[7], 403u);
	EXPECT_EQ(w[8], dr[0]->rt_nh->rnh_index);
	EXPECT_EQ(w[9] * 100 + w[10], 404u);
	EXPECT_EQ(w[11], dr[2]->rt_nh->rnh_index);
	EXPECT_EQ(info[52] | info[53] << 8, 176);
	EXPECT_EQ(info[60] | info[61] << 8, 189);
	EXPECT_EQ(unit(k)->t.cookie.tc_decap_cookie & 0xE000, 0xE000);
	EXPECT_NE(unit(k)->t.cookie.tc_decap_cookie, unit(k)->t.cookie.tc_encap_cookie);
	// A unit with families is not deleted under them, nor readdressed.
	EXPECT_EQ(soft.ifd_m.iflconfig(&soft, l, 3, nullptr, nullptr), EBUSY);
	const uint8_t far2[4] = {198, 51, 100, 3};
	Bytes moved = encap({}, zero, far2);
	ifl_msg ch = {};
	ch.iflm_unit = 1;
	ch.iflm_lladdr = moved.data();
	ch.iflm_lladdr_len = uint32_t(moved.size());
	EXPECT_EQ(soft.ifd_m.iflconfig(&soft, l, 2, &ch, nullptr), EBUSY);
	// Without them the far end moves: a new tracker, the source kept,
	// and the decapsulation route keyed by the new pair.
	l->ifl_families = nullptr;
	if_tunnel *old = unit(l)->t.cookie.tc_tracker;
	ASSERT_EQ(soft.ifd_m.iflconfig(&soft, l, 2, &ch, nullptr), 0);
	EXPECT_NE(unit(l)->t.cookie.tc_tracker, old);
	// The old far end's tracker stays with the PIC's unit alone.
	EXPECT_EQ(if_tunnel_find(t, FAR, 32), old);
	EXPECT_EQ(old->it_cookies, &unit(k)->t.cookie);
	EXPECT_EQ(old->it_cookies->tc_next, nullptr);
	EXPECT_EQ(std::memcmp(unit(l)->enc.ip + 12, LOCAL, 4), 0);
	EXPECT_EQ(std::memcmp(unit(l)->enc.ip + 16, far2, 4), 0);
	EXPECT_EQ(std::memcmp(unit(l)->decap[0]->rt_key + 4, far2, 4), 0);
	// A second unit may not take the pair now in use.
	ifl *l2 = nullptr;
	ASSERT_EQ(add(&soft, 2, encap({}), &l2), 0);
	l2->ifl_families = nullptr;
	EXPECT_EQ(soft.ifd_m.iflconfig(&soft, l2, 2, &ch, nullptr), EADDRINUSE);
	EXPECT_EQ(std::memcmp(unit(l2)->enc.ip + 16, FAR, 4), 0);
	// The device's units by pair: each found under its own, the same pair
	// on another device apart, and a deleted unit's pair free again.
	uint8_t pair[8];
	std::memcpy(pair, LOCAL, 4);
	std::memcpy(pair + 4, far2, 4);
	EXPECT_EQ(gre_ifl_find(&soft, pair), unit(l));
	std::memcpy(pair + 4, FAR, 4);
	EXPECT_EQ(gre_ifl_find(&soft, pair), unit(l2));
	EXPECT_EQ(gre_ifl_find(&pic, pair), unit(k));
	EXPECT_EQ(gre_ifl_insert(&soft, unit(l2)), EEXIST);
	ASSERT_EQ(soft.ifd_m.iflconfig(&soft, l2, 3, nullptr, nullptr), 0);
	units.erase(std::find(units.begin(), units.end(), l2));
	EXPECT_EQ(gre_ifl_find(&soft, pair), nullptr);
	EXPECT_EQ(gre_ifl_find(&pic, pair), unit(k));
}

// Outer IPv4 + GRE header (flags, version, protocol, option words) +
// inner packet, arriving on the WAN unit.
Bytes
gre_packet(uint8_t flags, uint8_t ver, uint16_t proto, const Bytes &words, const Bytes &inner,
    const uint8_t *src = FAR, const uint8_t *dst = LOCAL)
{
	ip_pkt o;
	o.proto = 47;
	std::memcpy(o.src, src, 4);
	std::memcpy(o.dst, dst, 4);
	Bytes g = {flags, ver, uint8_t(proto >> 8), uint8_t(proto)};
	g.insert(g.end(), words.begin(), words.end());
	g.insert(g.end(), inner.begin(), inner.end());
	o.payload = g;
	return o.bytes();
}

// An outer header with two bytes of GRE header.
Bytes
short_gre()
{
	ip_pkt o;
	o.proto = 47;
	std::memcpy(o.src, FAR, 4);
	std::memcpy(o.dst, LOCAL, 4);
	o.payload = {0, 0};
	return o.bytes();
}

TEST_F(Gre, ArrivingHeadersAreCheckedAndOnlyTheTunnelsAddressesAccepted)
{
	ifl *l = nullptr;
	ASSERT_EQ(add(&soft, 1, encap({}), &l), 0);
	tun_unit *u = unit(l);
	ip_pkt in;
	in.src[0] = 10;
	const Bytes inner = in.bytes();
	// A checksummed GRE header and payload: the word over the lot.
	Bytes summed = gre_packet(0x80, 0, 0x0800, {0, 0, 0, 0}, inner);
	{
		uint32_t s = 0;
		for (size_t i = 20; i < summed.size(); i += 2)
			s += uint32_t(summed[i] << 8 | (i + 1 < summed.size() ? summed[i + 1] : 0));
		s = (s >> 16) + (s & 0xffff);
		s += s >> 16;
		be16_put(&summed[24], uint16_t(~s));
	}
	Bytes bad_sum = summed;
	bad_sum[25] ^= 1;
	const uint8_t other[4] = {203, 0, 113, 9};
	enum { DELIVER, SHORT, BAD, CKSUM, NOPROTO, NO_TUNNEL };
	struct row {
		const char *name;
		Bytes pkt;
		int outcome;
	} rows[] = {
		{"plain", gre_packet(0, 0, 0x0800, {}, inner), DELIVER},
		{"key", gre_packet(0x20, 0, 0x0800, {0, 0, 0, 9}, inner), DELIVER},
		{"sequence", gre_packet(0x10, 0, 0x0800, {0, 0, 1, 0}, inner), DELIVER},
		{"key and sequence", gre_packet(0x30, 0, 0x0800, {1, 2, 3, 4, 0, 0, 0, 1}, inner),
		    DELIVER},
		{"checksum right", summed, DELIVER},
		{"checksum wrong", bad_sum, CKSUM},
		{"version 1", gre_packet(0, 1, 0x0800, {}, inner), BAD},
		{"routing present", gre_packet(0x40, 0, 0x0800, {}, inner), BAD},
		{"strict source route", gre_packet(0x08, 0, 0x0800, {}, inner), BAD},
		{"flags claim words past the packet", gre_packet(0xB0, 0, 0x0800, {0, 0, 0, 0}, {}), SHORT},
		{"no room for the base header", short_gre(), SHORT},
		{"transparent Ethernet", gre_packet(0, 0, 0x6558, {}, inner), NOPROTO},
		{"IPv6 without a family", gre_packet(0, 0, 0x86DD, {}, inner), NOPROTO},
		{"spoofed outer source", gre_packet(0, 0, 0x0800, {}, inner, other, LOCAL), NO_TUNNEL},
		{"another outer destination", gre_packet(0, 0, 0x0800, {}, inner, FAR, other), NO_TUNNEL},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		const Bytes &p = w.pkt;
		const tun_stats before = u->st;
		const uint32_t misses = gre_stats.no_tunnel;
		delivered.clear();
		raw.clear();
		const int64_t bufs = inettest::mbufs_live();
		gre_input(make_mbuf(p, wan.ifl_index), 20);
		EXPECT_EQ(inettest::mbufs_live(), bufs);
		EXPECT_EQ(delivered.size(), w.outcome == DELIVER ? 1u : 0u);
		if (w.outcome == DELIVER && !delivered.empty())
			EXPECT_EQ(delivered[0], inner);
		EXPECT_EQ(u->st.in_short - before.in_short, w.outcome == SHORT ? 1u : 0u);
		EXPECT_EQ(u->st.in_bad - before.in_bad, w.outcome == BAD ? 1u : 0u);
		EXPECT_EQ(u->st.in_cksum - before.in_cksum, w.outcome == CKSUM ? 1u : 0u);
		EXPECT_EQ(u->st.in_noproto - before.in_noproto, w.outcome == NOPROTO ? 1u : 0u);
		EXPECT_EQ(gre_stats.no_tunnel - misses, w.outcome == NO_TUNNEL ? 1u : 0u);
		EXPECT_EQ(raw.size(), w.outcome == NO_TUNNEL ? 1u : 0u);
		EXPECT_EQ(u->st.in_packets - before.in_packets, w.outcome == NO_TUNNEL ? 0u : 1u);
	}
}

// The family hands the unit packets that begin with its outer and GRE
// headers; the unit fills in what changes per packet.
TEST_F(Gre, OutputWritesLengthsOptionsAndChecksums)
{
	ifl *l = nullptr;
	// Checksum and sequence: the selector holds the first 8 header bytes.
	ASSERT_EQ(add(&soft, 1, encap({0x90, 0, 0, 0, 0, 0, 0, 0}), &l), 0);
	tun_unit *u = unit(l);
	ASSERT_EQ(u->enc.gre_len, 12);
	EXPECT_EQ(u->enc.seq, 0u);
	ip_pkt in;
	const Bytes inner = in.bytes();
	for (uint32_t seq : {0u, 1u}) {
		SCOPED_TRACE(seq);
		Bytes p(u->enc.ip, u->enc.ip + 20);
		p.insert(p.end(), u->enc.gre, u->enc.gre + u->enc.gre_len);
		p.insert(p.end(), inner.begin(), inner.end());
		sent.clear();
		ASSERT_EQ(gre_ifoutput(l, make_mbuf(p, 0), 0x0800, 0, 0), 0);
		ASSERT_EQ(sent.size(), 1u);
		const Bytes &o = sent[0];
		EXPECT_EQ(be16_get(&o[2]), o.size());
		EXPECT_EQ(std::memcmp(&o[12], LOCAL, 4), 0);
		EXPECT_EQ(std::memcmp(&o[16], FAR, 4), 0);
		EXPECT_EQ(o[9], 47);
		EXPECT_EQ(be16_get(&o[22]), 0x0800);
		EXPECT_EQ(be32_get(&o[28]), seq);
		// Both checksums verify: the outer header's and GRE's.
		auto sum = [&](size_t from, size_t to) {
			uint32_t s = 0;
			for (size_t i = from; i < to; i += 2)
				s += uint32_t(o[i] << 8 | (i + 1 < to ? o[i + 1] : 0));
			while (s >> 16)
				s = (s >> 16) + (s & 0xffff);
			return uint16_t(s);
		};
		EXPECT_EQ(sum(0, 20), 0xffff);
		EXPECT_EQ(sum(20, o.size()), 0xffff);
		EXPECT_EQ(Bytes(o.begin() + 32, o.end()), inner);
	}
	EXPECT_EQ(u->st.out_packets, 2u);
}

// A too-big report lowers the tunnel's MTU only when it quotes a packet
// the tunnel could have sent, and never below the inner family's need.
TEST_F(Gre, TooBigReportsMustQuoteTheTunnelsOwnPackets)
{
	ifl *l = nullptr;
	ASSERT_EQ(add(&soft, 1, encap({}), &l), 0);
	tun_unit *u = unit(l);
	auto quote = [](const uint8_t *src, const uint8_t *dst, uint8_t proto, uint16_t inner) {
		Bytes q(28, 0);
		q[0] = 0x45;
		q[9] = proto;
		std::memcpy(&q[12], src, 4);
		std::memcpy(&q[16], dst, 4);
		be16_put(&q[22], inner);
		return q;
	};
	const uint8_t other[4] = {203, 0, 113, 9};
	struct row {
		const char *name;
		Bytes q;
		uint32_t mtu, after;
		bool said;	// the notice that the MTU came down
	} rows[] = {
		{"another source", quote(other, FAR, 47, 0x0800), 1200, 1500, false},
		{"another protocol", quote(LOCAL, FAR, 4, 0x0800), 1200, 1500, false},
		{"an inner protocol not carried", quote(LOCAL, FAR, 47, 0x6558), 1200, 1500, false},
		{"raises nothing", quote(LOCAL, FAR, 47, 0x0800), 1600, 1500, false},
		{"IPv6 inside: never below 1280", quote(LOCAL, FAR, 47, 0x86DD), 700, 1280, true},
		{"IPv6 inside again: nothing lower", quote(LOCAL, FAR, 47, 0x86DD), 700, 1280, false},
		{"IPv4 inside: never below 576", quote(LOCAL, FAR, 47, 0x0800), 100, 576, true},
	};
	cninit();
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		host_console_clear();
		tun_too_big(&gre_kind, t, FAR, w.q.data(), uint32_t(w.q.size()), w.mtu);
		EXPECT_EQ(u->mtu, w.after);
		EXPECT_EQ(std::strstr(host_console_text(), "reduced to") != nullptr, w.said)
		    << host_console_text();
	}
	// The same through IPv4's control input for protocol 47: the ICMP
	// layer's quote and the far end as a socket address.
	if_tunnel_do_timeout(nullptr);
	time_uptime += 301;
	if_tunnel_do_timeout(nullptr);
	time_uptime -= 301;
	ASSERT_EQ(u->mtu, 1500u);
	{
		Bytes q = quote(LOCAL, FAR, 47, 0x0800);
		sockaddr sa = {};
		sa.sa_len = 16;
		sa.sa_family = AF_INET_RT;
		std::memcpy(sa.sa_data + 2, FAR, 4);
		icmp_ctlparam p = {q.data(), t, 1400};
		gre_ctlinput(PRC_MSGSIZE, &sa, &p);
		EXPECT_EQ(u->mtu, 1400u);
		std::memcpy(sa.sa_data + 2, LOCAL, 4);	// no tunnel to there
		p.mtu = 1300;
		gre_ctlinput(PRC_MSGSIZE, &sa, &p);
		EXPECT_EQ(u->mtu, 1400u);
	}
	// With discovery off nothing is learned.
	if_tunnel_do_timeout(nullptr);
	gre_pmtu_discovery = 0;
	const uint32_t was = u->mtu;
	Bytes q = quote(LOCAL, FAR, 47, 0x0800);
	tun_too_big(&gre_kind, t, FAR, q.data(), uint32_t(q.size()), 500);
	EXPECT_EQ(u->mtu, was);
	gre_pmtu_discovery = 1;
}

// What the engines are told of a unit: its cookies, then the template as
// the unit sends it (the source the kernel chose, protocol and TTL set,
// DF forced on the PIC), the GRE header and the two tables. 40 bytes at
// most; units of other kinds have no record.
TEST_F(Gre, TheAddressRecordCarriesTheCookiesAndTheCompletedTemplate)
{
	struct row {
		const char *name;
		Bytes gre;
		uint8_t far[4];
		uint32_t len;
	} rows[] = {
		{"plain header", {0, 0, 0, 0}, {198, 51, 100, 2}, 4 + 20 + 4 + 4},
		{"with a key", {0x20, 0, 0, 0, 0, 0, 0, 7}, {198, 51, 100, 3}, 4 + 20 + 8 + 4},
	};
	const uint8_t zero[4] = {};
	ops.primary = [](rtb *, rnh *) {
		uint32_t a;
		std::memcpy(&a, LOCAL, 4);
		return a;
	};
	uint32_t n = 1;
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		ifl *l = nullptr;
		Bytes ll = encap(w.gre, zero, w.far);
		ll[12 + 8] = 0;	// TTL left to the kernel
		ASSERT_EQ(add(&pic, n++, ll, &l), 0);
		uint8_t rec[IF_TUNNEL_ADDR_MAX];
		uint8_t len = 0;
		ASSERT_EQ(if_pfe_tunnel_ifl_addr(l, rec, &len), 0);
		ASSERT_EQ(len, w.len);
		if_tunnel_cookie *c = if_tunnel_ptr_from_ifl_ptr(l);
		EXPECT_EQ(be16_get(rec), c->tc_decap_cookie);
		EXPECT_EQ(be16_get(rec + 2), c->tc_encap_cookie);
		EXPECT_NE(c->tc_decap_cookie, c->tc_encap_cookie);
		const uint8_t *ip = rec + 4;
		EXPECT_EQ(ip[0], 0x45);
		EXPECT_EQ(ip[6] & 0x40, 0x40) << "DF on a tunnel PIC";
		EXPECT_EQ(ip[8], 64);
		EXPECT_EQ(ip[9], 47);
		EXPECT_EQ(std::memcmp(ip + 12, LOCAL, 4), 0) << "the source the kernel chose";
		EXPECT_EQ(std::memcmp(ip + 16, w.far, 4), 0);
		EXPECT_EQ(std::memcmp(ip + 20, w.gre.data(), w.gre.size()), 0);
		const uint8_t *tables = ip + 20 + w.gre.size();
		uint16_t st, tt;
		std::memcpy(&st, tables, 2);
		std::memcpy(&tt, tables + 2, 2);
		EXPECT_EQ(st, TABLE);
		EXPECT_EQ(tt, TABLE);
	}
	ifl plain = {};
	uint8_t rec[IF_TUNNEL_ADDR_MAX], len = 9;
	EXPECT_EQ(if_pfe_tunnel_ifl_addr(&plain, rec, &len), ENOENT);
	EXPECT_EQ(len, 0);
}

} // namespace
} // namespace gre_t

namespace gre_t {
namespace {

// IP-IP: an outer header only, a route per inner family, MTU floor 88.
// A unit request's media block gives the configured MTU (the unit takes
// the smaller of it and the path's, never below GRE's floor of 100); its
// configuration TLVs the copy-TOS value, which a change without the TLV
// clears and a TLV of another length leaves as it was. A replica refuses
// a request without TLVs.
TEST_F(Gre, MediaBlockMtuAndCopyTosTlvOfUnitRequests)
{
	if_tunnel_msg_tlvs = if_pfe_tun_msg_tlvs;
	uint8_t media[8] = {};
	Bytes tlvs;
	rts_msg_info item = {};
	rts_msg_info *items[1] = {&item};
	item.rmi_kind = 255;
	auto msg = [&](uint32_t unit, const Bytes &ll, uint32_t mtu, bool with_tlvs) {
		ifl_msg m = {};
		m.iflm_unit = unit;
		m.iflm_lladdr = const_cast<uint8_t *>(ll.data());
		m.iflm_lladdr_len = uint32_t(ll.size());
		std::memcpy(media, &mtu, 4);
		m.iflm_link_params = media;
		m.iflm_link_params_len = sizeof media;
		if (with_tlvs) {
			item.rmi_u.rmi_generic.itg_data = tlvs.data();
			item.rmi_u.rmi_generic.itg_len = uint32_t(tlvs.size());
			m.iflm_hdr.rtm_info = items;
			m.iflm_hdr.rtm_ninfo = 1;
			m.iflm_info_format = 1;
		}
		return m;
	};
	auto tlv = [](uint16_t type, uint16_t len, uint32_t v) {
		Bytes b(4 + 4, 0);
		std::memcpy(&b[0], &type, 2);
		std::memcpy(&b[2], &len, 2);
		std::memcpy(&b[4], &v, 4);
		b.resize(len < 4 ? 4 : len);
		return b;
	};
	const Bytes ll = encap({});
	// Another TLV first, then copy-TOS.
	tlvs = tlv(77, 8, 5);
	const Bytes tos = tlv(IFTLV_TYPE_COPY_TOS_TO_OUTER_IPHDR, 8, 1);
	tlvs.insert(tlvs.end(), tos.begin(), tos.end());
	// A replica's request always carries the master's TLVs: one without
	// them is refused.
	vlx_cap_p->is_state_replica = 1;
	ifl_msg bare = msg(2, ll, 0, false);
	EXPECT_EQ(soft.ifd_m.iflconfig(&soft, nullptr, 1, &bare, nullptr), EINVAL);
	vlx_cap_p->is_state_replica = 0;
	ifl_msg a = msg(1, ll, 1400, true);
	ifl *l = nullptr;
	ASSERT_EQ(soft.ifd_m.iflconfig(&soft, nullptr, 1, &a, &l), 0);
	units.push_back(l);
	EXPECT_EQ(unit(l)->cfg_mtu, 1400u);
	EXPECT_EQ(unit(l)->mtu, 1400u);
	EXPECT_EQ(unit(l)->copy_tos, 1u);

	struct step {
		const char *what;
		uint32_t mtu;
		Bytes tlvs;
		uint32_t cfg, eff, tos;
	} steps[] = {
	    {"no MTU given keeps it", 0, tos, 1400, 1400, 1},
	    {"above the path MTU", 9000, tos, 9000, 1500, 1},
	    {"below the floor", 20, tos, 100, 100, 1},
	    {"copy-TOS of the wrong length is logged, not taken",
	     1300, tlv(IFTLV_TYPE_COPY_TOS_TO_OUTER_IPHDR, 6, 0), 1300, 1300, 1},
	    {"a short TLV ends the list", 1300,
	     [&] { Bytes b = tlv(77, 2, 0); b.insert(b.end(), tos.begin(), tos.end()); return b; }(),
	     1300, 1300, 0},
	    {"copy-TOS set again", 1300, tlv(IFTLV_TYPE_COPY_TOS_TO_OUTER_IPHDR, 8, 7), 1300, 1300, 7},
	    {"no TLV list clears it", 1300, {}, 1300, 1300, 0},
	};
	for (const step &w : steps) {
		SCOPED_TRACE(w.what);
		tlvs = w.tlvs;
		ifl_msg c = msg(1, {}, w.mtu, !w.tlvs.empty());
		c.iflm_lladdr = nullptr;
		c.iflm_lladdr_len = 0;
		ASSERT_EQ(soft.ifd_m.iflconfig(&soft, l, 2, &c, nullptr), 0);
		EXPECT_EQ(unit(l)->cfg_mtu, w.cfg);
		EXPECT_EQ(unit(l)->mtu, w.eff);
		EXPECT_EQ(unit(l)->copy_tos, w.tos);
	}
	if_tunnel_msg_tlvs = nullptr;
}

TEST_F(Gre, IpIpUnitsDecapsulateEachFamilyTheyHold)
{
	ifd dev = {};
	std::strcpy(dev.ifd_name, "ipip");
	dev.ifd_fpc = 255;
	dev.ifd_m.iflconfig = ipip_iflconfig;
	ASSERT_EQ(ifd_attach(&dev), 0);
	EXPECT_EQ(add(&dev, 1, encap(Bytes(4, 0)), nullptr), EINVAL);	// a GRE selector
	ifl *l = nullptr;
	ASSERT_EQ(add(&dev, 1, encap({}), &l), 0);
	tun_unit *u = unit(l);
	EXPECT_EQ(u->enc.ip[9], 4);
	// Routes come with the families: none yet, so nothing is taken.
	ip_pkt in;
	const Bytes inner = in.bytes();
	auto outer = [&](uint8_t proto, const uint8_t *src) {
		ip_pkt o;
		o.proto = proto;
		std::memcpy(o.src, src, 4);
		std::memcpy(o.dst, LOCAL, 4);
		o.payload = inner;
		return o.bytes();
	};
	ipip_input(make_mbuf(outer(4, FAR), wan.ifl_index), 20);
	EXPECT_TRUE(delivered.empty());
	EXPECT_EQ(ipip_decaps_add(l, 7), EPROTONOSUPPORT);
	ASSERT_EQ(ipip_decaps_add(l, AF_INET_RT), 0);
	EXPECT_EQ(ipip_decaps_add(l, AF_INET_RT), -1);
	const uint8_t other[4] = {203, 0, 113, 9};
	struct row {
		const char *name;
		Bytes pkt;
		bool taken;
	} rows[] = {
		{"IPv4 inside from the far end", outer(4, FAR), true},
		{"IPv6 inside: no IPv6 route", outer(41, FAR), false},
		{"spoofed outer source", outer(4, other), false},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		delivered.clear();
		raw.clear();
		const int64_t bufs = inettest::mbufs_live();
		ipip_input(make_mbuf(w.pkt, wan.ifl_index), 20);
		EXPECT_EQ(inettest::mbufs_live(), bufs);
		ASSERT_EQ(delivered.size(), w.taken ? 1u : 0u);
		EXPECT_EQ(raw.size(), w.taken ? 0u : 1u);
		if (w.taken)
			EXPECT_EQ(delivered[0], inner);
	}
	// Output sets the protocol and TOS of each packet.
	Bytes p(u->enc.ip, u->enc.ip + 20);
	p.insert(p.end(), inner.begin(), inner.end());
	sent.clear();
	ASSERT_EQ(ipip_ifoutput(l, make_mbuf(p, 0), 41, 0xb8), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0][9], 41);
	EXPECT_EQ(sent[0][1], 0xb8);
	// The MTU never goes below 88.
	EXPECT_EQ(tun_set_mtu(u, 50), 0x8u);
	EXPECT_EQ(u->mtu, 88u);
	ipip_decaps_delete(l, AF_INET_RT);
	EXPECT_EQ(u->decap[0], nullptr);
	l->ifl_families = nullptr;
	EXPECT_EQ(ipip_iflconfig(&dev, l, 3, nullptr, nullptr), 0);
	units.pop_back();
	ifd_detach(&dev);
}

// ISO PDUs (protocol type 0x00FE) leave the tunnel's ISO family behind the
// outer and GRE headers: routing PDUs whole with DF cleared when above the
// family MTU, CLNP PDUs in segments; arriving ones go to the ISO layer
// without their headers.
std::vector<Bytes> iso_in;
uint32_t iso_in_unit;
int
take_iso(mbuf *m)
{
	Bytes b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	iso_in.push_back(b);
	iso_in_unit = m_pkthdr(m).rcv_ifl_index;
	m_freem(m);
	return 0;
}

// A PDU or packet to send, in a chain of 100-byte buffers.
mbuf *
pdu_chain(const Bytes &b)
{
	mbuf *m = make_mbuf(Bytes(b.begin(), b.begin() + long(std::min<size_t>(b.size(), 100))), 0);
	mbuf *last = m;
	for (size_t at = 100; at < b.size(); at += 100) {
		mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		n->len = int32_t(std::min<size_t>(b.size() - at, 100));
		std::memcpy(n->data, b.data() + at, size_t(n->len));
		last->next = n;
		last = n;
	}
	m_pkthdr(m).len = int32_t(b.size());
	return m;
}

// A CLNP data PDU of total length n that may be segmented, checksum off.
Bytes
clnp_pdu(size_t n)
{
	// Fixed part, two 3-byte addresses, then identifier, offset, total.
	Bytes b = {0x81, 23, 1, 30, 0x80 | 0x1c, uint8_t(n >> 8), uint8_t(n), 0, 0, 3, 0x49, 0, 1,
	    3, 0x49, 0, 2, 0, 7, 0, 0, uint8_t(n >> 8), uint8_t(n)};
	b.resize(n, 0x5a);
	return b;
}

TEST_F(Gre, IsoFamilyOutputAndInput)
{
	Bytes ll = encap({});
	ll[12 + 6] = 0x40;	// DF
	ifl *l = nullptr;
	ASSERT_EQ(add(&soft, 1, ll, &l), 0);
	iff_config_req rq = {};
	rq.af = AF_ISO_RT;
	iff *f = nullptr;
	ASSERT_EQ(iso_gre_iffconfig(l, nullptr, 1, &rq, &f, nullptr), 0);
	EXPECT_EQ(f->iff_mtu, 1500u - 24u);
	rq.mtu = 67;
	EXPECT_EQ(iso_gre_iffconfig(l, f, 2, &rq, nullptr, nullptr), EINVAL);
	rnh *nh = nullptr;
	EXPECT_EQ(isogre_nhrequest(f, 0, RNH_LOCAL, 0, nullptr, nullptr, &nh), EPFNOSUPPORT);
	ASSERT_EQ(isogre_nhrequest(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	// The engines' rewrite (the GRE one with type 0x00FE): the outer
	// header and GRE, after the cookie indexes for kind 2; none for kinds
	// 1 and 3, nor for kind 2 of a next hop that is not unicast.
	EXPECT_EQ(f->iff_proc->getrewrite, isogre_getrewrite);
	struct kind_row {
		int kind;
		uint8_t type;
		int len;
	} kinds[] = {{0, RNH_UNICAST, 24}, {2, RNH_UNICAST, 28}, {4, RNH_UNICAST, 24},
	    {1, RNH_UNICAST, 0}, {3, RNH_UNICAST, 0}, {2, RNH_LOCAL, 0}, {0, RNH_LOCAL, 24}};
	const uint8_t unicast = nh->rnh_type;
	for (const kind_row &k : kinds) {
		SCOPED_TRACE(k.kind);
		nh->rnh_type = k.type;
		const uint8_t *rw = reinterpret_cast<const uint8_t *>(1);
		ASSERT_EQ(f->iff_proc->getrewrite(nh, k.kind, &rw), k.len);
		if (k.len == 0) {
			EXPECT_EQ(rw, nullptr);
			continue;
		}
		ASSERT_NE(rw, nullptr);
		const uint8_t *h = rw + (k.kind == 2 ? 4 : 0);
		if (k.kind == 2) {
			EXPECT_EQ(be16_get(rw), unit(l)->t.cookie.tc_encap_cookie);
			EXPECT_EQ(be16_get(rw + 2), unit(l)->t.cookie.tc_decap_cookie);
		}
		EXPECT_EQ(h[9], 47);
		EXPECT_EQ(be16_get(h + 22), 0x00FE);
	}
	nh->rnh_type = unicast;
	// The IPv4 view of the same unit keeps its own protocol.
	const uint8_t *v4 = nullptr;
	ASSERT_EQ(gre_rnh_getrewrite(nh, 0, &v4, GRE_PROTO_IP), 24);
	EXPECT_EQ(be16_get(v4 + 22), GRE_PROTO_IP);
	struct row {
		const char *what;
		Bytes pdu;
		size_t packets;
		bool df;
	} rows[] = {
	    {"IS-IS within the MTU", Bytes(1000, 0x83), 1, true},
	    {"IS-IS above the MTU leaves whole", Bytes(2000, 0x83), 1, false},
	    {"ES-IS above the MTU leaves whole", Bytes(1600, 0x82), 1, false},
	    {"CLNP above the MTU in segments", clnp_pdu(3000), 3, true},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.what);
		sent.clear();
		ASSERT_EQ(nh->rnh_output(nh, pdu_chain(w.pdu), 0), 0);
		ASSERT_EQ(sent.size(), w.packets);
		size_t inner = 0;
		for (const Bytes &o : sent) {
			ASSERT_GT(o.size(), 24u);
			EXPECT_EQ(o[9], 47);
			EXPECT_EQ((o[6] & 0x40) != 0, w.df);
			EXPECT_EQ(be16_get(&o[2]), o.size());
			EXPECT_EQ(be16_get(&o[22]), 0x00FE);
			EXPECT_EQ(o[24], w.pdu[0]);
			if (w.packets > 1) {
				EXPECT_LE(o.size(), 1500u);
				EXPECT_EQ(be16_get(&o[24 + 5]), o.size() - 24);
			}
			inner += o.size() - 24;
		}
		if (w.packets == 1)
			EXPECT_EQ(Bytes(sent[0].begin() + 24, sent[0].end()), w.pdu);
		else
			EXPECT_GT(inner, w.pdu.size());
	}
	// A tunnel marked down sends nothing.
	l->ifl_flags |= TUN_IFL_DOWN;
	sent.clear();
	EXPECT_EQ(iso_gre_output(l, make_mbuf(Bytes(100, 0x83), 0), nullptr), EHOSTDOWN);
	EXPECT_TRUE(sent.empty());
	l->ifl_flags &= ~TUN_IFL_DOWN;
	// Arriving: the payload of type 0x00FE, its headers gone, on the unit.
	auto *saved_iso = if_tunnel_iso_input;
	if_tunnel_iso_input = take_iso;
	iso_in.clear();
	const Bytes isis(60, 0x83);
	const tun_stats before = unit(l)->st;
	gre_input(make_mbuf(gre_packet(0, 0, 0x00FE, {}, isis), wan.ifl_index), 20);
	ASSERT_EQ(iso_in.size(), 1u);
	EXPECT_EQ(iso_in[0], isis);
	EXPECT_EQ(iso_in_unit, l->ifl_index);
	EXPECT_EQ(unit(l)->st.in_noproto, before.in_noproto);
	// Without the ISO layer it counts as a protocol without a family.
	if_tunnel_iso_input = nullptr;
	gre_input(make_mbuf(gre_packet(0, 0, 0x00FE, {}, isis), wan.ifl_index), 20);
	EXPECT_EQ(iso_in.size(), 1u);
	EXPECT_EQ(unit(l)->st.in_noproto, before.in_noproto + 1);
	if_tunnel_iso_input = saved_iso;
	rnh_unref(nh);
	ASSERT_EQ(iso_gre_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
}

// The IPv4 family of a unit: its MTU leaves room for the headers, its
// next hop puts the unit's outer and GRE header in front of each packet
// (of each fragment above the family MTU), an inner GRE packet whose
// recursion count is spent is refused, and an IP-IP family holds the
// unit's decapsulation route while it lives.
TEST_F(Gre, Ipv4FamilySendsBehindTheUnitsHeaders)
{
	ifl *l = nullptr;
	ASSERT_EQ(add(&soft, 1, encap({0x90, 0, 0, 0, 0, 0, 0, 0}), &l), 0);
	l->ifl_families = nullptr;
	iff_config_req rq = {};
	rq.af = AF_INET_RT;
	rq.rtbindex = TABLE;
	iff *f = nullptr;
	EXPECT_EQ(in_tunnel_iffconfig(l, nullptr, 1, &rq, &f, nullptr), 0);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->iff_mtu, 1500u - 32u);
	rnh *nh = nullptr;
	ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ASSERT_NE(nh, nullptr);
	auto inner = [](uint8_t proto, size_t len, uint8_t gre0) {
		ip_pkt p;
		p.proto = proto;
		p.payload.assign(len, 0xab);
		p.payload[0] = gre0;
		return p.bytes();
	};
	struct row {
		const char *name;
		Bytes pkt;
		int mtu;	// the family's, 0 as configured
		int result;
		size_t packets;
	} rows[] = {
		{"UDP inside", inner(17, 100, 0), 0, 0, 1},
		{"GRE inside, recursion 3", inner(47, 100, 3), 0, 0, 1},
		{"GRE inside, recursion spent", inner(47, 100, 0), 0, ETOOMANYREFS, 0},
		{"above the family MTU", inner(17, 150, 0), 100, 0, 2},
	};
	const uint32_t mtu = f->iff_mtu;
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		f->iff_mtu = w.mtu != 0 ? uint32_t(w.mtu) : mtu;
		sent.clear();
		const int64_t bufs = inettest::mbufs_live();
		EXPECT_EQ(nh->rnh_output(nh, make_mbuf(w.pkt, 0), 0), w.result);
		EXPECT_EQ(inettest::mbufs_live(), bufs);
		ASSERT_EQ(sent.size(), w.packets);
		size_t carried = 0;
		for (const Bytes &o : sent) {
			ASSERT_GT(o.size(), 32u);
			EXPECT_EQ(o[9], 47);
			EXPECT_EQ(std::memcmp(&o[12], LOCAL, 4), 0);
			EXPECT_EQ(std::memcmp(&o[16], FAR, 4), 0);
			EXPECT_EQ(o[20], 0x90);
			EXPECT_EQ(be16_get(&o[22]), GRE_PROTO_IP);
			EXPECT_EQ(be16_get(&o[2]), o.size());
			EXPECT_LE(o.size() - 32, size_t(f->iff_mtu));
			carried += o.size() - 32 - 20;
		}
		if (w.packets == 1)
			EXPECT_EQ(Bytes(sent[0].begin() + 32, sent[0].end()), w.pkt);
		if (w.packets != 0)
			EXPECT_EQ(carried, w.pkt.size() - 20);
	}
	f->iff_mtu = mtu;
	// A GRE unit that is down: its host is down, and nothing leaves.
	l->ifl_flags |= TUN_IFL_DOWN;
	sent.clear();
	int64_t bufs = inettest::mbufs_live();
	EXPECT_EQ(nh->rnh_output(nh, make_mbuf(inner(17, 100, 0), 0), 0), EHOSTDOWN);
	EXPECT_EQ(f->iff_proc->moutput(f, make_mbuf(inner(17, 100, 0), 0), nullptr), EHOSTDOWN);
	EXPECT_EQ(inettest::mbufs_live(), bufs);
	EXPECT_TRUE(sent.empty());
	l->ifl_flags &= ~TUN_IFL_DOWN;
	// A smaller path MTU moves the family's with the unit's.
	unit(l)->path_mtu = 1000;
	ASSERT_EQ(tun_set_mtu(unit(l), 0), 0x8u);
	EXPECT_EQ(f->iff_proc->ifchange(f, 0, 0x8000), 0);
	EXPECT_EQ(f->iff_mtu, 1000u - 32u);
	EXPECT_EQ(in_tunnel_iffconfig(l, f, 3, &rq, nullptr, nullptr), 0);

	ifd dev = {};
	std::strcpy(dev.ifd_name, "ipip");
	dev.ifd_fpc = 255;
	dev.ifd_m.iflconfig = ipip_iflconfig;
	ASSERT_EQ(ifd_attach(&dev), 0);
	ifl *p = nullptr;
	ASSERT_EQ(add(&dev, 1, encap({}), &p), 0);
	p->ifl_families = nullptr;
	EXPECT_EQ(unit(p)->decap[0], nullptr);
	iff *g = nullptr;
	ASSERT_EQ(in_tunnel_iffconfig(p, nullptr, 1, &rq, &g, nullptr), 0);
	EXPECT_EQ(g->iff_mtu, 1500u - 20u);
	EXPECT_NE(unit(p)->decap[0], nullptr);
	// An IP-IP unit that is down: its network is.
	rnh *pnh = nullptr;
	ASSERT_EQ(g->iff_proc->nh_request(g, 0, RNH_UNICAST, 0, nullptr, nullptr, &pnh), 0);
	p->ifl_flags |= TUN_IFL_DOWN;
	sent.clear();
	bufs = inettest::mbufs_live();
	EXPECT_EQ(pnh->rnh_output(pnh, make_mbuf(inner(17, 100, 0), 0), 0), ENETDOWN);
	EXPECT_EQ(inettest::mbufs_live(), bufs);
	EXPECT_TRUE(sent.empty());
	p->ifl_flags &= ~TUN_IFL_DOWN;
	EXPECT_EQ(in_tunnel_iffconfig(p, g, 3, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(unit(p)->decap[0], nullptr);
	EXPECT_EQ(ipip_iflconfig(&dev, p, 3, nullptr, nullptr), 0);
	units.pop_back();
	ifd_detach(&dev);
}

// An IPv6 packet of len payload bytes (next header UDP) to dst.
Bytes
ip6_packet(const Bytes &dst, size_t len)
{
	Bytes b(40 + len, 0x6b);
	b[0] = 0x60;
	b[1] = b[2] = b[3] = 0;
	be16_put(&b[4], uint16_t(len));
	b[6] = 17;
	b[7] = 64;
	const Bytes src = {0x20, 0x01, 0x0d, 0xb8, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
	std::memcpy(&b[8], src.data(), 16);
	std::memcpy(&b[24], dst.data(), 16);
	return b;
}
const Bytes V6_UNICAST = {0x20, 0x01, 0x0d, 0xb8, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Bytes V6_GROUP = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

std::vector<Bytes> delivered6;
void take_input6(mbuf *m)
{
	Bytes b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	delivered6.push_back(b);
	m_freem(m);
}

// A software IP-IP device of the test's own, gone with it.
// A software tunnel device of one kind, attached for a test's length.
struct SoftDevice {
	ifd dev = {};
	SoftDevice(const char *name, int (*iflconfig)(ifd *, ifl *, int, const void *, ifl **))
	{
		std::strcpy(dev.ifd_name, name);
		dev.ifd_fpc = 255;
		dev.ifd_m.iflconfig = iflconfig;
		EXPECT_EQ(ifd_attach(&dev), 0);
	}
	~SoftDevice() { ifd_detach(&dev); }
};
struct IpipDevice : SoftDevice {
	IpipDevice() : SoftDevice("ipip", ipip_iflconfig) {}
};

// The family request of each binding: the tunnel link's binding of the
// family (IPv4 or IPv6).
iff_config_fn
binding(int af)
{
	return af == AF_INET_RT ? in_tunnel_iffconfig : in6_tunnel_iffconfig;
}

// The family MTU of both families on both kinds: the unit's less the
// headers in front unless the family sets its own (flag 0x800); 1 to 67
// refused on add and change, leaving the family as it was.
TEST_F(Gre, FamilyMtuOfEachBinding)
{
	IpipDevice ipip;
	ifd &dev = ipip.dev;
	ifl *g = nullptr, *p = nullptr;
	ASSERT_NO_FATAL_FAILURE(both_kinds(&dev, &g, &p));
	struct row {
		const char *name;
		int af;
		ifl *l;
		uint32_t mtu;
		uint64_t flags;
		int result;
		uint32_t family_mtu;
	} rows[] = {
		{"IPv4 on GRE, 24 bytes of headers", AF_INET_RT, g, 0, 0, 0, 1476},
		{"IPv6 on GRE, 24 bytes of headers", AF_INET6_RT, g, 0, 0, 0, 1476},
		{"IPv4 on IP-IP", AF_INET_RT, p, 0, 0, 0, 1480},
		{"IPv6 on IP-IP", AF_INET6_RT, p, 0, 0, 0, 1480},
		{"IPv6 on GRE, its own MTU", AF_INET6_RT, g, 1400, 0x800, 0, 1400},
		{"IPv4 on IP-IP, its own MTU", AF_INET_RT, p, 1280, 0x800, 0, 1280},
		{"IPv4, MTU 67", AF_INET_RT, g, 67, 0x800, EINVAL, 0},
		{"IPv6, MTU 67", AF_INET6_RT, p, 67, 0x800, EINVAL, 0},
		{"IPv6, MTU 1", AF_INET6_RT, g, 1, 0x800, EINVAL, 0},
		{"IPv4, MTU 68", AF_INET_RT, p, 68, 0x800, 0, 68},
		{"IPv6, MTU 68: never below 1280", AF_INET6_RT, g, 68, 0x800, 0, 1280},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		iff_config_req rq = {};
		rq.af = uint8_t(w.af);
		rq.rtbindex = TABLE;
		rq.mtu = w.mtu;
		rq.flags = w.flags;
		iff *f = nullptr;
		ASSERT_EQ(binding(w.af)(w.l, nullptr, 1, &rq, &f, nullptr), w.result);
		if (w.result != 0) {
			EXPECT_EQ(f, nullptr);
			EXPECT_EQ(w.l->ifl_families, nullptr);
			continue;
		}
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_mtu, w.family_mtu);
		// A refused change leaves the MTU; the unit's moving MTU moves a
		// family without its own.
		rq.mtu = 66;
		EXPECT_EQ(binding(w.af)(w.l, f, 2, &rq, nullptr, nullptr), EINVAL);
		EXPECT_EQ(f->iff_mtu, w.family_mtu);
		unit(w.l)->path_mtu = 1300;
		(void)tun_set_mtu(unit(w.l), 0);
		EXPECT_EQ(f->iff_proc->ifchange(f, 0, 0x8000), 0);
		const uint32_t hdrs = w.l == g ? 24 : 20;
		const uint32_t follows = w.af == AF_INET6_RT && 1300 - hdrs < 1280 ? 1280 : 1300 - hdrs;
		EXPECT_EQ(f->iff_mtu, w.flags & 0x800 ? w.family_mtu : follows);
		unit(w.l)->path_mtu = 1500;
		(void)tun_set_mtu(unit(w.l), 0);
		// The kind's MTU routine says whether the family's MTU moved.
		auto config_mtu = w.l == g ? (w.af == AF_INET_RT ? ingre_config_mtu : in6_gre_config_mtu)
		    : (w.af == AF_INET_RT ? in_ipip_config_mtu : in6_ipip_config_mtu);
		EXPECT_EQ(config_mtu(w.l, f, w.mtu), w.flags & 0x800 ? 0 : 1);
		EXPECT_EQ(f->iff_mtu, w.family_mtu);
		EXPECT_EQ(config_mtu(w.l, f, w.mtu), 0);
		EXPECT_EQ(binding(w.af)(w.l, f, 3, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(w.l->ifl_families, nullptr);
	}
	// The IPv4 binding takes no IPv6 request and the IPv6 binding no IPv4.
	iff_config_req rq = {};
	rq.rtbindex = TABLE;
	iff *f = nullptr;
	rq.af = AF_INET6_RT;
	EXPECT_EQ(in_tunnel_iffconfig(g, nullptr, 1, &rq, &f, nullptr), EPROTONOSUPPORT);
	rq.af = AF_INET_RT;
	EXPECT_EQ(in6_tunnel_iffconfig(g, nullptr, 1, &rq, &f, nullptr), EPROTONOSUPPORT);
	EXPECT_EQ(ipip_iflconfig(&dev, p, 3, nullptr, nullptr), 0);
	units.pop_back();
}

// Each kind's MTU rule: a floor (100 for GRE, 88 for IP-IP), 0 for the
// configured MTU, the path MTU as a ceiling except on a GRE unit whose
// asking family keeps an MTU of its own, and the families told: all
// but the one asking, on GRE only those without an MTU of their own.
TEST_F(Gre, SetMtuOfEachKind)
{
	IpipDevice ipip;
	ifl *g = nullptr, *p = nullptr;
	ASSERT_NO_FATAL_FAILURE(both_kinds(&ipip.dev, &g, &p));
	iff *fam[2][2] = {};	// [GRE, IP-IP][IPv4 following, IPv6 with its own MTU]
	for (int k = 0; k < 2; k++) {
		for (int i = 0; i < 2; i++) {
			iff_config_req rq = {};
			rq.af = i == 0 ? AF_INET_RT : AF_INET6_RT;
			rq.rtbindex = TABLE;
			rq.mtu = i == 0 ? 0 : 1400;
			rq.flags = i == 0 ? 0 : 0x800;
			ASSERT_EQ(binding(rq.af)(k == 0 ? g : p, nullptr, 1, &rq, &fam[k][i], nullptr), 0);
		}
	}
	unit(g)->path_mtu = unit(p)->path_mtu = 1300;
	struct row {
		const char *name;
		int kind;		// 0 GRE, 1 IP-IP
		int asking;		// family index, -1 none
		uint32_t mtu;
		uint32_t bits, unit_mtu, cfg_mtu;
		uint32_t v4_mtu, v6_mtu;	// the families' MTUs after
	} rows[] = {
		{"GRE below its floor", 0, -1, 50, 0x8, 100, 100, 76, 1400},
		{"GRE: 0 keeps what is configured", 0, -1, 0, 0, 100, 100, 76, 1400},
		{"GRE: the path caps the configured MTU", 0, -1, 2000, 0x8, 1300, 2000, 1276, 1400},
		{"GRE: a family with its own MTU takes the configured one", 0, 1, 2000, 0x8, 2000, 2000,
		    1276, 1400},
		{"IP-IP below its floor", 1, -1, 50, 0x8, 88, 88, 68, 1280},
		{"IP-IP: the asking family is not told", 1, 0, 1400, 0x8, 1300, 1400, 68, 1280},
		{"IP-IP: nothing moves", 1, -1, 0, 0, 1300, 1400, 1280, 1280},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		ifl *l = w.kind == 0 ? g : p;
		const iff *f = w.asking >= 0 ? fam[w.kind][w.asking] : nullptr;
		EXPECT_EQ((w.kind == 0 ? gre_set_mtu : ipip_set_mtu)(l, f, w.mtu), w.bits);
		EXPECT_EQ(unit(l)->mtu, w.unit_mtu);
		EXPECT_EQ(unit(l)->cfg_mtu, w.cfg_mtu);
		EXPECT_EQ(fam[w.kind][0]->iff_mtu, w.v4_mtu);
		EXPECT_EQ(fam[w.kind][1]->iff_mtu, w.v6_mtu);
	}
	// Each rule leaves a unit of the other kind alone.
	EXPECT_EQ(gre_set_mtu(p, nullptr, 500), 0u);
	EXPECT_EQ(ipip_set_mtu(g, nullptr, 500), 0u);
	EXPECT_EQ(unit(p)->cfg_mtu, 1400u);
	EXPECT_EQ(unit(g)->cfg_mtu, 2000u);
	// An IP-IP family's information item is its decapsulation next hop,
	// for a replica to take its index again; none with a delete, none for
	// a family of another unit.
	for (int i = 0; i < 2; i++) {
		iff *f = fam[1][i];
		Bytes b(size_t(ipip_iffinfo(1, f, nullptr, 0)), 0);
		ASSERT_EQ(b.size(), 4u + 12);
		EXPECT_EQ(ipip_iffinfo(1, f, b.data(), 0), int(b.size()));
		uint32_t e[3];
		std::memcpy(e, &b[4], 12);
		EXPECT_EQ(e[0], 5u);
		EXPECT_EQ(e[1], 0u);
		EXPECT_EQ(e[2], unit(p)->decap[i]->rt_nh->rnh_index);
		EXPECT_EQ(ipip_iffinfo(3, f, nullptr, 0), 0);
		EXPECT_EQ(ipip_iffinfo(1, fam[0][i], nullptr, 0), 0);
	}
	for (int k = 0; k < 2; k++) {
		for (int i = 0; i < 2; i++) {
			iff_config_req rq = {};
			rq.af = i == 0 ? AF_INET_RT : AF_INET6_RT;
			EXPECT_EQ(binding(rq.af)(k == 0 ? g : p, fam[k][i], 3, &rq, nullptr, nullptr), 0);
		}
	}
	EXPECT_EQ(ipip_iflconfig(&ipip.dev, p, 3, nullptr, nullptr), 0);
	units.pop_back();
}

// A family request through the unit's device carries its MTU to the
// binding: a GRE family under flag 0x800 takes it as its own, an IP-IP
// family passes it on to the unit; a change without one keeps it.
TEST_F(Gre, DeviceFamilyRequestsCarryTheirMtu)
{
	IpipDevice ipip;
	ifl *g = nullptr, *p = nullptr;
	ASSERT_NO_FATAL_FAILURE(both_kinds(&ipip.dev, &g, &p));
	ASSERT_EQ(iff_binding_register(IFF_LINK_TUNNEL, AF_INET_RT, in_tunnel_iffconfig), 0);
	ASSERT_EQ(iff_binding_register(IFF_LINK_TUNNEL, AF_INET6_RT, in6_tunnel_iffconfig), 0);
	struct row {
		const char *name;
		ifl *l;
		uint8_t af;
		uint64_t flags;
		uint32_t unit_mtu;
	} rows[] = {
		{"IPv4 on GRE", g, AF_INET_RT, 0x800, 1500},
		{"IPv6 on GRE", g, AF_INET6_RT, 0x800, 1500},
		{"IPv4 on IP-IP", p, AF_INET_RT, 0, 1420},
		{"IPv6 on IP-IP", p, AF_INET6_RT, 0, 1420},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		auto dev = w.l == g ? gre_iffconfig : ipip_iffconfig;
		iff_req rq = {};
		rq.af = w.af;
		rq.rtbindex = TABLE;
		rq.flags = w.flags;
		rq.mtu = 1400;
		iff *f = nullptr;
		ASSERT_EQ(dev(w.l, nullptr, 1, &rq, &f, nullptr), 0);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_mtu, 1400u);
		EXPECT_EQ(unit(w.l)->mtu, w.unit_mtu);
		rq.mtu = 0;
		ASSERT_EQ(dev(w.l, f, 2, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(f->iff_mtu, 1400u) << "a change without an MTU keeps it";
		rq.mtu = 1300;
		ASSERT_EQ(dev(w.l, f, 2, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(f->iff_mtu, 1300u);
		ASSERT_EQ(dev(w.l, f, 3, nullptr, nullptr, nullptr), 0);
		EXPECT_EQ(w.l->ifl_families, nullptr);
	}
	EXPECT_EQ(ipip_iflconfig(&ipip.dev, p, 3, nullptr, nullptr), 0);
	units.pop_back();
}

// An IP-IP family's MTU is the unit's business: the request's MTU plus the
// 20-byte outer header becomes the unit's (0 for none, values too near
// the top kept), the family's is the unit's less 20 whatever flag 0x800
// says, and the unit's other families follow a move; a refused add of
// either family puts the unit's MTU back.
TEST_F(Gre, IpIpFamilyMtuGoesToTheUnit)
{
	IpipDevice ipip;
	ifl *p = nullptr;
	ASSERT_EQ(add(&ipip.dev, 1, encap({}), &p), 0);
	p->ifl_families = nullptr;
	struct row {
		const char *name;
		int af;
		uint32_t path, requested;
		uint64_t flags;
		uint32_t unit_cfg, unit_mtu, family_mtu;
	} rows[] = {
		{"IPv4 without an MTU", AF_INET_RT, 1500, 0, 0, IF_TUNNEL_NO_MTU, 1500, 1480},
		{"IPv4 1480 asks the unit for 1500", AF_INET_RT, 1500, 1480, 0, 1500, 1500, 1480},
		{"IPv6 1300", AF_INET6_RT, 1500, 1300, 0, 1320, 1320, 1300},
		{"IPv4 1400 under flag 0x800", AF_INET_RT, 1500, 1400, 0x800, 1420, 1420, 1400},
		{"IPv4 above the path MTU", AF_INET_RT, 1500, 9000, 0x800, 9020, 1500, 1480},
		{"IPv4 too near the top is kept", AF_INET_RT, 1500, 0xfffffff0, 0, 0xfffffff0, 1500,
		    1480},
		{"IPv4 on a unit without a limit", AF_INET_RT, IF_TUNNEL_NO_MTU, 0, 0, IF_TUNNEL_NO_MTU,
		    IF_TUNNEL_NO_MTU, IF_TUNNEL_NO_MTU},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		unit(p)->path_mtu = w.path;
		iff_config_req rq = {};
		rq.af = uint8_t(w.af);
		rq.rtbindex = TABLE;
		rq.mtu = w.requested;
		rq.flags = w.flags;
		iff *f = nullptr;
		ASSERT_EQ(binding(w.af)(p, nullptr, 1, &rq, &f, nullptr), 0);
		EXPECT_EQ(unit(p)->cfg_mtu, w.unit_cfg);
		EXPECT_EQ(unit(p)->mtu, w.unit_mtu);
		EXPECT_EQ(f->iff_mtu, w.family_mtu);
		// A change pushes its MTU too.
		rq.mtu = 1200;
		ASSERT_EQ(binding(w.af)(p, f, 2, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(unit(p)->mtu, w.path < 1220 ? w.path : 1220u);
		EXPECT_EQ(f->iff_mtu, w.af == AF_INET6_RT ? 1280u : 1200u);
		ASSERT_EQ(binding(w.af)(p, f, 3, &rq, nullptr, nullptr), 0);
	}
	// The IPv4 family follows the unit when the IPv6 family moves it.
	unit(p)->path_mtu = 1500;
	iff_config_req rq = {};
	rq.af = AF_INET_RT;
	rq.rtbindex = TABLE;
	iff *f4 = nullptr, *f6 = nullptr;
	ASSERT_EQ(in_tunnel_iffconfig(p, nullptr, 1, &rq, &f4, nullptr), 0);
	EXPECT_EQ(f4->iff_mtu, 1480u);
	rq.af = AF_INET6_RT;
	rq.mtu = 1280;
	ASSERT_EQ(in6_tunnel_iffconfig(p, nullptr, 1, &rq, &f6, nullptr), 0);
	EXPECT_EQ(unit(p)->mtu, 1300u);
	EXPECT_EQ(f4->iff_mtu, 1280u);
	EXPECT_EQ(in6_tunnel_iffconfig(p, f6, 3, &rq, nullptr, nullptr), 0);
	// An IPv6 family refused for want of memory leaves the unit's MTU, as
	// a refused IPv4 family does, and so its other family's.
	for (int af : {AF_INET6_RT, AF_INET_RT}) {
		SCOPED_TRACE(af);
		iff_config_req again = rq;
		again.af = uint8_t(af);
		again.mtu = 1000;
		iff *none = nullptr;
		if (af == AF_INET_RT) {
			// Now the IPv6 family is the one that stays.
			ASSERT_EQ(in_tunnel_iffconfig(p, f4, 3, &again, nullptr, nullptr), 0);
			ASSERT_EQ(in6_tunnel_iffconfig(p, nullptr, 1, &rq, &f6, nullptr), 0);
			ASSERT_EQ(unit(p)->cfg_mtu, 1300u);
		}
		iff *other = af == AF_INET_RT ? f6 : f4;
		host_malloc_fail_after(0);
		const int e = binding(af)(p, nullptr, 1, &again, &none, nullptr);
		host_malloc_fail_after(-1);
		EXPECT_EQ(e, ENOMEM);
		EXPECT_EQ(none, nullptr);
		EXPECT_EQ(unit(p)->cfg_mtu, 1300u);
		EXPECT_EQ(unit(p)->mtu, 1300u);
		EXPECT_EQ(other->iff_mtu, 1280u);
	}
	ASSERT_EQ(in6_tunnel_iffconfig(p, f6, 3, &rq, nullptr, nullptr), 0);
	f4 = nullptr;
	EXPECT_EQ(p->ifl_families, nullptr);
	EXPECT_EQ(ipip_iflconfig(&ipip.dev, p, 3, nullptr, nullptr), 0);
	units.pop_back();
}

// Family flag 0x8 holds the far end down: the destination route of every
// address is of type 10 while it is set (from the address's add on) and
// 7 once it is cleared, on both kinds.
TEST_F(Gre, FlagEightRetypesDestinationRoutes)
{
	IpipDevice ipip;
	ifl *g = nullptr, *p = nullptr;
	ASSERT_NO_FATAL_FAILURE(both_kinds(&ipip.dev, &g, &p));
	const uint8_t local[4] = {10, 78, 0, 1}, dest[4] = {10, 78, 0, 2};
	struct row {
		const char *name;
		ifl *l;
		uint64_t at_add;
		std::vector<std::pair<uint64_t, uint8_t>> changes;	// flags, then the type
	} rows[] = {
		{"GRE, set at add", g, 0x8, {{0x8, 10}, {0, 7}, {0x8, 10}}},
		{"GRE, clear at add", g, 0, {{0x1, 7}, {0x9, 10}}},
		{"IP-IP, set at add", p, 0x8, {{0, 7}}},
		{"IP-IP, clear at add", p, 0, {{0x8, 10}, {0x8, 10}, {0, 7}}},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		iff_config_req rq = {};
		rq.af = AF_INET_RT;
		rq.rtbindex = TABLE;
		rq.flags = w.at_add;
		iff *f = nullptr;
		ASSERT_EQ(in_tunnel_iffconfig(w.l, nullptr, 1, &rq, &f, nullptr), 0);
		ifa_req ar = {};
		ar.a[0] = {32, local};
		ar.a[1] = {32, dest};
		ifa *a = nullptr;
		ASSERT_EQ(f->iff_proc->ifa_proc(f, 1, &ar, &a), 0);
		ASSERT_NE(ifa_dest_route(a), nullptr);
		EXPECT_EQ(ifa_dest_route(a)->rt_type, w.at_add & 0x8 ? 10 : 7);
		for (const auto &[flags, type] : w.changes) {
			rq.flags = flags;
			ASSERT_EQ(in_tunnel_iffconfig(w.l, f, 2, &rq, nullptr, nullptr), 0);
			EXPECT_EQ(ifa_dest_route(a)->rt_type, type);
		}
		ASSERT_EQ(f->iff_proc->ifa_proc(f, 3, &ar, &a), 0);
		ASSERT_EQ(in_tunnel_iffconfig(w.l, f, 3, &rq, nullptr, nullptr), 0);
	}
	EXPECT_EQ(ipip_iflconfig(&ipip.dev, p, 3, nullptr, nullptr), 0);
	units.pop_back();
}

// IPv6 leaves a GRE unit behind the outer and GRE header of protocol type
// 0x86DD and an IP-IP unit behind an outer header of protocol 41, in
// fragments that each carry those headers above the family MTU; an IPv6
// family of an IP-IP unit holds the unit's protocol-41 route, through
// which arriving IPv6 reaches IPv6 input; a down unit sends nothing.
TEST_F(Gre, Ipv6FamilyOnBothKinds)
{
	IpipDevice ipip;
	ifd &dev = ipip.dev;
	auto *saved6 = if_tunnel_ip6_input;
	if_tunnel_ip6_input = take_input6;
	struct row {
		const char *name;
		ifd *d;
		Bytes gre;
		size_t hdrs;
		uint8_t proto;
		int down;
	} rows[] = {
		{"GRE", &soft, {}, 24, 47, EHOSTDOWN},
		{"GRE with a checksum", &soft, {0x80, 0, 0, 0}, 28, 47, EHOSTDOWN},
		{"IP-IP", &dev, {}, 20, 41, ENETDOWN},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		ifl *l = nullptr;
		ASSERT_EQ(add(w.d, 1, encap(w.gre), &l), 0);
		l->ifl_families = nullptr;
		iff_config_req rq = {};
		rq.af = AF_INET6_RT;
		rq.rtbindex = TABLE;
		iff *f = nullptr;
		ASSERT_EQ(in6_tunnel_iffconfig(l, nullptr, 1, &rq, &f, nullptr), 0);
		EXPECT_EQ(unit(l)->decap[1] != nullptr, w.d == &dev);
		rnh *nh = nullptr;
		ASSERT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		ASSERT_NE(nh, nullptr);
		for (size_t len : {size_t(200), size_t(2000)}) {
			SCOPED_TRACE(len);
			const Bytes pkt = ip6_packet(V6_UNICAST, len);
			sent.clear();
			const int64_t bufs = inettest::mbufs_live();
			ASSERT_EQ(nh->rnh_output(nh, pdu_chain(pkt), 0), 0);
			EXPECT_EQ(inettest::mbufs_live(), bufs);
			ASSERT_EQ(sent.size(), len < f->iff_mtu ? 1u : 2u);
			size_t carried = 0;
			for (const Bytes &o : sent) {
				ASSERT_GT(o.size(), w.hdrs + 40);
				EXPECT_EQ(o[9], w.proto);
				EXPECT_EQ(std::memcmp(&o[12], LOCAL, 4), 0);
				EXPECT_EQ(std::memcmp(&o[16], FAR, 4), 0);
				EXPECT_EQ(be16_get(&o[2]), o.size());
				EXPECT_LE(o.size(), 1500u);
				if (w.proto == 47)
					EXPECT_EQ(be16_get(&o[22]), GRE_PROTO_IPV6);
				EXPECT_EQ(o[w.hdrs], 0x60);
				EXPECT_EQ(o[w.hdrs + 6], sent.size() == 1 ? 17 : 44);
				carried += o.size() - w.hdrs - 40 - (sent.size() == 1 ? 0 : 8);
			}
			EXPECT_EQ(carried, len);
			if (sent.size() == 1)
				EXPECT_EQ(Bytes(sent[0].begin() + long(w.hdrs), sent[0].end()), pkt);
		}
		if (w.d == &dev) {
			// The far end's IPv6 reaches IPv6 input; from elsewhere it
			// reaches no unit.
			const Bytes pkt = ip6_packet(V6_UNICAST, 60);
			const uint8_t other[4] = {203, 0, 113, 9};
			for (const uint8_t *src : {FAR, other}) {
				ip_pkt o;
				o.proto = 41;
				std::memcpy(o.src, src, 4);
				std::memcpy(o.dst, LOCAL, 4);
				o.payload = pkt;
				delivered6.clear();
				raw.clear();
				ipip_input(make_mbuf(o.bytes(), wan.ifl_index), 20);
				ASSERT_EQ(delivered6.size(), src == FAR ? 1u : 0u);
				EXPECT_EQ(raw.size(), src == FAR ? 0u : 1u);
				if (src == FAR)
					EXPECT_EQ(delivered6[0], pkt);
			}
		}
		l->ifl_flags |= TUN_IFL_DOWN;
		sent.clear();
		const int64_t bufs = inettest::mbufs_live();
		EXPECT_EQ(nh->rnh_output(nh, make_mbuf(ip6_packet(V6_UNICAST, 10), 0), 0), w.down);
		EXPECT_EQ(f->iff_proc->moutput(f, make_mbuf(ip6_packet(V6_GROUP, 10), 0), nullptr),
		    w.down);
		EXPECT_EQ(inettest::mbufs_live(), bufs);
		EXPECT_TRUE(sent.empty());
		l->ifl_flags &= ~TUN_IFL_DOWN;
		rnh_unref(nh);
		ASSERT_EQ(in6_tunnel_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
		EXPECT_EQ(unit(l)->decap[1], nullptr);
		EXPECT_EQ(w.d->ifd_m.iflconfig(w.d, l, 3, nullptr, nullptr), 0);
		units.pop_back();
	}
	if_tunnel_ip6_input = saved6;
}

// Behind a path narrower than 1300 bytes the IPv6 family of either kind
// keeps 1280: a 1280-byte packet leaves whole inside an outer packet
// without DF, for the path to fragment; a smaller one keeps DF. The IPv4
// family follows the path.
TEST_F(Gre, Ipv6BehindANarrowPathKeeps1280)
{
	IpipDevice ipip;
	struct row {
		const char *name;
		ifd *d;
		size_t hdrs;
	} rows[] = {{"GRE", &soft, 24}, {"IP-IP", &ipip.dev, 20}};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		ifl *l = nullptr;
		ASSERT_EQ(add(w.d, 1, encap({}), &l), 0);
		l->ifl_families = nullptr;
		unit(l)->enc.ip[6] = 0x40;	// DF, as on a tunnel PIC
		iff_config_req rq = {};
		rq.af = AF_INET6_RT;
		rq.rtbindex = TABLE;
		iff *f6 = nullptr, *f4 = nullptr;
		ASSERT_EQ(in6_tunnel_iffconfig(l, nullptr, 1, &rq, &f6, nullptr), 0);
		rq.af = AF_INET_RT;
		ASSERT_EQ(in_tunnel_iffconfig(l, nullptr, 1, &rq, &f4, nullptr), 0);
		for (uint32_t path : {1200u, 1290u}) {
			SCOPED_TRACE(path);
			unit(l)->path_mtu = path;
			(void)tun_set_mtu(unit(l), 0);
			EXPECT_EQ(f6->iff_proc->ifchange(f6, 0, 0x8000), 0);
			EXPECT_EQ(f4->iff_proc->ifchange(f4, 0, 0x8000), 0);
			EXPECT_EQ(f6->iff_mtu, 1280u);
			EXPECT_EQ(f4->iff_mtu, path - w.hdrs);
		}
		rnh *nh = nullptr;
		ASSERT_EQ(f6->iff_proc->nh_request(f6, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		for (size_t len : {size_t(1240), size_t(1000)}) {
			SCOPED_TRACE(len);
			const Bytes pkt = ip6_packet(V6_UNICAST, len);
			sent.clear();
			ASSERT_EQ(nh->rnh_output(nh, pdu_chain(pkt), 0), 0);
			ASSERT_EQ(sent.size(), 1u);
			EXPECT_EQ(sent[0].size(), pkt.size() + w.hdrs);
			EXPECT_EQ(Bytes(sent[0].begin() + long(w.hdrs), sent[0].end()), pkt);
			EXPECT_EQ(sent[0][6] & 0x40, pkt.size() + w.hdrs > 1290 ? 0 : 0x40);
		}
		rnh_unref(nh);
		ASSERT_EQ(in_tunnel_iffconfig(l, f4, 3, &rq, nullptr, nullptr), 0);
		ASSERT_EQ(in6_tunnel_iffconfig(l, f6, 3, nullptr, nullptr, nullptr), 0);
		EXPECT_EQ(w.d->ifd_m.iflconfig(w.d, l, 3, nullptr, nullptr), 0);
		units.pop_back();
	}
}

// A multicast-only family (flag 0x10) takes only groups out of the
// tunnel: 224.0.0.5 and ff02::1 pass, unicast inside is dropped and
// counted, of either family.
TEST_F(Gre, MulticastOnlyFamiliesTakeOnlyGroups)
{
	auto *saved6 = if_tunnel_ip6_input;
	if_tunnel_ip6_input = take_input6;
	ifl *l = nullptr;
	ASSERT_EQ(add(&soft, 1, encap({}), &l), 0);
	l->ifl_families = nullptr;
	iff *f4 = nullptr, *f6 = nullptr;
	iff_config_req rq = {};
	rq.rtbindex = TABLE;
	rq.flags = TUN_IFFF_MCAST_ONLY;
	rq.af = AF_INET_RT;
	ASSERT_EQ(in_tunnel_iffconfig(l, nullptr, 1, &rq, &f4, nullptr), 0);
	rq.af = AF_INET6_RT;
	ASSERT_EQ(in6_tunnel_iffconfig(l, nullptr, 1, &rq, &f6, nullptr), 0);
	ASSERT_TRUE(f4->iff_flags & TUN_IFFF_MCAST_ONLY);
	ASSERT_TRUE(f6->iff_flags & TUN_IFFF_MCAST_ONLY);
	auto v4 = [](uint8_t first) {
		ip_pkt p;
		p.dst[0] = first;
		p.dst[3] = 5;
		return p.bytes();
	};
	struct row {
		const char *name;
		uint16_t proto;
		Bytes inner;
		bool taken;
	} rows[] = {
		{"IPv4 to 224.0.0.5", GRE_PROTO_IP, v4(224), true},
		{"IPv4 to 239.0.0.5", GRE_PROTO_IP, v4(239), true},
		{"IPv4 to 223.0.0.5", GRE_PROTO_IP, v4(223), false},
		{"IPv4 to 10.0.0.5", GRE_PROTO_IP, v4(10), false},
		{"IPv6 to ff02::1", GRE_PROTO_IPV6, ip6_packet(V6_GROUP, 8), true},
		{"IPv6 to 2001:db8:9::1", GRE_PROTO_IPV6, ip6_packet(V6_UNICAST, 8), false},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		delivered.clear();
		delivered6.clear();
		const uint32_t dropped = unit(l)->st.in_unicast;
		const int64_t bufs = inettest::mbufs_live();
		gre_input(make_mbuf(gre_packet(0, 0, w.proto, {}, w.inner), wan.ifl_index), 20);
		EXPECT_EQ(inettest::mbufs_live(), bufs);
		auto &got = w.proto == GRE_PROTO_IP ? delivered : delivered6;
		ASSERT_EQ(got.size(), w.taken ? 1u : 0u);
		if (w.taken)
			EXPECT_EQ(got[0], w.inner);
		EXPECT_EQ(unit(l)->st.in_unicast, dropped + (w.taken ? 0 : 1));
	}
	ASSERT_EQ(in6_tunnel_iffconfig(l, f6, 3, nullptr, nullptr, nullptr), 0);
	rq.af = AF_INET_RT;
	ASSERT_EQ(in_tunnel_iffconfig(l, f4, 3, &rq, nullptr, nullptr), 0);
	if_tunnel_ip6_input = saved6;
}

// The rewrite of a family next hop for the engines: path 0 the headers
// the unit puts in front, with the family's protocol; path 2 the two
// cookie indexes, then those headers; other paths none.
TEST_F(Gre, RewritesCarryTheHeadersAndCookies)
{
	IpipDevice ipip;
	ifd &dev = ipip.dev;
	ifl *g = nullptr, *p = nullptr;
	ASSERT_EQ(add(&pic, 1, encap({0x20, 0, 0, 0, 0, 0, 0, 7}), &g), 0);
	ASSERT_EQ(add(&dev, 1, encap({}), &p), 0);
	g->ifl_families = p->ifl_families = nullptr;
	struct row {
		const char *name;
		ifl *l;
		int af;
		int path;
		int len;
		uint8_t proto;		// the outer header's
		uint16_t type;		// GRE's, 0 for none
	} rows[] = {
		{"IPv4 on GRE, path 0", g, AF_INET_RT, 0, 28, 47, GRE_PROTO_IP},
		{"IPv6 on GRE, path 2", g, AF_INET6_RT, 2, 32, 47, GRE_PROTO_IPV6},
		{"IPv4 on IP-IP, path 2", p, AF_INET_RT, 2, 24, 4, 0},
		{"IPv6 on IP-IP, path 0", p, AF_INET6_RT, 0, 20, 41, 0},
		{"IPv6 on IP-IP, path 2", p, AF_INET6_RT, 2, 24, 41, 0},
		{"IPv4 on GRE, path 1", g, AF_INET_RT, 1, 0, 0, 0},
		{"IPv6 on IP-IP, path 3", p, AF_INET6_RT, 3, 0, 0, 0},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		iff_config_req rq = {};
		rq.af = uint8_t(w.af);
		rq.rtbindex = TABLE;
		iff *f = nullptr;
		ASSERT_EQ(binding(w.af)(w.l, nullptr, 1, &rq, &f, nullptr), 0);
		rnh *nh = nullptr;
		ASSERT_EQ(f->iff_proc->nh_request(f, w.af == AF_INET6_RT ? 1 : 0, RNH_UNICAST, 0, nullptr,
		    nullptr, &nh), 0);
		const uint8_t *rw = reinterpret_cast<const uint8_t *>(1);
		ASSERT_EQ(f->iff_proc->getrewrite(nh, w.path, &rw), w.len);
		if (w.len == 0) {
			EXPECT_EQ(rw, nullptr);
		} else {
			ASSERT_NE(rw, nullptr);
			const if_tunnel_cookie &c = unit(w.l)->t.cookie;
			const uint8_t *h = rw;
			if (w.path == 2) {
				EXPECT_EQ(be16_get(rw), c.tc_encap_cookie);
				EXPECT_EQ(be16_get(rw + 2), c.tc_decap_cookie);
				h += 4;
			}
			EXPECT_EQ(h[0], 0x45);
			EXPECT_EQ(h[9], w.proto);
			EXPECT_EQ(std::memcmp(h + 12, LOCAL, 4), 0);
			EXPECT_EQ(std::memcmp(h + 16, FAR, 4), 0);
			if (w.type != 0) {
				EXPECT_EQ(h[20], 0x20);
				EXPECT_EQ(be16_get(h + 22), w.type);
				EXPECT_EQ(be32_get(h + 24), 7u);
			}
		}
		rnh_unref(nh);
		ASSERT_EQ(binding(w.af)(w.l, f, 3, &rq, nullptr, nullptr), 0);
	}
	EXPECT_EQ(ipip_iflconfig(&dev, p, 3, nullptr, nullptr), 0);
	units.pop_back();
}

// A forwarded IPv4 packet whose destination is the tunnel's own far end
// would come back through the tunnel: it is dropped and counted, with no
// error; a local packet to it, or a forwarded one elsewhere, is sent.
TEST_F(Gre, ForwardedPacketsToTheFarEndDoNotLoop)
{
	ifl *l = nullptr;
	ASSERT_EQ(add(&soft, 1, encap({}), &l), 0);
	l->ifl_families = nullptr;
	iff_config_req rq = {};
	rq.af = AF_INET_RT;
	rq.rtbindex = TABLE;
	iff *f = nullptr;
	ASSERT_EQ(in_tunnel_iffconfig(l, nullptr, 1, &rq, &f, nullptr), 0);
	rnh *nh = nullptr;
	ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	auto to = [](const uint8_t *dst) {
		ip_pkt p;
		p.proto = 17;
		p.ttl = 30;
		std::memcpy(p.dst, dst, 4);
		p.payload.assign(40, 1);
		return p.bytes();
	};
	const uint8_t elsewhere[4] = {203, 0, 113, 40};
	sent.clear();
	const uint32_t loops = unit(l)->st.out_loop;
	const int64_t bufs = inettest::mbufs_live();
	EXPECT_EQ(nh->rnh_output(nh, make_mbuf(to(FAR), 0), 1), 0);
	EXPECT_EQ(inettest::mbufs_live(), bufs);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(unit(l)->st.out_loop, loops + 1);
	EXPECT_EQ(nh->rnh_output(nh, make_mbuf(to(FAR), 0), 0), 0);
	EXPECT_EQ(sent.size(), 1u);
	EXPECT_EQ(unit(l)->st.out_loop, loops + 1);
	(void)nh->rnh_output(nh, make_mbuf(to(elsewhere), 0), 1);
	EXPECT_EQ(unit(l)->st.out_loop, loops + 1);
	rnh_unref(nh);
	ASSERT_EQ(in_tunnel_iffconfig(l, f, 3, &rq, nullptr, nullptr), 0);
}

// A PIM encapsulation address: the outer header (protocol proto), the
// selector of sel bytes, the table index behind it, the key length word.
Bytes
pim_encap(uint8_t proto, const Bytes &sel, uint32_t bits)
{
	Bytes ll(12 + 20, 0);
	ll[1] = 18;
	std::memcpy(&ll[4], &bits, 4);
	ll[8] = 131;
	ll[10] = 20;
	ll[11] = uint8_t(sel.size());
	ll[12 + 9] = proto;
	std::memcpy(&ll[24], LOCAL, 4);
	std::memcpy(&ll[28], FAR, 4);
	ll.insert(ll.end(), sel.begin(), sel.end());
	ll.push_back(uint8_t(TABLE));
	ll.push_back(uint8_t(TABLE >> 8));
	ll[0] = uint8_t(ll.size());
	return ll;
}

// One's-complement sum of the 16-bit words of b, folded.
uint16_t
fold(const uint8_t *b, size_t n)
{
	uint32_t sum = 0;
	for (size_t i = 0; i + 1 < n; i += 2)
		sum += uint32_t(b[i] << 8 | b[i + 1]);
	while (sum >> 16)
		sum = (sum >> 16) + (sum & 0xffff);
	return uint16_t(sum);
}

// PIM encapsulation addresses: checked whole before anything is copied
// (selector at most 8 bytes, key at most 104 bits, the table index within
// the address), the Register header built with its checksum, the key
// raised to what the protocol needs.
TEST(PimAddress, CheckedAndCompleted)
{
	struct row {
		const char *name;
		Bytes ll;
		int result;
		uint8_t proto;		// the outer header's, when taken
		Bytes hdr;		// the Register header without its checksum
		uint8_t bits;
	} rows[] = {
		{"protocol 0 becomes 103", pim_encap(0, {}, 0), 0, 103, {0x21, 0, 0, 0, 0, 0, 0, 0}, 80},
		{"border bits of an 8-byte selector", pim_encap(103, Bytes(8, 0xff), 40), 0, 103,
		    {0x21, 0, 0, 0, 0xc0, 0, 0, 0}, 80},
		{"border bits need more than 4 bytes", pim_encap(103, Bytes(4, 0xff), 96), 0, 103,
		    {0x21, 0, 0, 0, 0, 0, 0, 0}, 96},
		{"the IGMP form", pim_encap(2, {}, 40), 0, 2, {0x14, 1, 0, 0, 0x10, 0, 0, 0}, 88},
		{"key of 104 bits", pim_encap(103, {}, 104), 0, 103, {0x21, 0, 0, 0, 0, 0, 0, 0}, 104},
		{"key of 105 bits", pim_encap(103, {}, 105), EINVAL, 0, {}, 0},
		{"selector of 12 bytes", pim_encap(103, Bytes(12, 0), 0), EINVAL, 0, {}, 0},
		{"protocol 47", pim_encap(47, {}, 0), EINVAL, 0, {}, 0},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		tunnel_encap e;
		ASSERT_EQ(pim_encap_parse(w.ll.data(), uint32_t(w.ll.size()), false, 64, &e), w.result);
		if (w.result != 0)
			continue;
		EXPECT_EQ(e.ip[9], w.proto);
		EXPECT_EQ(e.gre_len, PIM_REGISTER_LEN);
		Bytes h(e.gre, e.gre + 8);
		EXPECT_EQ(fold(h.data(), 8), 0xffff) << "the checksum completes the header";
		h[2] = h[3] = 0;
		EXPECT_EQ(h, w.hdr);
		EXPECT_EQ(e.decap_bits, w.bits);
		EXPECT_EQ(e.src_table, TABLE);
		EXPECT_EQ(e.tunnel_table, TABLE);
	}
	// The table index must lie within the address as its length says.
	Bytes cut = pim_encap(103, Bytes(8, 0), 0);
	cut[0] = uint8_t(cut.size() - 1);
	tunnel_encap e;
	EXPECT_EQ(pim_encap_parse(cut.data(), uint32_t(cut.size()), false, 64, &e), EINVAL);
}

// An IPv4 family of a PIM encapsulation unit sends each packet inside a
// Register: outer protocol 103 from our address to the rendezvous point,
// the Register header, the packet whole; the family MTU leaves the 28
// bytes; the unit takes no IPv6 family.
TEST_F(Gre, PimEncapsulationSendsRegisters)
{
	ifd dev = {};
	std::strcpy(dev.ifd_name, "pime");
	dev.ifd_fpc = 255;
	dev.ifd_m.iflconfig = pime_iflconfig;
	ASSERT_EQ(ifd_attach(&dev), 0);
	ifl *l = nullptr;
	EXPECT_EQ(add(&dev, 1, pim_encap(103, {}, 105), &l), EINVAL);
	ASSERT_EQ(add(&dev, 1, pim_encap(103, {}, 0), &l), 0);
	l->ifl_families = nullptr;
	iff_config_req rq = {};
	rq.af = AF_INET6_RT;
	rq.rtbindex = TABLE;
	iff *f = nullptr;
	EXPECT_EQ(in6_tunnel_iffconfig(l, nullptr, 1, &rq, &f, nullptr), EPROTONOSUPPORT);
	rq.af = AF_INET_RT;
	ASSERT_EQ(in_tunnel_iffconfig(l, nullptr, 1, &rq, &f, nullptr), 0);
	EXPECT_EQ(f->iff_mtu, 1500u - 28u);
	rnh *nh = nullptr;
	ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ip_pkt p;
	p.tos = 0x28;
	p.dst[0] = 232;
	p.payload.assign(64, 0x33);
	const Bytes pkt = p.bytes();
	sent.clear();
	ASSERT_EQ(nh->rnh_output(nh, make_mbuf(pkt, 0), 0), 0);
	ASSERT_EQ(sent.size(), 1u);
	const Bytes &o = sent[0];
	ASSERT_EQ(o.size(), 28 + pkt.size());
	EXPECT_EQ(o[9], 103);
	EXPECT_EQ(o[1], 0x28);
	EXPECT_EQ(be16_get(&o[2]), o.size());
	EXPECT_EQ(fold(o.data(), 20), 0xffff);
	EXPECT_EQ(std::memcmp(&o[12], LOCAL, 4), 0);
	EXPECT_EQ(std::memcmp(&o[16], FAR, 4), 0);
	EXPECT_EQ(o[20], 0x21);
	EXPECT_EQ(fold(&o[20], 8), 0xffff);
	EXPECT_EQ(Bytes(o.begin() + 28, o.end()), pkt);
	// Its rewrite: the cookies, then the 28-byte template.
	const uint8_t *rw = nullptr;
	EXPECT_EQ(f->iff_proc->getrewrite(nh, 2, &rw), 32);
	ASSERT_NE(rw, nullptr);
	EXPECT_EQ(rw[4 + 9], 103);
	EXPECT_EQ(rw[4 + 20], 0x21);
	// The family's table is the PIM one; the engines' form belongs to
	// its own next hop, not to others of the family.
	EXPECT_EQ(f->iff_proc, &pime_iffprocs);
	EXPECT_EQ(nh->rnh_output, pime_nhoutput);
	rnh local = {};
	local.rnh_type = RNH_LOCAL;
	local.rnh_iff = f;
	EXPECT_EQ(f->iff_proc->getrewrite(&local, 2, &rw), 0);
	EXPECT_EQ(rw, nullptr);
	EXPECT_EQ(f->iff_proc->getrewrite(&local, 0, &rw), 28);
	ASSERT_NE(rw, nullptr);
	EXPECT_EQ(rw[9], 103);
	rnh_unref(nh);
	ASSERT_EQ(in_tunnel_iffconfig(l, f, 3, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(pime_iflconfig(&dev, l, 3, nullptr, nullptr), 0);
	units.pop_back();
	ifd_detach(&dev);
}

// A PIM encapsulation family's MTU goes to its unit plus the 28 bytes of
// outer and Register header, raised to the unit's floor of 96 (so even 50
// is taken); without one the family takes the unit's less 28, flag 0x800
// or not, and follows the unit when its path MTU moves.
// The IPv6 family's next hop of a tunnel unit has labelled twins for the
// pops toward the customer, from the MPLS layer, as the point-to-point
// media's have; other operations are refused.
// The IPv4 family of either kind derives labelled next hops from its one
// next hop: one per descriptor, a resolved gateway carried in its
// record (other address lengths refused), all gone with the family. An
// IP-IP unit's only pop toward the customer, and only the engines send
// through them.
TEST_F(Gre, Ipv4FamilyNextHopHasLabelledTwins)
{
	IpipDevice ipip;
	ifl *g = nullptr, *p = nullptr;
	ASSERT_NO_FATAL_FAILURE(both_kinds(&ipip.dev, &g, &p));
	tagtest::labels_on labels;
	using tagtest::desc;
	const tagt push = desc(TAGOP_PUSH, {4000}), swap = desc(TAGOP_SWAP, {700}),
		   pop = desc(TAGOP_POP), inner = desc(TAGOP_POP_INNER), bad = desc(12, {1});
	struct row {
		const char *name;
		ifl *l;
		const iff_procs *procs;
		const tagt &made, &other, &refused;
		rnh_output_t output;
	} rows[] = {
		{"GRE", g, &ingre_iffprocs, push, swap, bad, tag_gre_output},
		{"IP-IP", p, &in_ipip_iffprocs, pop, inner, push, discard_output},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		iff *f = inet_family(w.l);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_proc, w.procs);
		tagtest::mpls_family mpls(w.l);
		rnh *own = nullptr, *a = nullptr, *b = nullptr, *r = nullptr;
		ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &own), 0);
		ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, &w.made, &a), 0);
		ASSERT_NE(a, nullptr);
		EXPECT_NE(a, own);
		EXPECT_TRUE(rnh_has_valid_tag(a));
		EXPECT_EQ(tag_ipnhfind(a), own);
		EXPECT_EQ(a->rnh_output, w.output);
		ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, &w.made, &b), 0);
		EXPECT_EQ(b, a) << "one descriptor, one next hop";
		rnh *none = reinterpret_cast<rnh *>(1);
		EXPECT_NE(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, &w.refused, &none), 0);
		EXPECT_EQ(none, nullptr);
		const uint8_t gw[4] = {198, 51, 100, 9};
		ASSERT_EQ(f->iff_proc->nh_resolve(t, own, 32, gw, &r, &w.other), 0);
		ASSERT_NE(r, nullptr);
		EXPECT_NE(r, a);
		ASSERT_NE(r->rnh_addr, nullptr);
		const auto *sin = static_cast<const uint8_t *>(r->rnh_addr);
		EXPECT_EQ(sin[1], AF_INET);
		EXPECT_EQ(std::memcmp(sin + 4, gw, 4), 0);
		EXPECT_EQ(f->iff_proc->nh_resolve(t, own, 24, gw, &r, &w.other), EINVAL);
		EXPECT_NE(f->iff_proc->nh_resolve(t, own, 32, gw, &r, &w.refused), 0);
		EXPECT_EQ(r, nullptr);
		EXPECT_FALSE(tagtest::entries_of(own->rnh_index).empty());
		const uint32_t parent = own->rnh_index;
		rnh_unref(own);
		ASSERT_EQ(in_tunnel_iffconfig(w.l, f, 3, &inet_req, nullptr, nullptr), 0);
		EXPECT_TRUE(tagtest::entries_of(parent).empty()) << "gone with the family";
	}
	// The IP-IP unit's refusal is the pops' rule.
	{
		iff *f = inet_family(p);
		ASSERT_NE(f, nullptr);
		rnh *r = nullptr;
		EXPECT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, &push, &r),
		    EOPNOTSUPP);
		ASSERT_EQ(in_tunnel_iffconfig(p, f, 3, &inet_req, nullptr, nullptr), 0);
	}
	EXPECT_EQ(ipip_iflconfig(&ipip.dev, p, 3, nullptr, nullptr), 0);
	units.pop_back();
}

// The MPLS family of either kind through the tunnel link's binding: the
// unit's MTU less its headers (GRE: and three labels) unless the family
// sets its own, an IP-IP family's MTU handed to the unit; 1 to 67
// refused. Its next-hop requests take the IPv4 family's labelled next
// hops (IP-IP: the pops toward the customer only); the GRE rewrite
// carries the MPLS protocol type and the labelled packets leave through
// the tunnel.
TEST_F(Gre, MplsFamilyOnEachKind)
{
	auto l_down = [](ifl *l, bool down) {
		l->ifl_flags = down ? l->ifl_flags | TUN_IFL_DOWN : l->ifl_flags & ~TUN_IFL_DOWN;
	};
	IpipDevice ipip;
	ifl *g = nullptr, *p = nullptr;
	ASSERT_NO_FATAL_FAILURE(both_kinds(&ipip.dev, &g, &p));
	ASSERT_EQ(iff_binding_register(IFF_LINK_TUNNEL, AF_TAG_RT, tag_tunnel_iffconfig), 0);
	tagtest::labels_on labels;
	using tagtest::desc;
	const tagt push = desc(TAGOP_PUSH, {4000}), pop = desc(TAGOP_POP);
	struct row {
		const char *name;
		ifl *l;
		uint32_t mtu;
		uint64_t flags;
		int result;
		uint32_t family_mtu, unit_mtu, moved_mtu;
	} rows[] = {
		{"GRE, no MTU: 24 bytes of headers, 12 of labels", g, 0, 0, 0, 1464, 1500, 1264},
		{"GRE, its own MTU", g, 1400, 0x800, 0, 1400, 1500, 1400},
		{"GRE, 1400 without flag 0x800", g, 1400, 0, 0, 1464, 1500, 1264},
		{"GRE, MTU 60", g, 60, 0x800, EINVAL, 0, 0, 0},
		{"GRE, MTU 67", g, 67, 0x800, EINVAL, 0, 0, 0},
		{"GRE, MTU 68", g, 68, 0x800, 0, 68, 1500, 68},
		{"IP-IP, no MTU", p, 0, 0, 0, 1480, 1500, 1280},
		{"IP-IP, 1280: the unit takes 1300", p, 1280, 0, 0, 1280, 1300, 1280},
		{"IP-IP, MTU 1", p, 1, 0, EINVAL, 0, 0, 0},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		auto dev = w.l == g ? gre_iffconfig : ipip_iffconfig;
		iff_req rq = {.af = AF_TAG_RT, .rtbindex = TABLE, .flags = w.flags, .mtu = w.mtu};
		iff *f = nullptr;
		ASSERT_EQ(dev(w.l, nullptr, 1, &rq, &f, nullptr), w.result);
		if (w.result != 0) {
			EXPECT_EQ(f, nullptr);
			EXPECT_EQ(w.l->ifl_families, nullptr);
			continue;
		}
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_af, AF_TAG_RT);
		EXPECT_EQ(f->iff_proc, w.l == g ? &tag_greprocs : &tag_ipip_procs);
		EXPECT_EQ(f->iff_mtu, w.family_mtu);
		EXPECT_EQ(unit(w.l)->mtu, w.unit_mtu);
		// The far end's path MTU moves the unit's: a family without its
		// own follows.
		unit(w.l)->path_mtu = 1300;
		if (tun_set_mtu(unit(w.l), 0) != 0)
			tun_report_families(unit(w.l));
		EXPECT_EQ(f->iff_mtu, w.moved_mtu);
		unit(w.l)->path_mtu = 1500;
		if (tun_set_mtu(unit(w.l), 0) != 0)
			tun_report_families(unit(w.l));
		EXPECT_EQ(f->iff_mtu, w.family_mtu);
		rq.mtu = 66;
		EXPECT_EQ(dev(w.l, f, 2, &rq, nullptr, nullptr), EINVAL);
		EXPECT_EQ(f->iff_mtu, w.family_mtu) << "a refused change leaves the family";
		// Without an IPv4 family there is no parent to label.
		const tagt &made = w.l == g ? push : pop;
		rnh *nh = reinterpret_cast<rnh *>(1);
		EXPECT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, &made, &nh), EINVAL);
		EXPECT_EQ(nh, nullptr);
		iff *inet = inet_family(w.l);
		ASSERT_NE(inet, nullptr);
		ASSERT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, &made, &nh), 0);
		ASSERT_NE(nh, nullptr);
		EXPECT_TRUE(rnh_has_valid_tag(nh));
		rnh *parent = tag_ipnhfind(nh);
		ASSERT_NE(parent, nullptr);
		EXPECT_EQ(parent->rnh_iff, inet);
		const uint32_t parent_index = parent->rnh_index;
		if (w.l == p) {
			rnh *r = reinterpret_cast<rnh *>(1);
			EXPECT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, &push, &r),
			    EOPNOTSUPP) << "only the pops toward the customer";
			EXPECT_EQ(r, nullptr);
			EXPECT_EQ(nh->rnh_output, discard_output);
		} else {
			// The engines' rewrite: the outer and GRE headers with the MPLS
			// type, the tunnel's cookies in front on path 2.
			const uint8_t *rw = nullptr;
			ASSERT_EQ(f->iff_proc->getrewrite(nh, 0, &rw), 24);
			ASSERT_NE(rw, nullptr);
			EXPECT_EQ(rw[9], 47);
			EXPECT_EQ(be16_get(rw + 22), 0x8847);
			ASSERT_EQ(f->iff_proc->getrewrite(nh, 2, &rw), 28);
			EXPECT_EQ(be16_get(rw), unit(g)->t.cookie.tc_encap_cookie);
			EXPECT_EQ(be16_get(rw + 2), unit(g)->t.cookie.tc_decap_cookie);
			EXPECT_EQ(be16_get(rw + 26), 0x8847);
			EXPECT_EQ(f->iff_proc->getrewrite(nh, 1, &rw), 0);
			EXPECT_EQ(rw, nullptr);
			// The routing engine's own labelled packet leaves through the
			// tunnel: outer and GRE headers, then the pushed label.
			EXPECT_EQ(nh->rnh_output, tag_gre_output);
			const Bytes inner = ip_pkt{}.bytes();
			sent.clear();
			ASSERT_EQ(nh->rnh_output(nh, make_mbuf(inner, 0), TAG_OUT_LOCAL), 0);
			ASSERT_EQ(sent.size(), 1u);
			const Bytes &o = sent[0];
			ASSERT_EQ(o.size(), 24 + 4 + inner.size());
			EXPECT_EQ(o[9], 47);
			EXPECT_EQ(be16_get(&o[2]), o.size());
			EXPECT_EQ(std::memcmp(&o[16], FAR, 4), 0);
			EXPECT_EQ(be16_get(&o[22]), 0x8847);
			const uint32_t entry = be32_get(&o[24]);
			EXPECT_EQ(entry >> 12, 4000u);
			EXPECT_EQ(entry & 0x100, 0x100u) << "bottom of stack";
			EXPECT_EQ(std::memcmp(&o[28], inner.data(), inner.size()), 0);
			// Nothing leaves a tunnel that is down, nor above the family MTU.
			l_down(w.l, true);
			EXPECT_EQ(nh->rnh_output(nh, make_mbuf(inner, 0), TAG_OUT_LOCAL), EHOSTDOWN);
			l_down(w.l, false);
			const uint32_t inet_mtu = inet->iff_mtu;
			inet->iff_mtu = uint32_t(inner.size() + 3);
			EXPECT_EQ(nh->rnh_output(nh, make_mbuf(inner, 0), TAG_OUT_LOCAL), E2BIG);
			inet->iff_mtu = inet_mtu;
			EXPECT_EQ(sent.size(), 1u);
			// Above the MPLS family's MTU a packet leaves in labelled
			// fragments, queued for netisr 9's next pass; one that must not
			// be fragmented leaves not at all. A family MTU of its own holds
			// the labels, so a label less of room: an IPv4 fragment carries
			// 80 or 72 bytes of data, an IPv6 one 48 either way.
			const uint16_t step = (w.flags & 0x800) ? 9 : 10;
			ip_pkt v4, df;
			v4.payload.assign(200, 0x5a);
			df.payload = v4.payload;
			df.off = 0x4000;
			struct frag_row {
				const char *name;
				Bytes whole;
				size_t hlen;	// of each fragment, up to its data
				size_t off_at;	// its offset word, MF included
				std::vector<uint16_t> offsets;
			} frag_rows[] = {
				{"IPv4, fragments allowed", v4.bytes(), 20, 6,
				    {0x2000, uint16_t(0x2000 + step), uint16_t(2 * step)}},
				{"IPv4, don't fragment", df.bytes(), 20, 6, {}},
				{"IPv6", ip6_packet(V6_UNICAST, 200), 48, 42,
				    {0x0001, 0x0031, 0x0061, 0x0091, 0x00c0}},
			};
			const uint32_t family_mtu = f->iff_mtu;
			const int icmpreply = tag_icmpreply;
			tag_icmpreply = 0;
			f->iff_mtu = 100;
			for (const frag_row &fr : frag_rows) {
				SCOPED_TRACE(fr.name);
				const bool six = fr.whole[0] >> 4 == 6;
				sent.clear();
				ASSERT_EQ(nh->rnh_output(nh, make_mbuf(fr.whole, 0), TAG_OUT_LOCAL), 0);
				EXPECT_TRUE(sent.empty()) << "nothing leaves before the queue's pass";
				tagintr(nullptr);
				EXPECT_EQ(tagfragQ.ifq_head, nullptr);
				ASSERT_EQ(sent.size(), fr.offsets.size());
				Bytes data;
				for (size_t i = 0; i < sent.size(); i++) {
					const Bytes &o = sent[i];
					ASSERT_GT(o.size(), 28 + fr.hlen);
					EXPECT_EQ(be16_get(&o[22]), 0x8847);
					EXPECT_EQ(be32_get(&o[24]) >> 12, 4000u);
					const uint8_t *ip = &o[28];
					const size_t len = o.size() - 28;
					EXPECT_LE(len, (w.flags & 0x800) ? 96u : 100u);
					EXPECT_EQ(six ? be16_get(ip + 4) + 40u : be16_get(ip + 2), len);
					EXPECT_EQ(be16_get(ip + fr.off_at), fr.offsets[i]);
					const size_t addrs = six ? 8 : 12, alen = six ? 32 : 8;
					EXPECT_EQ(std::memcmp(ip + addrs, fr.whole.data() + addrs, alen), 0);
					data.insert(data.end(), ip + fr.hlen, ip + len);
				}
				const size_t unfrag = six ? 40 : 20;
				if (!fr.offsets.empty())
					EXPECT_EQ(data, Bytes(fr.whole.begin() + unfrag, fr.whole.end()));
			}
			f->iff_mtu = family_mtu;
			tag_icmpreply = icmpreply;
			sent.clear();
			ASSERT_EQ(nh->rnh_output(nh, make_mbuf(inner, 0), TAG_OUT_LOCAL), 0);
			EXPECT_EQ(sent.size(), 1u);
		}
		rnh_unref(nh);
		EXPECT_FALSE(tagtest::entries_of(parent_index).empty());
		ASSERT_EQ(dev(w.l, f, 3, nullptr, nullptr, nullptr), 0);
		EXPECT_EQ(iff_find(w.l, AF_TAG_RT), nullptr);
		ASSERT_EQ(in_tunnel_iffconfig(w.l, inet, 3, &inet_req, nullptr, nullptr), 0);
		EXPECT_TRUE(tagtest::entries_of(parent_index).empty()) << "gone with their parent";
		EXPECT_EQ(w.l->ifl_families, nullptr);
		if (w.l == p)
			in_tunnel_restore_mtu(p, IF_TUNNEL_NO_MTU);
	}
	ASSERT_EQ(iff_binding_register(IFF_LINK_TUNNEL, AF_TAG_RT, nullptr), 0);
	EXPECT_EQ(ipip_iflconfig(&ipip.dev, p, 3, nullptr, nullptr), 0);
	units.pop_back();
}

TEST_F(Gre, Ipv6FamilyNextHopHasLabelledTwins)
{
	IpipDevice ipip;
	ifl *p = nullptr;
	ASSERT_EQ(add(&ipip.dev, 1, encap({}), &p), 0);
	p->ifl_families = nullptr;
	iff_config_req rq = {};
	rq.af = AF_INET6_RT;
	rq.rtbindex = TABLE;
	iff *f6 = nullptr;
	ASSERT_EQ(in6_tunnel_iffconfig(p, nullptr, 1, &rq, &f6, nullptr), 0);
	tag_nhinit();
	const rnh_derived_hooks *saved = rnh_derived;
	rnh_derived = &tag_derived;
	iff mpls = {};
	mpls.iff_af = AF_TAG_RT;
	mpls.iff_mtu = 1480;
	mpls.iff_proc = &tagnull_procs;
	ASSERT_EQ(iff_attach(p, &mpls), 0);
	auto op = [](uint8_t o) {
		tagt d = {};
		d.tagt_op = o;
		if (o == TAGOP_PUSH)
			tagt_set_label(&d, 0, 4000);
		return d;
	};
	const tagt push = op(TAGOP_PUSH), pop = op(TAGOP_POP), inner = op(TAGOP_POP_INNER);
	rnh *own = nullptr, *twin = nullptr, *r = nullptr;
	ASSERT_EQ(f6->iff_proc->nh_request(f6, 1, RNH_UNICAST, 0, nullptr, nullptr, &own), 0);
	EXPECT_EQ(f6->iff_proc->nh_request(f6, 1, RNH_UNICAST, 0, nullptr, &push, &twin),
	    EOPNOTSUPP);
	EXPECT_EQ(twin, nullptr);
	ASSERT_EQ(f6->iff_proc->nh_request(f6, 1, RNH_UNICAST, 0, nullptr, &pop, &twin), 0);
	ASSERT_NE(twin, nullptr);
	EXPECT_NE(twin, own);
	EXPECT_EQ(tag_ipnhfind(twin), own);
	const uint8_t gw[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
	ASSERT_EQ(f6->iff_proc->nh_resolve(nullptr, own, 128, gw, &r, &inner), 0);
	ASSERT_NE(r, nullptr);
	const auto *rec = static_cast<const uint8_t *>(r->rnh_addr);
	ASSERT_NE(rec, nullptr);
	EXPECT_EQ(rec[0], 28);
	EXPECT_EQ(0, std::memcmp(rec + 8, gw, 16));
	EXPECT_EQ(f6->iff_proc->nh_resolve(nullptr, own, 64, gw, &r, &inner), EINVAL);
	tag_iff_nhdelete(&mpls);
	iff_detach(&mpls);
	rnh_derived = saved;
	EXPECT_EQ(in6_tunnel_iffconfig(p, f6, 3, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(ipip_iflconfig(&ipip.dev, p, 3, nullptr, nullptr), 0);
	units.pop_back();
}

TEST_F(Gre, PimFamilyMtuGoesToTheUnit)
{
	ifd dev = {};
	std::strcpy(dev.ifd_name, "pime");
	dev.ifd_fpc = 255;
	dev.ifd_m.iflconfig = pime_iflconfig;
	ASSERT_EQ(ifd_attach(&dev), 0);
	ifl *l = nullptr;
	ASSERT_EQ(add(&dev, 1, pim_encap(103, {}, 0), &l), 0);
	l->ifl_families = nullptr;
	struct row {
		const char *name;
		uint32_t requested;
		uint64_t flags;
		uint32_t unit_mtu, family_mtu;
	} rows[] = {
		{"none: the unit's less 28", 0, 0, 1500, 1472},
		{"none under flag 0x800", 0, 0x800, 1500, 1472},
		{"1400 asks the unit for 1428", 1400, 0, 1428, 1400},
		{"50 raised to the floor", 50, 0x800, 96, 68},
		{"above the path MTU", 9000, 0, 1500, 1472},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		(void)tun_set_mtu(unit(l), 1500);
		iff_config_req rq = {};
		rq.af = AF_INET_RT;
		rq.rtbindex = TABLE;
		rq.mtu = w.requested;
		rq.flags = w.flags;
		iff *f = nullptr;
		ASSERT_EQ(in_tunnel_iffconfig(l, nullptr, 1, &rq, &f, nullptr), 0);
		EXPECT_EQ(unit(l)->mtu, w.unit_mtu);
		EXPECT_EQ(f->iff_mtu, w.family_mtu);
		// A smaller path MTU moves the family whatever its flags.
		unit(l)->path_mtu = 1000;
		const uint32_t moved = w.unit_mtu < 1000 ? w.unit_mtu : 1000;
		ASSERT_EQ(tun_set_mtu(unit(l), 0), moved != w.unit_mtu ? 0x8u : 0u);
		EXPECT_EQ(f->iff_proc->ifchange(f, 0, 0x8000), 0);
		EXPECT_EQ(f->iff_mtu, moved - 28);
		unit(l)->path_mtu = 1500;
		ASSERT_EQ(in_tunnel_iffconfig(l, f, 3, &rq, nullptr, nullptr), 0);
	}
	// The unit's MTU set directly: a family's MTU comes with the headers,
	// the unit's own does not, 0 does nothing; the family follows.
	(void)tun_set_mtu(unit(l), 1500);
	iff_config_req rq = {};
	rq.af = AF_INET_RT;
	rq.rtbindex = TABLE;
	iff *f = nullptr;
	ASSERT_EQ(in_tunnel_iffconfig(l, nullptr, 1, &rq, &f, nullptr), 0);
	struct set {
		bool of_family;
		uint32_t mtu, bits, unit_mtu;
	} sets[] = {{true, 50, 8, 96}, {false, 1400, 8, 1400}, {false, 0, 0, 1400},
	    {true, 1372, 0, 1400}, {false, 1400, 0, 1400}, {true, 9000, 8, 1500}};
	for (const set &w : sets) {
		SCOPED_TRACE(w.mtu);
		EXPECT_EQ(pime_set_mtu(l, w.of_family ? f : nullptr, w.mtu), w.bits);
		EXPECT_EQ(unit(l)->mtu, w.unit_mtu);
		EXPECT_EQ(f->iff_mtu, w.unit_mtu - 28);
	}
	// The far end's reports: unreachable holds the unit down, then a path
	// MTU below the floor gives the floor.
	if_tunnel_cookie *c = &unit(l)->t.cookie;
	EXPECT_EQ(c->tc_rtchange, pime_rtchange);
	c->tc_rtchange(c, 1500, IF_TUNNEL_UNRESOLVED);
	EXPECT_TRUE(l->ifl_flags & TUN_IFL_DOWN);
	c->tc_rtchange(c, 50, 0);
	EXPECT_FALSE(l->ifl_flags & TUN_IFL_DOWN);
	EXPECT_EQ(unit(l)->mtu, PIME_MTU_MIN);
	EXPECT_EQ(f->iff_mtu, PIME_MTU_MIN - 28);
	unit(l)->path_mtu = 1500;
	ASSERT_EQ(in_tunnel_iffconfig(l, f, 3, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(pime_iflconfig(&dev, l, 3, nullptr, nullptr), 0);
	units.pop_back();
	ifd_detach(&dev);
}

// Multicast-tunnel units: a GRE tunnel to a group, its source given, one
// unit per (source, group); their decapsulation next hop takes GRE apart
// for the unit's family, refusing keys and bad checksums; a receive-only
// unit takes no address.
TEST_F(Gre, MulticastTunnelUnits)
{
	SoftDevice mt("mtun", mt_iflconfig);
	ifd &dev = mt.dev;
	const uint8_t group[4] = {239, 1, 1, 1}, none[4] = {};
	// The groups are reached over the far end's link.
	const uint8_t groups[4] = {239, 0, 0, 0};
	rt *to_groups = rt_add(t, 8, groups, 0, RT_DAEMON, 0, 0, wan_nh, nullptr);
	ASSERT_NE(to_groups, nullptr);
	struct row {
		const char *name;
		Bytes ll;
		int result;
	} rows[] = {
		{"no address", {}, EDESTADDRREQ},
		{"a unicast far end", encap({}, LOCAL, FAR), EINVAL},
		{"no group yet", encap({}, LOCAL, none), EDESTADDRREQ},
		{"no source", encap({}, none, group), EINVAL},
	};
	for (const row &w : rows)
		EXPECT_EQ(add(&dev, 1, w.ll), w.result) << w.name;
	EXPECT_EQ(ifl_find(&dev, 1), nullptr);
	ifl *l = nullptr;
	ASSERT_EQ(add(&dev, 1, encap({0x80, 0, 0, 0}, LOCAL, group), &l), 0);
	tun_unit *u = unit(l);
	EXPECT_EQ(u->kind, &mt_kind);
	EXPECT_EQ(u->enc.gre_len, 8);
	EXPECT_EQ(u->enc.ip[8], 1) << "one hop unless the address says";
	EXPECT_EQ(add(&dev, 2, encap({}, LOCAL, group)), EADDRINUSE);
	// Its MTU: the floor of 100, the path MTU above it; the far end's
	// reports come through the multicast tunnel's callback.
	EXPECT_EQ(u->t.cookie.tc_rtchange, mt_rtchange);
	u->path_mtu = 1500;
	struct set {
		uint32_t mtu, bits, unit_mtu;
	} sets[] = {{50, 8, MT_MTU_MIN}, {1400, 8, 1400}, {1400, 0, 1400}, {0, 0, 1400},
	    {9000, 8, 1500}};
	for (const set &w : sets) {
		SCOPED_TRACE(w.mtu);
		EXPECT_EQ(mt_set_mtu(l, nullptr, w.mtu), w.bits);
		EXPECT_EQ(u->mtu, w.unit_mtu);
	}
	u->t.cookie.tc_rtchange(&u->t.cookie, 60, IF_TUNNEL_RESOLVED);
	EXPECT_EQ(u->mtu, MT_MTU_MIN);
	EXPECT_EQ(mt_set_mtu(&wan, nullptr, 1400), 0u) << "not a multicast tunnel";
	rnh *nh = u->decap_nh;
	ASSERT_NE(nh, nullptr);
	EXPECT_EQ(nh->rnh_type, RNH_LOCAL);
	EXPECT_EQ(nh->rnh_output, mt_nhinput);
	// What the group's sender tunnels to us.
	ip_pkt inner;
	inner.dst[0] = 232;
	const Bytes in = inner.bytes();
	auto arriving = [&](Bytes gre) {
		ip_pkt o;
		o.proto = 47;
		std::memcpy(o.src, FAR, 4);
		std::memcpy(o.dst, group, 4);
		gre.insert(gre.end(), in.begin(), in.end());
		o.payload = gre;
		return o.bytes();
	};
	struct arrival {
		const char *name;
		Bytes gre;
		int result;
		bool delivered;
	} arrivals[] = {
		{"plain", {0, 0, 0x08, 0}, 0, true},
		{"a key", {0x20, 0, 0x08, 0, 0, 0, 0, 1}, EOPNOTSUPP, false},
		{"a routing bit", {0x40, 0, 0x08, 0}, EOPNOTSUPP, false},
		{"version 1", {0, 1, 0x08, 0}, EOPNOTSUPP, false},
		{"a checksum that fails", {0x80, 0, 0x08, 0, 0x12, 0x34, 0, 0}, EINVAL, false},
		{"nothing behind the header", {}, EMSGSIZE, false},
	};
	for (const arrival &a : arrivals) {
		SCOPED_TRACE(a.name);
		delivered.clear();
		const Bytes pkt = a.gre.empty() ? arriving({0, 0, 0x08, 0}) : arriving(a.gre);
		const Bytes cut = a.gre.empty() ? Bytes(pkt.begin(), pkt.begin() + 24) : pkt;
		Bytes b = cut;
		b[2] = uint8_t(b.size() >> 8);
		b[3] = uint8_t(b.size());
		EXPECT_EQ(nh->rnh_output(nh, make_mbuf(b, 0), 0), a.result);
		ASSERT_EQ(delivered.size(), a.delivered ? 1u : 0u);
		if (a.delivered)
			EXPECT_EQ(delivered[0], in);
	}
	// A receive-only unit: an address is refused, none is needed.
	auto rx_only = [&](uint32_t unit, const Bytes &ll) {
		ifl_msg m = {};
		m.iflm_unit = unit;
		m.iflm_flags = TUN_IFL_RX_ONLY;
		m.iflm_lladdr = ll.empty() ? nullptr : const_cast<uint8_t *>(ll.data());
		m.iflm_lladdr_len = uint32_t(ll.size());
		ifl *made = nullptr;
		const int e = mt_iflconfig(&dev, nullptr, 1, &m, &made);
		if (e == 0)
			units.push_back(made);
		return e;
	};
	EXPECT_EQ(rx_only(3, encap({}, LOCAL, group)), EINVAL);
	EXPECT_EQ(ifl_find(&dev, 3), nullptr);
	ASSERT_NE(lr_get_default_rtb(0, AF_INET_RT), nullptr);
	ASSERT_EQ(rx_only(3, {}), 0);
	ifl *r = ifl_find(&dev, 3);
	ASSERT_NE(r, nullptr);
	EXPECT_NE(unit(r)->decap_nh, nullptr);
	EXPECT_TRUE(r->ifl_flags & TUN_IFL_RX_ONLY);
	// The IPv4 family: its own table, the unit's MTU less the 28 bytes
	// of headers, packets sent behind them to the group.
	u->path_mtu = 1500;
	(void)mt_set_mtu(l, nullptr, 1500);
	l->ifl_families = nullptr;
	iff_config_req rq = {};
	rq.af = AF_INET_RT;
	rq.rtbindex = TABLE;
	iff *f = nullptr;
	ASSERT_EQ(in_tunnel_iffconfig(l, nullptr, 1, &rq, &f, nullptr), 0);
	EXPECT_EQ(f->iff_proc, &mt_iffprocs);
	EXPECT_EQ(f->iff_mtu, 1500u - 28u);
	rnh *fnh = nullptr;
	ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &fnh), 0);
	EXPECT_EQ(fnh->rnh_output, inmt_output);
	ip_pkt p;
	p.dst[0] = 232;
	const Bytes pkt = p.bytes();
	sent.clear();
	ASSERT_EQ(fnh->rnh_output(fnh, make_mbuf(pkt, 0), 0), 0);
	ASSERT_EQ(sent.size(), 1u);
	const Bytes &o = sent[0];
	ASSERT_EQ(o.size(), 28 + pkt.size());
	EXPECT_EQ(o[9], 47);
	EXPECT_EQ(std::memcmp(&o[16], group, 4), 0);
	EXPECT_EQ(o[20], 0x80);
	EXPECT_EQ(be16_get(&o[22]), GRE_PROTO_IP);
	EXPECT_EQ(fold(&o[20], o.size() - 20), 0xffff) << "the GRE checksum holds";
	EXPECT_EQ(Bytes(o.begin() + 28, o.end()), pkt);
	const uint8_t *rw = nullptr;
	EXPECT_EQ(f->iff_proc->getrewrite(fnh, 2, &rw), 32);
	ASSERT_NE(rw, nullptr);
	EXPECT_EQ(be16_get(rw + 4 + 22), GRE_PROTO_IP);
	rnh_unref(fnh);
	rq.af = AF_INET6_RT;
	iff *g = nullptr;
	EXPECT_EQ(mt_iffconfig(l, nullptr, 1, &rq, &g, nullptr), EPROTONOSUPPORT);
	rq.af = AF_INET_RT;
	// A receive-only unit's family sends nothing.
	r->ifl_families = nullptr;
	ASSERT_EQ(in_tunnel_iffconfig(r, nullptr, 1, &rq, &g, nullptr), 0);
	EXPECT_EQ(g->iff_proc->nh_request(g, 0, RNH_UNICAST, 0, nullptr, nullptr, &fnh),
	    EPFNOSUPPORT);
	rnh own = {};
	own.rnh_type = RNH_UNICAST;
	own.rnh_iff = g;
	EXPECT_EQ(g->iff_proc->getrewrite(&own, 0, &rw), 0);
	EXPECT_EQ(rw, nullptr);
	ASSERT_EQ(in_tunnel_iffconfig(r, g, 3, &rq, nullptr, nullptr), 0);
	ASSERT_EQ(in_tunnel_iffconfig(l, f, 3, &rq, nullptr, nullptr), 0);
	rt_delete(t, to_groups);
	// The units go before their device.
	while (!units.empty() && units.back()->ifl_ifd == &dev) {
		units.back()->ifl_families = nullptr;
		EXPECT_EQ(mt_iflconfig(&dev, units.back(), 3, nullptr, nullptr), 0);
		units.pop_back();
	}
	EXPECT_EQ(ifl_find(&dev, 1), nullptr);
}

// The routing daemon's routes for a multicast tunnel's arriving packets
// lead to the unit's decapsulation next hop and go with the family; the
// family's MTU requests move the unit's; what comes out of the tunnel
// passes to a group only, unless flag 0x10 lets unicast through; group
// packets leave without don't-fragment (the family's next hop keeps
// it), and a receive-only unit takes its own group packets back as
// input.
TEST_F(Gre, MulticastTunnelRoutesInputAndGroupOutput)
{
	SoftDevice mt("mtun", mt_iflconfig);
	ifd &dev = mt.dev;
	const uint8_t group[4] = {239, 1, 1, 1};
	const uint8_t groups[4] = {239, 0, 0, 0};
	rt *to_groups = rt_add(t, 8, groups, 0, RT_DAEMON, 0, 0, wan_nh, nullptr);
	ASSERT_NE(to_groups, nullptr);
	Bytes ll = encap({}, LOCAL, group);
	ll[12 + 6] = 0x40;	// don't fragment
	ifl *l = nullptr;
	ASSERT_EQ(add(&dev, 1, ll, &l), 0);
	tun_unit *u = unit(l);
	u->path_mtu = 1500;
	(void)mt_set_mtu(l, nullptr, 1500);
	l->ifl_families = nullptr;
	iff *f = inet_family(l);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->iff_proc->rt_proc, inmt_rtrequest);
	ASSERT_EQ(itable32_insert(iftable[AF_INET_RT], f, l->ifl_index), 0);
	// Its information items: the two cookie indexes, then its
	// decapsulation next hop's (4, 3) for a replica to take again.
	{
		Bytes b(size_t(mt_iflinfo(l, nullptr, 0)), 0);
		ASSERT_EQ(b.size(), 4u + 3 * 12);
		EXPECT_EQ(mt_iflinfo(l, b.data(), 0), int(b.size()));
		uint32_t w[3];
		std::memcpy(w, &b[4 + 24], 12);
		EXPECT_EQ(w[0] * 100 + w[1], 403u);
		EXPECT_EQ(w[2], u->decap_nh->rnh_index);
	}

	// The family MTU: plus the 24 bytes of headers to the unit, within
	// the path MTU and above the unit's floor.
	struct mtu_row {
		uint32_t asked, unit_mtu, family;
	} mtus[] = {{1400, 1424, 1400}, {2000, 1500, 1476}, {0, 1500, 1476}, {50, MT_MTU_MIN, 76}};
	for (const mtu_row &w : mtus) {
		SCOPED_TRACE(w.asked);
		if (w.asked == 0)
			(void)mt_set_mtu(l, nullptr, 1500);
		EXPECT_EQ(mt_update_mtu(w.asked, l, f), w.family);
		EXPECT_EQ(u->mtu, w.unit_mtu);
		EXPECT_EQ(f->iff_mtu, w.family);
	}
	(void)mt_set_mtu(l, nullptr, 1500);

	const uint8_t key[8] = {239, 1, 1, 1, 198, 51, 100, 2};
	const uint8_t other[8] = {239, 1, 1, 2, 198, 51, 100, 2};
	const uint8_t extra[4] = {};
	struct rt_row {
		const char *name;
		int op;
		const uint8_t *key;
		uint8_t type, nhtype, flags;
		const uint8_t *extra;
		uint32_t ifindex;
		int result;
	} rows[] = {
		{"an extra argument", 1, key, 9, RNH_LOCAL, 8, extra, l->ifl_index, EINVAL},
		{"a unicast next hop", 1, key, 9, RNH_LOCAL + 1, 8, nullptr, l->ifl_index,
		    EADDRNOTAVAIL},
		{"route type 12 on a master", 1, key, 12, RNH_LOCAL, 8, nullptr, l->ifl_index,
		    EADDRNOTAVAIL},
		{"without flag 8", 1, key, 9, RNH_LOCAL, 0, nullptr, l->ifl_index, EINVAL},
		{"no such family", 1, key, 9, RNH_LOCAL, 8, nullptr, l->ifl_index + 1000, EINVAL},
		{"not a multicast tunnel's", 1, key, 9, RNH_LOCAL, 8, nullptr, wan.ifl_index, EINVAL},
		{"delete of none", 3, key, 9, RNH_LOCAL, 8, nullptr, l->ifl_index, EADDRNOTAVAIL},
		{"add", 1, key, 9, RNH_LOCAL, 8, nullptr, l->ifl_index, 0},
		{"add again", 1, key, 9, RNH_LOCAL, 8, nullptr, l->ifl_index, EEXIST},
		{"change finds it", 2, key, 9, RNH_LOCAL, 8, nullptr, l->ifl_index, 0},
		{"change makes another", 2, other, 9, RNH_LOCAL, 8, nullptr, l->ifl_index, 0},
		{"an unknown op", 4, key, 9, RNH_LOCAL, 8, nullptr, l->ifl_index, EOPNOTSUPP},
	};
	rt *first = nullptr;
	for (const rt_row &w : rows) {
		SCOPED_TRACE(w.name);
		rt *r = nullptr;
		ASSERT_EQ(inmt_rtrequest(t, w.op, 64, w.key, w.type, w.ifindex, w.nhtype, w.flags,
		    w.extra, &r), w.result);
		if (w.result != 0) {
			EXPECT_EQ(r, nullptr);
			continue;
		}
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->rt_nh, u->decap_nh);
		EXPECT_EQ(r->rt_type, 9);
		EXPECT_EQ(r->rt_flags & 8, 8);
		if (w.key == key && first == nullptr)
			first = r;
		else if (w.key == key)
			EXPECT_EQ(r, first);
	}
	ASSERT_EQ(inmt_rtrequest(t, 3, 64, other, 9, l->ifl_index, RNH_LOCAL, 8, nullptr, nullptr), 0);
	EXPECT_EQ(t->rtb_ops->rn_find(t, 64, other, 0, 0, 0, 0), nullptr);
	ASSERT_EQ(inmt_rtrequest(t, 2, 64, other, 9, l->ifl_index, RNH_LOCAL, 8, nullptr, nullptr), 0);

	// Out of the tunnel: the multicast-only flag's sense is turned round.
	ip_pkt to_group, to_host;
	to_group.dst[0] = 232;
	struct in_row {
		const char *name;
		const ip_pkt &p;
		uint64_t flags;
		int result;
	} ins[] = {
		{"a group packet", to_group, 0, 0},
		{"a unicast packet", to_host, 0, EHOSTUNREACH},
		{"a unicast packet under flag 0x10", to_host, TUN_IFFF_MCAST_ONLY, 0},
		{"a group packet under flag 0x10", to_group, TUN_IFFF_MCAST_ONLY, 0},
	};
	for (const in_row &w : ins) {
		SCOPED_TRACE(w.name);
		f->iff_flags = (f->iff_flags & ~TUN_IFFF_MCAST_ONLY) | w.flags;
		delivered.clear();
		const uint32_t unicast = u->st.in_unicast;
		EXPECT_EQ(inmt_input(f, make_mbuf(w.p.bytes(), 0)), w.result);
		EXPECT_EQ(delivered.size(), w.result == 0 ? 1u : 0u);
		EXPECT_EQ(u->st.in_unicast - unicast, w.result == 0 ? 0u : 1u);
	}
	f->iff_flags &= ~TUN_IFFF_MCAST_ONLY;

	// Into the tunnel: the group packets lose don't-fragment, the next
	// hop's keep it.
	rnh *fnh = nullptr;
	ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &fnh), 0);
	sent.clear();
	ASSERT_EQ(f->iff_proc->moutput(f, make_mbuf(to_group.bytes(), 0), nullptr), 0);
	ASSERT_EQ(fnh->rnh_output(fnh, make_mbuf(to_group.bytes(), 0), 0), 0);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0][6] & 0x40, 0) << "group output";
	EXPECT_NE(be16_get(&sent[0][4]), 0) << "an identifier once it may be cut";
	EXPECT_EQ(sent[1][6] & 0x40, 0x40) << "next-hop output";
	EXPECT_EQ(std::memcmp(&sent[0][16], group, 4), 0);
	rnh_unref(fnh);

	// A receive-only unit's group packets come back in on it.
	ifl_msg m = {};
	m.iflm_unit = 2;
	m.iflm_flags = TUN_IFL_RX_ONLY;
	ifl *r = nullptr;
	ASSERT_EQ(mt_iflconfig(&dev, nullptr, 1, &m, &r), 0);
	units.push_back(r);
	iff *g = inet_family(r);
	ASSERT_NE(g, nullptr);
	sent.clear();
	delivered.clear();
	const uint64_t in_packets = unit(r)->st.in_packets;
	EXPECT_EQ(g->iff_proc->moutput(g, make_mbuf(to_group.bytes(), 0), nullptr), 0);
	EXPECT_TRUE(sent.empty());
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0], to_group.bytes());
	EXPECT_EQ(unit(r)->st.in_packets, in_packets + 1);
	ASSERT_EQ(in_tunnel_iffconfig(r, g, 3, &inet_req, nullptr, nullptr), 0);

	// The family's delete takes its routes.
	itable32_remove(iftable[AF_INET_RT], l->ifl_index);
	ASSERT_NE(u->routes, nullptr);
	ASSERT_EQ(in_tunnel_iffconfig(l, f, 3, &inet_req, nullptr, nullptr), 0);
	EXPECT_EQ(u->routes, nullptr);
	EXPECT_EQ(t->rtb_ops->rn_find(t, 64, key, 0, 0, 0, 0), nullptr);
	EXPECT_EQ(t->rtb_ops->rn_find(t, 64, other, 0, 0, 0, 0), nullptr);
	rt_delete(t, to_groups);
	while (!units.empty() && units.back()->ifl_ifd == &dev) {
		units.back()->ifl_families = nullptr;
		EXPECT_EQ(mt_iflconfig(&dev, units.back(), 3, nullptr, nullptr), 0);
		units.pop_back();
	}
}

// A Register from the far end to us: the outer header (total -1: its
// own length), the Register header, the inner packet.
Bytes
register_packet(const Bytes &inner, int total = -1, uint16_t off = 0)
{
	ip_pkt o;
	o.proto = 103;
	std::memcpy(o.src, FAR, 4);
	std::memcpy(o.dst, LOCAL, 4);
	o.payload.assign(PIM_REGISTER_LEN, 0);
	pim_register_header(103, 0, o.payload.data());
	o.payload.insert(o.payload.end(), inner.begin(), inner.end());
	o.total = total;
	o.off = off;
	return o.bytes();
}

// A PIM encapsulation unit with decapsulation on keeps a route of its key
// length: the key an arriving Register from the far end gives (far end to
// us, protocol 103, Register header bytes). Off removes it, on again makes
// a fresh one, a new key length re-keys it; its next hop strips both
// headers and hands the inner packet to IPv4 input, refusing what is too
// short or claims more than arrived.
TEST_F(Gre, PimDecapsulationRouteAndInput)
{
	SoftDevice pime("pime", pime_iflconfig);
	ifd &dev = pime.dev;
	uint8_t params[8] = {};
	auto request = [&](ifl *l, int op, const Bytes &ll, uint16_t decaps) {
		std::memcpy(params + 4, &decaps, 2);
		ifl_msg m = {};
		m.iflm_unit = 1;
		m.iflm_link_params = params;
		m.iflm_link_params_len = sizeof params;
		m.iflm_lladdr = const_cast<uint8_t *>(ll.data());
		m.iflm_lladdr_len = uint32_t(ll.size());
		ifl *made = nullptr;
		return pime_iflconfig(&dev, l, op, &m, &made);
	};
	ASSERT_EQ(request(nullptr, 1, pim_encap(103, {}, 40), 0x8001), 0);
	ifl *l = ifl_find(&dev, 1);
	ASSERT_NE(l, nullptr);
	tun_unit *u = unit(l);
	// The route's key is what an arriving Register extracts.
	auto check_key = [&](uint16_t bits) {
		const rt *r = u->decap[0];
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->rt_plen, bits);
		const Bytes reg = register_packet(Bytes(20, 0));
		uint8_t want[13] = {};
		ASSERT_EQ(ip_prefix_extract(uint32_t(reg.size()), reg.data(), bits, want), 0);
		EXPECT_EQ(std::memcmp(r->rt_key, want, bits / 8), 0);
		EXPECT_EQ(r->rt_key[8], 103);
		EXPECT_EQ(r->rt_key[9], 0x21);
	};
	check_key(80);
	uint8_t tmpl[28];
	std::memcpy(tmpl, u->enc.ip, 20);
	std::memcpy(tmpl + 20, u->enc.gre, 8);
	EXPECT_EQ(pime_decaps_add(l, tmpl, 80), -1) << "the same key";
	EXPECT_EQ(pime_decaps_add(l, tmpl, 105), E2BIG);
	check_key(80);
	// Its information items: the two cookie indexes, then the route's
	// next hop's index (4, 3) that a replica takes again.
	auto info = [&]() {
		Bytes b(size_t(tun_linfo(l, nullptr, 0)), 0);
		EXPECT_EQ(tun_linfo(l, b.data(), 0), int(b.size()));
		return b;
	};
	{
		const Bytes b = info();
		ASSERT_EQ(b.size(), 4u + 3 * 12);
		uint32_t w[3];
		std::memcpy(w, &b[4 + 24], 12);
		EXPECT_EQ(w[0] * 100 + w[1], 403u);
		EXPECT_EQ(w[2], u->decap[0]->rt_nh->rnh_index);
	}

	ip_pkt in;
	in.dst[0] = 232;
	const Bytes inner = in.bytes();
	ip_pkt uni;
	const Bytes unicast = uni.bytes();
	enum { DELIVER, SHORT, NOFAMILY, UNICAST };
	struct row {
		const char *name;
		Bytes pkt;
		bool mcast_only, family;
		int result, outcome;
	} rows[] = {
		{"a group packet", register_packet(inner), false, true, 0, DELIVER},
		{"a unicast packet", register_packet(unicast), false, true, 0, DELIVER},
		{"unicast on a multicast-only family", register_packet(unicast), true, true,
		    EHOSTUNREACH, UNICAST},
		{"nothing behind the Register header", register_packet({}), false, true, ENOPROTOOPT,
		    SHORT},
		{"length past the packet", register_packet(inner, 28 + int(inner.size()) + 1), false,
		    true, ENOPROTOOPT, SHORT},
		{"no family", register_packet(inner), false, false, ENOPROTOOPT, NOFAMILY},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		inner4.iff_flags = w.mcast_only ? TUN_IFFF_MCAST_ONLY : 0;
		l->ifl_families = w.family ? &inner4 : nullptr;
		delivered.clear();
		const tun_stats before = u->st;
		const int64_t bufs = inettest::mbufs_live();
		rnh *nh = u->decap[0]->rt_nh;
		EXPECT_EQ(nh->rnh_output(nh, make_mbuf(w.pkt, wan.ifl_index), 1), w.result);
		EXPECT_EQ(inettest::mbufs_live(), bufs);
		EXPECT_EQ(u->st.in_packets - before.in_packets, 1u);
		ASSERT_EQ(delivered.size(), w.outcome == DELIVER ? 1u : 0u);
		if (w.outcome == DELIVER)
			EXPECT_EQ(delivered[0], Bytes(w.pkt.begin() + 28, w.pkt.end()));
		EXPECT_EQ(u->st.in_short - before.in_short, w.outcome == SHORT ? 1u : 0u);
		EXPECT_EQ(u->st.in_noproto - before.in_noproto, w.outcome == NOFAMILY ? 1u : 0u);
		EXPECT_EQ(u->st.in_unicast - before.in_unicast, w.outcome == UNICAST ? 1u : 0u);
	}
	inner4.iff_flags = 0;
	l->ifl_families = nullptr;

	// Fragments of a Register are put together first.
	{
		ip_pkt big;
		big.dst[0] = 232;
		big.payload.assign(64, 0x5c);
		const Bytes whole = register_packet(big.bytes());
		ip_pkt f1, f2;
		for (ip_pkt *f : {&f1, &f2}) {
			f->proto = 103;
			std::memcpy(f->src, FAR, 4);
			std::memcpy(f->dst, LOCAL, 4);
		}
		f1.off = 0x2000;
		f1.payload.assign(whole.begin() + 20, whole.begin() + 20 + 48);
		f2.off = 48 / 8;
		f2.payload.assign(whole.begin() + 20 + 48, whole.end());
		l->ifl_families = &inner4;
		delivered.clear();
		rnh *nh = u->decap[0]->rt_nh;
		EXPECT_EQ(nh->rnh_output(nh, make_mbuf(f1.bytes(), wan.ifl_index), 1), 0);
		EXPECT_TRUE(delivered.empty());
		EXPECT_EQ(nh->rnh_output(nh, make_mbuf(f2.bytes(), wan.ifl_index), 1), 0);
		ASSERT_EQ(delivered.size(), 1u);
		EXPECT_EQ(delivered[0], big.bytes());
		l->ifl_families = nullptr;
	}

	// Off, on again, then a longer key.
	ASSERT_EQ(request(l, 2, {}, 0x8000), 0);
	EXPECT_EQ(u->decap[0], nullptr);
	EXPECT_EQ(u->decaps, 0);
	EXPECT_EQ(info().size(), 4u + 2 * 12) << "no route, no next-hop item";
	ASSERT_EQ(request(l, 2, {}, 0), 0) << "no setting keeps it off";
	EXPECT_EQ(u->decap[0], nullptr);
	ASSERT_EQ(request(l, 2, {}, 0x8001), 0);
	check_key(80);
	ASSERT_EQ(request(l, 2, pim_encap(103, {}, 96), 0x8001), 0);
	check_key(96);
	EXPECT_EQ(u->enc.decap_bits, 96);
	// A unit made without the setting has no route.
	ASSERT_EQ(request(l, 3, {}, 0), 0);
	ASSERT_EQ(request(nullptr, 1, pim_encap(103, {}, 0), 0), 0);
	l = ifl_find(&dev, 1);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(unit(l)->decap[0], nullptr);
	EXPECT_EQ(pime_iflconfig(&dev, l, 3, nullptr, nullptr), 0);
}

// A GRE family's address of a /1 to /30 subnet with a broadcast argument
// gets a broadcast (type 11) and a network (receive) next hop, each with
// a /32 route, gone with the address; a /31, an address without the
// argument, or an IP-IP family gets neither.
TEST_F(Gre, GreSubnetsGetBroadcastAndNetworkNextHops)
{
	IpipDevice ipip;
	ifl *g = nullptr, *p = nullptr;
	ASSERT_NO_FATAL_FAILURE(both_kinds(&ipip.dev, &g, &p));
	const uint8_t local[4] = {10, 77, 0, 1}, bcast[4] = {255, 255, 255, 255};
	struct row {
		const char *name;
		ifl *l;
		uint8_t plen;
		bool with_bcast;
		bool made;
	} rows[] = {
		{"GRE /24", g, 24, true, true},
		{"GRE /30", g, 30, true, true},
		{"GRE /31", g, 31, true, false},
		{"GRE /24 without a broadcast argument", g, 24, false, false},
		{"IP-IP /24", p, 24, true, false},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		iff_config_req rq = {};
		rq.af = AF_INET_RT;
		rq.rtbindex = TABLE;
		iff *f = nullptr;
		ASSERT_EQ(in_tunnel_iffconfig(w.l, nullptr, 1, &rq, &f, nullptr), 0);
		uint8_t b[4], n[4];
		const uint32_t mask = ~0u << (32 - w.plen);
		be32_put(n, be32_get(local) & mask);
		be32_put(b, (be32_get(local) & mask) | ~mask);
		ifa_req ar = {};
		ar.a[0] = {32, local};
		ar.a[1] = {w.plen, n};
		if (w.with_bcast)
			ar.a[2] = {32, bcast};
		ifa *a = nullptr;
		ASSERT_EQ(f->iff_proc->ifa_proc(f, 1, &ar, &a), 0);
		ASSERT_NE(a, nullptr);
		ASSERT_EQ(a->ifa_mcast_nh != nullptr, w.made);
		ASSERT_EQ(a->ifa_nd_nh != nullptr, w.made);
		if (w.made) {
			EXPECT_EQ(a->ifa_mcast_nh->rnh_type, RNH_BCAST);
			EXPECT_EQ(a->ifa_nd_nh->rnh_type, RNH_RECEIVE);
			rt *rb = t->rtb_ops->rn_find(t, 32, b, 0, 0, 0, 0);
			rt *rn = t->rtb_ops->rn_find(t, 32, n, 0, 0, 0, 0);
			ASSERT_NE(rb, nullptr);
			ASSERT_NE(rn, nullptr);
			EXPECT_EQ(rb->rt_nh, a->ifa_mcast_nh);
			EXPECT_EQ(rn->rt_nh, a->ifa_nd_nh);
		}
		ASSERT_EQ(f->iff_proc->ifa_proc(f, 3, &ar, &a), 0);
		EXPECT_EQ(t->rtb_ops->rn_find(t, 32, b, 0, 0, 0, 0), nullptr);
		EXPECT_EQ(t->rtb_ops->rn_find(t, 32, n, 0, 0, 0, 0), nullptr);
		ASSERT_EQ(in_tunnel_iffconfig(w.l, f, 3, &rq, nullptr, nullptr), 0);
	}
	EXPECT_EQ(ipip_iflconfig(&ipip.dev, p, 3, nullptr, nullptr), 0);
	units.pop_back();
}

} // namespace
} // namespace gre_t

namespace gre_t {
namespace {

// The service cookie a unit's rewrites carry: code, selector byte (no
// card record here), unit number, then the encapsulation cookie.
Bytes
gsp_cookie(uint32_t unit, uint16_t encap)
{
	return {0x43, 0xE2, uint8_t(unit >> 8), uint8_t(unit), 0x00, 0x40, uint8_t(encap >> 8),
	    uint8_t(encap)};
}

Bytes
be16s(uint16_t a, uint16_t b)
{
	return {uint8_t(a >> 8), uint8_t(a), uint8_t(b >> 8), uint8_t(b)};
}

struct GreRewrite : Gre {
	const if_pfe_tun_ops *saved_tun = if_pfe_tun;
	uint32_t (*saved_cookie)(ifl *, uint8_t *) = if_tunnel_svc_cookie;
	GreRewrite()
	{
		if_pfe_tun = &if_pfe_tunnel_ops;
		if_tunnel_svc_cookie = if_tunnel_set_gsp_cookie;
	}
	~GreRewrite() override
	{
		if_pfe_tun = saved_tun;
		if_tunnel_svc_cookie = saved_cookie;
	}
	int add_flags(ifd *d, uint32_t unit, uint32_t flags, ifl **out)
	{
		Bytes ll = encap({}, LOCAL, FAR);
		ll[12 + 16 + 3] = uint8_t(unit);	// a far end of its own
		ifl_msg m = {};
		m.iflm_unit = unit;
		m.iflm_flags = flags;
		m.iflm_lladdr = ll.data();
		m.iflm_lladdr_len = uint32_t(ll.size());
		const int e = d->ifd_m.iflconfig(d, nullptr, 1, &m, out);
		if (e == 0)
			units.push_back(*out);
		return e;
	}
};

// A reassembling unit's decapsulation next hops share a copy of the local
// family whose rewrite gives the engines the cookies: the fragments' next
// hop with the service cookie, the whole packets' without; a plain unit's
// keep the local family itself, and the copy goes with the unit.
TEST_F(GreRewrite, DecapsulationNextHopsTellTheEnginesTheCookies)
{
	iff *local = iff_find(iflocal_find(TABLE), AF_INET_RT);
	ASSERT_NE(local, nullptr);
	const int64_t families = nettest::live(M_IFFAMILY);
	ifl *plain = nullptr, *l = nullptr;
	ASSERT_EQ(add_flags(&soft, 1, 0, &plain), 0);
	EXPECT_EQ(unit(plain)->decap[0]->rt_nh->rnh_iff, local);
	EXPECT_EQ(unit(plain)->decap_family, nullptr);
	ASSERT_EQ(add_flags(&pic, 2, 0x10000000, &l), 0);
	EXPECT_EQ(nettest::live(M_IFFAMILY), families + 1);
	tun_unit *u = unit(l);
	rnh *whole = u->decap[NON_FRAGMENTED_NH_IDX]->rt_nh;
	rnh *frag = u->decap[FRAGMENTED_NH_IDX]->rt_nh;
	iff *copy = whole->rnh_iff;
	ASSERT_NE(copy, nullptr);
	EXPECT_NE(copy, local);
	EXPECT_EQ(frag->rnh_iff, copy);
	EXPECT_EQ(copy->iff_af, AF_INET_RT);
	EXPECT_EQ(copy->iff_ifl, local->iff_ifl);
	EXPECT_EQ(copy->iff_addrs, nullptr);
	EXPECT_EQ(copy->iff_proc->getrewrite, ingre_get_decaps_rewrite);
	EXPECT_EQ(copy->iff_proc->nh_request, local->iff_proc->nh_request);
	const uint16_t enc = u->t.cookie.tc_encap_cookie, dec = u->t.cookie.tc_decap_cookie;
	Bytes whole_rw = be16s(enc, dec), frag_rw = be16s(enc, dec);
	whole_rw.push_back(0);
	frag_rw.push_back(1);
	const Bytes gsp = gsp_cookie(2, enc);
	frag_rw.insert(frag_rw.end(), gsp.begin(), gsp.end());
	rnh other = {};
	other.rnh_flags = 0x18;
	other.rnh_iff = copy;
	struct row {
		const char *what;
		rnh *nh;
		int path;
		Bytes want;
		bool out;	// *out at the buffer
	} rows[] = {
		{"whole packets", whole, 2, whole_rw, true},
		{"fragments", frag, 2, frag_rw, true},
		{"path 0", frag, 0, {}, false},
		{"path 3", whole, 3, {}, false},
		{"a next hop of no unit", &other, 2, {}, true},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		const uint8_t *rw = reinterpret_cast<const uint8_t *>(1);
		const int len = copy->iff_proc->getrewrite(r.nh, r.path, &rw);
		ASSERT_EQ(len, int(r.want.size()));
		EXPECT_EQ(rw != nullptr, r.out);
		if (len > 0)
			EXPECT_EQ(Bytes(rw, rw + len), r.want);
	}
	// Without the reassembly bit, or with a service-cookie byte, there is
	// nothing to tell.
	const uint8_t *rw = nullptr;
	l->ifl_flags &= ~0x10000000u;
	EXPECT_EQ(ingre_get_decaps_rewrite(frag, 2, &rw), 0);
	EXPECT_NE(rw, nullptr);
	l->ifl_flags |= 0x10000000u;
	u->svc_cookie = 1;
	EXPECT_EQ(ingre_get_decaps_rewrite(whole, 2, &rw), 0);
	u->svc_cookie = 0;
	EXPECT_EQ(ingre_get_decaps_rewrite(whole, 2, nullptr), 5);
	EXPECT_EQ(pic.ifd_m.iflconfig(&pic, l, 3, nullptr, nullptr), 0);
	units.pop_back();
	EXPECT_EQ(nettest::live(M_IFFAMILY), families);
}

// A GRE unit whose services PIC puts the service cookie on (the
// clear-dont-fragment option or the service-cookie byte, on a services
// PIC) gives the engines the encapsulation cookie and the service cookie
// on path 2 and nothing on path 0; elsewhere the headers as ever, and
// path 2 only for the family's unicast next hop.
TEST_F(GreRewrite, ServiceCookieModeRewrites)
{
	struct row {
		const char *what;
		ifd *d;
		uint32_t flags;
		uint8_t svc_cookie;
		bool mode;
	} rows[] = {
		{"clear-DF on a services PIC", &pic, 0x40000, 0, true},
		{"service-cookie byte on a services PIC", &pic, 0, 1, true},
		{"a services PIC without either", &pic, 0, 0, false},
		{"service-cookie byte on the routing engine's device", &soft, 0, 1, false},
	};
	uint32_t n = 3;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		ifl *l = nullptr;
		ASSERT_EQ(add_flags(r.d, n, r.flags, &l), 0);
		tun_unit *u = unit(l);
		u->svc_cookie = r.svc_cookie;
		l->ifl_families = nullptr;
		EXPECT_EQ(ingre_svc_cookie_mode(u), r.mode);
		iff *f = inet_family(l);
		ASSERT_NE(f, nullptr);
		rnh *nh = nullptr;
		ASSERT_EQ(f->iff_proc->nh_request(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		const uint8_t *rw = reinterpret_cast<const uint8_t *>(1);
		const int p2 = f->iff_proc->getrewrite(nh, 2, &rw);
		ASSERT_NE(rw, nullptr);
		Bytes got(rw, rw + p2);
		const int p0 = f->iff_proc->getrewrite(nh, 0, &rw);
		if (r.mode) {
			Bytes want = {uint8_t(u->t.cookie.tc_encap_cookie >> 8),
			    uint8_t(u->t.cookie.tc_encap_cookie)};
			const Bytes gsp = gsp_cookie(n, u->t.cookie.tc_encap_cookie);
			want.insert(want.end(), gsp.begin(), gsp.end());
			EXPECT_EQ(got, want);
			EXPECT_EQ(p0, 0);
			EXPECT_EQ(rw, nullptr);
		} else {
			EXPECT_EQ(p2, 28);
			EXPECT_EQ(be16_get(got.data()), u->t.cookie.tc_encap_cookie);
			EXPECT_EQ(got[4], 0x45);
			EXPECT_EQ(p0, 24);
		}
		rnh local = {};
		local.rnh_type = RNH_LOCAL;
		local.rnh_iff = f;
		EXPECT_EQ(f->iff_proc->getrewrite(&local, 2, &rw), 0);
		EXPECT_EQ(rw, nullptr);
		rnh_unref(nh);
		ASSERT_EQ(in_tunnel_iffconfig(l, f, 3, &inet_req, nullptr, nullptr), 0);
		n++;
	}
}

// Clearing DF leaves the fragmenting to the PIC: a unit asking for it on
// a device whose PIC cannot fragment (the routing engine's own among
// them) is refused with the line naming the device; the reassembly bits
// follow the services PICs, which are not quite the same set.
TEST_F(GreRewrite, ClearDontFragmentNeedsAPicThatFragments)
{
	struct row {
		const char *what;
		ifd *d;
		uint16_t pictype;
		uint32_t flags;
		int error;
		const char *line;
	} rows[] = {
		{"the routing engine's device", &soft, 0, 0x40000, EINVAL,
		    "gre doesn't support clear-dont-fragment-bit option\n"},
		{"a services PIC that fragments", &pic, 619, 0x40000, 0, nullptr},
		{"a PIC that fragments, not a services one", &pic, 660, 0x40000, 0, nullptr},
		{"a services PIC that does not fragment", &pic, 663, 0x40000, EINVAL,
		    "gr-1/0/0 doesn't support clear-dont-fragment-bit option\n"},
		{"reassembly on a PIC that fragments, not a services one", &pic, 660, 0x10000000,
		    EINVAL, "gr-1/0/0 doesn't support reassemble-packets option.Subunit 9 not created\n"},
		{"neither option anywhere", &soft, 0, 0, 0, nullptr},
	};
	LogCapture log;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		pic.ifd_pictype = r.pictype;
		EXPECT_EQ(if_pic_can_frag(&pic), r.pictype == 619 || r.pictype == 660 ? 1 : 0);
		(void)log.take();
		ifl *l = nullptr;
		ASSERT_EQ(add_flags(r.d, 9, r.flags, &l), r.error);
		const std::string logged = log.take();
		if (r.line != nullptr)
			EXPECT_NE(logged.find(r.line), std::string::npos) << logged;
		else
			EXPECT_EQ(logged.find("clear-dont-fragment"), std::string::npos) << logged;
		if (r.error == 0) {
			EXPECT_EQ(l->ifl_flags & r.flags, r.flags);
			EXPECT_EQ(r.d->ifd_m.iflconfig(r.d, l, 3, nullptr, nullptr), 0);
			units.pop_back();
		} else {
			EXPECT_EQ(ifl_find(r.d, 9), nullptr);
		}
	}
	// A change cannot turn it on where the add could not: refused before
	// anything changes.
	for (const row &r : rows) {
		if (r.flags != 0x40000)
			continue;
		SCOPED_TRACE(std::string("changed on: ") + r.what);
		pic.ifd_pictype = r.pictype;
		ifl *l = nullptr;
		ASSERT_EQ(add_flags(r.d, 9, 0, &l), 0);
		ifl_msg m = {};
		m.iflm_unit = 9;
		m.iflm_flags = r.flags;
		EXPECT_EQ(r.d->ifd_m.iflconfig(r.d, l, 2, &m, nullptr), r.error);
		EXPECT_EQ(l->ifl_flags & r.flags, r.error == 0 ? r.flags : 0u);
		EXPECT_EQ(r.d->ifd_m.iflconfig(r.d, l, 3, nullptr, nullptr), 0);
		units.pop_back();
	}
	pic.ifd_pictype = 619;
	EXPECT_EQ(if_pic_can_frag(nullptr), 0);
}

// The tunnel drivers' modules cannot be unloaded: each says so in a line
// naming it and refuses (22); events other than load and unload are not
// supported (45).
TEST(TunnelModules, RefuseToUnload)
{
	struct row {
		int (*event)(module *, int, void *);
		const char *line;
	} rows[] = {
		{if_gre_modevent, "if_gre module unload - not possible for this module type\n"},
		{if_ipip_modevent, "if_ipip module unload - not possible for this module type\n"},
		{if_mt_modevent, "if_mt module unload - not possible for this module type\n"},
		{if_pime_modevent, "if_pime module unload - not possible for this module type\n"},
	};
	LogCapture log(false);
	for (const row &r : rows) {
		SCOPED_TRACE(r.line);
		expect_unload_refused(log, r.event, r.line);
		EXPECT_EQ(r.event(nullptr, MOD_SHUTDOWN, nullptr), EOPNOTSUPP);
	}
}

} // namespace
} // namespace gre_t
