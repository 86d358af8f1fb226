// ESP output through IPv4 output's entry: every cipher row with every
// authentication row, transport and tunnel mode, decrypted back by the
// rows and by scapy's IPsec layer as an independent peer; the padding
// lengths, the tunnel header's fields and every refusal with its count.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "chain_fixture.h"
#include "esp_fixture.h"
#include "icv_module.h"
#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "netipsec/esp_algorithm.h"
#include "netipsec/paths/esp_output.h"
#include "netipsec/paths/ipsec_xmit.h"
#include "sys/in_cksum.h"
#include "xform_fixture.h"

namespace kernel {
namespace {

using namespace testvec;

struct EspOutput : ChainTest {
	ModuleInstalled module;
	void SetUp() override
	{
		ChainTest::SetUp();
		v4 = ipsecstat_v4;
	}
	// The protected bytes, or empty with the error in *err.
	std::vector<uint8_t> send(const std::vector<uint8_t> &pkt, OutSa &sa, int *err,
	    std::vector<int> lens = {})
	{
		mbuf *m = chain_of(pkt, std::move(lens));
		*err = ipsec4_protect(&m, nullptr, &sa.e);
		// On failure the chain has already been released and the pointer cleared, so there is
		// nothing left to free here.
		if (*err != 0) {
			EXPECT_EQ(m, nullptr);
			return {};
		}
		// Protection adds bytes at both ends of the packet, so the length in the packet header
		// must be kept equal to the sum of the buffers.
		EXPECT_EQ(size_t(m_pkthdr(m).len), chain_bytes(m).size());
		auto w = chain_bytes(m);
		m_freem(m);
		return w;
	}
	// The ESP payload decrypted by the row, the ICV checked and cut off:
	// the plaintext after the IV, padding and trailer included.
	std::vector<uint8_t> open(const std::vector<uint8_t> &w, size_t off, const OutCipher &c,
	    const OutAuth &a, OutSa &sa)
	{
		mbuf *m = chain_of(w, {});
		xform_sa x = ipsec_sa_xform(&sa.e);
		// The ICV is computed over the ciphertext, so it is checked before decryption changes the
		// chain in place. It is then trimmed from the tail, or the cipher would take it for
		// payload.
		if (a.icv != 0) {
			uint8_t icv[16];
			EXPECT_EQ(test_esp_icv(m, off, w.size() - off - a.icv, &x, icv), 0);
			EXPECT_EQ(tohex(icv, a.icv), tohex(w.data() + w.size() - a.icv, a.icv));
			m_adj(m, -int(a.icv));
		}
		// The SA's cipher number 0 means no encryption, but row 0 of the table is empty; the null
		// cipher is row 11.
		const esp_algorithm *row = esp_algorithm_lookup(c.alg == 0 ? 11 : c.alg);
		EXPECT_EQ(row->decrypt(m, off, &x, row, int(c.ivlen)), 0);
		auto p = chain_bytes(m);
		m_freem(m);
		return {p.begin() + long(off + 8 + c.ivlen), p.end()};
	}
	ipsecstat v4;
};

// scapy's decryption of each wire packet, one per line: the plaintext
// next-header payload's hex, or an error text.
std::vector<std::string>
out_scapy_decrypt(const std::vector<std::string> &lines)
{
	// A packet that scapy can't decrypt still prints one line, so output line i keeps belonging to
	// input line i and the failure shows up in the comparison.
	static const char *script = R"PY(
import os, binascii
from scapy.layers.inet import IP
from scapy.layers.ipsec import SecurityAssociation, ESP
for line in os.environ['ESP_LINES'].splitlines():
    c, ck, a, ak, w = line.split()
    ck = b'' if ck == '-' else binascii.unhexlify(ck)
    ak = b'' if ak == '-' else binascii.unhexlify(ak)
    sa = SecurityAssociation(ESP, spi=0x1234, crypt_algo=c, crypt_key=ck or None,
                             auth_algo=a, auth_key=ak or None)
    try:
        p = sa.decrypt(IP(binascii.unhexlify(w)))
        print(binascii.hexlify(bytes(p[IP].payload)).decode())
    except Exception as e:
        print('error:' + type(e).__name__)
)PY";
	std::string all;
	for (const auto &l : lines)
		all += l + "\n";
	return scapy_run(script, all);
}

TEST_F(EspOutput, EveryCipherAndAuthRowDecryptsBackInTransportAndTunnelMode)
{
	// These three grow together, one entry per packet sent, and are read back by index once scapy
	// has answered.
	std::vector<std::string> lines, want;
	std::vector<bool> tunnel;
	for (const auto &c : OUT_CIPHERS) {
		for (const auto &a : OUT_AUTHS) {
			for (uint16_t mode : {SADB_MODE_TRANSPORT, SADB_MODE_TUNNEL}) {
				OutSa sa(c.alg, c.key, a.alg, a.key, mode);
				sa.endpoints(2, {192, 0, 2, 1}, {192, 0, 2, 9});
				const auto pkt = out_ip4_packet(45);
				std::string what = std::string(c.scapy) + "/" + a.scapy + "/" +
				    std::to_string(mode);
				// Two packets through the same SA show that the sequence number starts at 1 and
				// goes up by one.
				for (uint32_t seq = 1; seq <= 2; seq++) {
					int err;
					auto w = send(pkt, sa, &err, {20, 7, 1, 0});
					ASSERT_EQ(err, 0) << what;
					const size_t off = 20;	// behind the outer header in a tunnel
					// The total length in the outer header must take in all that ESP added.
					EXPECT_EQ(out_be16(w, 2), w.size()) << what;
					EXPECT_EQ(w[9], 50) << what;
					EXPECT_TRUE(out_sum_ok(w)) << what;
					// Eight hex digits of SPI are followed by eight of sequence number. One digit
					// after seven zeros is enough because seq stops at 2.
					EXPECT_EQ(tohex(w.data() + off, 8),
					    tohex(hex("00001234") ) + "0000000" + std::to_string(seq))
					    << what;
					// Tunnel mode protects the whole packet, transport mode only what follows its
					// 20-byte IPv4 header.
					auto inner = mode == SADB_MODE_TUNNEL ?
					    pkt : std::vector<uint8_t>(pkt.begin() + 20, pkt.end());
					auto p = open(w, off, c, a, sa);
					ASSERT_GE(p.size(), inner.size() + 2) << what;
					// The plaintext ends with the padding, one byte of pad length and one byte of
					// next header: 4 for an IPv4 packet inside, 17 for UDP.
					const uint8_t padlen = p[p.size() - 2];
					EXPECT_EQ(p.back(), mode == SADB_MODE_TUNNEL ? 4 : 17) << what;
					ASSERT_EQ(p.size(), inner.size() + padlen + 2) << what;
					// Padding bytes count up from 1, so a pad length of 3 means 1, 2, 3.
					for (size_t i = 0; i < padlen; i++)
						EXPECT_EQ(p[inner.size() + i], i + 1) << what;
					std::vector<uint8_t> got(p.begin(), p.begin() + long(inner.size()));
					if (mode == SADB_MODE_TUNNEL) {
						// The inner header's checksum was made right.
						EXPECT_TRUE(out_sum_ok(got)) << what;
						// The packet was handed in with a zero checksum field, so the value filled
						// in on the way is cleared before the comparison.
						got[10] = got[11] = 0;
					}
					EXPECT_EQ(tohex(got), tohex(inner)) << what;
					lines.push_back(std::string(c.scapy) + " " +
					    (c.key.empty() ? "-" : tohex(c.key)) + " " + a.scapy + " " +
					    (a.key.empty() ? "-" : tohex(a.key)) + " " + tohex(w));
					tunnel.push_back(mode == SADB_MODE_TUNNEL);
					want.push_back(tohex(inner));
				}
			}
		}
	}
	// The skip comes after the loop, so the checks made with the table's own rows count even where
	// scapy is missing.
	if (!have_scapy())
		GTEST_SKIP() << "scapy is not installed";
	auto got = out_scapy_decrypt(lines);
	ASSERT_EQ(got.size(), want.size());
	for (size_t i = 0; i < got.size(); i++) {
		std::string g = got[i], w = want[i];
		// Hex digits 20 to 23 are bytes 10 and 11, the inner checksum. The size test keeps the
		// replacement inside the string and leaves an error text as it is.
		if (tunnel[i] && g.size() == w.size())
			g.replace(20, 4, w.substr(20, 4));	// inner checksum recomputed
		EXPECT_EQ(g, w) << lines[i].substr(0, 60);
	}
}

// The bytes added are padding plus the 2 trailer bytes. With an 8-byte block, 6 payload bytes need
// 2 and no padding, while 7 need 9 to reach 16. Without a cipher the boundary is 4, and 3 payload
// bytes need 5, since the single byte up to 4 can't hold the trailer.
TEST_F(EspOutput, PaddingFillsTheCipherBlock)
{
	struct Case {
		int alg;
		size_t plen, extend;
	} const cases[] = {
		{2, 5, 3}, {3, 6, 2}, {3, 7, 9}, {0, 4, 4}, {0, 3, 5}, {7, 16, 8},
	};
	for (const auto &k : cases) {
		// The result is used without a test for the end, so each alg in the cases must be present
		// in OUT_CIPHERS.
		const OutCipher &c = *std::find_if(std::begin(OUT_CIPHERS), std::end(OUT_CIPHERS),
		    [&](const OutCipher &x) { return x.alg == k.alg; });
		OutSa sa(c.alg, c.key, 0, {});
		int err;
		auto w = send(out_ip4_packet(k.plen), sa, &err);
		ASSERT_EQ(err, 0);
		EXPECT_EQ(w.size(), 20 + 8 + c.ivlen + k.plen + k.extend) << k.alg << "/" << k.plen;
		auto p = open(w, 20, c, OUT_AUTHS[0], sa);
		EXPECT_EQ(p[p.size() - 2], k.extend - 2);
	}
}

TEST_F(EspOutput, RandomPaddingStaysWithinItsBound)
{
	ip4_esp_randpad = 64;
	std::set<size_t> seen;
	for (int i = 0; i < 64; i++) {
		OutSa sa(2, OUT_CIPHERS[1].key, 0, {});
		int err;
		auto w = send(out_ip4_packet(10), sa, &err);
		ASSERT_EQ(err, 0);
		// Takes off the IPv4 header, the ESP header with its 8-byte IV, and the payload, which
		// leaves padding and trailer. The least that fits 10 bytes is 6, so the possible values
		// are 6, 14, 22 and so on up to 54.
		size_t extend = w.size() - (20 + 16 + 10);
		EXPECT_EQ((extend - 6) % 8, 0u);
		EXPECT_LE(extend, 232u);
		EXPECT_LT(10 + extend, 64u + 8);
		seen.insert(extend);
	}
	// The setting is global; put back to -1, it lets tests that expect exact sizes hold
	// afterwards.
	ip4_esp_randpad = -1;
	EXPECT_GT(seen.size(), 1u);
}

// By the cases, policy 0 clears the outer DF bit, 1 sets it and 2 copies it from the inner header.
TEST_F(EspOutput, TunnelHeaderTakesTheSaEndpointsAndTheDfPolicy)
{
	struct Case {
		int dfbit;
		bool inner_df, outer_df;
	} const cases[] = {
		{0, true, false}, {0, false, false}, {1, false, true}, {2, true, true}, {2, false, false},
	};
	const int saved = ip4_ipsec_dfbit;
	for (const auto &k : cases) {
		ip4_ipsec_dfbit = k.dfbit;
		OutSa sa(0, {}, 0, {}, SADB_MODE_TUNNEL);
		sa.endpoints(2, {192, 0, 2, 1}, {198, 51, 100, 7});
		int err;
		auto w = send(out_ip4_packet(12, 8, k.inner_df), sa, &err);
		ASSERT_EQ(err, 0);
		EXPECT_EQ(w[0], 0x45);		// no options outside
		EXPECT_EQ((w[6] & 0x40) != 0, k.outer_df) << k.dfbit << k.inner_df;
		EXPECT_EQ(w[8], 64);
		EXPECT_EQ(tohex(w.data() + 12, 8), "c0000201c6336407");
		// The inner header follows the ESP header whole, options included.
		EXPECT_EQ(w[28], 0x47);
	}
	ip4_ipsec_dfbit = saved;
}

TEST_F(EspOutput, RefusalsReleaseThePacketAndCount)
{
	struct Case {
		const char *what;
		int err;
		uint64_t invalid, no_sa;
	} const cases[] = {
		{"no module", 22, 0, 0},
		{"no sa", 22, 0, 1},
		{"v6 endpoints for v4", 47, 0, 0},
		{"unknown protocol", 22, 0, 0},
		{"sequence ran out", 22, 1, 0},
		{"too long", 40, 1, 0},
		{"unknown cipher", 22, 0, 0},
	};
	for (const auto &k : cases) {
		const std::string w = k.what;
		OutSa sa(3, OUT_CIPHERS[2].key, 3, OUT_AUTHS[2].key);
		auto pkt = out_ip4_packet(40);
		ipsecstat before = ipsecstat_v4;
		if (w == "no module")
			ipsec_module_vector = nullptr;
		if (w == "v6 endpoints for v4") {
			sa.e.sadbe_mode = SADB_MODE_TUNNEL;
			sa.endpoints(28, fill(16, 0x20), fill(16, 0x20));
		}
		if (w == "unknown protocol")
			sa.e.sadbe_proto = 99;
		// A counter at the 32-bit maximum has no next number except by wrapping to 0, which would
		// repeat numbers already used under this key.
		if (w == "sequence ran out") {
			sa.e.sadbe_replay.wsize = 4;
			sa.e.sadbe_replay.count = 0xffffffffu;
		}
		// The packet itself, 65530 bytes, still fits IPv4's limit of 65535, but the ESP header,
		// IV, trailer and ICV push it over.
		if (w == "too long")
			pkt = out_ip4_packet(65530 - 20);
		// The new blob may move the vector's storage, so the SA's pointer is set again. Its length
		// is 4 bytes in front of the key plus 16 of key.
		if (w == "unknown cipher")
			sa.enc = key_blob_of(12, fill(16, 1)), sa.e.sadbe_key_enc = {sa.enc.data(), 20};
		mbuf *m = chain_of(pkt, {20, 1000});
		int err = ipsec4_protect(&m, nullptr, w == "no sa" ? nullptr : &sa.e);
		EXPECT_EQ(err, k.err) << w;
		// The output path frees a refused packet itself; the caller must neither free it nor use
		// it again.
		EXPECT_EQ(m, nullptr) << w;
		EXPECT_EQ(ipsecstat_v4.out_invalid - before.out_invalid, k.invalid) << w;
		EXPECT_EQ(ipsecstat_v4.out_no_sa - before.out_no_sa, k.no_sa) << w;
		EXPECT_EQ(ipsecstat_v4.out_ok, before.out_ok) << w;
		// Runs in each round, so a case that cleared the module doesn't make the next one fail for
		// the wrong reason.
		ipsec_module_vector = &test_module;
	}
}

TEST_F(EspOutput, HeaderSizeEstimates)
{
	OutSa esp(3, OUT_CIPHERS[2].key, 3, OUT_AUTHS[2].key, SADB_MODE_TUNNEL);
	esp.endpoints(2, {1, 2, 3, 4}, {5, 6, 7, 8});
	EXPECT_EQ(ipsec_hdrsiz(&esp.e), 8 + 17 + 12 + 20);
	// Only tunnel mode counts the 20 bytes of an outer IPv4 header.
	esp.e.sadbe_mode = SADB_MODE_TRANSPORT;
	EXPECT_EQ(ipsec_hdrsiz(&esp.e), 8 + 17 + 12);
	ipsec_module_vector = nullptr;
	// With no module the estimate still has to be usable: 41 is more than the 37 worked out above
	// for this same SA.
	EXPECT_EQ(esp_hdrsiz(&esp.e), 41);
}

} // namespace
} // namespace kernel
