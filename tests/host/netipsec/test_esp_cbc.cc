// The CBC cipher members through the encryption rows: each cipher
// encrypts an ESP payload in place under a fresh IV it writes after the
// ESP header and decrypts it back, across buffer layouts; DES's 4-byte IV
// runs as IV and its complement; every refusal returns 22 with its line.

#include <gtest/gtest.h>

#include "chain_fixture.h"
#include "netipsec/cbc_chain.h"
#include "netipsec/esp_algorithm.h"
#include "xform_fixture.h"

namespace kernel {
namespace {

using namespace testvec;

using EspCbc = ChainTest;


// Lays out ESP_OFF filler bytes, the 8-byte ESP header, a zeroed IV field and then the payload, so
// the payload begins at ESP_OFF + 8 + ivlen. Zeros in the IV field let a test see that encryption
// wrote there.
std::vector<uint8_t>
esp_packet(size_t ivlen, size_t plen)
{
	std::vector<uint8_t> p(ESP_OFF, 0x45);
	for (uint8_t b : {0, 0, 1, 0, 0, 0, 0, 7})	// SPI 256, sequence 7
		p.push_back(b);
	p.insert(p.end(), ivlen, 0);
	// The pattern wraps at 256: byte 0 is 1, byte 1 is 14, and byte 20 would be 261 and is stored
	// as 5. Neighbouring bytes differ, so a byte moved by one place shows up.
	for (size_t i = 0; i < plen; i++)
		p.push_back(uint8_t(i * 13 + 1));
	return p;
}

struct Row {
	// Serves both as the row's number in the table and as the algorithm number stored in the key
	// blob.
	int alg;
	std::vector<uint8_t> key;
};

// CAST-128 (6) comes twice, with a 16-byte key and with a 5-byte one, which is the 40-bit minimum
// of its row.
const Row ROWS[] = {
	{2, hex("0123456789abcdef")},
	{3, hex("0123456789abcdef23456789abcdef01456789abcdef0123")},
	{7, hex("0123456789abcdeff0e1d2c3b4a59687")},
	{6, hex("0123456789abcdeff0e1d2c3b4a59687")},
	{6, hex("0123456712")},
	{8, hex("0123456789abcdeff0e1d2c3b4a59687")},
};

TEST_F(EspCbc, EncryptsUnderAFreshIvAndDecryptsBack)
{
	for (const auto &r : ROWS) {
		const esp_algorithm *row = esp_algorithm_lookup(r.alg);
		// The SA starts with an IV of eight zero bytes and is shared by the three layouts, so each
		// packet's IV can be told from the start value and from the one before it.
		TestSa sa(50, {}, key_blob_of(uint16_t(r.alg), r.key), iv_blob_of(fill(8, 0)));
		const auto plain = esp_packet(8, 48);
		// Holds the IV of the previous packet only, so the repeat check compares neighbours and
		// not the whole set.
		std::vector<uint8_t> ivs;
		// The first buffer ends right behind the IV, because an IV field split across buffers is
		// refused. In the second layout the payload is cut at byte 5, inside an 8-byte block, and
		// at byte 24, on a block edge, with an empty buffer between.
		for (const auto &lens : std::vector<std::vector<int>>{{}, {ESP_OFF + 16, 5, 0, 19},
			 {ESP_OFF + 16, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}) {
			mbuf *m = chain_of(plain, lens);
			ASSERT_EQ(row->encrypt(m, ESP_OFF, 48, &sa.sa, row, 8), 0) << row->name;
			const auto wire = chain_bytes(m);
			// The IV on the wire is the SA's new IV, and new for each packet.
			const std::vector<uint8_t> iv(wire.begin() + ESP_OFF + 8, wire.begin() + ESP_OFF + 16);
			// The IV bytes begin 4 bytes into the SA's blob.
			EXPECT_EQ(iv, std::vector<uint8_t>(sa.iv.begin() + 4, sa.iv.end())) << row->name;
			EXPECT_NE(tohex(iv), tohex(fill(8, 0))) << row->name;
			if (!ivs.empty())
				EXPECT_NE(iv, ivs) << row->name << ": an IV repeated";
			ivs = iv;
			EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + ESP_OFF + 8),
			    std::vector<uint8_t>(plain.begin(), plain.begin() + ESP_OFF + 8)) << row->name;
			EXPECT_NE(std::vector<uint8_t>(wire.begin() + ESP_OFF + 16, wire.end()),
			    std::vector<uint8_t>(plain.begin() + ESP_OFF + 16, plain.end())) << row->name;
			ASSERT_EQ(row->decrypt(m, ESP_OFF, &sa.sa, row, 8), 0) << row->name;
			auto back = chain_bytes(m);
			// Decryption leaves the wire IV in the packet, while the plain packet has zeros there.
			// Putting the zeros back lets one comparison cover the whole packet, headers included.
			std::copy(plain.begin() + ESP_OFF + 8, plain.begin() + ESP_OFF + 16, back.begin() + ESP_OFF + 8);
			EXPECT_EQ(back, plain) << row->name;
			m_freem(m);
		}
	}
}

TEST_F(EspCbc, FourByteDesIvRunsAsIvAndComplement)
{
	const esp_algorithm *row = esp_algorithm_lookup(2);
	const auto key = hex("0123456789abcdef");
	TestSa sa(50, {}, key_blob_of(2, key), iv_blob_of(fill(4, 0)));
	const auto plain = esp_packet(4, 16);
	// 20 + 8 + 4 bytes fill the first buffer, so the short IV is in one piece while the payload is
	// split after its third byte.
	mbuf *m = chain_of(plain, {ESP_OFF + 12, 3});
	ASSERT_EQ(row->encrypt(m, ESP_OFF, 16, &sa.sa, row, 4), 0);
	const auto wire = chain_bytes(m);
	m_freem(m);
	// The payload follows the 4-byte IV directly.
	ASSERT_EQ(wire.size(), plain.size());
	std::vector<uint8_t> iv(wire.begin() + ESP_OFF + 8, wire.begin() + ESP_OFF + 12);
	// Appends the complement of each of the four bytes: 12 34 56 78 would become 12 34 56 78 ed cb
	// a9 87, the 8 bytes DES needs for a block.
	for (int i = 0; i < 4; i++)
		iv.push_back(uint8_t(~iv[size_t(i)]));
	des_key_schedule ks;
	des_set_key(key.data(), &ks);
	mbuf *ref = chain_of(plain, {});
	// The reference result comes from the chain function directly, with the full 8-byte IV passed
	// in and the same payload offset, so it doesn't depend on how the row expands a short IV.
	ASSERT_EQ(des_cbc_encrypt(ref, ESP_OFF + 12, 16, &ks, iv.data(), 1), 0);
	const auto want = chain_bytes(ref);
	m_freem(ref);
	// Only the payloads are compared, since the reference packet's IV field was never written.
	EXPECT_EQ(std::vector<uint8_t>(wire.begin() + ESP_OFF + 12, wire.end()),
	    std::vector<uint8_t>(want.begin() + ESP_OFF + 12, want.end()));
}

TEST_F(EspCbc, NullCipherTouchesNothing)
{
	const esp_algorithm *row = esp_algorithm_lookup(11);
	TestSa sa(50);
	// 13 payload bytes are no multiple of 4 or 8, so the row must not insist on whole blocks.
	const auto plain = esp_packet(0, 13);
	mbuf *m = chain_of(plain, {});
	EXPECT_EQ(row->encrypt(m, ESP_OFF, 13, &sa.sa, row, 0), 0);
	EXPECT_EQ(row->decrypt(m, ESP_OFF, &sa.sa, row, 0), 0);
	EXPECT_EQ(chain_bytes(m), plain);
	m_freem(m);
}

TEST_F(EspCbc, RefusalsGive22AndTheirLine)
{
	struct {
		const char *what;
		int alg;
		std::vector<uint8_t> key;
		// When this differs from ivlen the mismatch itself is refused. The 4-byte Blowfish and
		// 6-byte DES cases set both alike, so that the cipher's own IV rule is the one that
		// answers.
		size_t sa_iv;		// the SA's IV length
		int ivlen;		// the caller's
		size_t plen;		// payload bytes in the packet
		bool encrypt;
		// In the last case the first buffer ends at byte 32, halfway through an IV that takes up
		// bytes 28 to 35.
		std::vector<int> lens;
		const char *line;
	} const cases[] = {
		{"ivlen against the SA's", 3, fill(24, 3), 4, 8, 16, false, {},
		    "esp_3descbc_decrypt: bad ivlen 8/4\n"},
		{"des key length", 2, fill(16, 3), 8, 8, 16, false, {},
		    "esp_descbc_decrypt: bad keylen 128\n"},
		{"blowfish key length", 7, fill(4, 3), 8, 8, 16, false, {},
		    "esp_blowfish_cbc_decrypt: unsupported key length 32: need 40 to 448 bits\n"},
		{"cast key length on output", 6, fill(17, 3), 8, 8, 16, true, {},
		    "esp_cast128cbc_encrypt: unsupported key length 136: needs 40 to 128 bits\n"},
		{"rc5 key length", 8, fill(256, 3), 8, 8, 16, false, {},
		    "esp_rc5cbc_decrypt: unsupported key length 2048: need 40 to 2040 bit\n"},
		{"blowfish 4-byte IV", 7, fill(16, 3), 4, 4, 16, false, {},
		    "esp_blowfish_cbc_decrypt: unsupported ivlen 4 (this should never happen)\n"},
		{"des 6-byte IV", 2, hex("0123456789abcdef"), 6, 6, 16, false, {},
		    "esp_descbc_decrypt: unsupported ivlen 6\n"},
		{"payload one short of two blocks", 3, hex("0123456789abcdef23456789abcdef01456789abcdef0123"),
		    8, 8, 15, false, {}, "esp_3descbc_decrypt: payload length must be multiple of 8\n"},
		{"output payload not whole blocks", 7, fill(16, 3), 8, 8, 12, true, {},
		    "esp_blowfish_cbc_encrypt: payload length must be multiple of 8\n"},
		{"IV field across buffers", 7, fill(16, 3), 8, 8, 16, true, {int(ESP_OFF) + 12, 4},
		    "esp_blowfish_cbc_encrypt: assumption failed: bad mbuf chain\n"},
	};
	for (const auto &c : cases) {
		const esp_algorithm *row = esp_algorithm_lookup(c.alg);
		TestSa sa(50, {}, key_blob_of(uint16_t(c.alg), c.key), iv_blob_of(fill(c.sa_iv, 9)));
		const auto plain = esp_packet(size_t(c.ivlen), c.plen);
		mbuf *m = chain_of(plain, c.lens);
		console_clear();
		// Encryption is told the payload length, while decryption gets none and has to work it out
		// from the chain.
		int error = c.encrypt ? row->encrypt(m, ESP_OFF, c.plen, &sa.sa, row, c.ivlen) :
					row->decrypt(m, ESP_OFF, &sa.sa, row, c.ivlen);
		EXPECT_EQ(error, 22) << c.what;
		EXPECT_TRUE(console_has(c.line)) << c.what << ": " << host_console_text();
		// A refusal must come before the first write: neither payload nor IV field may have
		// changed, and the chain still belongs to the caller, who frees it below.
		EXPECT_EQ(chain_bytes(m), plain) << c.what;
		m_freem(m);
	}
	// A packet that ends inside the IV is refused, not a stop.
	const esp_algorithm *row = esp_algorithm_lookup(3);
	TestSa sa(50, {}, key_blob_of(3, hex("0123456789abcdef23456789abcdef01456789abcdef0123")),
	    iv_blob_of(fill(8, 9)));
	// The packet is 20 + 8 + 4 = 32 bytes long, but the IV would end at byte 36. Key and SA IV are
	// good, so only the length can cause the refusal.
	mbuf *m = chain_of(esp_packet(0, 4), {});
	console_clear();
	EXPECT_EQ(row->decrypt(m, ESP_OFF, &sa.sa, row, 8), 22);
	EXPECT_TRUE(console_has("esp_3descbc_decrypt: too short packet: len=32")) << host_console_text();
	m_freem(m);
}

} // namespace
} // namespace kernel
