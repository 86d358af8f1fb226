// ISO on frame-relay units over the WAN media module's devices: only
// point-to-point units take the family, its MTU leaves room for the DLCI
// header of each address size and encapsulation, PDUs and their segments
// leave behind that header, the family next hop, and the sender's link
// address the ISO queue reads from a received frame.

#include "../netinet/media/media_fixture.h"
#include "iso_fixture.h"

#include "netinet/in_lt.h"
#include "netiso/iso_fr.h"
#include "netiso/iso_p2p.h"
#include "netwan/fr/fr_var.h"

namespace isofr {

using mediatest::sent;
using isotest::bytes;
using isotest::pdu;
using namespace kernel;
auto &frames = mediatest::frames;

constexpr uint16_t PT_SERIAL = 13;
constexpr uint8_t FR = 5, PPP_FR = 12, FR_ETHER = 70;
const bytes DLCI2 = {0x18, 0x41}, DLCI3 = {0x00, 0x10, 0x91}, DLCI4 = {0x00, 0x00, 0x02, 0x91};

bytes
cat(bytes a, const bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

class IsoFr : public ::testing::Test, public mediatest::WanDevices {
protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(iff_binding_register(IFF_LINK_FRAME, AF_ISO_RT, iso_fr_iffconfig), 0);
	}
	static void TearDownTestSuite()
	{
		EXPECT_EQ(iff_binding_register(IFF_LINK_FRAME, AF_ISO_RT, nullptr), 0);
	}
	ifd *dev = nullptr;
	void SetUp() override { dev = make_dev("so-0/0/0", PT_SERIAL, FR, 1500); }
	void TearDown() override { clear(); }
	ifl *p2p(uint32_t n, const bytes &dlci, uint8_t encaps = 0)
	{
		return make_fr_unit(dev, n, encaps, mediatest::sdl(32, dlci), IFF_POINTOPOINT);
	}
	iff *fam(ifl *l, uint32_t mtu = 0, int *error = nullptr)
	{
		return wan_family(l, mtu, error, AF_ISO_RT);
	}
	static bytes clnp(size_t data) { return data_pdu(data, 0x6d); }
};

TEST_F(IsoFr, OnlyPointToPointUnitsAndTheirMtu)
{
	int e = 0;
	EXPECT_EQ(fam(make_unit(dev, 1, 0, mediatest::sdl(32, DLCI2)), 0, &e), nullptr);
	EXPECT_EQ(e, EDESTADDRREQ);
	struct {
		bytes dlci;
		uint8_t encaps;
		uint32_t asked;
		int error;
		uint32_t want;
	} rows[] = {
	    {DLCI2, 0, 0, 0, 1496}, {DLCI3, 0, 0, 0, 1494}, {DLCI4, 0, 0, 0, 1494},
	    {DLCI2, PPP_FR, 0, 0, 1494}, {DLCI2, FR_ETHER, 0, 0, 1494},
	    {DLCI2, 0, 1000, 0, 1000}, {DLCI2, 0, 1496, 0, 1496}, {DLCI2, 0, 1497, E2BIG, 0},
	    {DLCI3, 0, 1495, E2BIG, 0},
	};
	uint32_t n = 10;
	for (auto &r : rows) {
		SCOPED_TRACE(n);
		iff *f = fam(p2p(n++, r.dlci, r.encaps), r.asked, &e);
		EXPECT_EQ(e, r.error);
		if (r.error == 0) {
			ASSERT_NE(f, nullptr);
			EXPECT_EQ(f->iff_mtu, r.want);
		}
	}
	// One family a unit; a change must fit as an add does.
	ifl *l = p2p(30, DLCI2);
	iff *f = fam(l);
	EXPECT_EQ(fam(l, 0, &e), nullptr);
	EXPECT_EQ(e, EISCONN);
	EXPECT_EQ(family(l, f, 2, 1497, 0, nullptr, AF_ISO_RT), E2BIG);
	EXPECT_EQ(f->iff_mtu, 1496u);
	// The device's MTU shrinking lowers the family's; growing never raises it.
	f->iff_mtu = 9000;
	EXPECT_EQ(iso_fr_ifchange(f, 0x4, 0), 0);
	EXPECT_EQ(f->iff_mtu, 1496u);
	f->iff_mtu = 700;
	EXPECT_EQ(iso_fr_ifchange(f, 0x4, 0), 0);
	EXPECT_EQ(f->iff_mtu, 700u);
}

// The largest PDU leaves in one frame within the device MTU behind the
// header of its encapsulation; a longer one in segments behind it.
TEST_F(IsoFr, PdusLeaveBehindTheDlciHeader)
{
	struct {
		bytes dlci;
		uint8_t encaps;
		bytes hdr;
	} rows[] = {
	    {DLCI2, 0, {0x18, 0x41, 0x03}},
	    {DLCI4, 0, {0x00, 0x00, 0x02, 0x91, 0x03}},
	    {DLCI2, FR_ETHER, {0x18, 0x41, 0xfe, 0xfe, 0x03}},
	    {DLCI2, PPP_FR, {0x18, 0x41, 0x03, 0xcf, 0x00, 0x23}},
	};
	uint32_t n = 40;
	for (auto &r : rows) {
		SCOPED_TRACE(n);
		ifl *l = p2p(n++, r.dlci, r.encaps);
		iff *f = fam(l);
		ASSERT_NE(f, nullptr);
		f->iff_flags &= ~ISO_IFF_CTL_DOWN;
		rnh *nh = nullptr;
		ASSERT_EQ(isoframe_nhrequest(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		frames.clear();
		pdu p;
		p.type = CLNP_DT;
		p.data = bytes(f->iff_mtu - uint32_t(p.header_len()), 0x6d);
		const bytes whole = p.build();
		ASSERT_EQ(whole.size(), f->iff_mtu);
		ASSERT_EQ(nh->rnh_output(nh, mediatest::out_packet(whole), CLNP_LOCAL), 0);
		ASSERT_EQ(frames.size(), 1u);
		EXPECT_EQ(frames[0].bytes, cat(r.hdr, whole));
		EXPECT_LE(frames[0].bytes.size(), 1500u);
		// The DLCI counts every frame and its bytes (and 3 more each).
		// The device holds the DLCI of the first row's unit; the others
		// share its address or have one of another size.
		fr_dlci *dlci = nullptr;
		const bool owner = fr_dlci_find(dev, wan_unit_of(l)->wu_addr, &dlci) == l;
		ASSERT_EQ(owner, n == 41);
		const ifvc_statblk *local = owner ? ifvc_local_stats(&dlci->dn_vc) : nullptr;
		ASSERT_EQ(local != nullptr, owner);
		const uint64_t bytes0 = owner ? local->c[IFVC_C_OBYTES] : 0;
		const uint64_t frames0 = owner ? local->c[IFVC_C_OPACKETS] : 0;
		frames.clear();
		ASSERT_EQ(nh->rnh_output(nh, mediatest::out_packet(clnp(3000)), CLNP_LOCAL), 0);
		ASSERT_GE(frames.size(), 3u);
		uint64_t sum = 0;
		for (const sent &s : frames) {
			EXPECT_EQ(bytes(s.bytes.begin(), s.bytes.begin() + long(r.hdr.size())), r.hdr);
			EXPECT_LE(s.bytes.size(), 1500u);
			EXPECT_EQ(s.bytes[r.hdr.size()], ISO8473_CLNP);
			sum += s.bytes.size() + 3;
		}
		// A unit down sends and counts nothing.
		l->ifl_flags |= 0x2;
		EXPECT_EQ(iso_fr_output(l, mediatest::out_packet(clnp(30)), nullptr), ENETDOWN);
		l->ifl_flags &= ~0x2u;
		if (owner) {
			EXPECT_EQ(frames0, 1u);
			EXPECT_EQ(bytes0, f->iff_mtu + r.hdr.size() + 3);
			EXPECT_EQ(local->c[IFVC_C_OPACKETS], frames0 + frames.size());
			EXPECT_EQ(local->c[IFVC_C_OBYTES], bytes0 + sum);
		}
		rnh_unref(nh);
	}
}

TEST_F(IsoFr, OneFamilyNextHopForUnicastWithoutGateway)
{
	ifl *l = p2p(50, DLCI2);
	iff *f = fam(l);
	rnh *a = nullptr, *b = nullptr;
	const uint8_t gw[4] = {1, 2, 3, 4};
	EXPECT_EQ(isoframe_nhrequest(f, 0x2, RNH_UNICAST, 0, nullptr, nullptr, &a), EINVAL);
	EXPECT_EQ(isoframe_nhrequest(f, 0, RNH_LOCAL, 0, nullptr, nullptr, &a), EOPNOTSUPP);
	EXPECT_EQ(isoframe_nhrequest(f, 0, RNH_UNICAST, 0, gw, nullptr, &a), EOPNOTSUPP);
	EXPECT_EQ(a, nullptr);
	ASSERT_EQ(isoframe_nhrequest(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &a), 0);
	ASSERT_EQ(isoframe_nhrequest(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &b), 0);
	EXPECT_EQ(a, b);
	EXPECT_EQ(a->rnh_af, AF_ISO_RT);
	EXPECT_EQ(a->rnh_output, iso_frame_rnhoutput);
	rnh_unref(b);
	rnh_unref(a);
	// Requesters gone, the family still holds it; its delete lets it go.
	EXPECT_EQ(reinterpret_cast<iso_p2p_iff *>(f)->nh, a);
	EXPECT_EQ(a->rnh_refcnt, 1u);
}

// A logical-tunnel unit carrying frame-relay framing: its PDUs leave
// behind the tunnel's prefix and the DLCI header, its interface changes
// go to the lt module; without a header from the module nothing leaves.
int lt_changes;
const uint8_t LT_PREFIX[2] = {0x4c, 0x54};
const in_lt_module_ops lt_standin = {
    [](ifl *, const uint8_t *hdr, int len, uint8_t *buf) {
	    memcpy(buf, LT_PREFIX, sizeof LT_PREFIX);
	    memcpy(buf + sizeof LT_PREFIX, hdr, size_t(len));
	    return int(sizeof LT_PREFIX) + len;
    },
    nullptr, nullptr,
    [](iff *, uint32_t, uint32_t) {
	    lt_changes++;
	    return 0;
    },
    nullptr,
};

TEST_F(IsoFr, LogicalTunnelFramesCarryThePrefix)
{
	ifl *l = p2p(55, DLCI2);
	iff_config_req rq = {};
	rq.af = AF_ISO_RT;
	iff *f = nullptr;
	ASSERT_EQ(iso_lt_fr_iffconfig(l, nullptr, 1, &rq, &f, nullptr), 0);
	ASSERT_NE(f, nullptr);
	const bytes b = clnp(40);
	EXPECT_EQ(iso_lt_fr_output(l, mediatest::out_packet(b), nullptr), ENETDOWN);
	EXPECT_TRUE(frames.empty());
	in_lt_module = &lt_standin;
	ASSERT_EQ(iso_lt_fr_output(l, mediatest::out_packet(b), nullptr), 0);
	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(frames[0].bytes, cat({0x4c, 0x54, 0x18, 0x41, 0x03}, b));
	lt_changes = 0;
	EXPECT_EQ(f->iff_proc->ifchange(f, 0x4, 0), 0);
	EXPECT_EQ(lt_changes, 1);
	in_lt_module = nullptr;
	ASSERT_EQ(iso_lt_fr_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
}

// The sender of a received frame: its address with the congestion, DE
// and command bits cleared and 03 after it, and the header to strip.
TEST_F(IsoFr, SenderOfAReceivedFrame)
{
	struct {
		uint8_t encaps;
		bytes head;
		int strip;
		bytes data;
	} rows[] = {
	    {0, {0x18, 0x41, 0x03}, 3, {0x18, 0x41, 0x03}},
	    {0, {0x1a, 0x4f, 0x03}, 3, {0x18, 0x41, 0x03}},
	    {0, {0x00, 0x10, 0x91, 0x03}, 4, {0x00, 0x10, 0x01, 0x03}},
	    {0, {0x00, 0x10, 0x93, 0x03}, 4, {0x00, 0x10, 0x93, 0x03}},
	    {0, {0x00, 0x00, 0x02, 0x91, 0x03}, 5, {0x00, 0x00, 0x02, 0x01, 0x03}},
	    {FR_ETHER, {0x18, 0x41, 0xfe, 0xfe, 0x03}, 5, {0x18, 0x41, 0xfe, 0xfe, 0x03}},
	    {FR_ETHER, {0x00, 0x10, 0x91, 0xfe, 0xfe, 0x03}, 6, {0x00, 0x10, 0x01, 0xfe, 0xfe, 0x03}},
	    {FR_ETHER, {0x00, 0x00, 0x02, 0x91, 0xfe, 0xfe, 0x03}, 7,
		{0x00, 0x00, 0x02, 0x01, 0xfe, 0xfe, 0x03}},
	    {0, {0x18}, -1, {}},
	    {0, {0x18, 0x40, 0x10, 0x20, 0x03}, -1, {}},
	};
	uint32_t n = 60;
	for (auto &r : rows) {
		SCOPED_TRACE(n);
		ifl *l = p2p(n++, DLCI2, r.encaps);
		iff *f = fam(l);
		ASSERT_NE(f, nullptr);
		bytes frame = r.head;
		if (r.strip > 0)
			frame.insert(frame.end(), 20, 0x81);
		mbuf *m = isotest::chain_of(frame, l->ifl_index, 1);
		iso_link_address sdl;
		ASSERT_EQ(iso_fr_sdl(f, m, &sdl), r.strip);
		if (r.strip > 0) {
			EXPECT_EQ(sdl.sdl_family, ISO_AF_LINK);
			EXPECT_EQ(sdl.sdl_len, ISO_LINKADDR_SIZE);
			EXPECT_EQ(sdl.sdl_index, l->ifl_index);
			EXPECT_EQ(bytes(sdl.sdl_data, sdl.sdl_data + sdl.sdl_alen), r.data);
		}
		m_freem(m);
	}
}

} // namespace isofr
