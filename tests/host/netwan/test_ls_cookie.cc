// Cookie headers of link-services bundles: the bytes of both formats for
// every family and bundle encapsulation, the output queue and priority
// rules, and the dispatchers' handling of the packet.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ls_packets.h"

#include "netwan/ls/ls_cookie.h"
#include "netwan/ls/ls_pathmap.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace {

using namespace kernel;
using lstest::ls_pic;
using bytes = std::vector<uint8_t>;

// Copies just the o.len bytes that were built, so comparing the result with an expected vector
// checks the header's length as well as its bytes.
bytes
hdr_of(const ls_cookie_out &o)
{
	return bytes(o.hdr, o.hdr + o.len);
}

// Builds each family and encapsulation pair in all three formats and compares whole headers. In
// ls, byte 1 is the queue, byte 2 the encapsulation code and byte 3 the bundle id, then the
// protocol bytes, with two DLCI bytes before them for encapsulation 48. In lsq, byte 3 is the
// queue path, byte 4 the queue, byte 5 a code with the family in its high nibble and the
// encapsulation in its low one, and bytes 6 and 7 the bundle id shifted left by four: id 5 gives
// 0x00, 0x50.
TEST(LsCookie, EveryFamilyAndEncapsulationInEachFormat)
{
	struct row {
		uint8_t family, encaps;
		bytes ls, lsq, ml;	// ml empty: refused
	};
	// Bundle id 5, queue path 3, DLCI 16, queue 0, no priority.
	const row rows[] = {
		{2, 28, {0x54, 0, 0x00, 5, 0x00, 0x21}, {0x47, 0xc2, 0, 3, 0, 0x00, 0x00, 0x50},
		    {5, 0, 0x00, 0x21}},
		{2, 29, {0x54, 0, 0x10, 5, 0x03, 0xcc}, {0x47, 0xc2, 0, 3, 0, 0x01, 0x00, 0x50},
		    {5, 0, 0x03, 0xcc}},
		{2, 48, {0x54, 0, 0x20, 5, 0x10, 0x00, 0x03, 0xcc},
		    {0x47, 0xc2, 0, 3, 0, 0x02, 0x00, 0x50}, {}},
		{28, 28, {0x54, 0, 0x00, 5, 0x00, 0x57}, {0x47, 0xc2, 0, 3, 0, 0x10, 0x00, 0x50},
		    {5, 0, 0x00, 0x57}},
		{28, 29, {0x54, 0, 0x10, 5, 0x03, 0x8e}, {0x47, 0xc2, 0, 3, 0, 0x11, 0x00, 0x50},
		    {5, 0, 0x03, 0x8e}},
		{28, 48, {0x54, 0, 0x20, 5, 0x10, 0x00, 0x03, 0x8e},
		    {0x47, 0xc2, 0, 3, 0, 0x12, 0x00, 0x50}, {}},
		{7, 28, {0x54, 0, 0x00, 5, 0x00, 0x23}, {0x47, 0xc2, 0, 3, 0, 0x30, 0x00, 0x50},
		    {5, 0, 0x00, 0x23}},
		{7, 29, {0x54, 0, 0x10, 5, 0x03, 0x00}, {0x47, 0xc2, 0, 3, 0, 0x31, 0x00, 0x50},
		    {5, 0, 0x00, 0x03}},
		{7, 48, {0x54, 0, 0x20, 5, 0x10, 0x00, 0xfe, 0xfe, 0x00},
		    {0x47, 0xc2, 0, 3, 0, 0x32, 0x00, 0x50}, {}},
		{37, 28, {0x54, 0, 0x00, 5, 0x02, 0x81}, {0x47, 0x42, 0, 3, 0, 0x20, 0x00, 0x50},
		    {5, 0, 0x02, 0x81}},
		{37, 29, {0x54, 0, 0x10, 5, 0x03, 0x81}, {0x47, 0x42, 0, 3, 0, 0x21, 0x00, 0x50},
		    {5, 0, 0x03, 0x81}},
		{37, 48, {0x54, 0, 0x20, 5, 0x10, 0x00, 0x03, 0x81},
		    {0x47, 0x42, 0, 3, 0, 0x22, 0x00, 0x50}, {}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << int(r.family) << "/" << int(r.encaps));
		for (uint8_t fmt : {LS_FMT_LS, LS_FMT_LSQ, LS_FMT_ML}) {
			ls_cookie_in in = {};
			in.fmt = fmt;
			in.family = r.family;
			in.encaps = r.encaps;
			// The ml format puts ISO only in front, MPLS only returns.
			in.in_place = fmt == LS_FMT_ML && r.family != 37;
			in.bid = fmt == LS_FMT_ML ? 0x105 : 5;	// the ml format its low byte
			in.qpath = 3;
			in.dlci = 16;
			// -1 means no traffic queue; with the priority flag also clear, the queue byte must
			// come out 0.
			in.tq = -1;
			in.pktlen = 60;
			ls_cookie_out o = {};
			const bytes &want = fmt == LS_FMT_LS ? r.ls : fmt == LS_FMT_LSQ ? r.lsq : r.ml;
			// The length function has to agree with the builder. For a pair the format refuses,
			// here encapsulation 48 in ml, it returns 0, which is the size of the empty expected
			// vector.
			EXPECT_EQ(ls_cookie_len(fmt, r.family, r.encaps), int(want.size()));
			if (want.empty()) {
				EXPECT_EQ(ls_cookie_build(in, &o), EINVAL);
				continue;
			}
			ASSERT_EQ(ls_cookie_build(in, &o), 0);
			EXPECT_EQ(hdr_of(o), want);
		}
	}
}

// The ml format takes ISO only in front of the packet and MPLS only as
// a header; the priority flag passes through as it came.
TEST(LsCookie, TheMlFormatsModes)
{
	struct row {
		uint8_t family;
		bool in_place;
		bool ok;
	};
	// Only ISO as a template and MPLS in place are refused; IPv4 and IPv6 take both modes.
	const row rows[] = {{2, true, true}, {2, false, true}, {28, true, true},
	    {28, false, true}, {7, true, true}, {7, false, false}, {37, true, false},
	    {37, false, true}};
	for (const row &r : rows) {
		for (const bool prio : {false, true}) {
			ls_cookie_in in = {};
			in.fmt = LS_FMT_ML;
			in.family = r.family;
			in.encaps = 28;
			in.in_place = r.in_place;
			in.tq = -1;
			// Length 200 with option byte 10 set is the combination that clears the priority flag
			// for IPv4 in the ls format. Using it here shows that ml applies no such demotion.
			in.pktlen = 200;
			in.opt10 = 1;
			in.prio = prio;
			ls_cookie_out o = {};
			EXPECT_EQ(ls_cookie_build(in, &o), r.ok ? 0 : EINVAL)
			    << int(r.family) << " " << r.in_place;
			// A refused build promises nothing about its output, so the flag is compared only for
			// accepted modes.
			if (r.ok)
				EXPECT_EQ(o.prio, prio) << int(r.family);
		}
	}
}

// Checks how the traffic queue, priority flag, option byte 10, packet length and mode settle the
// queue byte and the flag handed back. Without a traffic queue, a packet that keeps its priority
// gets queue byte 12 in ls and 0x60 in lsq, and one that loses it gets 0. A given traffic queue
// replaces that choice: 3 is written as 3 in ls, and 2 as 2 << 5 = 0x40 in lsq.
TEST(LsCookie, QueueAndPriority)
{
	struct row {
		uint8_t fmt, family, encaps;
		bool in_place;
		int tq;
		bool prio;
		uint8_t opt10;
		// The demotion limit is exclusive: with option byte 10 set, 128 bytes keeps the priority
		// and 200 loses it.
		uint32_t len;
		int qbyte;	// byte 1 (ls) or 4 (lsq)
		uint8_t q;
		// The flag expected in the output, which may differ from the prio passed in: the builder
		// reports a demotion through o.prio.
		bool prio_after;
	};
	const row rows[] = {
		// A keepalive without a traffic queue.
		{LS_FMT_LS, 2, 28, true, -1, true, 0, 60, 1, 12, true},
		{LS_FMT_LSQ, 2, 28, true, -1, true, 0, 60, 4, 0x60, true},
		// A traffic queue wins.
		{LS_FMT_LSQ, 2, 28, true, 2, true, 0, 60, 4, 0x40, true},
		{LS_FMT_LS, 28, 29, false, 3, false, 0, 60, 1, 3, false},
		// Demotion: option byte 10 set and more than 128 bytes.
		{LS_FMT_LS, 2, 28, true, -1, true, 1, 200, 1, 0, false},
		{LS_FMT_LS, 2, 28, true, -1, true, 1, 100, 1, 12, true},
		{LS_FMT_LS, 2, 28, true, -1, true, 1, 128, 1, 12, true},
		{LS_FMT_LS, 2, 28, true, -1, true, 0, 200, 1, 12, true},
		{LS_FMT_LSQ, 7, 29, true, -1, true, 1, 200, 4, 0, false},
		// IPv6 demotes only in ls template mode.
		{LS_FMT_LS, 28, 28, true, -1, true, 1, 200, 1, 12, true},
		{LS_FMT_LS, 28, 28, false, -1, true, 1, 200, 1, 0, false},
		{LS_FMT_LSQ, 28, 28, false, -1, true, 1, 200, 4, 0x60, true},
		// MFR on ls clears the flag; on lsq it stays.
		{LS_FMT_LS, 2, 48, true, -1, true, 0, 60, 1, 0, false},
		{LS_FMT_LSQ, 2, 48, true, -1, true, 0, 60, 4, 0x60, true},
		// ISO MLPPP on ls always clears; lsq in place demotes only.
		{LS_FMT_LS, 7, 28, false, -1, true, 0, 60, 1, 0, false},
		{LS_FMT_LSQ, 7, 28, false, -1, true, 1, 200, 4, 0x60, true},
		// MPLS templates: MLPPP demotes, MFR on ls clears.
		{LS_FMT_LS, 37, 28, false, -1, true, 1, 200, 1, 0, false},
		{LS_FMT_LS, 37, 48, false, -1, true, 0, 60, 1, 0, false},
		{LS_FMT_LSQ, 37, 48, false, -1, true, 1, 200, 4, 0x60, true},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << int(r.fmt) << " " << int(r.family) << "/"
						<< int(r.encaps) << " place " << r.in_place << " len "
						<< r.len);
		// The bundle id, queue path and no_child stay zero, so the rows differ only in the fields
		// that decide queue and priority.
		ls_cookie_in in = {};
		in.fmt = r.fmt;
		in.family = r.family;
		in.encaps = r.encaps;
		in.in_place = r.in_place;
		in.tq = r.tq;
		in.prio = r.prio;
		in.opt10 = r.opt10;
		in.pktlen = r.len;
		ls_cookie_out o = {};
		ASSERT_EQ(ls_cookie_build(in, &o), 0);
		EXPECT_EQ(o.hdr[r.qbyte], r.q);
		EXPECT_EQ(o.prio, r.prio_after);
	}
}

// Separates combinations that have no header (EINVAL) from a bundle without a child (ENETDOWN).
// The missing child stops only the lsq templates for IPv6 with encapsulation 28 or 29; the same
// family in place, encapsulation 48 and IPv4 still build, with zeros for the values the child
// would supply.
TEST(LsCookie, RefusedAndUnknownCases)
{
	struct row {
		uint8_t fmt, family, encaps;
		bool in_place, no_child;
		int result;
	};
	const row rows[] = {
		{LS_FMT_LS, 37, 28, true, false, EINVAL}, {LS_FMT_LS, 37, 48, true, false, EINVAL},
		{LS_FMT_LSQ, 37, 29, true, false, EINVAL}, {LS_FMT_LS, 5, 28, true, false, EINVAL},
		{LS_FMT_LSQ, 2, 30, false, false, EINVAL}, {LS_FMT_LSQ, 28, 28, false, true, ENETDOWN},
		{LS_FMT_LSQ, 28, 29, false, true, ENETDOWN}, {LS_FMT_LSQ, 28, 48, false, true, 0},
		{LS_FMT_LSQ, 28, 28, true, true, 0}, {LS_FMT_LSQ, 2, 28, false, true, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << int(r.family) << "/" << int(r.encaps));
		ls_cookie_in in = {};
		in.fmt = r.fmt;
		in.family = r.family;
		in.encaps = r.encaps;
		in.in_place = r.in_place;
		in.no_child = r.no_child;
		// The id and queue path are nonzero on purpose: zeros in the header then prove that the
		// builder dropped them for a bundle without a child, rather than copying zero inputs.
		in.bid = 9;
		in.qpath = 4;
		in.tq = -1;
		ls_cookie_out o = {};
		EXPECT_EQ(ls_cookie_build(in, &o), r.result);
		// The rows that reach this are all lsq, so byte 3 is the queue path and bytes 6 and 7 hold
		// the shifted bundle id.
		if (r.result == 0 && r.no_child) {
			// No child: bundle id and queue path 0.
			EXPECT_EQ(o.hdr[3], 0);
			EXPECT_EQ(o.hdr[6], 0);
			EXPECT_EQ(o.hdr[7], 0);
		}
	}
	// An unknown family has no header length either, so a caller sizing a buffer gets 0 rather
	// than an error code.
	EXPECT_EQ(ls_cookie_len(LS_FMT_LS, 5, 28), 0);
}

// 300 is 0x12c. The ls format has one byte for the id and keeps 0x2c, while lsq has room for all
// of it: 0x12c << 4 is 0x12c0, written as 0x12, 0xc0.
TEST(LsCookie, OnlyTheLowByteOfAnLsBundleIdTravels)
{
	// fmt keeps its zero value, which selects the ls format for the first build.
	ls_cookie_in in = {};
	in.family = 2;
	in.encaps = 28;
	in.bid = 300;
	in.tq = -1;
	ls_cookie_out o = {};
	ASSERT_EQ(ls_cookie_build(in, &o), 0);
	EXPECT_EQ(o.hdr[3], 0x2c);
	in.fmt = LS_FMT_LSQ;
	ASSERT_EQ(ls_cookie_build(in, &o), 0);
	EXPECT_EQ(o.hdr[6], 0x12);
	EXPECT_EQ(o.hdr[7], 0xc0);
}

using LsCookiePackets = lstest::ls_packets;

// Makes a packet of len bytes of 0xab, a value that appears in none of the expected headers, so
// the boundary between header and payload can be recognized. lead is the free space before the
// data, which decides whether a header fits into the first buffer.
mbuf *
packet(int len, int lead)
{
	return lstest::ls_test_packet(bytes(size_t(len), 0xab), lead);
}

// Runs the three dispatchers in prepend mode, with and without room in the first buffer; the
// resulting packet must read the same either way.
TEST_F(LsCookiePackets, TheDispatchersPutTheHeaderInFront)
{
	using dispatcher = int (*)(mbuf **, ifl *, int, uint8_t, int, uint8_t *, int *);
	struct row {
		const char *name;
		uint16_t porttype;
		dispatcher fn;
		int lead;	// leading space in the first buffer
		bytes hdr;
	};
	// First bundle of each PIC: id 0 on ls and ml, 1 on lsq.
	const row rows[] = {
		{"ls-1/0/0", 51, ls_add_cookie_header, 32, {0x54, 0, 0, 0, 0x00, 0x21}},
		{"ls-1/0/0", 51, ls_add_cookie_header, 0, {0x54, 0, 0, 0, 0x00, 0x21}},
		{"lsq-1/0/0", 64, lsq_add_cookie_header, 32, {0x47, 0xc2, 0, 0, 0, 0, 0x00, 0x10}},
		{"lsq-1/0/0", 73, lsq_add_cookie_header, 0, {0x47, 0xc2, 0, 0, 0, 0, 0x00, 0x10}},
		{"ml-1/0/0", 23, ml_add_cookie_header, 32, {0, 0, 0x00, 0x21}},
		{"ml-1/0/0", 23, ml_add_cookie_header, 0, {0, 0, 0x00, 0x21}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.name << " " << r.lead);
		// The PIC lives for one row only, so each row's bundle is again the first on its PIC and
		// the fixed ids in the table hold.
		ls_pic p(r.name, 1, 0, r.porttype, 566);
		ifl *l = p.bundle(0);
		ASSERT_NE(l, nullptr);
		mbuf *m = packet(40, r.lead);
		// With prepend set the header goes into the packet, so the two output pointers may be
		// null.
		ASSERT_EQ(r.fn(&m, l, 2, 28, 1, nullptr, nullptr), 0);
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m_pkthdr(m).len, 40 + int(r.hdr.size()));
		bytes got(r.hdr.size());
		// The header may sit in a buffer of its own when there was no leading space, so it is read
		// through the chain and not from the first buffer's data pointer.
		m_copydata(m, 0, int(got.size()), got.data());
		EXPECT_EQ(got, r.hdr);
		// The byte right behind the header must be the first payload byte: no gap was left and no
		// data was overwritten.
		uint8_t next;
		m_copydata(m, int(r.hdr.size()), 1, &next);
		EXPECT_EQ(next, 0xab);
		m_freem(m);
	}
}

// The multilink PIC's header refused for ISO as a template and MPLS in
// front: the packet is freed (the fixture counts the buffers).
TEST_F(LsCookiePackets, TheMlDispatcherFreesARefusedPacket)
{
	ls_pic p("ml-1/1/0", 1, 1, 23, 566);
	ifl *l = p.bundle(0);
	ASSERT_NE(l, nullptr);
	uint8_t hdr[LS_COOKIE_MAX];
	int len = 0;
	// Both calls supply the output buffer and length, so the refusal can only come from the family
	// and mode.
	for (const auto &[af, prepend] : {std::pair{7, 0}, std::pair{37, 1}}) {
		mbuf *m = packet(40, 16);
		EXPECT_EQ(ml_add_cookie_header(&m, l, af, 28, prepend, hdr, &len), EINVAL) << af;
		EXPECT_EQ(m, nullptr);
	}
	// The same bundle takes MPLS as a template. The header comes back in hdr, and the packet keeps
	// its 40 bytes and stays the caller's to free.
	mbuf *m = packet(40, 16);
	ASSERT_EQ(ml_add_cookie_header(&m, l, 37, 29, 0, hdr, &len), 0);
	EXPECT_EQ(bytes(hdr, hdr + len), (bytes{0, 0, 0x03, 0x81}));
	EXPECT_EQ(m_pkthdr(m).len, 40);
	m_freem(m);
}

// The multilink builders, each by itself and as the dispatcher picks
// it: {id, 0, protocol bytes} in front or returned, and the refused mode
// freeing the packet (the fixture counts the buffers).
TEST_F(LsCookiePackets, EachMultilinkBuilderWritesItsProtocolBytes)
{
	ls_pic p("ml-1/3/0", 1, 3, 23, 566);
	// Five bundles are made first so that the one under test does not get id 0, which could not be
	// told from the constant zero in byte 1.
	for (uint32_t u = 0; u < 5; u++)
		ASSERT_NE(p.bundle(u), nullptr);
	ifl *l = p.bundle(5);
	ASSERT_NE(l, nullptr);
	// The ml header has one byte for the id, so the expected value is cut to its low byte.
	const uint8_t bid = uint8_t(ls_bundle_bid(l));
	struct row {
		ml_cookie_builder fn;
		int af;
		uint8_t encaps;
		uint8_t b2, b3;
		bool in_front, returned;	// the modes it takes
	};
	const row rows[] = {
		{if_pfe_ml_add_inet_mlppp_cookie_header, 2, 28, 0x00, 0x21, true, true},
		{if_pfe_ml_add_inet_mlfr_cookie_header, 2, 29, 0x03, 0xcc, true, true},
		{if_pfe_ml_add_inet6_mlppp_cookie_header, 28, 28, 0x00, 0x57, true, true},
		{if_pfe_ml_add_inet6_mlfr_cookie_header, 28, 29, 0x03, 0x8e, true, true},
		{if_pfe_ml_add_iso_mlppp_cookie_header, 7, 28, 0x00, 0x23, true, false},
		{if_pfe_ml_add_iso_mlfr_cookie_header, 7, 29, 0x00, 0x03, true, false},
		{if_pfe_ml_add_mpls_mlppp_cookie_header, 37, 28, 0x02, 0x81, false, true},
		{if_pfe_ml_add_mpls_mlfr_cookie_header, 37, 29, 0x03, 0x81, false, true},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.af << " " << int(r.encaps));
		EXPECT_EQ(ml_cookie_builder_of(r.af, r.encaps), r.fn);
		const bytes want = {bid, 0, r.b2, r.b3};
		// Pass 0 calls the builder directly and pass 1 goes through the dispatcher; both must give
		// the same bytes, errors and packet ownership.
		for (int via = 0; via < 2; via++) {
			mbuf *m = packet(40, 16);
			const int e = via ? ml_add_cookie_header(&m, l, r.af, r.encaps, 1, nullptr, nullptr) :
			    r.fn(&m, l, 1, nullptr, nullptr);
			if (!r.in_front) {
				EXPECT_EQ(e, EINVAL);
				EXPECT_EQ(m, nullptr);
			} else {
				ASSERT_EQ(e, 0);
				ASSERT_NE(m, nullptr);
				EXPECT_EQ(m_pkthdr(m).len, 44);
				bytes got(4);
				m_copydata(m, 0, 4, got.data());
				EXPECT_EQ(got, want);
				m_freem(m);
			}
			// A new packet is needed because the first was freed, either by the refusal or by the
			// test after its check.
			m = packet(40, 16);
			// The 0xee fill makes a byte the builder failed to write show up in the comparison,
			// above all the zero in byte 1.
			uint8_t hdr[LS_COOKIE_MAX] = {0xee, 0xee, 0xee, 0xee};
			int len = 0;
			const int e2 = via ? ml_add_cookie_header(&m, l, r.af, r.encaps, 0, hdr, &len) :
			    r.fn(&m, l, 0, hdr, &len);
			if (!r.returned) {
				EXPECT_EQ(e2, EINVAL);
				EXPECT_EQ(m, nullptr);
			} else {
				ASSERT_EQ(e2, 0);
				EXPECT_EQ(len, 4);
				EXPECT_EQ(bytes(hdr, hdr + 4), want);
				EXPECT_EQ(m_pkthdr(m).len, 40);
				m_freem(m);
			}
		}
	}
	// No builder for other families or the MFR bundle device's units.
	EXPECT_EQ(ml_cookie_builder_of(2, 48), nullptr);
	EXPECT_EQ(ml_cookie_builder_of(5, 28), nullptr);
	// With no builder to call, the dispatcher itself has to free the packet and clear the caller's
	// pointer.
	mbuf *m = packet(40, 16);
	EXPECT_EQ(ml_add_cookie_header(&m, l, 5, 28, 1, nullptr, nullptr), EINVAL);
	EXPECT_EQ(m, nullptr);
}

// Uses the second bundle so that its id and queue path are both nonzero. The id 2 is written as 2
// << 4, giving 0x00, 0x20 in the last two bytes, and the queue path is in byte 3.
TEST_F(LsCookiePackets, TheLsqHeaderCarriesTheBundlesQueuePath)
{
	ls_pic p("lsq-2/0/0", 2, 0, 64, 678);
	ifl *a = p.bundle(0), *b = p.bundle(1);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	uint8_t hdr[LS_COOKIE_MAX];
	int len = 0;
	mbuf *m = packet(40, 16);
	ASSERT_EQ(lsq_add_cookie_header(&m, b, 28, 28, 0, hdr, &len), 0);
	ASSERT_EQ(len, 8);
	// The second bundle: id 2 on the second queue path.
	EXPECT_EQ(hdr[3], 2);
	EXPECT_EQ(hdr[6], 0x00);
	EXPECT_EQ(hdr[7], 0x20);
	EXPECT_EQ(m_pkthdr(m).len, 40);
	m_freem(m);
}

// On each error the dispatchers free the packet and null the caller's pointer, so a caller must
// not free it again. The rlsq bundle has no child here: its IPv6 template fails with ENETDOWN, but
// MPLS in front is refused with EINVAL as on any bundle.
TEST_F(LsCookiePackets, FailuresFreeThePacket)
{
	ls_pic p("ls-3/0/0", 3, 0, 51, 566);
	ls_pic rl("rlsq0", 3, 1, LS_PT_RLSQ, 566);
	ifl *l = p.bundle(0);
	ifl *r = rl.bundle(0);
	ASSERT_NE(l, nullptr);
	ASSERT_NE(r, nullptr);
	struct row {
		ifl *bundle;
		bool lsq;
		int af;
		uint8_t encaps;
		int prepend;
		int result;
	};
	const row rows[] = {{l, false, 37, 28, 1, EINVAL}, {l, false, 5, 28, 0, EINVAL},
	    {l, false, 2, 30, 1, EINVAL}, {r, true, 28, 28, 0, ENETDOWN}, {r, true, 37, 28, 1, EINVAL}};
	for (const row &w : rows) {
		SCOPED_TRACE(w.af);
		mbuf *m = packet(40, 16);
		uint8_t hdr[LS_COOKIE_MAX];
		int len = 0;
		auto fn = w.lsq ? lsq_add_cookie_header : ls_add_cookie_header;
		EXPECT_EQ(fn(&m, w.bundle, w.af, w.encaps, w.prepend, hdr, &len), w.result);
		EXPECT_EQ(m, nullptr);
	}
}

} // namespace
