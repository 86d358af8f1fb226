// ESP input over IPv4: packets our output protects and packets scapy's
// IPsec layer protects come back whole for every cipher and
// authentication row, transport and tunnel mode; altered, replayed,
// truncated and malformed packets are refused and counted, and a forged
// packet never moves the replay window.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "../net/ifq_drain.h"
#include "chain_fixture.h"
#include "esp_fixture.h"
#include "icv_module.h"
#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "net/netisr.h"
#include "netinet/ip/ip_var.h"
#include "netipsec/paths/esp_input.h"
#include "netipsec/paths/ipsec_xmit.h"
#include "sys/protosw.h"

namespace kernel {
namespace {

using namespace testvec;

constexpr int SPARE_ROW = 16;		// an unused protocol switch row
// Shared by the handlers and the tests. It has to be global because the handlers are installed as
// plain function pointers and can't reach the fixture.
std::vector<std::vector<uint8_t>> delivered;

// Takes over the chain, as a protocol input routine does, and frees it after copying the bytes.
// The offset must be 20: with the ESP header gone, the payload follows the plain IPv4 header.
void
capture(mbuf *m, int off)
{
	EXPECT_EQ(off, 20);
	delivered.push_back(chain_bytes(m));
	m_freem(m);
}

void
ip_handler(mbuf *m)
{
	capture(m, 20);
}

// Catches accepted packets on two paths: the protocol switch entry for protocol 17, which calls
// capture at once, and the IPv4 input queue, which drain empties. Both end up in delivered, so a
// test need not know which path a packet took.
struct EspInput : ChainTest {
	ModuleInstalled module;
	ifqueue q{};
	uint8_t saved_protox = 0;
	void (*saved_input)(mbuf *, int) = nullptr;

	void SetUp() override
	{
		ChainTest::SetUp();
		delivered.clear();
		// Both tables are global, so the old entries are kept before they are overwritten and put
		// back in TearDown.
		saved_protox = ip_protox[17];
		saved_input = inetsw[SPARE_ROW].pr_input;
		ip_protox[17] = SPARE_ROW;
		inetsw[SPARE_ROW].pr_input = capture;
		ifq_init(&q, "esp test", 1 << 20, 64, 64);
		netisr_register(NETISR_IP, ip_handler, &q, NETISR_QUOTA);
	}
	void TearDown() override
	{
		// The handler goes first so that it can't be called any more, then the queue is emptied.
		// Chains left in it would still be allocated when the mbuf count is checked at the end of
		// the test.
		netisr_unregister(NETISR_IP);
		drain();
		inetsw[SPARE_ROW].pr_input = saved_input;
		ip_protox[17] = saved_protox;
		ipsec_sadb_flush();
		ChainTest::TearDown();
	}
	// The inbound twin of an outbound SA.
	void add_inbound(const OutSa &o) { ASSERT_EQ(add_inbound_twin(o, 2), 0); }
	std::vector<uint8_t> protect(const std::vector<uint8_t> &pkt, OutSa &sa)
	{
		mbuf *m = chain_of(pkt, {});
		// The call may replace the chain or, on failure, release it and set the pointer to null.
		// An empty result then stands for the failure.
		EXPECT_EQ(ipsec4_protect(&m, nullptr, &sa.e), 0);
		if (m == nullptr)
			return {};
		auto w = chain_bytes(m);
		m_freem(m);
		return w;
	}
	void input(const std::vector<uint8_t> &w, std::vector<int> lens = {})
	{
		// The chain is handed over and not touched again here; 20 is the offset of the ESP header.
		// Draining straight away lets the caller look at delivered as soon as this returns.
		esp4_input(chain_of(w, std::move(lens)), 20);
		drain();
	}
	// What the IPv4 queue holds, as delivered packets.
	void drain()
	{
		nettest::drain_queue(q, [](mbuf *m) {
			delivered.push_back(chain_bytes(m));
			m_freem(m);
		});
	}
};

// Equal but for the IPv4 header checksum.
void
expect_same_packet(std::vector<uint8_t> got, std::vector<uint8_t> want, const std::string &what)
{
	// Guards the indexing of bytes 10 and 11 below. A failed ASSERT leaves only this helper, and
	// the calling test goes on.
	ASSERT_GE(got.size(), 12u) << what;
	got[10] = got[11] = want[10] = want[11] = 0;
	EXPECT_EQ(tohex(got), tohex(want)) << what;
}

TEST_F(EspInput, OurOutputComesBackForEveryRowInBothModes)
{
	for (const auto &c : OUT_CIPHERS) {
		for (const auto &a : OUT_AUTHS) {
			for (uint16_t mode : {SADB_MODE_TRANSPORT, SADB_MODE_TUNNEL}) {
				const std::string what = std::string(c.scapy) + "/" + a.scapy + "/" +
				    std::to_string(mode);
				OutSa out(c.alg, c.key, a.alg, a.key, mode);
				out.endpoints(2, {192, 0, 2, 1}, {192, 0, 2, 9});
				add_inbound(out);
				const auto pkt = out_ip4_packet(37);
				// The counters are global and keep growing across rounds, so the checks use
				// differences from this copy.
				const ipsecstat before = ipsecstat_v4;
				delivered.clear();
				// The lengths put the IPv4 header in its own buffer and spread the 8-byte ESP
				// header over the next four, cutting its sequence number after each of its first
				// three bytes.
				input(protect(pkt, out), {20, 5, 1, 1, 9});
				ASSERT_EQ(delivered.size(), 1u) << what;
				expect_same_packet(delivered[0], pkt, what);
				EXPECT_EQ(ipsecstat_v4.in_ok - before.in_ok, 1u) << what;
				EXPECT_EQ(ipsecstat_v4.in_esp_auth_ok - before.in_esp_auth_ok,
				    a.alg != 0 ? 1u : 0u) << what;
				// Each round adds an inbound SA; without the flush a later lookup could find this
				// one with its old keys.
				ipsec_sadb_flush();
			}
		}
	}
}

// scapy's ESP packets of the plaintext, one per line of
// "cipher key auth key plaintext-hex".
std::vector<std::string>
scapy_encrypt(const std::string &lines)
{
	// A line must split into exactly five fields, so "-" takes the place of an empty key and is
	// turned into None.
	static const char *script = R"PY(
import os, binascii
from scapy.layers.inet import IP
from scapy.layers.ipsec import SecurityAssociation, ESP
for line in os.environ['ESP_LINES'].splitlines():
    c, ck, a, ak, p = line.split()
    ck = None if ck == '-' else binascii.unhexlify(ck)
    ak = None if ak == '-' else binascii.unhexlify(ak)
    sa = SecurityAssociation(ESP, spi=0x1234, crypt_algo=c, crypt_key=ck,
                             auth_algo=a, auth_key=ak)
    print(binascii.hexlify(bytes(sa.encrypt(IP(binascii.unhexlify(p)), seq_num=5))).decode())
)PY";
	return scapy_run(script, lines);
}

TEST_F(EspInput, ScapysPacketsAreAccepted)
{
	if (!have_scapy())
		GTEST_SKIP() << "scapy is not installed";
	// cs, as and the text lines grow in step, so index i names the cipher and authentication pair
	// of output line i. One run of the script handles all pairs.
	std::vector<const OutCipher *> cs;
	std::vector<const OutAuth *> as;
	std::string lines;
	auto pkt = out_ip4_packet(29);
	for (const auto &c : OUT_CIPHERS)
		for (const auto &a : OUT_AUTHS) {
			cs.push_back(&c);
			as.push_back(&a);
			lines += std::string(c.scapy) + " " + (c.key.empty() ? "-" : tohex(c.key)) + " " +
			    a.scapy + " " + (a.key.empty() ? "-" : tohex(a.key)) + " " + tohex(pkt) + "\n";
		}
	auto wires = scapy_encrypt(lines);
	ASSERT_EQ(wires.size(), cs.size());
	for (size_t i = 0; i < wires.size(); i++) {
		const std::string what = std::string(cs[i]->scapy) + "/" + as[i]->scapy;
		OutSa sa(cs[i]->alg, cs[i]->key, as[i]->alg, as[i]->key);
		add_inbound(sa);
		delivered.clear();
		input(hex(wires[i]));
		ASSERT_EQ(delivered.size(), 1u) << what;
		auto got = delivered[0];
		// scapy keeps the header's identification and TTL; compare the
		// rest of the packet after the checksum.
		expect_same_packet(got, pkt, what);
		ipsec_sadb_flush();
	}
}

TEST_F(EspInput, BadPacketsAreRefusedAndCounted)
{
	const EspBadCase cases[] = {
		{"last ICV byte altered", 3, 3, AUTH_FAIL},
		{"payload byte altered", 3, 3, AUTH_FAIL},
		{"truncated by 4", 3, 3, AUTH_FAIL},
		{"replayed", 3, 3, REPLAY},
		{"ciphertext not whole blocks", 3, 0, INVALID},
		{"pad length past the payload", 0, 3, INVALID},
		{"trailer leaves under 2 bytes", 0, 3, INVALID},
		{"unknown SPI", 3, 3, NO_SA},
		{"misaligned length", 3, 3, INVALID},
		{"shorter than the ESP header", 3, 3, INVALID},
		{"no module", 3, 3, NONE},
	};
	for (const auto &k : cases) {
		const std::string w = k.what;
		const auto &c = cipher_of(k.enc_alg);
		const auto &a = auth_of(k.auth_alg);
		OutSa out(c.alg, c.key, a.alg, a.key);
		add_inbound(out);
		// This length counts everything behind the 20-byte IPv4 header, so 0 leaves a body of ESP
		// padding and trailer only.
		auto pkt = out_ip4_packet(w == "trailer leaves under 2 bytes" ? 0 : 40);
		auto good = protect(pkt, out);
		auto bad = good;
		if (w == "last ICV byte altered")
			bad.back() ^= 1;
		// With 3DES the IV ends at byte 20 + 8 + 8 = 36, so byte 40 lies in the ciphertext.
		if (w == "payload byte altered")
			bad[40] ^= 0x80;
		// The same cut of 4 bytes meets two checks: with authentication the ICV no longer matches,
		// and without it the remaining ciphertext is no multiple of 8.
		if (w == "truncated by 4" || w == "ciphertext not whole blocks")
			bad.resize(bad.size() - 4);
		if (w == "pad length past the payload" || w == "trailer leaves under 2 bytes") {
			// A sender holding the key: a valid ICV over a bad trailer.
			size_t pad = bad.size() - 12 - 2;
			bad[pad] = w == "pad length past the payload" ? 200 : uint8_t(bad[pad] + 2);
			mbuf *m = chain_of(bad, {});
			xform_sa x = ipsec_sa_xform(&out.e);
			uint8_t icv[16];
			// The ICV covers the bytes from the ESP header up to the ICV itself, which is why both
			// the 20 in front and the 12 at the end come off the length.
			ASSERT_EQ(test_esp_icv(m, 20, bad.size() - 20 - 12, &x, icv), 0);
			m_freem(m);
			memcpy(&bad[bad.size() - 12], icv, 12);
		}
		if (w == "unknown SPI")
			bad[23] ^= 1;
		if (w == "misaligned length")
			bad.push_back(0);
		if (w == "shorter than the ESP header")
			bad.resize(24);
		if (w == "no module")
			ipsec_module_vector = nullptr;
		// The genuine packet goes in first and uses up its sequence number. The counters and the
		// delivered count are copied only afterwards, so its own acceptance isn't charged to the
		// replay.
		if (w == "replayed")
			input(good);
		const ipsecstat before = ipsecstat_v4;
		const size_t n = delivered.size();
		input(bad, {21, 3});
		ipsec_module_vector = &test_module;
		EXPECT_EQ(delivered.size(), n) << w;
		expect_counted(before, ipsecstat_v4, k);
		// Had the forged packet marked its sequence number as seen, the genuine one with the same
		// number would now be dropped as a replay.
		if (k.counter == AUTH_FAIL) {
			// The window did not move: the genuine packet still passes.
			input(good);
			EXPECT_EQ(delivered.size(), n + 1) << w;
		}
		ipsec_sadb_flush();
	}
}

} // namespace
} // namespace kernel
