// Bundle packets from link-services PICs: the PIC's header and its
// bundle id, the framing table, and the drops the input counts.

#include <gtest/gtest.h>

#include <vector>

#include "ls_packets.h"

#include "netwan/ls/ls_cookie.h"
#include "netwan/ls/ls_input.h"
#include "net/if_stats.h"
#include "sys/errno.h"
#include "vlx/vlx_prodinfo.h"
#include "sys/mbuf.h"

namespace {

using namespace kernel;
using lstest::ls_pic;
using bytes = std::vector<uint8_t>;

TEST(LsInput, ThePicsHeaderNamesTheBundle)
{
	struct row {
		uint8_t fmt;
		bytes p;
		bool ok;
		uint16_t bid;
	};
	const row rows[] = {
		{LS_FMT_LS, {1, 2, 3, 9, 0x00, 0x21, 0x45}, true, 9},
		{LS_FMT_LS, {1, 2, 3, 9, 0x00, 0x21}, false, 0},
		{LS_FMT_LSQ, {0x47, 0xc2, 0, 3, 0, 0, 0x00, 0x50, 0x21}, true, 5},
		{LS_FMT_LSQ, {0x47, 0x42, 0x00, 0x05, 0, 0, 0xff, 0xff, 0x21}, true, 5},
		{LS_FMT_LSQ, {0x47, 0x42, 0x03, 0xff, 0, 0, 0, 0, 0x21}, true, 1023},
		{LS_FMT_LSQ, {0x47, 0xc2, 0, 3, 0, 0, 0xff, 0xf0, 0x21}, true, 0xfff},
		{LS_FMT_LSQ, {0x47, 0xc2, 0, 3, 0, 0, 0x00, 0x50}, false, 0},
		{LS_FMT_ML, {9, 0xff, 0x00, 0x21, 0x45}, true, 9},
		{LS_FMT_ML, {9, 0, 0x00, 0x21}, false, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << int(r.fmt) << " " << r.p.size());
		uint16_t bid = 0;
		uint32_t hdr = 0;
		EXPECT_EQ(ls_pic_header(r.fmt, r.p.data(), uint32_t(r.p.size()), &bid, &hdr), r.ok);
		if (r.ok) {
			EXPECT_EQ(bid, r.bid);
			EXPECT_EQ(hdr, r.fmt == LS_FMT_LSQ ? 8u : r.fmt == LS_FMT_ML ? 2u : 4u);
		}
	}
}

TEST(LsInput, TheFramingTable)
{
	struct row {
		bytes p;
		ls_rx_kind kind;
		uint8_t strip;
	};
	const row rows[] = {
		{{0x00, 0x21}, LS_RX_INET, 2}, {{0x21, 0x45}, LS_RX_INET, 1}, {{0x03, 0xcc}, LS_RX_INET, 2},
		{{0x00, 0x57}, LS_RX_INET6, 2}, {{0x57, 0x60}, LS_RX_INET6, 1},
		{{0x03, 0x8e}, LS_RX_INET6, 2}, {{0x02, 0x81}, LS_RX_MPLS, 2},
		{{0x02, 0x83}, LS_RX_MPLS, 2}, {{0x80, 0x21}, LS_RX_NCP, 0}, {{0x80, 0x57}, LS_RX_NCP, 0},
		{{0x80, 0x23}, LS_RX_NCP, 0}, {{0x82, 0x81}, LS_RX_NCP, 0}, {{0x00, 0x23}, LS_RX_ISO, 2},
		{{0x23, 0x81}, LS_RX_ISO, 1}, {{0x00, 0x03}, LS_RX_ISO, 2}, {{0x03, 0x00}, LS_RX_ISO, 2},
		{{0xfe, 0xfe, 0x03}, LS_RX_ISO, 3}, {{0x03, 0x81}, LS_RX_ISO, 1},
		{{0x03, 0x82}, LS_RX_ISO, 1}, {{0x03, 0x83}, LS_RX_ISO, 1},
		{{0xc0, 0x21}, LS_RX_DROP, 0}, {{0x03, 0x84}, LS_RX_DROP, 0}, {{0x00}, LS_RX_DROP, 0},
		{{}, LS_RX_DROP, 0}, {{0xfe, 0xfe}, LS_RX_DROP, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << (r.p.empty() ? -1 : r.p[0]));
		const ls_rx x = ls_input_classify(r.p.data(), uint32_t(r.p.size()));
		EXPECT_EQ(x.kind, r.kind);
		EXPECT_EQ(x.strip, r.strip);
	}
}

// The multilink PICs' framing: two bytes always, ES-IS the only NLPID
// behind a UI byte.
TEST(LsInput, TheMultilinkFramingTable)
{
	struct row {
		bytes p;
		ls_rx_kind kind;
		uint8_t strip;
	};
	const row rows[] = {
		{{0x00, 0x21}, LS_RX_INET, 2}, {{0x03, 0xcc}, LS_RX_INET, 2},
		{{0x00, 0x57}, LS_RX_INET6, 2}, {{0x03, 0x8e}, LS_RX_INET6, 2},
		{{0x02, 0x81}, LS_RX_MPLS, 2}, {{0x02, 0x83}, LS_RX_MPLS, 2},
		{{0x80, 0x21}, LS_RX_NCP, 0}, {{0x82, 0x81}, LS_RX_NCP, 0},
		{{0x00, 0x23}, LS_RX_ISO, 2}, {{0x00, 0x03}, LS_RX_ISO, 2}, {{0x03, 0x00}, LS_RX_ISO, 2},
		{{0x03, 0x83}, LS_RX_ISO, 1}, {{0x03, 0x81}, LS_RX_DROP, 0},
		{{0x03, 0x82}, LS_RX_DROP, 0}, {{0x21, 0x45}, LS_RX_DROP, 0},
		{{0x57, 0x60}, LS_RX_DROP, 0}, {{0x23, 0x81}, LS_RX_DROP, 0},
		{{0xfe, 0xfe, 0x03}, LS_RX_DROP, 0}, {{0x21}, LS_RX_DROP, 0}, {{}, LS_RX_DROP, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.p.size() << " " << (r.p.empty() ? -1 : r.p[0]));
		const ls_rx x = ls_input_classify(r.p.data(), uint32_t(r.p.size()), true);
		EXPECT_EQ(x.kind, r.kind);
		EXPECT_EQ(x.strip, r.strip);
	}
}

using LsInputPackets = lstest::ls_packets;

TEST_F(LsInputPackets, APicPastTheTableHasNoBundles)
{
	ls_pic far("ls-200/0/0", 200, 0, 51, 566);
	ls_pic lsq("lsq-1/3/0", 1, 3, 64, 566);
	EXPECT_EQ(if_pfe_ls_input(&far.dev, lstest::ls_test_packet({0, 0, 0, 0, 0x00, 0x21, 0x45})),
	    EINVAL);
	// An lsq header shorter than its 8 bytes and framing.
	EXPECT_EQ(if_pfe_ls_input(&lsq.dev, lstest::ls_test_packet({0x47, 0xc2, 0, 0, 0, 0, 0, 0x10})),
	    0);
	ASSERT_NE(lsq.cb(), nullptr);
	EXPECT_EQ(lsq.cb()->cb_short, 1u);
}

TEST_F(LsInputPackets, DropsAreCountedWhereTheyBelong)
{
	ls_pic p("ls-1/0/0", 1, 0, 51, 566);
	ifl *l = p.bundle(0);
	ASSERT_NE(l, nullptr);
	auto *stats = static_cast<uint64_t *>(l->ifl_counters);
	ASSERT_NE(stats, nullptr);
	struct row {
		bytes p;
		int result;
		uint64_t unknown_proto;	// the bundle's counter after
		uint64_t unknown_bid;	// the PIC's after
		uint64_t short_hdr;	// the PIC's after
	};
	const row rows[] = {
		// Too small: dropped and counted on the PIC.
		{{0, 0, 0, 0, 0x00, 0x57}, 0, 0, 0, 1},
		{{0, 0, 0}, 0, 0, 0, 2},
		// IPv6 without inet6 on the bundle.
		{{0, 0, 0, 0, 0x00, 0x57, 0x60}, EPROTONOSUPPORT, 1, 0, 2},
		// LCP is not for the bundle: dropped and counted.
		{{0, 0, 0, 0, 0xc0, 0x21, 0x01}, 0, 2, 0, 2},
		// An IPCP packet without an open member: dropped silently.
		{{0, 0, 0, 0, 0x80, 0x21, 0x01}, 0, 2, 0, 2},
		// A bundle id without a bundle.
		{{0, 0, 0, 7, 0x00, 0x21, 0x45}, EINVAL, 2, 1, 2},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.p.size());
		EXPECT_EQ(if_pfe_ls_input(&p.dev, lstest::ls_test_packet(r.p)), r.result);
		EXPECT_EQ(stats[LS_BN_UNKNOWN_PROTO], r.unknown_proto);
		EXPECT_EQ(p.cb()->cb_unknown, r.unknown_bid);
		EXPECT_EQ(p.cb()->cb_short, r.short_hdr);
	}
}

// A multilink PIC's packets: too short ones counted on the PIC, ids of
// no bundle or of a bundle not up refused with 50 (only an id of no unit
// counted), unknown framing counted on the bundle.
TEST_F(LsInputPackets, MultilinkPacketsFindABundleThatIsUp)
{
	ls_pic p("ml-1/2/0", 1, 2, 23, 566);
	ifl *l = p.bundle(0);
	ASSERT_NE(l, nullptr);
	ml_bundle *b = ls_bundle_area(l);
	ASSERT_NE(b, nullptr);
	auto *stats = static_cast<uint64_t *>(l->ifl_counters);
	ASSERT_NE(stats, nullptr);
	struct row {
		bytes p;
		bool up;
		int result;
		uint64_t unknown_proto, unknown_bid, short_hdr;
	};
	const row rows[] = {
		{{0, 0, 0x00, 0x21}, true, 0, 0, 0, 1},
		{{0, 0, 0x00, 0x21, 0x45}, false, ENETDOWN, 0, 0, 1},
		{{7, 0, 0x00, 0x21, 0x45}, true, ENETDOWN, 0, 1, 1},
		{{0, 0, 0x00, 0x57, 0x60}, true, EPROTONOSUPPORT, 1, 1, 1},
		{{0, 0x55, 0x21, 0x45, 0x00}, true, 0, 2, 1, 1},
		{{0, 0, 0x03, 0x81, 0x00}, true, 0, 3, 1, 1},
		{{0, 0, 0x80, 0x21, 0x01}, true, 0, 3, 1, 1},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.p.size() << " " << int(r.p[0]) << " " << r.up);
		b->mb_up = r.up;
		EXPECT_EQ(if_pfe_ml_input(&p.dev, lstest::ls_test_packet(r.p)), r.result);
		EXPECT_EQ(stats[LS_BN_UNKNOWN_PROTO], r.unknown_proto);
		EXPECT_EQ(p.cb()->cb_unknown, r.unknown_bid);
		EXPECT_EQ(p.cb()->cb_short, r.short_hdr);
	}
}

// An MFR bundle device's packets: the id in byte 3 and a 6-byte header
// on an ls PIC, byte 7 and 8 bytes on an lsq PIC. The framing is put
// where a wrong header length would read IPv4 on a unit without it
// (43): the right cut reads framing of no protocol (dropped, counted).
TEST_F(LsInputPackets, MfrBundlePacketsLoseThePicsHeader)
{
	ls_pic ls("ls-1/0/0:5", 1, 0, 51, 566), lsq("lsq-1/1/0:3", 1, 1, 64, 566);
	ifl *a = ls.bundle(0, 48), *b = lsq.bundle(0, 48);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	const uint8_t abid = uint8_t(ls_bundle_bid(a)), bbid = uint8_t(ls_bundle_bid(b));
	ASSERT_NE(abid, bbid);
	struct row {
		ls_pic *p;
		ifl *l;
		bytes pkt;
		uint32_t down;		// device flags
		int result;
		uint64_t unknown_proto, dropped, ipackets;
	};
	const row rows[] = {
		// Not longer than 8 bytes: too small, nothing counted.
		{&ls, a, {0, 0, 0, abid, 0x00, 0x21, 0xff, 0xff}, 0, 0, 0, 0, 0},
		{&ls, a, {0, 0, 0, abid, 0x00, 0x21, 0xff, 0xff, 0}, 0, 0, 1, 0, 1},
		// A 4-byte cut would read 00 21.
		{&ls, a, {0, 0, 0, abid, 0x00, 0x21, 0x00, 0x57, 0x60}, 0, EPROTONOSUPPORT, 2, 0, 2},
		{&ls, a, {0, 0, 0, uint8_t(abid + 7), 0x00, 0x21, 0xff, 0xff, 0}, 0, ENETDOWN, 2, 1, 3},
		{&ls, a, {0, 0, 0, abid, 0x00, 0x21, 0xff, 0xff, 0}, 0x1, ENETDOWN, 2, 2, 3},
		// lsq: byte 3 names another id, byte 7 this one; a 6-byte cut
		// would read 00 21.
		{&lsq, b, {0, 0, 0, abid, 0, 0, 0x00, bbid, 0xff, 0xff, 0}, 0, 0, 1, 0, 1},
		{&lsq, b, {0, 0, 0, bbid, 0, 0, 0x00, uint8_t(bbid + 9), 0xff, 0xff, 0}, 0, ENETDOWN,
		    1, 1, 2},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.p->dev.ifd_name << " " << r.pkt.size() << " "
		    << int(r.pkt[3]) << " " << r.down);
		r.p->dev.ifd_ifflags = r.down;
		EXPECT_EQ(if_pfe_ls_mfr_bifl_input(&r.p->dev, lstest::ls_test_packet(r.pkt)), r.result);
		EXPECT_EQ(static_cast<uint64_t *>(r.l->ifl_counters)[LS_BN_UNKNOWN_PROTO],
		    r.unknown_proto);
		EXPECT_EQ(r.p->cb()->cb_dropped, r.dropped);
		uint64_t ip;
		memcpy(&ip, r.p->dev.ifd_counters + offsetof(if_traffic, iftr_ipackets), sizeof ip);
		EXPECT_EQ(ip, r.ipackets);
	}
	EXPECT_EQ(if_pfe_ls_mfr_get_min_pkt_len(), 8u);
}

// A backup engine leaves bundle packets to the master's: freed, uncounted.
TEST_F(LsInputPackets, ABackupEngineTakesNoMfrBundlePackets)
{
	ls_pic ls("ls-1/0/0:5", 1, 0, 51, 566);
	ifl *a = ls.bundle(0, 48);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(vlx_cap_p, nullptr);
	vlx_cap_p->is_state_replica = 1;
	const int e = if_pfe_ls_mfr_bifl_input(&ls.dev,
	    lstest::ls_test_packet({0, 0, 0, uint8_t(ls_bundle_bid(a) + 7), 0, 0x21, 0xff, 0xff, 0}));
	vlx_cap_p->is_state_replica = 0;
	EXPECT_EQ(e, 0);
	EXPECT_EQ(ls.cb()->cb_dropped, 0u);
	EXPECT_EQ(ls.cb()->cb_unknown, 0u);
}

} // namespace

