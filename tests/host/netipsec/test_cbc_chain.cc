// The CBC processors over packet chains: the same bytes encrypted in one
// buffer and split across every layout (1-byte buffers, every split inside
// a block, empty buffers, blocks across three buffers) give one result,
// and decrypt back; the flat results match FIPS 81's DES-CBC example and
// the published Blowfish-CBC vector. Refusals leave the bytes untouched.

#include <gtest/gtest.h>
#include <functional>

#include "chain_fixture.h"
#include "netipsec/cbc_chain.h"
#include "netipsec/rc5.h"
#include "xform_fixture.h"

namespace kernel {
namespace {

using namespace testvec;

using CbcChain = ChainTest;

// One cipher's processor with its schedule made from a key.
struct Cipher {
	const char *name;
	std::vector<uint8_t> key;
	std::function<int(mbuf *, size_t, size_t, const uint8_t *, int)> run;
};

std::vector<Cipher>
ciphers()
{
	static des_key_schedule des, des3[3];
	static BF_KEY bf;
	static cast128_key cast16, cast5;
	static uint32_t rc5[2 * RC5_ROUNDS + 2];
	std::vector<Cipher> v;
	const auto k8 = hex("0123456789abcdef");
	des_set_key(k8.data(), &des);
	v.push_back({"des", k8, [](mbuf *m, size_t s, size_t l, const uint8_t *iv, int mode) {
		return des_cbc_encrypt(m, s, l, &des, iv, mode);
	}});
	const auto k24 = hex("0123456789abcdef23456789abcdef01456789abcdef0123");
	for (int i = 0; i < 3; i++)
		des_set_key(k24.data() + 8 * i, &des3[i]);
	v.push_back({"3des", k24, [](mbuf *m, size_t s, size_t l, const uint8_t *iv, int mode) {
		return des_3cbc_process(m, s, l, des3, iv, mode);
	}});
	const auto k16 = hex("0123456789abcdeff0e1d2c3b4a59687");
	BF_set_key(&bf, k16.data(), k16.size());
	v.push_back({"blowfish", k16, [](mbuf *m, size_t s, size_t l, const uint8_t *iv, int mode) {
		return BF_cbc_encrypt_m(m, s, l, &bf, iv, mode);
	}});
	cast128_set_key(&cast16, k16.data(), 16);
	v.push_back({"cast128", k16, [](mbuf *m, size_t s, size_t l, const uint8_t *iv, int mode) {
		return cast128_cbc_process(m, s, l, &cast16, iv, mode);
	}});
	cast128_set_key(&cast5, k16.data(), 5);
	v.push_back({"cast128-40", k16, [](mbuf *m, size_t s, size_t l, const uint8_t *iv, int mode) {
		return cast128_cbc_process(m, s, l, &cast5, iv, mode);
	}});
	set_rc5_expandkey(rc5, k16.data(), 16, RC5_ROUNDS);
	v.push_back({"rc5", k16, [](mbuf *m, size_t s, size_t l, const uint8_t *iv, int mode) {
		return rc5_cbc_process(m, s, l, rc5, iv, mode);
	}});
	return v;
}

// Every buffer layout of a packet of n bytes the table covers.
std::vector<std::vector<int>>
layouts(size_t n, size_t skip)
{
	std::vector<std::vector<int>> v;
	v.push_back({});				// one buffer
	v.push_back(std::vector<int>(n, 1));		// one byte a buffer
	for (size_t at = 1; at < 24; at++)		// every split in the first blocks
		v.push_back({int(skip + at)});
	for (int step : {3, 5, 7, 9, 13})		// blocks across two and three buffers
		v.push_back(std::vector<int>(n / size_t(step) + 1, step));
	// Empty buffers before, inside and after a straddling block.
	v.push_back({0, int(skip), 0, 3, 0, 2, 0, 0, 5, 0});
	v.push_back({int(skip) + 6, 0, 1, 0, 4, 8, 0});
	v.push_back({int(skip), 8, 8, 0});		// splits at block edges
	return v;
}

TEST_F(CbcChain, EveryLayoutGivesTheFlatResult)
{
	const size_t skip = 11;	// the header before the payload, not a block multiple
	std::vector<uint8_t> packet = text("header-byte");
	for (int i = 0; i < 64; i++)
		packet.push_back(uint8_t(i * 7 + 3));
	const auto iv = hex("fedcba9876543210");
	for (const auto &c : ciphers()) {
		mbuf *flat = chain_of(packet, {});
		ASSERT_EQ(c.run(flat, skip, 64, iv.data(), 1), 0) << c.name;
		const auto want = chain_bytes(flat);
		m_freem(flat);
		EXPECT_EQ(std::vector<uint8_t>(want.begin(), want.begin() + skip),
		    std::vector<uint8_t>(packet.begin(), packet.begin() + skip)) << c.name;
		EXPECT_NE(want, packet) << c.name;
		for (const auto &lens : layouts(packet.size(), skip)) {
			mbuf *m = chain_of(packet, lens);
			EXPECT_EQ(c.run(m, skip, 64, iv.data(), 1), 0) << c.name;
			EXPECT_EQ(chain_bytes(m), want) << c.name << " layout of " << lens.size();
			m_freem(m);
			m = chain_of(want, lens);
			EXPECT_EQ(c.run(m, skip, 64, iv.data(), 0), 0) << c.name;
			EXPECT_EQ(chain_bytes(m), packet) << c.name << " back, layout of " << lens.size();
			m_freem(m);
		}
	}
}

TEST_F(CbcChain, FlatResultsMatchPublishedCbcVectors)
{
	const auto &all = ciphers();
	// FIPS 81 appendix C: DES-CBC of "Now is the time for all ".
	mbuf *m = chain_of(text("Now is the time for all "), std::vector<int>(24, 1));
	ASSERT_EQ(all[0].run(m, 0, 24, hex("1234567890abcdef").data(), 1), 0);
	EXPECT_EQ(tohex(chain_bytes(m)), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
	m_freem(m);
	// Blowfish-CBC with its published key, IV and "7654321 Now is the time for ".
	m = chain_of(hex("37363534333231204e6f77206973207468652074696d6520666f722000000000"),
	    {5, 0, 11, 16});
	ASSERT_EQ(all[2].run(m, 0, 32, hex("fedcba9876543210").data(), 1), 0);
	EXPECT_EQ(tohex(chain_bytes(m)),
	    "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc");
	m_freem(m);
}

TEST_F(CbcChain, RefusalsTouchNothing)
{
	const auto packet = fill(40, 0x5a);
	const auto iv = fill(8, 1);
	struct {
		const char *what;
		size_t skip, length;
		int cut;		// bytes the chain lacks against its header length
		const char *line;	// for 3DES
	} const cases[] = {
		{"length not a block multiple", 8, 15, 0,
		    "des_3cbc_process: length(15) is not multiple of 8\n"},
		{"skip past the packet", 48, 8, 0, "des_3cbc_process: mbuf length < skip\n"},
		{"length past the packet", 0, 48, 0, "des_3cbc_process: mbuf length < encrypt length\n"},
		{"skip and length past the packet", 16, 32, 0,
		    "des_3cbc_process: mbuf length < skip + encrypt length\n"},
		{"chain ends at the skip", 32, 8, 8, "des_3cbc_process: mbuf chain?\n"},
	};
	const auto all = ciphers();
	const auto &c = all[1];
	for (const auto &k : cases) {
		mbuf *m = chain_of(packet, {7, 9, 0, 11});
		if (k.cut > 0) {
			// The chain is shorter than the packet-header length says.
			mbuf *last = m;
			while (last->next != nullptr)
				last = last->next;
			last->len -= k.cut;
		}
		console_clear();
		EXPECT_EQ(c.run(m, k.skip, k.length, iv.data(), 1), 22) << k.what;
		EXPECT_TRUE(console_has(k.line)) << k.what << ": " << host_console_text();
		if (k.cut == 0)
			EXPECT_EQ(chain_bytes(m), packet) << k.what;
		m_freem(m);
	}
	// An empty payload at the chain's very end is nothing to do.
	mbuf *e = chain_of(packet, {40, 0});
	console_clear();
	EXPECT_EQ(c.run(e, 40, 0, iv.data(), 1), 0);
	EXPECT_STREQ(host_console_text(), "");
	m_freem(e);
	// A chain shorter than its header length: blocks before the end are
	// done, then "mbuf chain?".
	mbuf *m = chain_of(packet, {8, 8, 24});
	m->next->next->len = 4;
	console_clear();
	EXPECT_EQ(ciphers()[3].run(m, 0, 40, iv.data(), 1), 22);
	EXPECT_TRUE(console_has("cast128_cbc_process: mbuf chain?\n")) << host_console_text();
	m_freem(m);
}

TEST_F(CbcChain, FindOffsetOnlyWithinOneBuffer)
{
	mbuf *m = chain_of(fill(20, 0), {8, 0, 8, 4});
	EXPECT_EQ(mbuf_find_offset(m, 0, 8), reinterpret_cast<uint8_t *>(m->data));
	EXPECT_EQ(mbuf_find_offset(m, 8, 8), reinterpret_cast<uint8_t *>(m->next->next->data));
	EXPECT_EQ(mbuf_find_offset(m, 6, 4), nullptr);		// across a buffer's end
	EXPECT_EQ(mbuf_find_offset(m, 18, 4), nullptr);		// past the packet
	EXPECT_EQ(mbuf_find_offset(m, 20, 1), nullptr);
	m_freem(m);
}

} // namespace
} // namespace kernel
