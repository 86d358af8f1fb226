// ICMPv6 notifications quoting ESP or AH: each reaches the IPv6 protocols
// with only the quoted source, and a packet-too-big only when the quoted
// header is whole and its SPI names an inbound SA of its protocol.

#include <gtest/gtest.h>

#include "chain_fixture.h"
#include "esp_fixture.h"
#include "net/ipsec/ipsec_sadb.h"
#include "netinet/in_pending.h"
#include "netinet6/in6_pcb.h"
#include "netipsec/paths/ah_input.h"
#include "netipsec/paths/esp_input.h"
#include "sys/domain.h"
#include "sys/protosw.h"

namespace kernel {
namespace {

using namespace testvec;

// quoting() writes this value in network order as 0, 0, 0x42, 0x42, so the quoted SPI matches the
// SA that add_inbound() makes.
constexpr uint32_t SPI = 0x4242;

// What recorder() saw last. It is global because a pr_ctlinput handler gets no pointer to the
// fixture.
struct Seen {
	int calls = 0, cmd = -1;
	ip6ctlparam param{};
};
Seen seen;

void
recorder(int cmd, sockaddr *, void *param)
{
	seen.calls++;
	seen.cmd = cmd;
	// A copy of the structure only: the pointers inside still refer to the caller's objects, so
	// the test can compare ip6c_src by address.
	seen.param = *static_cast<const ip6ctlparam *>(param);
}

struct Ipsec6Ctl : ChainTest {
	protosw row{};
	domain dom{};
	domain *saved = nullptr;

	void SetUp() override
	{
		ChainTest::SetUp();
		row.pr_ctlinput = recorder;
		dom.dom_family = 28;
		dom.dom_name = "inet6 test";
		dom.dom_protosw = &row;
		// One past the single row, so a walk over the table ends after recorder().
		dom.dom_protoswNPROTOSW = &row + 1;
		saved = domains;
		dom.dom_next = nullptr;
		// Replaces the whole domain list, which leaves recorder() as the one protocol reached
		// through it. TearDown() must restore the list because dom dies with the fixture.
		domains = &dom;
		seen = {};
	}
	void TearDown() override
	{
		domains = saved;
		ipsec_sadb_flush();
		ChainTest::TearDown();
	}
	// A failed ASSERT_EQ returns from this helper only; the calling case still runs on.
	static void add_inbound(uint8_t proto)
	{
		const auto key = fill(20, 0x11);
		const auto auth = key_blob_of(3, key);
		ipsec_sadb_req rq{};
		rq.af = 28;
		rq.mode = SADB_MODE_TRANSPORT;
		rq.direction = SADB_DIR_IN;
		rq.proto = proto;
		rq.spi = SPI;
		rq.auth_key = auth.data();
		rq.auth_len = uint16_t(auth.size());
		ipsec_sadb_entry *sa = nullptr;
		ASSERT_EQ(ipsec_sadb_request(SADB_OP_ADD, 0, 2, "in", &rq, &sa), 0);
	}
};

// The quoted header (ESP: SPI, sequence; AH: next header, length,
// reserved, SPI, sequence) after 48 bytes of the ICMPv6 message.
mbuf *
quoting(uint8_t proto, size_t keep)
{
	std::vector<uint8_t> b(48, 0);
	std::vector<uint8_t> h = proto == SADB_PROTO_ESP ?
	    std::vector<uint8_t>{0, 0, 0x42, 0x42, 0, 0, 0, 1} :
	    std::vector<uint8_t>{17, 4, 0, 0, 0, 0, 0x42, 0x42, 0, 0, 0, 1};
	// Cuts the header to its first bytes. Six bytes of ESP or eleven of AH still hold the whole
	// SPI and lose only part of the sequence number, so those cases test the length check and not
	// a failed SA lookup.
	h.resize(keep);
	b.insert(b.end(), h.begin(), h.end());
	// The header starts at byte 48, so its first two bytes end the second buffer, an empty buffer
	// follows and the rest comes after. An ESP SPI is thus split across buffers.
	return chain_of(b, {45, 5, 0, 64});
}

TEST_F(Ipsec6Ctl, NotificationsReachTheProtocolsOnlyWhenTheyNameOurSa)
{
	struct {
		const char *what;
		void (*handler)(int, sockaddr *, void *);
		uint8_t quoted;		// protocol of the quoted header
		size_t keep;		// its bytes in the message
		int sa_proto;		// inbound SA of the SPI; 0 none
		int cmd;
		uint8_t family;
		bool reaches;
	} const cases[] = {
		{"esp unreachable, no SA", esp6_ctlinput, 50, 8, 0, PRC_UNREACH_PORT, 28, true},
		{"esp too big, its SA", esp6_ctlinput, 50, 8, 50, PRC_MSGSIZE, 28, true},
		{"esp too big, no SA", esp6_ctlinput, 50, 8, 0, PRC_MSGSIZE, 28, false},
		{"esp too big, an AH SA", esp6_ctlinput, 50, 8, 51, PRC_MSGSIZE, 28, false},
		{"esp too big, header cut", esp6_ctlinput, 50, 6, 50, PRC_MSGSIZE, 28, false},
		{"ah too big, its SA", ah6_ctlinput, 51, 12, 51, PRC_MSGSIZE, 28, true},
		{"ah too big, an ESP SA", ah6_ctlinput, 51, 12, 50, PRC_MSGSIZE, 28, false},
		{"ah too big, header cut", ah6_ctlinput, 51, 11, 51, PRC_MSGSIZE, 28, false},
		{"ah unreachable", ah6_ctlinput, 51, 4, 0, PRC_UNREACH_NET, 28, true},
		{"ah, IPv4 address", ah6_ctlinput, 51, 12, 51, PRC_MSGSIZE, 2, false},
		{"ah, no such command", ah6_ctlinput, 51, 12, 51, PRC_NCMDS, 28, false},
	};
	for (const auto &c : cases) {
		// Without this, a notification from an earlier case would count against one that must not
		// arrive.
		seen = {};
		if (c.sa_proto != 0)
			add_inbound(uint8_t(c.sa_proto));
		sockaddr_in6 dst{}, src{};
		dst.sin6_len = src.sin6_len = sizeof(sockaddr_in6);
		dst.sin6_family = src.sin6_family = 28;
		dst.sin6_addr[15] = 2;
		src.sin6_addr[15] = 1;
		dst.sin6_len = c.family == 28 ? sizeof(sockaddr_in6) : 16;
		dst.sin6_family = c.family;
		mbuf *m = quoting(c.quoted, c.keep);
		uint32_t mtu = 1280;
		const uint8_t ip6[40] = {0x60};
		// The chain is set in every case and the MTU for too-big, so the null checks below show
		// that the handler removed them.
		ip6ctlparam p = {m, ip6, 48, &src, c.cmd == PRC_MSGSIZE ? &mtu : nullptr};
		c.handler(c.cmd, reinterpret_cast<sockaddr *>(&dst), &p);
		EXPECT_EQ(seen.calls, c.reaches ? 1 : 0) << c.what;
		if (c.reaches) {
			EXPECT_EQ(seen.cmd, c.cmd) << c.what;
			EXPECT_EQ(seen.param.ip6c_src, &src) << c.what;
			EXPECT_EQ(seen.param.ip6c_m, nullptr) << c.what << ": only the source goes on";
			EXPECT_EQ(seen.param.ip6c_cmdarg, nullptr) << c.what;
		}
		m_freem(m);
		// All cases share one SPI, so an SA left over could satisfy the next case's lookup, such
		// as the AH SA before "an ESP SA".
		ipsec_sadb_flush();
	}
}

} // namespace
} // namespace kernel
