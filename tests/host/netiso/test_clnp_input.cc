// The CLNP receive path: header checks with their counts and error
// reports, echo replies to the router's NET, forwarding's lifetime step.

#include "iso_fixture.h"
#include "netiso/iso_cksum.h"
#include "net/if_pseudo.h"
#include "net/if_stats.h"
#include "sys/endian.h"

using namespace isotest;

namespace {

const bytes our_net = {0x49, 0x00, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
const bytes their_area = {0x49, 0x00, 0x01, 0x22};

// A unit with the router's NET and a route back to the sender's area.
struct receiver {
	iso_unit u{"isorx0", &test_link_procs};
	capture_route back{default_table(), their_area, &u.fam};
	receiver()
	{
		EXPECT_EQ(ifa_op(&u.fam, 1, our_net), 0);
		captured.clear();
	}
	~receiver()
	{
		EXPECT_EQ(ifa_op(&u.fam, 3, our_net), 0);
		captured.clear();
	}
	void input(const bytes &b, int piece = 1 << 20)
	{
		clnp_recv_input(chain_of(b, u.index(), piece));
	}
};

struct parsed {
	uint8_t type;
	bytes dst, src;
	int hlen, seglen;
	bytes data;
	int reason = -1;	// of an error report
};

parsed
parse(const bytes &b)
{
	parsed p;
	p.hlen = b[1];
	p.type = b[4] & 0x1f;
	p.seglen = be16_get(&b[5]);
	size_t at = 9;
	p.dst.assign(b.begin() + long(at) + 1, b.begin() + long(at) + 1 + b[at]);
	at += 1 + b[at];
	p.src.assign(b.begin() + long(at) + 1, b.begin() + long(at) + 1 + b[at]);
	at += 1 + b[at];
	if ((b[4] & 0x80) && p.type != 1)
		at += 6;
	while (at + 2 <= size_t(p.hlen)) {
		if (b[at] == 0xc1)
			p.reason = b[at + 2];
		at += 2 + b[at + 1];
	}
	p.data.assign(b.begin() + p.hlen, b.end());
	return p;
}

} // namespace

TEST(ClnpInput, EchoRequestToOurNetIsAnswered)
{
	receiver r;
	pdu req;
	req.dst = our_net;
	req.dst.push_back(0);
	bytes b = req.build();
	uint32_t before = clnp_stat.cns_delivered;
	for (int piece : {1 << 20, 5}) {
		captured.clear();
		r.input(b, piece);
		ASSERT_EQ(captured.size(), 1u) << piece;
		const bytes &out = captured[0].data;
		EXPECT_EQ(captured[0].flags, CLNP_LOCAL);
		parsed p = parse(out);
		EXPECT_EQ(p.type, CLNP_ECR);
		EXPECT_EQ(out[4] & 0xa0, 0xa0);	// segmentation and reports permitted
		EXPECT_TRUE(fletcher_ok(out.data(), p.hlen));
		EXPECT_EQ(p.dst, req.src);
		EXPECT_EQ(p.src, req.dst);
		EXPECT_EQ(p.seglen, int(out.size()));
		EXPECT_EQ(p.data, b);	// the request whole, as ISO 8473 echoes it
	}
	EXPECT_EQ(clnp_stat.cns_delivered, before + 2);
}

TEST(ClnpInput, EchoRequestWithoutSegmentationGetsAReplyWithout)
{
	receiver r;
	pdu req;
	req.dst = our_net;
	req.dst.push_back(0);
	req.seg_ok = false;
	r.input(req.build());
	ASSERT_EQ(captured.size(), 1u);
	EXPECT_EQ(captured[0].data[4] & 0x80, 0);
}

TEST(ClnpInput, PaddedPduIsTrimmedToItsSegmentLength)
{
	receiver r;
	pdu req;
	req.dst = our_net;
	req.dst.push_back(0);
	bytes b = req.build();
	bytes padded = b;
	padded.resize(b.size() + 20, 0);
	r.input(padded);
	ASSERT_EQ(captured.size(), 1u);
	EXPECT_EQ(parse(captured[0].data).data, b);
}

TEST(ClnpInput, BadPdusAreCountedAndReportedAsIso8473Says)
{
	struct row {
		const char *what;
		void (*change)(pdu &);
		uint32_t clnp_stat::*counter;	// null: none counted
		int reason;			// -1: no report
		bool raw_change;		// the built bytes are altered after
	};
	static const row rows[] = {
		{"header length 8", [](pdu &p) { p.hlen_override = 8; }, &clnp_stat::cns_badhlen, -1, false},
		{"header length 255", [](pdu &p) { p.hlen_override = 255; }, &clnp_stat::cns_badhlen, -1, false},
		{"bad checksum", nullptr, &clnp_stat::cns_badcsum, 0x02, true},
		{"version 2", [](pdu &p) { p.version = 2; }, &clnp_stat::cns_badvers, 0xb1, false},
		{"lifetime 0", [](pdu &p) { p.ttl = 0; }, &clnp_stat::cns_ttl_expired, 0xa0, false},
		{"7-byte source", [](pdu &p) { p.src.resize(7); }, &clnp_stat::cns_badaddr, 0x06, false},
		{"21-byte destination", [](pdu &p) { p.dst.resize(21, 1); }, &clnp_stat::cns_badaddr, -1, false},
		{"data missing", [](pdu &p) { p.seglen_override = p.header_len() + 100; },
		    &clnp_stat::cns_toosmall, 0x06, false},
		{"segment below its header", [](pdu &p) { p.seglen_override = 20; },
		    &clnp_stat::cns_badhlen, 0x06, false},
		{"unknown option", [](pdu &p) { p.options = {0xfa, 1, 0}; }, nullptr, 0xb0, false},
		{"option past the header", [](pdu &p) { p.options = {0xcd, 5, 0}; }, nullptr, 0x06, false},
		{"two priorities", [](pdu &p) { p.options = {0xcd, 1, 1, 0xcd, 1, 2}; }, nullptr, 0x07, false},
		{"security option", [](pdu &p) { p.options = {0xc5, 1, 0x40}; }, nullptr, -1, false},
		{"source route", [](pdu &p) { p.options = {0xc8, 2, 0, 3}; }, nullptr, -1, false},
		{"record route", [](pdu &p) { p.options = {0xcb, 2, 0, 3}; }, nullptr, 0xb4, false},
		{"reason option on a data PDU", [](pdu &p) { p.options = {0xc1, 2, 0x80, 0}; }, nullptr, 0xb0, false},
		{"data PDU for us", [](pdu &p) { p.type = CLNP_DT; }, &clnp_stat::cns_noproto, 0x04, false},
		{"unreachable destination", [](pdu &p) { p.dst = {0x49, 0, 3, 1, 1, 1, 1, 1, 1, 0}; },
		    nullptr, 0x81, false},
		{"no report asked", [](pdu &p) { p.er_ok = false; p.version = 2; }, &clnp_stat::cns_badvers, -1, false},
		{"segment past its total", [](pdu &p) { p.off = 100; p.total = 60; }, &clnp_stat::cns_noseg, 0x06, false},
	};
	receiver r;
	for (const row &w : rows) {
		SCOPED_TRACE(w.what);
		captured.clear();
		pdu p;
		p.dst = our_net;
		p.dst.push_back(0);
		if (w.change != nullptr)
			w.change(p);
		bytes b = p.build();
		if (w.raw_change)
			b[3] ^= 1;	// the lifetime, under the checksum
		uint32_t before = w.counter != nullptr ? clnp_stat.*w.counter : 0;
		r.input(b);
		if (w.counter != nullptr)
			EXPECT_EQ(clnp_stat.*w.counter, before + 1);
		if (w.reason < 0) {
			EXPECT_TRUE(captured.empty());
			continue;
		}
		ASSERT_EQ(captured.size(), 1u);
		const bytes &er = captured[0].data;
		parsed e = parse(er);
		EXPECT_EQ(e.type, CLNP_ER);
		EXPECT_EQ(er[4], 1);	// an error report asks for nothing
		EXPECT_EQ(e.reason, w.reason);
		EXPECT_TRUE(fletcher_ok(er.data(), e.hlen));
		EXPECT_EQ(e.dst, p.src);
		EXPECT_EQ(e.seglen, int(er.size()));
		// Its data is the offending header, exactly.
		int ohlen = b[1];
		EXPECT_EQ(e.data, bytes(b.begin(), b.begin() + ohlen));
	}
}

TEST(ClnpInput, ErrorReportsAreNeverAnsweredNorSentForGroupArrivals)
{
	receiver r;
	pdu p;
	p.dst = our_net;
	p.dst.push_back(0);
	p.type = CLNP_ER;
	p.version = 2;
	r.input(p.build());
	EXPECT_TRUE(captured.empty());
	pdu q;
	q.dst = our_net;
	q.dst.push_back(0);
	q.version = 2;
	mbuf *m = chain_of(q.build(), r.u.index());
	m->flags |= 0x100;	// arrived to a link-level group address
	uint32_t failed = clnp_stat.cns_er_failed;
	clnp_recv_input(m);
	EXPECT_TRUE(captured.empty());
	EXPECT_EQ(clnp_stat.cns_er_failed, failed + 1);
}

TEST(ClnpInput, NoFamilyOnTheReceivingUnitIsUnreachable)
{
	receiver r;
	pdu p;
	p.dst = our_net;
	p.dst.push_back(0);
	clnp_recv_input(chain_of(p.build(), 0x7ffffff0));
	// No unit: no table to report through either.
	EXPECT_TRUE(captured.empty());
}

TEST(ClnpForward, LifetimeStepAndChecksum)
{
	for (uint8_t ttl : {0, 1, 2, 30}) {
		SCOPED_TRACE(int(ttl));
		pdu p;
		p.ttl = ttl;
		p.er_ok = false;
		bytes b = p.build();
		mbuf *m = chain_of(b, 0);
		uint32_t expired = clnp_stat.cns_ttl_expired;
		int r = clnp_forward(nullptr, m);
		if (ttl <= 1) {
			EXPECT_EQ(r, 0);
			EXPECT_EQ(clnp_stat.cns_ttl_expired, expired + 1);
			continue;
		}
		EXPECT_EQ(r, 1);
		bytes out = bytes_of(m);
		EXPECT_EQ(out[3], ttl - 1);
		EXPECT_TRUE(fletcher_ok(out.data(), p.header_len()));
		m_freem(m);
	}
}

TEST(ClnpForward, ReceivedPduLeavesThroughItsRouteWithLifetimeDecremented)
{
	// A route to another area whose next hop forwards as a link would.
	iso_unit in("isofw0", &test_link_procs);
	capture_route out(default_table(), {0x49, 0x00, 0x09}, &in.fam);
	out.nh->rnh_output = [](rnh *nh, mbuf *m, int flags) {
		if ((flags & CLNP_RECEIVED) && clnp_forward(nh, m) == 0)
			return 0;
		return capture_output(nh, m, flags);
	};
	captured.clear();
	pdu p;
	p.dst = {0x49, 0x00, 0x09, 1, 2, 3, 4, 5, 6, 0};
	p.ttl = 9;
	p.cksum = false;	// the received field may be 0; it leaves computed
	clnp_recv_input(chain_of(p.build(), in.index()));
	ASSERT_EQ(captured.size(), 1u);
	const bytes &f = captured[0].data;
	EXPECT_EQ(f[3], 8);
	EXPECT_TRUE(fletcher_ok(f.data(), f[1]));
	EXPECT_FALSE(f[7] == 0 && f[8] == 0);
	captured.clear();
}

TEST(ClnpOptions, TheIndexRecordsWhereEachOptionLies)
{
	const bytes opts = {0xc3, 1, 0xc0, 0xcd, 1, 5, 0xc1, 2, 0x80, 0, 0xcc, 1, 0};
	mbuf *m = chain_of(opts, 0);
	clnp_option_index oidx = {};
	oidx.cni_er_reason = ER_INVREASON;
	EXPECT_EQ(clnp_opt_sanity(m, mtod<const uint8_t *>(m), int(opts.size()), &oidx), 0);
	EXPECT_EQ(oidx.cni_qos_formatp, 2);
	EXPECT_EQ(oidx.cni_priorp, 5);
	EXPECT_EQ(oidx.cni_er_reason, 0x80);
	m_freem(m);
	struct row {
		bytes opts;
		int want;
	} rows[] = {
		{{0xc3, 1, 0x41}, 0x04}, {{0xc5, 1, 0x41}, 0x04}, {{0xc1, 1, 0}, 0x04},
		{{0xc8, 2, 2, 3}, 0x91}, {{0xc8, 4, 0, 3, 2, 1}, 0x91}, {{0xc8, 5, 0, 3, 2, 1, 1}, 0},
		{{0xc8, 2, 0, 3, 0xc8, 2, 0, 3}, 0x07}, {{0xcb, 1, 0}, 0x06}, {{0xcb, 2, 0, 200}, 0x04},
		{{0xcb, 2, 0, 255}, 0}, {{0xcd, 2, 0, 0}, 0x04}, {{0xcc}, 0x06}, {{}, 0},
	};
	for (const row &w : rows) {
		mbuf *x = chain_of(w.opts.empty() ? bytes{0} : w.opts, 0);
		clnp_option_index o = {};
		EXPECT_EQ(clnp_opt_sanity(x, mtod<const uint8_t *>(x), int(w.opts.size()), &o), w.want)
		    << testing::PrintToString(w.opts);
		m_freem(x);
	}
}

TEST(ClnpLocal, LoopedBackPdusAreCountedOnTheLoopbackDeviceThenQueued)
{
	iso_unit u("isolo0", &test_link_procs);
	capture_route to(default_table(), {0x49, 0x00, 0x07}, &u.fam);
	ifd lo = {};
	ifd *saved = lodev;
	lodev = &lo;
	captured.clear();
	const bytes b = pdu().build();
	const uint32_t total = clnp_stat.cns_total;
	for (int i = 1; i <= 2; i++) {
		ASSERT_EQ(clnp_local_input(chain_of(b, u.index()), to.nh), 0);
		if_traffic c;
		memcpy(&c, lo.ifd_counters, sizeof c);
		EXPECT_EQ(c.iftr_ipackets, uint64_t(i));
		EXPECT_EQ(c.iftr_opackets, uint64_t(i));
		EXPECT_EQ(c.iftr_ibytes, uint64_t(i) * b.size());
		EXPECT_EQ(c.iftr_obytes, uint64_t(i) * b.size());
	}
	lodev = saved;
	EXPECT_EQ(clnp_stat.cns_total, total + 2);
	// The second stage handed each to the next hop, whole.
	ASSERT_EQ(captured.size(), 2u);
	EXPECT_EQ(captured[0].data, b);
	captured.clear();
}
