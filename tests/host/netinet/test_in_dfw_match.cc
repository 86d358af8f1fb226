// The IPv4 filter adapter: programs of every action and layout version run
// over crafted packets through the filter store, the records each version
// reads, the answers a reject sends, policing, the log ring, the sample tag
// and the firewall log line.

#include "inet_fixture.h"
#include "dfw_programs.h"

#include <string>

#include "machine/host_console.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/in_dfw.h"
#include "netinet/tcp/tcp_var.h"
#include "sys/cons.h"

namespace {

using namespace kernel;
using namespace inettest;
using namespace dfwt;

constexpr uint16_t FILTER = 77;

struct answers {
	int icmp, type, code;
};
answers seen;
void
record_icmp(mbuf *, int type, int code, uint32_t, int)
{
	seen.icmp++;
	seen.type = type;
	seen.code = code;
}

ip_pkt
udp()
{
	ip_pkt p;
	p.payload = {0x03, 0xe8, 0x00, 0x35, 0, 8, 0, 0};	// 1000 -> 53
	return p;
}

ip_pkt
tcp(uint16_t off = 0)
{
	ip_pkt p;
	p.proto = 6;
	p.off = off;
	p.payload.assign(20, 0);
	p.payload[0] = 0x12, p.payload[1] = 0x34, p.payload[2] = 0, p.payload[3] = 80;
	p.payload[13] = 0x12;	// SYN ACK
	return p;
}

ip_pkt
icmp_echo()
{
	ip_pkt p;
	p.proto = 1;
	p.src[0] = 192, p.src[1] = 0, p.src[2] = 2, p.src[3] = 1;
	p.dst[0] = 192, p.dst[1] = 0, p.dst[2] = 2, p.dst[3] = 2;
	p.payload = {8, 0, 0xf7, 0xff, 0, 0, 0, 0};
	return p;
}

// A test of the protocol byte (at the version's offset) branching to an
// accepting term; anything else ends in no match.
image
tcp_only(uint8_t chip)
{
	static const uint32_t proto_at[4] = {16, 20, 20, 24};
	image im;
	im.chip = chip;
	im.terms = {term{DFW_ACCEPT, 0, 0, 0, 0, 0, 0, 2}};
	im.text = {t1(0, 1, proto_at[chip], 1, 6), nomatch, term_end(0)};
	return im;
}

uint32_t
counter_word(uint16_t filter, uint32_t off)
{
	auto *e = static_cast<dfw_t *>(ift_lookup(&dfw_tables, filter));
	dfw_layout L;
	dfw_layout_of(e->dfw_dph, &L);
	return host32_get(reinterpret_cast<uint8_t *>(e->dfw_dph) + L.counters + off);
}

struct InDfwMatch : ::testing::Test {
	nettest::ipv4_unit u{"fxp0", &ipnull_procs};
	int64_t mbufs = 0;
	void SetUp() override
	{
		seen = {};
		icmp_error_watch = record_icmp;
		mbufs = mbstat.m_mbufs;
	}
	void TearDown() override
	{
		icmp_error_watch = nullptr;
		dfw_remove(FILTER);
		EXPECT_EQ(mbstat.m_mbufs, mbufs) << "every packet is released";
	}
	mbuf *packet(const ip_pkt &p, int split = 0)
	{
		return make_mbuf(p.bytes(), u.unit.ifl_index, split);
	}
	// Runs the installed filter on input; frees what stays the caller's.
	int run(const ip_pkt &p, in_dfw_result *res = nullptr, int output = 0, int split = 0)
	{
		mbuf *m = packet(p, split);
		int v = in_dfw_match(FILTER, m, &u.fam, res, output);
		if (v != IN_DFW_REJECTED)
			m_freem(m);
		return v;
	}
};

TEST_F(InDfwMatch, VerdictsOfEveryAction)
{
	const struct {
		const char *what;
		image im;
		ip_pkt pkt;
		int verdict;
		int icmp, code, resets;
	} cases[] = {
	    {"accept", dfw_verdict(DFW_ACCEPT), udp(), IN_DFW_ACCEPT, 0, 0, 0},
	    {"discard", dfw_verdict(DFW_DISCARD), udp(), IN_DFW_DISCARD, 0, 0, 0},
	    {"no term matches", tcp_only(2), udp(), IN_DFW_DISCARD, 0, 0, 0},
	    {"a term matches", tcp_only(2), tcp(), IN_DFW_ACCEPT, 0, 0, 0},
	    {"reject with a code", dfw_verdict(DFW_REJECT, 13), udp(), IN_DFW_REJECTED, 1, 13, 0},
	    {"reject 255 on TCP resets", dfw_verdict(DFW_REJECT, 255), tcp(), IN_DFW_REJECTED, 0,
		0, 1},
	    {"reject 255 on UDP is unreachable 255", dfw_verdict(DFW_REJECT, 255), udp(),
		IN_DFW_REJECTED, 1, 255, 0},
	    {"continue to an accepting term", [] {
		image im;
		im.terms = {term{DFW_CONTINUE, 0, 0, 1, 0, 0, 0, 0},
		    term{DFW_ACCEPT, 0, 0, 0, 0, 0, 0, 1}};
		im.text = {term_end(0), term_end(1)};
		return im;
	    }(), udp(), IN_DFW_ACCEPT, 0, 0, 0},
	    {"another action discards", dfw_verdict(DFW_OTHER), udp(), IN_DFW_DISCARD, 0, 0, 0},
	};
	// TCP's reset for a refused packet ends in one of these: sent, or
	// refused for its checksum, header length or size.
	auto resets_tried = [] {
		return tcpstat.tcps_sndrst + tcpstat.tcps_rcvbadsum + tcpstat.tcps_rcvbadoff +
		    tcpstat.tcps_rcvshort;
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_EQ(dfw_install(FILTER, c.im), 0);
		seen = {};
		uint32_t resets = resets_tried();
		EXPECT_EQ(run(c.pkt), c.verdict);
		EXPECT_EQ(seen.icmp, c.icmp);
		if (c.icmp) {
			EXPECT_EQ(seen.type, 3);
			EXPECT_EQ(seen.code, c.code);
		}
		EXPECT_EQ(resets_tried() - resets, uint32_t(c.resets));
	}
}

TEST_F(InDfwMatch, EveryLayoutVersionReadsItsOwnRecord)
{
	for (uint8_t chip = 0; chip < 4; chip++) {
		SCOPED_TRACE(int(chip));
		ASSERT_EQ(dfw_install(FILTER, tcp_only(chip)), 0);
		EXPECT_EQ(run(tcp()), IN_DFW_ACCEPT);
		EXPECT_EQ(run(udp()), IN_DFW_DISCARD);
	}
}

TEST_F(InDfwMatch, RoutingInstanceOnlyWithAResult)
{
	ASSERT_EQ(dfw_install(FILTER, dfw_verdict(DFW_ROUTE, 0, 0, "vrf-a")), 0);
	in_dfw_result res = {};
	EXPECT_EQ(run(udp(), &res), IN_DFW_INSTANCE);
	EXPECT_EQ(res.kind, 1);
	ASSERT_EQ(res.namelen, 5u);
	EXPECT_EQ(std::string(res.name, res.namelen), "vrf-a");
	// Output filtering has no instance to go to.
	EXPECT_EQ(run(udp(), nullptr, 1), IN_DFW_DISCARD);
}

TEST_F(InDfwMatch, CountsPacketsAndBytes)
{
	ASSERT_EQ(dfw_install(FILTER, dfw_verdict(DFW_ACCEPT, 0, DFW_TF_COUNT)), 0);
	ip_pkt big = udp();
	big.payload.resize(80);
	EXPECT_EQ(run(udp()), IN_DFW_ACCEPT);
	EXPECT_EQ(run(big), IN_DFW_ACCEPT);
	EXPECT_EQ(counter_word(FILTER, DFW_C_PACKETS), 2u);
	EXPECT_EQ(counter_word(FILTER, DFW_C_BYTES), 28u + 100u);
}

TEST_F(InDfwMatch, PolicerDiscardsOutOfProfile)
{
	image im = dfw_verdict(DFW_ACCEPT, 0, DFW_TF_POLICE);
	im.policers = {policer{0, 0, 0, 0, "p"}};
	ASSERT_EQ(dfw_install(FILTER, im), 0);
	// The first packet starts the clock; no credit ever comes at rate 0.
	EXPECT_EQ(run(udp()), IN_DFW_ACCEPT);
	EXPECT_EQ(run(udp()), IN_DFW_DISCARD);
	auto *e = static_cast<dfw_t *>(ift_lookup(&dfw_tables, FILTER));
	EXPECT_EQ(e->dfw_dph->dph_police_state[0].ps_oop, 1u);
	// A policer that never discards only counts.
	im.policers[0].flags = DFW_PF_NEVER_DISCARD;
	im.id[0] = 2;
	ASSERT_EQ(dfw_install(FILTER, im), 0);
	EXPECT_EQ(run(udp()), IN_DFW_ACCEPT);
	EXPECT_EQ(run(udp()), IN_DFW_ACCEPT);
}

TEST_F(InDfwMatch, LogRingAndSampleTag)
{
	image im = dfw_verdict(DFW_ACCEPT, 0, DFW_TF_LOG | DFW_TF_SAMPLE);
	ASSERT_EQ(dfw_install(FILTER, im), 0);
	int last = dfw_log_last_entry;
	mbuf *m = packet(tcp());
	EXPECT_EQ(in_dfw_match(FILTER, m, &u.fam, nullptr, 0), IN_DFW_ACCEPT);
	EXPECT_NE(m_tag_find(m, MTAG_DFW_SAMPLE, nullptr), nullptr);
	m_freem(m);
	int now = dfw_log_last_entry;
	EXPECT_NE(now, last);
	const dfw_log_entry &le = dfw_log_entries[now];
	EXPECT_EQ(le.proto, 2);
	EXPECT_EQ(be16_get(le.index_be), FILTER);
	EXPECT_EQ(le.record[IN_DFW_F_PROTO], 6);	// the field record is what is logged
	// Only layout version 2 tags.
	im.chip = 3;
	ASSERT_EQ(dfw_install(FILTER, im), 0);
	m = packet(tcp());
	EXPECT_EQ(in_dfw_match(FILTER, m, &u.fam, nullptr, 0), IN_DFW_ACCEPT);
	EXPECT_EQ(m_tag_find(m, MTAG_DFW_SAMPLE, nullptr), nullptr);
	m_freem(m);
}

TEST_F(InDfwMatch, MissingNotRunAndUnusablePrograms)
{
	// No program: accept.
	EXPECT_EQ(run(udp()), IN_DFW_ACCEPT);
	// A later layout version is not run: accept.
	ASSERT_EQ(dfw_install(FILTER, dfw_verdict(DFW_DISCARD)), 0);
	auto *e = static_cast<dfw_t *>(ift_lookup(&dfw_tables, FILTER));
	e->dfw_dph->dph_version = uint8_t(4 << 4 | (e->dfw_dph->dph_version & 0xf));
	EXPECT_EQ(run(udp()), IN_DFW_ACCEPT);
	// An image kept for the forwarding engines was never validated to run.
	image relay = dfw_verdict(DFW_DISCARD);
	relay.flavor = DFW_FLAVOR_RELAY;
	ASSERT_EQ(dfw_install(FILTER, relay), 0);
	EXPECT_EQ(run(udp()), IN_DFW_ACCEPT);
	// A program of another family's key fails closed.
	image v6 = dfw_verdict(DFW_ACCEPT);
	v6.keykind = 3;
	ASSERT_EQ(dfw_install(FILTER, v6), 0);
	EXPECT_EQ(run(udp()), IN_DFW_DISCARD);
	// So does a packet without a whole header.
	ASSERT_EQ(dfw_install(FILTER, dfw_verdict(DFW_ACCEPT)), 0);
	ip_pkt cut = udp();
	cut.cut = 12;
	EXPECT_EQ(run(cut), IN_DFW_DISCARD);
	ip_pkt shortvhl = udp();
	shortvhl.vhl = 0x44;
	EXPECT_EQ(run(shortvhl), IN_DFW_DISCARD);
}

TEST_F(InDfwMatch, FieldRecord)
{
	uint8_t F[IN_DFW_FIELDS];
	int hlen = -1;
	u.fam.iff_filters[4] = 9;	// the family's filter class
	// Options, a chain split inside the transport bytes and option marks.
	ip_pkt p = tcp();
	p.vhl = 0x46;
	p.options = {1, 1, 1, 0};
	p.tos = 0x10;
	mbuf *m = packet(p, 26);
	m->flags |= M_IPOPT_RR;
	ASSERT_EQ(in_dfw_fields(m, &u.fam, 0, F, &hlen), 0);
	EXPECT_EQ(hlen, 24);
	EXPECT_EQ(F[IN_DFW_F_CLASS], 9);
	EXPECT_EQ(be16_get(F + IN_DFW_F_LEN), 44);
	EXPECT_EQ(F[IN_DFW_F_LONGHDR], 0x80);
	EXPECT_EQ(be32_get(F + IN_DFW_F_IFL), u.unit.ifl_index);
	EXPECT_EQ(be32_get(F + IN_DFW_F_TRANSPORT), 0x12340050u);
	EXPECT_EQ(F[IN_DFW_F_TCPFLAGS], 0x12);
	EXPECT_EQ(F[IN_DFW_F_TOS], 0x10);
	EXPECT_EQ(F[IN_DFW_F_TTL], 64);
	EXPECT_EQ(F[IN_DFW_F_OPTIONS], M_IPOPT_RR >> 11);
	// Output filtering carries no class.
	ASSERT_EQ(in_dfw_fields(m, &u.fam, 1, F, &hlen), 0);
	EXPECT_EQ(F[IN_DFW_F_CLASS], 0);
	m_freem(m);
	// A later fragment: no ports, no flags, and a reset uses 20 bytes.
	p.off = 0x2000 | 10;
	m = packet(p);
	ASSERT_EQ(in_dfw_fields(m, &u.fam, 0, F, &hlen), 0);
	EXPECT_EQ(hlen, 20);
	EXPECT_EQ(be32_get(F + IN_DFW_F_TRANSPORT), 0u);
	EXPECT_EQ(F[IN_DFW_F_TCPFLAGS], 0);
	EXPECT_EQ(be16_get(F + IN_DFW_F_OFF), 0x2000 | 10);
	m_freem(m);
	// A datagram too short for the transport bytes reads them as 0.
	ip_pkt s = udp();
	s.payload = {0xaa, 0xbb};
	m = packet(s);
	ASSERT_EQ(in_dfw_fields(m, &u.fam, 0, F, &hlen), 0);
	EXPECT_EQ(be32_get(F + IN_DFW_F_TRANSPORT), 0xaabb0000u);
	m_freem(m);
	u.fam.iff_filters[4] = 0;
}

TEST_F(InDfwMatch, RecordOfEachVersion)
{
	uint8_t F[IN_DFW_FIELDS], r[IN_DFW_RECORD_MAX];
	int hlen;
	ip_pkt p = tcp();
	p.vhl = 0x46;
	p.options = {1, 1, 1, 0};
	p.ttl = 33;
	p.tos = 0x28;
	mbuf *m = packet(p);
	m->flags |= M_IPOPT_TS;
	u.fam.iff_filters[4] = 5;
	ASSERT_EQ(in_dfw_fields(m, &u.fam, 0, F, &hlen), 0);
	u.fam.iff_filters[4] = 0;
	m_freem(m);
	const uint8_t marks = M_IPOPT_TS >> 11;
	const struct {
		uint32_t version, size, cls, len, dst, proto, tos, off, flags, marks, ttl, hdr;
		uint8_t hdrval;
	} rows[] = {
	    // hdr: the byte that shows a long header.
	    {0, 29, 1, 2, 8, 16, 25, 26, 28, 99, 99, 5, uint8_t(0x80 | marks)},
	    {1, 31, 1, 2, 12, 20, 25, 26, 28, 29, 30, 6, 0x20},
	    {2, 35, 0, 8, 12, 20, 29, 30, 32, 33, 34, 7, 0x10},
	    {3, 39, 0, 11, 16, 24, 33, 34, 36, 37, 38, 7, uint8_t(0x80 | marks)},
	};
	for (const auto &w : rows) {
		SCOPED_TRACE(w.version);
		ASSERT_EQ(in_dfw_record(w.version, F, r), w.size);
		EXPECT_EQ(r[w.cls], 5);
		uint16_t len = be16_get(r + w.len);
		EXPECT_EQ(len, w.version == 1 ? 44 + 12 : 44);
		EXPECT_EQ(0, memcmp(r + w.dst, p.dst, 4));
		EXPECT_EQ(0, memcmp(r + w.dst + 4, p.src, 4));
		EXPECT_EQ(r[w.proto], 6);
		EXPECT_EQ(r[w.tos], 0x28);
		EXPECT_EQ(be32_get(r + w.proto + 1), 0x12340050u);
		EXPECT_EQ(be16_get(r + w.off), 0);
		EXPECT_EQ(r[w.flags], 0x12);
		if (w.marks != 99) {
			EXPECT_EQ(r[w.marks], marks);
			EXPECT_EQ(r[w.ttl], 33);
		}
		EXPECT_EQ(r[w.hdr], w.hdrval);
	}
	EXPECT_EQ(in_dfw_record(4, F, r), 0u);
	// The version-1 length: 12 more up to 52 bytes, else 14 more.
	for (auto [len, want] : {std::pair{40, 52}, {52, 64}, {53, 67}, {100, 114}}) {
		be16_put(F + IN_DFW_F_LEN, uint16_t(len));
		ASSERT_EQ(in_dfw_record(1, F, r), 31u);
		EXPECT_EQ(be16_get(r + 2), want) << len;
	}
}

TEST_F(InDfwMatch, LogLine)
{
	cninit();
	uint8_t F[IN_DFW_FIELDS];
	int hlen;
	auto line = [&](const ip_pkt &p, uint32_t ifl, int action) {
		mbuf *m = make_mbuf(p.bytes(), ifl);
		EXPECT_EQ(in_dfw_fields(m, &u.fam, 0, F, &hlen), 0);
		m_freem(m);
		host_console_clear();
		in_dfw_alert(F, action);
		return std::string(host_console_text());
	};
	EXPECT_EQ(line(icmp_echo(), u.unit.ifl_index, 0),
	    "FW: fxp0.0       A icmp 192.0.2.1 192.0.2.2     8     0\n");
	EXPECT_EQ(line(tcp(), 4242, 2),
	    "FW: iif 4242     R  tcp 192.0.2.1 10.7.1.1  4660    80\n");
	EXPECT_EQ(line(udp(), u.unit.ifl_index, 1),
	    "FW: fxp0.0       D  udp 192.0.2.1 10.7.1.1  1000    53\n");
	ip_pkt gre = udp();
	gre.proto = 47;
	EXPECT_EQ(line(gre, u.unit.ifl_index, 4),
	    "FW: fxp0.0          gre 192.0.2.1 10.7.1.1     0     0\n");
}

} // namespace
