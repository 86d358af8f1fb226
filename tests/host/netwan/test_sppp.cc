// Synchronous PPP and Cisco HDLC in the kernel: the framing decision of
// the input, the control queue's bounds, the daemon's state TLVs and the
// information written back, the one sorted keepalive list on a fake
// clock, LCP echo answers, loops and link down and up by the counts, and
// SLARP keepalives and address replies.

#include "../net/net_fixture.h"

#include <string>
#include <vector>

#include "machine/host_console.h"
#include "sys/cons.h"
#include "machine/host_mbuf.h"
#include "netwan/if_sppp_keepalive.h"
#include "netwan/if_sppp_lcp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp_cp.h"
#include "netwan/if_uppp_ka.h"
#include "netwan/if_uppp_pc.h"
#include "netwan/if_uppp_ifl.h"
#include "netwan/wan_rx_log.h"
#include "net/agg/if_agg_linkstate.h"
#include "net/if_pointchange.h"
#include "netinet/ip/ip_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"
#include "sys/mbuf.h"

namespace sppp_t {

using namespace kernel;
using bytes = std::vector<uint8_t>;

// Frames the kernel sends, captured in place of the device's output.
std::vector<bytes> sent;
std::vector<int32_t> sent_flags;
int
capture(ifd *, mbuf *m)
{
	bytes b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	sent.push_back(b);
	sent_flags.push_back(m->flags);
	m_freem(m);
	return 0;
}

uint32_t fake_now;
uint32_t fake_rand;
std::vector<uint32_t> armed;
uint32_t clock_fn() { return fake_now; }
uint32_t rand_fn() { return fake_rand; }
void arm_fn(uint32_t t) { armed.push_back(t); }

// A serial device with its one PPP or Cisco HDLC unit and its record.
struct link {
	ifd dev = {};
	ifl unit = {};
	sppp *sp = nullptr;
	link(const char *name, bool cisco, uint8_t encaps = UPPP_ENC_SERIAL)
	{
		std::strcpy(dev.ifd_name, name);
		EXPECT_EQ(ifd_attach(&dev), 0);
		unit.ifl_encaps = encaps;
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		EXPECT_EQ(sppp_attach(&unit, cisco), 0);
		sp = sppp_of(unit.ifl_index);
		sp->pp_layer1 = 1;
	}
	~link()
	{
		sppp_detach(&unit);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
};

struct SpppTest : ::testing::Test {
	void SetUp() override
	{
		sent.clear();
		sent_flags.clear();
		armed.clear();
		fake_now = 1000;
		fake_rand = 0;
		sppp_output = capture;
		sppp_ka_clock = clock_fn;
		sppp_ka_random = rand_fn;
		sppp_ka_arm = arm_fn;
		sppp_expire_time = 0;
	}
};

bytes
tlv(uint16_t type, bytes value)
{
	bytes b(4);
	const uint16_t len = uint16_t(value.size() + 4);
	memcpy(b.data(), &type, 2);
	memcpy(b.data() + 2, &len, 2);
	b.insert(b.end(), value.begin(), value.end());
	while (b.size() % 4)
		b.push_back(0);
	return b;
}

bytes
u32le(uint32_t v)
{
	bytes b(4);
	memcpy(b.data(), &v, 4);
	return b;
}

bytes
cat(std::initializer_list<bytes> parts)
{
	bytes r;
	for (const auto &p : parts)
		r.insert(r.end(), p.begin(), p.end());
	return r;
}

TEST(SpppClassify, FramingStateAndProtocols)
{
	sppp open = {};
	open.pp_lcp = open.pp_ipcp = open.pp_ipv6cp = open.pp_tagcp = open.pp_osinlcp = 5;
	sppp lcp_only = {};
	lcp_only.pp_lcp = 5;
	struct row {
		const char *what;
		const sppp *sp;
		bool agg, linkdown;
		bytes frame;
		sppp_action action;
		uint16_t proto;
		uint32_t strip;
	} rows[] = {
	    {"IPv4 with address and control", &open, false, false, {0xff, 0x03, 0x00, 0x21, 0x45},
	     SPPP_TO_IP, 0x21, 4},
	    {"compressed protocol 21 45 is IPv4", &open, false, false, {0x21, 0x45, 0x00},
	     SPPP_TO_IP, 0x21, 1},
	    {"IPv6", &open, false, false, {0x00, 0x57, 0x60}, SPPP_TO_IP6, 0x57, 2},
	    {"MPLS unicast", &open, false, false, {0xff, 0x03, 0x02, 0x81, 1}, SPPP_TO_MPLS, 0x281, 4},
	    {"MPLS multicast", &open, false, false, {0x02, 0x83, 1}, SPPP_TO_MPLS, 0x283, 2},
	    {"ISO after 3 pad bytes", &open, false, false, {0x00, 0x23, 0, 0, 0, 0x81}, SPPP_TO_ISO,
	     0x23, 5},
	    {"ISO with 4 pad bytes", &open, false, false, {0x00, 0x23, 0, 0, 0, 0, 0x81},
	     SPPP_ISO_PAD, 0x23, 2},
	    {"IPv4 with IPCP closed: uncounted", &lcp_only, false, false, {0x00, 0x21, 0x45},
	     SPPP_CLOSED, 0x21, 2},
	    {"IPv4 on a link down by keepalives", &open, false, true, {0x00, 0x21, 0x45},
	     SPPP_CLOSED, 0x21, 2},
	    {"IPv4 without a record", nullptr, false, false, {0x00, 0x21, 0x45}, SPPP_CLOSED, 0x21, 2},
	    {"LCP keeps its protocol", nullptr, false, false, {0xff, 0x03, 0xc0, 0x21, 9, 1, 0, 8},
	     SPPP_QUEUE, 0xc021, 2},
	    {"IPCP without address and control", nullptr, false, false, {0x80, 0x21, 1, 1, 0, 4},
	     SPPP_QUEUE, 0x8021, 0},
	    {"CHAP", nullptr, false, false, {0xff, 0x03, 0xc2, 0x23, 1}, SPPP_QUEUE, 0xc223, 2},
	    {"unknown protocol counted", &open, false, false, {0x00, 0x2b, 1}, SPPP_UNKNOWN, 0x2b, 0},
	    {"header only: too small", &open, false, false, {0xff, 0x03, 0x00, 0x21}, SPPP_SMALL,
	     0x21, 0},
	    {"one byte", &open, false, false, {0xff}, SPPP_SMALL, 0, 0},
	    {"aggregate: LCP unknown", nullptr, true, false, {0xff, 0x03, 0xc0, 0x21, 9},
	     SPPP_UNKNOWN, 0xc021, 2},
	    {"aggregate: IPv4 without states", nullptr, true, false, {0x00, 0x21, 0x45}, SPPP_TO_IP,
	     0x21, 2},
	    {"aggregate: IPv4 on a link down", nullptr, true, true, {0x00, 0x21, 0x45}, SPPP_CLOSED,
	     0x21, 2},
	};
	for (const auto &r : rows) {
		const sppp_verdict v = sppp_classify(r.sp, r.agg, r.linkdown, r.frame.data(),
		    uint32_t(r.frame.size()));
		EXPECT_EQ(v.action, r.action) << r.what;
		if (r.action != SPPP_SMALL)
			EXPECT_EQ(v.proto, r.proto) << r.what;
		if (r.action != SPPP_UNKNOWN && r.action != SPPP_SMALL)
			EXPECT_EQ(v.strip, r.strip) << r.what;
	}
}

TEST(SpppQueue, The251stControlPacketIsDroppedUnderTheByteLimit)
{
	sppp_init();
	netisr = 0;
	const int drops = sppp_intrq.ifq_drops;
	int queued = 0;
	for (int i = 0; i < 251; i++) {
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		ASSERT_NE(m, nullptr);
		m->len = m_pkthdr(m).len = 8;
		queued += sppp_enqueue(m) ? 1 : 0;
	}
	EXPECT_EQ(queued, 250);
	EXPECT_EQ(sppp_intrq.ifq_count, 250);
	EXPECT_LT(sppp_intrq.ifq_len, sppp_intrq.ifq_maxlen);
	EXPECT_EQ(sppp_intrq.ifq_drops, drops + 1);
	// A full byte budget refuses too.
	while (mbuf *m = ifq_dequeue(&sppp_intrq))
		m_freem(m);
	mbuf *big = m_gethdr(M_DONTWAIT, MT_DATA);
	big->len = 8;
	m_pkthdr(big).len = 25000;
	EXPECT_TRUE(sppp_enqueue(big));
	mbuf *next = m_gethdr(M_DONTWAIT, MT_DATA);
	next->len = m_pkthdr(next).len = 8;
	EXPECT_FALSE(sppp_enqueue(next));
	while (mbuf *m = ifq_dequeue(&sppp_intrq))
		m_freem(m);
	netisr = 0;
}

TEST_F(SpppTest, StateTlvsAreAppliedStoredAndReportedBack)
{
	link l("so-1/0/0", false);
	sppp *sp = l.sp;
	const bytes lcp = tlv(IFTLV_UPPP_IFL_LCP_STATE, {5, 0, 0xdc, 0x05, 0x40, 0x06, 0, 0, 7, 7});
	const bytes auth = tlv(IFTLV_UPPP_IFL_AUTH_STATE, {3, 4, 0, 0});
	const bytes magic = tlv(IFTLV_UPPP_IFL_MAGIC, u32le(0x11223344));
	const bytes block = tlv(IFTLV_TYPE_UPPP_T, cat({lcp, auth, magic}));
	uint32_t mask = 0;
	ASSERT_EQ(uppp_change_tlvs(&l.unit, sp, nullptr, 1, block.data(), uint32_t(block.size()),
	    &mask), 0);
	EXPECT_EQ(sp->pp_lcp, 5);
	EXPECT_EQ(sp->pp_mru, 1500);
	EXPECT_EQ(sp->pp_mrru, 1600);
	EXPECT_EQ(sp->pp_auth[0], 3);
	EXPECT_EQ(sp->pp_magic, 0x11223344u);
	EXPECT_EQ(mask, UPPP_CH_STORED);

	// Repeating the stored state changes nothing, not even the MRU.
	const bytes again = tlv(IFTLV_TYPE_UPPP_T,
	    tlv(IFTLV_UPPP_IFL_LCP_STATE, {5, 0, 0x00, 0x02, 0, 0, 0, 0}));
	mask = 0;
	ASSERT_EQ(uppp_change_tlvs(&l.unit, sp, nullptr, 1, again.data(), uint32_t(again.size()),
	    &mask), 0);
	EXPECT_EQ(sp->pp_mru, 1500);
	EXPECT_EQ(mask, 0u);

	// The information written back: the stored LCP and authentication
	// TLVs as received, then the unit's information and its magic number.
	uint8_t type = 0;
	const uint32_t need = uppp_ifl_info(1, &l.unit, sp, &type, nullptr, 0);
	bytes out(need);
	ASSERT_EQ(uppp_ifl_info(1, &l.unit, sp, &type, out.data(), need), need);
	EXPECT_EQ(type, 1);
	uint16_t ctype, clen;
	memcpy(&ctype, out.data(), 2);
	memcpy(&clen, out.data() + 2, 2);
	EXPECT_EQ(ctype, IFTLV_TYPE_UPPP_T);
	EXPECT_EQ(clen, need);
	EXPECT_TRUE(std::equal(lcp.begin(), lcp.end(), out.begin() + 4));
	EXPECT_TRUE(std::equal(auth.begin(), auth.end(), out.begin() + 4 + lcp.size()));
	const size_t info = 4 + lcp.size() + auth.size();
	EXPECT_EQ(out[info], IFTLV_UPPP_IFL_INFO);
	EXPECT_EQ(out[info + 14 - 4 + 0], 0xdc) << "MRU low byte";
	uint32_t m;
	memcpy(&m, out.data() + info + 12 + 4, 4);
	EXPECT_EQ(m, 0x11223344u);
	// Another information type writes nothing.
	type = 7;
	EXPECT_EQ(uppp_ifl_info(1, &l.unit, sp, &type, out.data(), need), 0u);
}

// An add request's state TLVs reach a new unit as a change's would; a
// request without TLVs leaves the unit as it is; a bundle unit refuses
// them; bad TLVs give their error.
TEST_F(SpppTest, AddRequestStateTlvsReachTheNewUnit)
{
	const bytes lcp = tlv(IFTLV_TYPE_UPPP_T,
	    tlv(IFTLV_UPPP_IFL_LCP_STATE, {5, 0, 0xdc, 0x05, 0x40, 0x06, 0, 0, 7, 7}));
	const bytes bad = tlv(IFTLV_TYPE_UPPP_T, tlv(IFTLV_UPPP_IFL_LCP_STATE, {5, 0}));
	const struct {
		const char *what;
		uint8_t encaps;
		const bytes *tlvs;
		int error;
		uint8_t lcp;
	} rows[] = {
	    {"LCP state", UPPP_ENC_SERIAL, &lcp, 0, 5},
	    {"no TLVs", UPPP_ENC_SERIAL, nullptr, 0, 1},	// LCP as it starts
	    {"bad TLVs", UPPP_ENC_SERIAL, &bad, EINVAL, 1},
	    {"bundle unit", UPPP_ENC_MLPPP, &lcp, EINVAL, 1},
	};
	for (const auto &r : rows) {
		link l("so-1/0/1", false, r.encaps);
		if_pfe_ifl_config_req rq = {};
		if (r.tlvs != nullptr) {
			rq.has_tlv = true;
			rq.tlv.tb_format = 1;
			rq.tlv.tb_data = r.tlvs->data();
			rq.tlv.tb_len = uint16_t(r.tlvs->size());
		}
		EXPECT_EQ(uppp_ifl_add_handle_tlvs(&l.unit, rq), r.error) << r.what;
		EXPECT_EQ(l.sp->pp_lcp, r.lcp) << r.what;
	}
}

TEST_F(SpppTest, MalformedStateTlvsAreRefused)
{
	link l("so-1/0/1", false);
	struct row {
		const char *what;
		uint8_t ifi_type;
		bytes block;
		int error;
	} rows[] = {
	    {"information type 2", 2, tlv(IFTLV_TYPE_UPPP_T, {}), EINVAL},
	    {"sub-TLV length 2", 1, tlv(IFTLV_TYPE_UPPP_T, {1, 0, 2, 0}), EINVAL},
	    {"sub-TLV past the container", 1, tlv(IFTLV_TYPE_UPPP_T, {1, 0, 40, 0, 5, 0, 0, 0}),
	     EINVAL},
	    {"LCP state of 8 bytes", 1, tlv(IFTLV_TYPE_UPPP_T, tlv(1, {5, 0, 0, 0})), EINVAL},
	    {"auth state of 6 bytes", 1, tlv(IFTLV_TYPE_UPPP_T, tlv(2, {1, 1})), EINVAL},
	    {"flags of 8 bytes", 1, tlv(IFTLV_TYPE_UPPP_T, tlv(3, u32le(1))), EINVAL},
	    {"magic of 6 bytes", 1, tlv(IFTLV_TYPE_UPPP_T, tlv(5, {1, 2})), EINVAL},
	    {"unknown sub-TLV skipped", 1, tlv(IFTLV_TYPE_UPPP_T, tlv(99, {1, 2, 3})), 0},
	    // A container whose length passes the block ends the walk, not the request.
	    {"giant container", 1, {147, 0, 200, 0, 1, 0, 12, 0}, 0},
	};
	for (const auto &r : rows) {
		uint32_t mask = 0;
		EXPECT_EQ(uppp_change_tlvs(&l.unit, l.sp, nullptr, r.ifi_type, r.block.data(),
		    uint32_t(r.block.size()), &mask), r.error) << r.what;
		EXPECT_EQ(l.sp->pp_lcp, UPPP_ST_INITIAL) << r.what;
	}
}

TEST_F(SpppTest, FlagsTlvTakesOnlyItsBitsAndTheLoopMarksTheDevice)
{
	link l("so-1/0/2", false);
	struct row {
		uint32_t mask, value, want_flags;
		uint16_t want_dev;
		uint32_t want_change;
	} rows[] = {
	    {0x8, 0x8, 0, 0, 0},	// outside 0x2600001: ignored
	    {UPPP_IFL_HARDDOWN, UPPP_IFL_HARDDOWN, UPPP_IFL_HARDDOWN, 0, UPPP_CH_STATE},
	    {UPPP_IFL_LOOPED, UPPP_IFL_LOOPED, UPPP_IFL_HARDDOWN | UPPP_IFL_LOOPED, UPPP_IFD_LOOPED,
	     UPPP_CH_STATE},
	    {UPPP_IFL_LOOPED | UPPP_IFL_HARDDOWN, 0, 0, 0, UPPP_CH_STATE},
	};
	for (const auto &r : rows) {
		const bytes b = tlv(IFTLV_TYPE_UPPP_T, tlv(IFTLV_UPPP_FLAGS, cat({u32le(r.mask),
		    u32le(r.value)})));
		uint32_t mask = 0;
		ASSERT_EQ(uppp_change_tlvs(&l.unit, l.sp, nullptr, 1, b.data(), uint32_t(b.size()),
		    &mask), 0);
		EXPECT_EQ(l.unit.ifl_flags, r.want_flags);
		EXPECT_EQ(l.dev.ifd_devflags & UPPP_IFD_LOOPED, r.want_dev);
		EXPECT_EQ(mask, r.want_change);
	}
}

TEST_F(SpppTest, FamilyNcpStatesByFamilyAndTccProtocol)
{
	link l("so-1/0/3", false);
	iff inet = {}, tcc = {};
	inet.iff_af = 2;
	tcc.iff_af = 47;
	uint32_t mask = 0;
	const bytes ipcp = tlv(IFTLV_UPPP_IFF_NCP_STATE, {5, 0, 0, 0, 0, 0, 0, 0});
	ASSERT_EQ(uppp_iff_change_tlvs(&l.unit, l.sp, &inet, ipcp.data(), uint32_t(ipcp.size()),
	    &mask), 0);
	EXPECT_EQ(uppp_ncp_get_state(l.sp, 2), 5);
	// The TCC family's TAGCP TLV sets the TAGCP slot only.
	const bytes tagcp = tlv(IFTLV_UPPP_IFF_TCC_TAGCP_STATE, {3, 0, 0, 0, 0, 0, 0, 0});
	ASSERT_EQ(uppp_iff_change_tlvs(&l.unit, l.sp, &tcc, tagcp.data(), uint32_t(tagcp.size()),
	    &mask), 0);
	EXPECT_EQ(uppp_ncp_get_state(l.sp, 37), 3);
	EXPECT_EQ(uppp_ncp_get_state(l.sp, 2), 5);
	EXPECT_EQ(uppp_ncp_get_state(l.sp, 28), 0);
	// The family's hard-down bit, and nothing else, follows its flags TLV.
	const bytes fl = tlv(IFTLV_UPPP_IFF_FLAGS, cat({u32le(0xff), u32le(0xff)}));
	mask = 0;
	ASSERT_EQ(uppp_iff_change_tlvs(&l.unit, l.sp, &inet, fl.data(), uint32_t(fl.size()), &mask), 0);
	EXPECT_EQ(inet.iff_flags, UPPP_IFFF_HARDDOWN);
	EXPECT_EQ(mask, UPPP_CH_FAMILY);
	const bytes shortncp = tlv(IFTLV_UPPP_IFF_NCP_STATE, {5, 0});
	EXPECT_EQ(uppp_iff_change_tlvs(&l.unit, l.sp, &inet, shortncp.data(),
	    uint32_t(shortncp.size()), &mask), EINVAL);
}

// A family's information hands back its stored NCP TLV as received (the
// TCC family those of its protocols); a family without NCPs, or with
// nothing stored, has none. Lifting the family's hard down gives it the
// negotiated MRU as MTU (MPLS 12 less) unless its MTU was configured.
TEST_F(SpppTest, FamilyInformationAndNegotiatedMtu)
{
	link l("so-1/0/4", false);
	iff inet = {}, mpls = {}, tcc = {}, ccc = {};
	inet.iff_af = 2;
	mpls.iff_af = 37;
	tcc.iff_af = 47;
	ccc.iff_af = 40;
	l.sp->pp_mru = 1500;
	uint8_t type = 0;
	EXPECT_EQ(uppp_iff_info(1, &inet, l.sp, &type, nullptr, 0), 0u);
	EXPECT_FALSE(uppp_iff_is_ncp_present(&ccc));
	EXPECT_TRUE(uppp_iff_is_ncp_present(&tcc));
	EXPECT_EQ(uppp_iff_info(1, &ccc, l.sp, &type, nullptr, 0), 0u);
	const bytes ipcp = tlv(IFTLV_UPPP_IFF_NCP_STATE, {5, 0, 1, 2, 3, 4, 5, 6});
	const bytes v6 = tlv(IFTLV_UPPP_IFF_TCC_IPV6CP_STATE, {5, 0, 0, 0, 0, 0, 0, 9});
	const bytes tag = tlv(IFTLV_UPPP_IFF_TCC_TAGCP_STATE, {4, 0, 0, 0, 0, 0, 0, 8});
	uint32_t mask = 0;
	ASSERT_EQ(uppp_iff_change_tlvs(&l.unit, l.sp, &inet, ipcp.data(), uint32_t(ipcp.size()),
	    &mask), 0);
	const bytes both = cat({v6, tag});
	ASSERT_EQ(uppp_iff_change_tlvs(&l.unit, l.sp, &tcc, both.data(), uint32_t(both.size()),
	    &mask), 0);
	struct {
		iff *f;
		bytes want;
	} rows[] = {
	    {&inet, tlv(IFTLV_TYPE_UPPP_T, ipcp)},
	    {&tcc, tlv(IFTLV_TYPE_UPPP_T, both)},
	    {&mpls, {}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(int(r.f->iff_af));
		type = 0;
		const uint32_t need = uppp_iff_info(1, r.f, l.sp, &type, nullptr, 0);
		ASSERT_EQ(need, r.want.size());
		if (need == 0)
			continue;
		bytes out(need);
		ASSERT_EQ(uppp_iff_info(1, r.f, l.sp, &type, out.data(), need), need);
		EXPECT_EQ(out, r.want);
		EXPECT_EQ(type, 1);
		EXPECT_EQ(uppp_iff_info(3, r.f, l.sp, &type, out.data(), need), 0u);
		EXPECT_EQ(uppp_iff_info(1, r.f, l.sp, &type, out.data(), need - 1), 0u);
	}
	// The MTU follows the MRU as the family's hard down lifts.
	const bytes lift = tlv(IFTLV_UPPP_IFF_FLAGS, cat({u32le(UPPP_IFFF_HARDDOWN), u32le(0)}));
	struct {
		iff *f;
		uint64_t flags;
		uint32_t want;
	} mtus[] = {
	    {&inet, UPPP_IFFF_HARDDOWN, 1500},
	    {&mpls, UPPP_IFFF_HARDDOWN, 1488},
	    {&inet, UPPP_IFFF_HARDDOWN | UPPP_IFFF_MTU_SET, 9000},
	};
	for (const auto &m : mtus) {
		m.f->iff_flags = m.flags;
		m.f->iff_mtu = 9000;
		ASSERT_EQ(uppp_iff_change_tlvs(&l.unit, l.sp, m.f, lift.data(), uint32_t(lift.size()),
		    &mask), 0);
		EXPECT_EQ(m.f->iff_mtu, m.want);
		EXPECT_FALSE(m.f->iff_flags & UPPP_IFFF_HARDDOWN);
	}
}

TEST(SpppOpaque, StoreGrowsClearsAndRefuses)
{
	uppp_opaque *s = nullptr;
	const bytes a = tlv(1, {1, 2, 3, 4});
	const bytes b = tlv(1, {9, 9, 9, 9, 9, 9, 9, 9});
	EXPECT_EQ(uppp_opaque_set_tlv(&s, a.data(), 2), 0);
	EXPECT_EQ(uppp_opaque_set_tlv(&s, b.data(), 2), 0);
	const uint8_t *got = nullptr;
	ASSERT_EQ(uppp_opaque_get(s, 1, &got), 12);
	EXPECT_EQ(got[11], 9);
	EXPECT_EQ(uppp_opaque_clear_tlv(s, 1, 2), 0);
	ASSERT_EQ(uppp_opaque_get(s, 1, &got), 12);
	EXPECT_EQ(got[4] | got[11], 0);
	const bytes type3 = tlv(3, {1, 2, 3, 4});
	const bytes type0 = tlv(0, {1, 2, 3, 4});
	EXPECT_EQ(uppp_opaque_set_tlv(&s, type3.data(), 2), EINVAL);
	EXPECT_EQ(uppp_opaque_set_tlv(&s, type0.data(), 2), EINVAL);
	EXPECT_EQ(uppp_opaque_set_tlv(&s, nullptr, 2), EINVAL);
	EXPECT_EQ(uppp_opaque_clear_tlv(s, 3, 2), EINVAL);
	uppp_opaque_free(&s, 2);
	EXPECT_EQ(s, nullptr);
}

TEST_F(SpppTest, OneSortedListOnAFakeClock)
{
	// Intervals 10, 1 and 5 s with no random spread: 7.5 intervals tenths.
	link a("so-2/0/0", false), b("so-2/0/1", false), c("so-2/0/2", false);
	a.sp->pp_interval = 10;
	b.sp->pp_interval = 1;
	c.sp->pp_interval = 5;
	sppp_addifl_to_list(a.sp, fake_now);
	sppp_addifl_to_list(b.sp, fake_now);
	sppp_addifl_to_list(c.sp, fake_now);
	sppp_addifl_to_list(c.sp, fake_now);	// listed already: nothing
	ASSERT_EQ(sppp_list.head, b.sp);
	EXPECT_EQ(b.sp->pp_next, c.sp);
	EXPECT_EQ(c.sp->pp_next, a.sp);
	EXPECT_EQ(sppp_list.tail, a.sp);
	EXPECT_EQ(a.sp->pp_expiry, 1075u);
	EXPECT_EQ(b.sp->pp_expiry, 1007u);
	EXPECT_EQ(c.sp->pp_expiry, 1037u);
	// The timer is armed for the first, and again for each new first.
	EXPECT_EQ(armed, (std::vector<uint32_t>{75, 7}));
	// The random spread stays below half an interval.
	EXPECT_EQ(sppp_ka_delay(10, 49), 124u);
	EXPECT_EQ(sppp_ka_delay(10, 50), 75u);
	// At 1010 only b is due: it goes back in order, the timer follows the head.
	fake_now = 1010;
	sppp_keepalive_expire_timer(fake_now);
	EXPECT_EQ(b.sp->pp_expiry, 1017u);
	EXPECT_EQ(sppp_list.head, b.sp);
	EXPECT_EQ(armed.back(), 7u);
	EXPECT_EQ(b.sp->pp_sent, 1u);
	EXPECT_EQ(a.sp->pp_sent, 0u);
	sppp_delifl_from_list(b.sp);
	EXPECT_EQ(sppp_list.head, c.sp);
	EXPECT_FALSE(b.sp->pp_lflags & PP_ADDED);
	sppp_delifl_from_list(a.sp);
	sppp_delifl_from_list(c.sp);
	EXPECT_EQ(sppp_list.head, nullptr);
	EXPECT_EQ(sppp_list.tail, nullptr);
}

bytes
echo(uint8_t code, uint8_t id, uint16_t lcplen, uint32_t magic, bytes extra = {})
{
	bytes b = {code, id, uint8_t(lcplen >> 8), uint8_t(lcplen), uint8_t(magic >> 24),
	    uint8_t(magic >> 16), uint8_t(magic >> 8), uint8_t(magic)};
	b.insert(b.end(), extra.begin(), extra.end());
	return b;
}

TEST_F(SpppTest, LcpEchoAnswersLoopsAndBadLengths)
{
	link l("so-3/0/0", false);
	l.sp->pp_lcp = 5;
	l.sp->pp_magic = 0xaabbccdd;
	struct row {
		const char *what;
		bytes pkt;
		bool replied;
		bool looped;
		int stat;
	} rows[] = {
	    {"echo request answered", echo(9, 7, 12, 0x01020304, {1, 2, 3, 4}), true, false, 6},
	    {"request with our magic: loop", echo(9, 8, 8, 0xaabbccdd), false, true, 0},
	    {"loop again: silent", echo(9, 9, 8, 0xaabbccdd), false, true, 0},
	    {"another magic clears the loop", echo(9, 10, 8, 0x5), true, false, 6},
	    {"LCP length below 8", echo(9, 11, 6, 0x5), false, false, 3},
	    {"LCP length past the frame", echo(9, 12, 200, 0x5), true, false, 6},
	    {"three bytes", {9, 1, 0}, false, false, 3},
	};
	for (const auto &r : rows) {
		sent.clear();
		const uint32_t before = r.stat ? uppp_proto_stats[r.stat] : 0;
		EXPECT_TRUE(uppp_ifl_ka_input(&l.unit, l.sp, r.pkt.data(), uint32_t(r.pkt.size())))
		    << r.what;
		EXPECT_EQ(sent.size(), r.replied ? 1u : 0u) << r.what;
		EXPECT_EQ((l.unit.ifl_flags & UPPP_IFL_LOOPED) != 0, r.looped) << r.what;
		EXPECT_EQ((l.dev.ifd_devflags & UPPP_IFD_LOOPED) != 0, r.looped) << r.what;
		if (r.stat)
			EXPECT_EQ(uppp_proto_stats[r.stat], before + 1) << r.what;
		if (r.replied) {
			// FF 03 C0 21, Echo-Reply, same identifier, our magic, data
			// never past the bytes received.
			const bytes &f = sent[0];
			ASSERT_GE(f.size(), 12u);
			EXPECT_EQ(bytes(f.begin(), f.begin() + 6), (bytes{0xff, 0x03, 0xc0, 0x21, 10,
			    r.pkt[1]})) << r.what;
			EXPECT_EQ(bytes(f.begin() + 8, f.begin() + 12), (bytes{0xaa, 0xbb, 0xcc, 0xdd}));
			EXPECT_EQ(f.size(), 4 + r.pkt.size()) << r.what;
			EXPECT_EQ(size_t(f[6] << 8 | f[7]), r.pkt.size()) << r.what;
		}
	}
	// LCP not open yet as far as we know: the daemon, which may have
	// opened it already, is given the request; we answer nothing.
	l.sp->pp_lcp = 3;
	sent.clear();
	const bytes req = echo(9, 1, 8, 5);
	const uint32_t early = uppp_proto_stats[4];
	EXPECT_FALSE(uppp_ifl_ka_input(&l.unit, l.sp, req.data(), uint32_t(req.size())));
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(uppp_proto_stats[4], early + 1);
	// Other codes go to the daemon.
	const bytes conf = {1, 1, 0, 4};
	EXPECT_FALSE(uppp_ifl_ka_input(&l.unit, l.sp, conf.data(), 4));
}

TEST_F(SpppTest, EchoKeepalivesTakeTheLinkDownAndUpByTheCounts)
{
	struct row {
		uint8_t down, up;
		int expiries_to_down;
	} rows[] = {{3, 1, 4}, {1, 2, 2}, {5, 3, 6}};
	for (const auto &r : rows) {
		link l("so-3/0/1", false);
		l.sp->pp_lcp = 5;
		l.sp->pp_magic = 0x1234;
		l.sp->pp_downcount = r.down;
		l.sp->pp_upcount = r.up;
		int went_down_at = 0;
		for (int i = 1; i <= r.expiries_to_down + 2; i++) {
			sppp_ka_step(l.sp);
			if (!went_down_at && (l.dev.ifd_ifflags & UPPP_IFL_LINKDOWN))
				went_down_at = i;
		}
		EXPECT_EQ(went_down_at, r.expiries_to_down) << int(r.down);
		EXPECT_EQ(l.sp->pp_unanswered, 0xffff);
		// Every expiry sent an Echo-Request with the next identifier.
		ASSERT_EQ(sent.size(), size_t(r.expiries_to_down + 2));
		EXPECT_EQ(bytes(sent[0].begin(), sent[0].begin() + 5),
		    (bytes{0xff, 0x03, 0xc0, 0x21, 9}));
		EXPECT_EQ(sent[0][5], 128);
		EXPECT_EQ(sent[1][5], 129);
		// Replies with a stale identifier do not count; up-count good ones
		// bring the link back.
		const bytes stale = echo(10, uint8_t(l.sp->pp_echo_id - 1), 8, 0);
		EXPECT_TRUE(uppp_ifl_ka_input(&l.unit, l.sp, stale.data(), 8));
		EXPECT_EQ(l.sp->pp_unanswered, 0xffff);
		for (int i = 0; i < r.up; i++) {
			EXPECT_TRUE(l.dev.ifd_ifflags & UPPP_IFL_LINKDOWN);
			// Each reply answers a request of its own.
			if (i > 0)
				sppp_ka_step(l.sp);
			const bytes good = echo(10, l.sp->pp_echo_id, 8, 0);
			EXPECT_TRUE(uppp_ifl_ka_input(&l.unit, l.sp, good.data(), 8));
		}
		EXPECT_FALSE(l.dev.ifd_ifflags & UPPP_IFL_LINKDOWN);
		EXPECT_EQ(l.sp->pp_unanswered, 0);
		sent.clear();
	}
}

// An Echo-Reply counts only against the request outstanding on an open
// link: not one the peer sends first with the initial identifier, not a
// second answer to one request, not one on a link whose LCP has closed.
TEST_F(SpppTest, EchoRepliesCountOnlyAgainstAnOutstandingRequest)
{
	link l("so-3/0/2", false);
	l.sp->pp_lcp = 5;
	l.sp->pp_magic = 0x1234;
	l.sp->pp_upcount = 1;
	l.dev.ifd_ifflags |= UPPP_IFL_LINKDOWN;
	auto reply = [&](uint8_t id) {
		const bytes r = echo(10, id, 8, 0);
		EXPECT_TRUE(uppp_ifl_ka_input(&l.unit, l.sp, r.data(), uint32_t(r.size())));
	};
	ASSERT_EQ(l.sp->pp_echo_id, 255);
	const uint32_t short_before = uppp_proto_stats[3], good_before = uppp_proto_stats[5];
	reply(255);
	EXPECT_TRUE(l.dev.ifd_ifflags & UPPP_IFL_LINKDOWN) << "unsolicited reply";
	sppp_ka_step(l.sp);	// request 128 out
	l.sp->pp_lcp = 3;
	reply(128);
	EXPECT_TRUE(l.dev.ifd_ifflags & UPPP_IFL_LINKDOWN) << "LCP closed";
	l.sp->pp_lcp = 5;
	reply(128);
	EXPECT_FALSE(l.dev.ifd_ifflags & UPPP_IFL_LINKDOWN) << "the answer to request 128";
	l.dev.ifd_ifflags |= UPPP_IFL_LINKDOWN;
	reply(128);
	EXPECT_TRUE(l.dev.ifd_ifflags & UPPP_IFL_LINKDOWN) << "a second answer to 128";
	EXPECT_EQ(uppp_proto_stats[3], short_before + 3);
	EXPECT_EQ(uppp_proto_stats[5], good_before + 1);
	l.dev.ifd_ifflags &= ~UPPP_IFL_LINKDOWN;
}

bytes
slarp(uint32_t type, uint32_t a, uint32_t b, size_t len = 18)
{
	bytes p(len, 0);
	for (int i = 0; i < 4 && size_t(i) < len; i++)
		p[size_t(i)] = uint8_t(type >> (24 - 8 * i));
	for (int i = 0; i < 4 && size_t(4 + i) < len; i++)
		p[size_t(4 + i)] = uint8_t(a >> (24 - 8 * i));
	for (int i = 0; i < 4 && size_t(8 + i) < len; i++)
		p[size_t(8 + i)] = uint8_t(b >> (24 - 8 * i));
	return p;
}

TEST_F(SpppTest, SlarpKeepalivesSequencesAndLoops)
{
	link l("so-4/0/0", true, UPPP_ENC_CHDLC);
	sppp *sp = l.sp;
	// The timer's keepalive: 8F 00 80 35, type 2, my and your sequence.
	sppp_ka_step(sp);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].size(), 22u);
	EXPECT_EQ(bytes(sent[0].begin(), sent[0].begin() + 16),
	    (bytes{0x8f, 0, 0x80, 0x35, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0}));
	// The peer answers with its sequence 40, reflecting ours.
	bytes k = slarp(2, 40, 1);
	sppp_cisco_input(&l.unit, sp, k.data(), uint32_t(k.size()));
	EXPECT_EQ(sp->pp_yourseq, 40u);
	EXPECT_EQ(sp->pp_unanswered, 0);
	EXPECT_EQ(sp->pp_rcvd, 1u);
	// Shorter than 12 bytes: dropped.
	k = slarp(2, 41, 1, 11);
	sppp_cisco_input(&l.unit, sp, k.data(), uint32_t(k.size()));
	EXPECT_EQ(sp->pp_rcvd, 1u);
	// Our own sequence coming back: a loop, the device marked and the link
	// down once the threshold is reached.
	for (int i = 0; i < 2; i++) {
		k = slarp(2, sp->pp_myseq, sp->pp_myseq);
		sppp_cisco_input(&l.unit, sp, k.data(), uint32_t(k.size()));
	}
	EXPECT_TRUE(l.dev.ifd_devflags & UPPP_IFD_LOOPED);
	EXPECT_TRUE(l.dev.ifd_ifflags & UPPP_IFL_LINKDOWN);
	// A good keepalive clears the loop and, with up count 1, brings it up.
	k = slarp(2, 77, sp->pp_myseq);
	sppp_cisco_input(&l.unit, sp, k.data(), uint32_t(k.size()));
	EXPECT_FALSE(l.dev.ifd_devflags & UPPP_IFD_LOOPED);
	EXPECT_FALSE(l.dev.ifd_ifflags & UPPP_IFL_LINKDOWN);
	// Reflected sequences far behind ours: down after the down count.
	sp->pp_myseq = 100;
	for (int i = 0; i < 4; i++) {
		EXPECT_FALSE(l.dev.ifd_ifflags & UPPP_IFL_LINKDOWN) << i;
		k = slarp(2, uint32_t(200 + i), 50);
		sppp_cisco_input(&l.unit, sp, k.data(), uint32_t(k.size()));
	}
	EXPECT_TRUE(l.dev.ifd_ifflags & UPPP_IFL_LINKDOWN);
}

// A peer that keeps reflecting a wrong sequence writes a bounded log:
// the mismatch lines share the WAN throttle while the link stays down.
TEST_F(SpppTest, ABurstOfMismatchedSlarpKeepalivesWritesABoundedLog)
{
	link l("so-4/0/2", true, UPPP_ENC_CHDLC);
	l.sp->pp_myseq = 100;
	cninit();	// kern_log reaches the console while no one reads the log
	wan_rx_log_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;
	host_console_clear();
	for (int i = 0; i < 200; i++) {
		const bytes k = slarp(2, uint32_t(300 + i), 50);
		sppp_cisco_input(&l.unit, l.sp, k.data(), uint32_t(k.size()));
	}
	const std::string text = host_console_text();
	size_t lines = 0;
	for (size_t at = text.find("sequence numbers differ"); at != std::string::npos;
	    at = text.find("sequence numbers differ", at + 1))
		lines++;
	EXPECT_GE(lines, 1u) << "the first is told";
	EXPECT_LE(lines, 12u) << text;
	EXPECT_TRUE(l.dev.ifd_ifflags & UPPP_IFL_LINKDOWN);
}

TEST_F(SpppTest, SlarpAddressRequestsAnswerThePointToPointAddress)
{
	link l("so-4/0/1", true, UPPP_ENC_CHDLC);
	const bytes req = slarp(0, 0, 0);
	sppp_cisco_input(&l.unit, l.sp, req.data(), uint32_t(req.size()));
	EXPECT_TRUE(sent.empty()) << "no IPv4 family: no reply";
	iff inet = {};
	inet.iff_af = 2;
	ifa wide = {}, p2p = {};
	wide.ifa_plen = 24;
	memcpy(wide.ifa_addr, "\x0a\x00\x00\x05", 4);
	p2p.ifa_plen = 30;
	memcpy(p2p.ifa_addr, "\x0a\x01\x01\x01", 4);
	wide.ifa_next = &p2p;
	inet.iff_addrs = &wide;
	l.unit.ifl_families = &inet;
	sppp_cisco_input(&l.unit, l.sp, req.data(), uint32_t(req.size()));
	l.unit.ifl_families = nullptr;
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(bytes(sent[0].begin(), sent[0].begin() + 18),
	    (bytes{0x8f, 0, 0x80, 0x35, 0, 0, 0, 1, 10, 1, 1, 1, 0xff, 0xff, 0xff, 0xfc, 0xff, 0xff}));
}

} // namespace sppp_t

namespace sppp_t {

// The daemon's sends from its raw interface socket: the 8-byte head is
// checked, the unit found by the packet's index, the frame built anew.
TEST_F(SpppTest, DaemonSendsAreFramedOnTheirUnit)
{
	link ppp("so-1/0/0", false), cisco("so-1/0/1", true);
	auto packet = [](uint32_t index, const bytes &b) {
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		m->len = 0;
		m_pkthdr(m).len = 0;
		EXPECT_EQ(m_append(m, int(b.size()), b.data()), 1);
		m_pkthdr(m).lookup_ifl_index = index;
		return m;
	};
	auto head = [](uint16_t proto, uint8_t code, uint8_t id, const bytes &data) {
		bytes b(8, 0);
		memcpy(b.data(), &proto, 2);
		b[4] = code;
		b[5] = id;
		b[6] = 0xee;	// the daemon's length is not trusted
		b.insert(b.end(), data.begin(), data.end());
		return b;
	};
	const bytes data10 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	bytes big(300);
	for (size_t i = 0; i < big.size(); i++)
		big[i] = uint8_t(i);
	struct {
		const char *what;
		bool acfc;
		uint32_t index;
		bytes in;
		int result;
		bytes frame;	// empty: nothing sent
	} cases[] = {
		{"LCP configure request", false, ppp.unit.ifl_index, head(0xc021, 1, 7, data10), 0,
		    cat({{0xff, 0x03, 0xc0, 0x21, 1, 7, 0, 14}, data10})},
		{"LCP keeps address and control with ACFC", true, ppp.unit.ifl_index,
		    head(0xc021, 2, 8, {}), 0, {0xff, 0x03, 0xc0, 0x21, 2, 8, 0, 4}},
		{"IPCP without them with ACFC", true, ppp.unit.ifl_index, head(0x8021, 1, 1, {9}), 0,
		    {0x80, 0x21, 1, 1, 0, 5, 9}},
		{"data cut to the frame limit", false, ppp.unit.ifl_index, head(0xc223, 1, 2, big), 0,
		    cat({{0xff, 0x03, 0xc2, 0x23, 1, 2, 0, 200}, bytes(big.begin(), big.begin() + 196)})},
		{"shorter than the head", false, ppp.unit.ifl_index, bytes(7, 0), EMSGSIZE, {}},
		{"a Cisco HDLC unit", false, cisco.unit.ifl_index, head(0xc021, 1, 1, {}), EINVAL, {}},
		{"no unit", false, 0, head(0xc021, 1, 1, {}), EINVAL, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sent.clear();
		ppp.unit.ifl_flags = c.acfc ? UPPP_IFL_ACFC : 0;
		const u_int mbufs = mbstat.m_mbufs;
		EXPECT_EQ(uppp_proto_output(packet(c.index, c.in)), c.result);
		EXPECT_EQ(mbstat.m_mbufs, mbufs);	// the packet consumed
		if (c.frame.empty()) {
			EXPECT_TRUE(sent.empty());
			continue;
		}
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(sent[0], c.frame);
		EXPECT_LE(sent[0].size(), UPPP_CP_MAX);
	}
	EXPECT_EQ(uppp_proto_output(nullptr), ENOBUFS);
}

// The debug dump of a control packet's data shows every byte, zeros too,
// twenty to a line; a short one stays on one line.
TEST(SpppDump, EveryByteTwentyToALine)
{
	struct {
		bytes data;
		const char *text;
	} rows[] = {
	    {{0xde, 0x00, 0xbe}, " de 00 be"},
	    {bytes(21, 0x00), "\n 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
	        " 00\n"},
	};
	cninit();	// kern_log reaches the console while no one reads the log
	for (const auto &r : rows) {
		host_console_clear();
		uppp_print_bytes(r.data.data(), uint32_t(r.data.size()));
		EXPECT_NE(std::string(host_console_text()).find(r.text), std::string::npos)
		    << host_console_text();
	}
}

TEST(SpppMru, ByEncapsulationAndDeviceMtu)
{
	struct {
		uint8_t encaps;
		uint32_t mtu, fr_addr, mru;
	} cases[] = {
		{UPPP_ENC_SERIAL, 4474, 0, 4470}, {UPPP_ENC_ATM_VCMUX, 4482, 0, 4470},
		{UPPP_ENC_ATM_VCMUX, 1500, 0, 1494}, {UPPP_ENC_ATM_LLC, 4482, 0, 4470},
		{UPPP_ENC_ML_ATM_LLC, 1510, 0, 1500}, {UPPP_ENC_FR, 1600, 2, 1594},
		{UPPP_ENC_FR, 1600, 3, 1593}, {UPPP_ENC_FR, 1600, 4, 1592}, {UPPP_ENC_PPPOE, 1500, 0, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(uppp_get_mru(c.encaps, c.mtu, c.fr_addr), c.mru)
		    << int(c.encaps) << " " << c.mtu;
}

} // namespace sppp_t

namespace sppp_t {

// Keepalive options normalised and stored; a listed unit requeued on a
// new interval; the resets start the count afresh.
TEST_F(SpppTest, KeepaliveOptionsAndResets)
{
	link a("so-3/0/0", false), h("so-3/0/1", true);
	struct {
		const char *what;
		bool null_opts;
		uppp_ka_opts o;
		uint16_t interval;
		uint8_t up, down;
		bool ivl_changed, cnt_changed;
	} cases[] = {
		{"stored", false, {4, 2, 5}, 4, 2, 5, true, true},
		{"the same", false, {4, 2, 5}, 4, 2, 5, false, false},
		{"zeroes become defaults", false, {0, 0, 0}, 10, 1, 3, true, true},
		{"negative interval", false, {-3, 1, 3}, 10, 1, 3, false, false},
		{"up count alone is no count change", false, {10, 7, 3}, 10, 7, 3, false, false},
		{"no options: defaults, counts always changed", true, {}, 10, 1, 3, false, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		bool ivl = false, cnt = false;
		uppp_ifl_keepalive_config(&a.unit, c.null_opts ? nullptr : &c.o, &ivl, &cnt);
		EXPECT_EQ(a.sp->pp_interval, c.interval);
		EXPECT_EQ(a.sp->pp_upcount, c.up);
		EXPECT_EQ(a.sp->pp_downcount, c.down);
		EXPECT_EQ(ivl, c.ivl_changed);
		EXPECT_EQ(cnt, c.cnt_changed);
	}
	// A Cisco HDLC unit and a unit without negotiation take none.
	bool ivl = true, cnt = true;
	const uppp_ka_opts two = {2, 1, 1};
	uppp_ifl_keepalive_config(&h.unit, &two, &ivl, &cnt);
	EXPECT_FALSE(ivl || cnt);
	a.unit.ifl_flags = 0x400;
	uppp_ifl_keepalive_config(&a.unit, &two, &ivl, &cnt);
	EXPECT_EQ(a.sp->pp_interval, 10);
	a.unit.ifl_flags = 0;

	// Listed at 1000 with interval 10 (expiry 1075); at 1040 interval 2:
	// requeued for 1040 + 15.
	sppp_addifl_to_list(a.sp, fake_now);
	ASSERT_EQ(a.sp->pp_expiry, 1075u);
	fake_now = 1040;
	uppp_ifl_keepalive_config(&a.unit, &two, &ivl, &cnt);
	EXPECT_TRUE(ivl);
	EXPECT_EQ(a.sp->pp_expiry, 1055u);
	EXPECT_EQ(a.sp->pp_echo_id, 255);

	// Reset: off the list, counts zeroed, link-down bits cleared.
	a.sp->pp_unanswered = 0xffff;
	a.sp->pp_loops = 2;
	a.sp->pp_sent = 9;
	a.dev.ifd_ifflags |= UPPP_IFL_LINKDOWN;
	EXPECT_EQ(uppp_ifl_reset_ka(&a.unit, &a.dev, UPPP_KA_RESET), 0x2u);
	EXPECT_FALSE(a.sp->pp_lflags & PP_ADDED);
	EXPECT_EQ(a.sp->pp_unanswered, 0);
	EXPECT_EQ(a.sp->pp_loops, 0);
	EXPECT_EQ(a.sp->pp_sent, 0u);
	EXPECT_FALSE(a.dev.ifd_ifflags & UPPP_IFL_LINKDOWN);
	// Restart: back on the list, unless the unit or its device is down.
	a.unit.ifl_flags = UPPP_IFL_DOWN;
	EXPECT_EQ(uppp_ifl_reset_ka(&a.unit, &a.dev, UPPP_KA_RESTART), 0u);
	EXPECT_FALSE(a.sp->pp_lflags & PP_ADDED);
	a.unit.ifl_flags = 0;
	EXPECT_EQ(uppp_ifl_reset_ka(&a.unit, &a.dev, UPPP_KA_RESTART), 0u);
	EXPECT_TRUE(a.sp->pp_lflags & PP_ADDED);
	// Loop clear: off the list, loop marks of unit and device gone.
	a.unit.ifl_flags = UPPP_IFL_LOOPED;
	a.dev.ifd_devflags = UPPP_IFD_LOOPED;
	a.dev.ifd_ifflags |= UPPP_IFL_LINKDOWN;
	EXPECT_EQ(uppp_ifl_reset_ka(&a.unit, &a.dev, UPPP_KA_LOOP_CLEAR), 0x2u);
	EXPECT_FALSE(a.sp->pp_lflags & PP_ADDED);
	EXPECT_EQ(a.unit.ifl_flags, 0u);
	EXPECT_EQ(a.dev.ifd_devflags, 0);
}

} // namespace sppp_t

namespace sppp_t {

// The daemon's reports as point changes: containers change the PPP state
// (LCP open starts the keepalives), object indexes ride along, any other
// TLV is refused, and a malformed container changes nothing.
TEST_F(SpppTest, PointChangesCarryTheDaemonsState)
{
	const bytes lcp_open = tlv(IFTLV_TYPE_UPPP_T, cat({
	    tlv(IFTLV_UPPP_IFL_LCP_STATE, {5, 0, 0xdc, 0x05, 0, 0, 0, 0}),
	    tlv(IFTLV_UPPP_IFL_MAGIC, u32le(0x5eed1e55))}));
	const bytes short_lcp = tlv(IFTLV_TYPE_UPPP_T, tlv(IFTLV_UPPP_IFL_LCP_STATE, {5, 0}));
	const bytes objidx = tlv(104, u32le(7));
	const bytes foreign = tlv(200, u32le(1));
	struct row {
		const char *what;
		bool cisco;
		bytes info;
		int error;
		uint8_t lcp;
		bool listed;
	} rows[] = {
	    {"LCP open with its magic number", false, lcp_open, 0, 5, true},
	    {"object indexes ride along", false, cat({objidx, lcp_open}), 0, 5, true},
	    {"another owner's TLV is refused", false, foreign, EOPNOTSUPP, 1, false},
	    {"a short LCP state", false, short_lcp, EINVAL, 1, false},
	    {"a Cisco HDLC unit takes none", true, lcp_open, EINVAL, 1, false},
	    {"a TLV past the bytes ends the walk", false, bytes(lcp_open.begin(),
	     lcp_open.end() - 4), 0, 1, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		link l("so-1/1/0", r.cisco, r.cisco ? UPPP_ENC_CHDLC : UPPP_ENC_SERIAL);
		if_pointchange pc = {};
		pc.info = r.info.data();
		pc.infolen = uint32_t(r.info.size());
		EXPECT_EQ(sppp_iflpointchange(&l.dev, &l.unit, &pc), r.error);
		if (!r.cisco) {
			EXPECT_EQ(l.sp->pp_lcp, r.lcp);
			EXPECT_EQ(l.sp->pp_magic, r.lcp == 5 ? 0x5eed1e55u : 0u);
			EXPECT_EQ(l.sp->pp_mru, r.lcp == 5 ? 1500 : 0);
		}
		EXPECT_EQ((l.sp->pp_lflags & PP_ADDED) != 0, r.listed);
	}
}

// The family's: IPCP open and the hard-down bit cleared let IPv4 in.
TEST_F(SpppTest, FamilyPointChangeOpensIpcpForIpv4)
{
	link l("so-1/1/1", false);
	l.sp->pp_lcp = UPPP_ST_OPEN;
	iff inet = {};
	inet.iff_af = 2;
	inet.iff_ifl = &l.unit;
	inet.iff_flags = UPPP_IFFF_HARDDOWN;
	const uint8_t ip[] = {0xff, 0x03, 0x00, 0x21, 0x45, 0};
	EXPECT_EQ(sppp_classify(l.sp, false, false, ip, sizeof ip).action, SPPP_CLOSED);
	const bytes open = tlv(IFTLV_TYPE_UPPP_T, cat({
	    tlv(IFTLV_UPPP_IFF_NCP_STATE, {5, 0, 0, 0, 0, 0, 0, 0}),
	    tlv(IFTLV_UPPP_IFF_FLAGS, cat({u32le(UPPP_IFFF_HARDDOWN), u32le(0)}))}));
	if_pointchange pc = {};
	pc.info = open.data();
	pc.infolen = uint32_t(open.size());
	ASSERT_EQ(sppp_iffpointchange(&l.unit, &inet, &pc), 0);
	EXPECT_EQ(l.sp->pp_ipcp, UPPP_ST_OPEN);
	EXPECT_EQ(inet.iff_flags & UPPP_IFFF_HARDDOWN, 0u);
	EXPECT_EQ(sppp_classify(l.sp, false, false, ip, sizeof ip).action, SPPP_TO_IP);
	// A short NCP state is refused and leaves the state as it was.
	const bytes bad = tlv(IFTLV_TYPE_UPPP_T, tlv(IFTLV_UPPP_IFF_NCP_STATE, {1, 0}));
	pc.info = bad.data();
	pc.infolen = uint32_t(bad.size());
	EXPECT_EQ(sppp_iffpointchange(&l.unit, &inet, &pc), EINVAL);
	EXPECT_EQ(l.sp->pp_ipcp, UPPP_ST_OPEN);
}

} // namespace sppp_t

namespace sppp_t {

// A new unit's flags: PPP hard down until its daemon opens it, unless it
// or its device negotiates nothing; Cisco HDLC up at once.
TEST(SpppUnitFlags, HardDownUntilTheDaemonOpensIt)
{
	ifd dev = {};
	struct {
		const char *what;
		uint32_t requested, devflags;
		bool cisco, backup;
		uint32_t want;
	} rows[] = {
	    {"PPP", 0x4, 0, false, false, 0x15},
	    {"PPP without negotiation", 0x400, 0, false, false, 0x410},
	    {"PPP on a device without negotiation", 0, 0x800, false, false, 0x10},
	    {"Cisco HDLC", 0, 0, true, false, 0x10},
	    {"PPP on a backup engine", 0, 0, false, true, 0x10},
	    {"PPP kept down on a backup engine", 0x2, 0, false, true, 0x13},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		dev.ifd_ifflags = r.devflags;
		vlx_cap_p->is_state_replica = r.backup ? 1 : 0;
		EXPECT_EQ(sppp_add_flags(&dev, r.requested, r.cisco), r.want);
	}
	vlx_cap_p->is_state_replica = 0;
}

// Changes: the administrative and down bits follow, hard down does not
// (but on a backup engine); a PPP unit going down tells its peer with one
// Terminate-Request; a Cisco HDLC unit goes down and up by its down bit.
TEST_F(SpppTest, ChangeRequestFlags)
{
	link p("so-5/0/0", false), c("so-5/0/1", true, UPPP_ENC_CHDLC);
	p.unit.ifl_flags = UPPP_IFL_HARDDOWN;
	uint32_t mask = 0;
	ASSERT_EQ(sppp_ifl_change_common(&p.unit, UPPP_IFL_ADMINDOWN | UPPP_IFL_DOWN, &mask), 0);
	EXPECT_EQ(p.unit.ifl_flags, UPPP_IFL_HARDDOWN | UPPP_IFL_ADMINDOWN | UPPP_IFL_DOWN);
	EXPECT_EQ(mask, 0x1u);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0], (bytes{0xff, 0x03, 0xc0, 0x21, LCP_TERM_REQ, 1, 0, 4}));
	// Already down: no second Terminate-Request; the option silences it.
	mask = 0;
	ASSERT_EQ(sppp_ifl_change_common(&p.unit, UPPP_IFL_DOWN, &mask), 0);
	EXPECT_EQ(sent.size(), 1u);
	EXPECT_EQ(p.unit.ifl_flags, UPPP_IFL_HARDDOWN | UPPP_IFL_DOWN);
	ASSERT_EQ(sppp_ifl_change_common(&p.unit, 0, &mask), 0);
	EXPECT_EQ(p.unit.ifl_flags, UPPP_IFL_HARDDOWN);
	p.sp->pp_noterm = 1;
	ASSERT_EQ(sppp_ifl_change_common(&p.unit, UPPP_IFL_DOWN, &mask), 0);
	EXPECT_EQ(sent.size(), 1u);
	p.sp->pp_noterm = 0;
	// A backup engine's active unit takes hard down from its master.
	vlx_cap_p->is_state_replica = 1;
	ASSERT_EQ(sppp_ifl_change_common(&p.unit, UPPP_IFL_DOWN, &mask), 0);
	EXPECT_EQ(p.unit.ifl_flags, UPPP_IFL_DOWN);
	vlx_cap_p->is_state_replica = 0;
	ASSERT_EQ(sppp_ifl_change_common(&c.unit, UPPP_IFL_DOWN, &mask), 0);
	EXPECT_TRUE(c.unit.ifl_flags & UPPP_IFL_DOWN);
	ASSERT_EQ(sppp_ifl_change_common(&c.unit, 0, &mask), 0);
	EXPECT_FALSE(c.unit.ifl_flags & UPPP_IFL_DOWN);
}

// The device's keepalive record (type 23) sets a new unit's keepalives
// and a Cisco HDLC unit's; a record of another type, or one whose
// options pass its length, gives the defaults.
TEST_F(SpppTest, DeviceKeepaliveRecord)
{
	link p("so-5/1/0", false), c("so-5/1/1", true, UPPP_ENC_CHDLC);
	ASSERT_EQ(if_pfe_context_alloc(&p.dev, nullptr, sizeof(if_pfe_context)), 0);
	ASSERT_EQ(if_pfe_context_alloc(&c.dev, nullptr, sizeof(if_pfe_context)), 0);
	auto record = [](uint8_t type, uint8_t len, uint8_t namelen) {
		bytes r(16, 0);
		r[0] = len;
		r[1] = 18;
		r[8] = type;
		r[9] = namelen;
		r[12] = 4;	// interval 4 (s16, host order), up 2, down 5
		r[14] = 2;
		r[15] = 5;
		return r;
	};
	struct {
		const char *what;
		bytes rec;
		uint16_t interval;
		uint8_t up, down;
	} rows[] = {
	    {"type 23", record(23, 16, 0), 4, 2, 5},
	    {"another type", record(8, 16, 0), 10, 1, 3},
	    {"options past its length", record(23, 15, 0), 10, 1, 3},
	    {"a name that eats the options", record(23, 16, 2), 10, 1, 3},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		for (link *l : {&p, &c}) {
			ASSERT_EQ(if_pfe_set_ka_func(&l->dev, r.rec.data(), uint32_t(r.rec.size()),
			    sppp_ka_config, 4), 0);
			EXPECT_EQ(l->sp->pp_interval, r.interval);
			EXPECT_EQ(l->sp->pp_upcount, r.up);
			EXPECT_EQ(l->sp->pp_downcount, r.down);
		}
	}
	// No record: the defaults, and the saved one goes.
	ASSERT_EQ(if_pfe_set_ka_func(&p.dev, rows[0].rec.data(), 16, sppp_ka_config, 4), 0);
	ASSERT_EQ(if_pfe_set_ka_func(&p.dev, nullptr, 0, sppp_ka_config, 4), 0);
	EXPECT_EQ(p.sp->pp_interval, 10);
	EXPECT_EQ(sppp_saved_ka(&p.dev), nullptr);
	if_pfe_context_free(&p.dev);
	if_pfe_context_free(&c.dev);
}

// A TCC unit's circuit down: marked, the peer told with a Terminate-
// Request, no keepalive sent and LCP dropped; up clears the mark.
TEST_F(SpppTest, TccDownStatus)
{
	link t("so-5/2/0", false, UPPP_ENC_TCC);
	t.sp->pp_lcp = UPPP_ST_OPEN;
	uppp_ifl_ccc_status_change(&t.dev, &t.unit, true);
	EXPECT_TRUE(t.unit.ifl_flags & UPPP_IFL_TCC_DOWN);
	EXPECT_TRUE(sppp_is_tcc_down(&t.unit));
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0], (bytes{0xff, 0x03, 0xc0, 0x21, LCP_TERM_REQ, 1, 0, 4}));
	const uint32_t sent_before = t.sp->pp_sent;
	sppp_ka_step(t.sp);
	EXPECT_EQ(t.sp->pp_sent, sent_before);
	EXPECT_EQ(sent.size(), 1u);
	const uint32_t dropped = uppp_proto_stats[4];
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	const uint8_t lcp[] = {0xc0, 0x21, 1, 1, 0, 4};
	memcpy(m->data, lcp, sizeof lcp);
	m->len = m_pkthdr(m).len = sizeof lcp;
	uppp_ifl_sendto_daemon(&t.unit, m);
	EXPECT_EQ(uppp_proto_stats[4], dropped + 1);
	uppp_ifl_ccc_status_change(&t.dev, &t.unit, false);
	EXPECT_FALSE(sppp_is_tcc_down(&t.unit));
	// A serial unit is no TCC unit.
	link s("so-5/2/1", false);
	uppp_ifl_ccc_status_change(&s.dev, &s.unit, true);
	EXPECT_FALSE(sppp_is_tcc_down(&s.unit));
}

// Every frame the kernel builds goes as network control; a new record is
// in no bundle.
TEST_F(SpppTest, FramesAreNetworkControlAndRecordsStartUnbundled)
{
	link l("so-5/3/0", false);
	EXPECT_EQ(l.sp->pp_linkidx, -1);
	l.sp->pp_lcp = UPPP_ST_OPEN;
	uppp_send_echo(&l.unit, l.sp);
	ASSERT_EQ(sent_flags.size(), 1u);
	EXPECT_TRUE(sent_flags[0] & M_NETCONTROL);
}

} // namespace sppp_t

namespace sppp_t {

std::vector<std::string> agg_calls;
void agg_ifl(ifl *l) { agg_calls.push_back(std::string("ifl ") + l->ifl_ifd->ifd_name); }
void agg_ifd(ifd *d) { agg_calls.push_back(std::string("ifd ") + d->ifd_name); }
const agg_linkstate_ops agg_ops = {agg_ifl, agg_ifd};

// Link-state changes reach the member's aggregate: a point-to-point
// link down by keepalives on its device, once; a unit going down on the
// unit; a reset clearing the device's link down.
TEST_F(SpppTest, LinkStateChangesReachTheAggregate)
{
	agg_linkstate = &agg_ops;
	agg_calls.clear();
	link p("so-6/0/0", false), a("at-6/0/1", false, UPPP_ENC_ATM_LLC);
	uppp_ifl_set_linkup(&p.unit, false);
	uppp_ifl_set_linkup(&p.unit, false);
	EXPECT_EQ(agg_calls, (std::vector<std::string>{"ifd so-6/0/0"}));
	agg_calls.clear();
	uppp_ifl_set_linkup(&a.unit, false);
	EXPECT_EQ(agg_calls, (std::vector<std::string>{"ifl at-6/0/1"}));
	agg_calls.clear();
	sppp_down(&p.unit, SPPP_R_HARD);
	sppp_down(&p.unit, SPPP_R_HARD);
	EXPECT_EQ(agg_calls, (std::vector<std::string>{"ifl so-6/0/0"}));
	agg_calls.clear();
	EXPECT_EQ(uppp_ifl_reset_ka(&p.unit, &p.dev, UPPP_KA_RESET), 0x2u);
	EXPECT_EQ(agg_calls, (std::vector<std::string>{"ifd so-6/0/0"}));
	agg_linkstate = nullptr;
	agg_calls.clear();
	uppp_ifl_set_linkup(&p.unit, false);
	EXPECT_TRUE(agg_calls.empty()) << "no aggregate layer, no call";
}

} // namespace sppp_t
