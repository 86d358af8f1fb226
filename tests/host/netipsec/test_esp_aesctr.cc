// ESP's AES counter mode against RFC 3686's vectors (AES-128, -192 and
// -256, one to three blocks, a partial last block) over chains split
// inside blocks, decrypting back; the SA's IV counts up from packet to
// packet; the table has no row for it, and its refusals leave the packet,
// unchanged, to the caller, as every row member does.

#include <gtest/gtest.h>

#include "chain_fixture.h"
#include "netipsec/esp_aesctr.h"
#include "xform_fixture.h"

namespace kernel {
namespace {

using namespace testvec;

using EspAesCtr = ChainTest;


// A module's row: 4-byte pad boundary, the three key sizes with the nonce.
const esp_algorithm CTR_ROW = {4, esp_aesctr_mature, 160, 288, "aes-ctr", nullptr,
	esp_aesctr_decrypt, esp_aesctr_encrypt};

std::vector<uint8_t>
packet_of(const std::vector<uint8_t> &payload)
{
	std::vector<uint8_t> p(ESP_OFF, 0x45);
	p.insert(p.end(), 16, 0);	// ESP header and IV
	p.insert(p.end(), payload.begin(), payload.end());
	return p;
}

std::vector<uint8_t>
count_to(size_t n)
{
	std::vector<uint8_t> v;
	for (size_t i = 0; i < n; i++)
		v.push_back(uint8_t(i));
	return v;
}

TEST_F(EspAesCtr, MatchesRfc3686Vectors)
{
	struct {
		const char *what, *key, *nonce, *iv;
		std::vector<uint8_t> plain;
		const char *cipher;
	} const cases[] = {
		{"1", "ae6852f8121067cc4bf7a5765577f39e", "00000030", "0000000000000000",
		    text("Single block msg"), "e4095d4fb7a7b3792d6175a3261311b8"},
		{"2", "7e24067817fae0d743d6ce1f32539163", "006cb6db", "c0543b59da48d90b",
		    count_to(32), "5104a106168a72d9790d41ee8edad388eb2e1efc46da57c8fce630df9141be28"},
		{"3", "7691be035e5020a8ac6e618529f9a0dc", "00e0017b", "27777f3f4a1786f0",
		    count_to(36),
		    "c1cf48a89f2ffdd9cf4652e9efdb72d74540a42bde6d7836d59a5ceaaef3105325b2072f"},
		{"4 (AES-192)", "16af5b145fc9f579c175f93e3bfb0eed863d06ccfdb78515", "00000048",
		    "36733c147d6d93cb", text("Single block msg"), "4b55384fe259c9c84e7935a003cbe928"},
		{"7 (AES-256)", "776beff2851db06f4c8a0542c8696f6c6a81af1eec96b4d37fc1d689e6c1c104",
		    "00000060", "db5672c97aa8f0b2", text("Single block msg"),
		    "145ad01dbf824ec7560863dc71e3e0c0"},
	};
	for (const auto &c : cases) {
		auto key = hex(c.key);
		const auto nonce = hex(c.nonce);
		key.insert(key.end(), nonce.begin(), nonce.end());
		for (const auto &lens : std::vector<std::vector<int>>{{}, {int(ESP_OFF) + 16, 5, 0, 17, 1}}) {
			TestSa sa(50, {}, key_blob_of(13, key), iv_blob_of(hex(c.iv)));
			const auto plain = packet_of(c.plain);
			mbuf *m = chain_of(plain, lens);
			ASSERT_EQ(esp_aesctr_encrypt(m, ESP_OFF, c.plain.size(), &sa.sa, &CTR_ROW, 8), 0) << c.what;
			const auto wire = chain_bytes(m);
			EXPECT_EQ(tohex(std::vector<uint8_t>(wire.begin() + ESP_OFF + 8, wire.begin() + ESP_OFF + 16)),
			    c.iv) << c.what;
			EXPECT_EQ(tohex(std::vector<uint8_t>(wire.begin() + ESP_OFF + 16, wire.end())), c.cipher)
			    << c.what;
			// The SA's IV was counted one up after use.
			EXPECT_NE(tohex(std::vector<uint8_t>(sa.iv.begin() + 4, sa.iv.end())), c.iv) << c.what;
			// Decryption with the packet's IV gives the payload back.
			ASSERT_EQ(esp_aesctr_decrypt(m, ESP_OFF, &sa.sa, &CTR_ROW, 8), 0);
			const auto back = chain_bytes(m);
			EXPECT_EQ(std::vector<uint8_t>(back.begin() + ESP_OFF + 16, back.end()), c.plain) << c.what;
			m_freem(m);
		}
	}
}

// A random IV meets an earlier one after about 2^32 packets, and a
// repeated counter block under one key gives the XOR of two payloads away:
// each packet takes the SA's IV counted one up, carrying across bytes.
TEST_F(EspAesCtr, IvsCountUpAndNeverRepeat)
{
	struct {
		const char *from, *next;
	} const cases[] = {
		{"0000000000000000", "0000000000000001"},
		{"00000000ffffffff", "0000000100000000"},
		{"12ff34ffffffffff", "12ff350000000000"},
		{"ffffffffffffffff", "0000000000000000"},
	};
	for (const auto &c : cases) {
		TestSa sa(50, {}, key_blob_of(13, fill(20, 1)), iv_blob_of(hex(c.from)));
		std::string sent;
		for (int i = 0; i < 2; i++) {
			mbuf *m = chain_of(packet_of(fill(16, 3)), {});
			ASSERT_EQ(esp_aesctr_encrypt(m, ESP_OFF, 16, &sa.sa, &CTR_ROW, 8), 0) << c.from;
			const auto wire = chain_bytes(m);
			sent = tohex(std::vector<uint8_t>(wire.begin() + ESP_OFF + 8, wire.begin() + ESP_OFF + 16));
			m_freem(m);
			if (i == 0)
				EXPECT_EQ(sent, c.from) << "the first packet carries the SA's IV";
		}
		EXPECT_EQ(sent, c.next) << c.from;
	}
}

TEST_F(EspAesCtr, NoRowAndRefusalsLeaveThePacketToTheCaller)
{
	TestSa sa(50, {}, key_blob_of(12, fill(20, 1)), iv_blob_of(fill(8, 2)));
	console_clear();
	EXPECT_EQ(esp_aesctr_mature(&sa.sa), 1);
	EXPECT_TRUE(console_has("esp_aesctr_mature: unsupported algorithm.\n")) << host_console_text();
	struct {
		const char *what;
		std::vector<uint8_t> key;
		int ivlen;
		size_t payload;
		const char *line;
	} const cases[] = {
		{"ivlen", fill(20, 1), 4, 16, "esp_aesctr_decrypt aes-ctr: unsupported ivlen 4\n"},
		{"body not whole blocks", fill(20, 1), 8, 18,
		    "esp_aesctr_decrypt aes-ctr: payload length must be multiple of 4\n"},
		{"key without a nonce", fill(16, 1), 8, 16, "esp_aesctr_decrypt aes-ctr: invalid key length 128.\n"},
	};
	// The ESP paths free the packet of a failed member: the mbuf count
	// checked at the end of the test goes wrong if the member freed it too.
	for (const auto &c : cases) {
		for (bool encrypt : {false, true}) {
			TestSa s(50, {}, key_blob_of(13, c.key), iv_blob_of(fill(8, 2)));
			const auto bytes = packet_of(fill(c.payload, 3));
			mbuf *m = chain_of(bytes, {});
			console_clear();
			EXPECT_EQ(encrypt ? esp_aesctr_encrypt(m, ESP_OFF, c.payload, &s.sa, &CTR_ROW, c.ivlen)
			    : esp_aesctr_decrypt(m, ESP_OFF, &s.sa, &CTR_ROW, c.ivlen), 22) << c.what;
			std::string line = c.line;
			if (encrypt)
				line.replace(line.find("decrypt"), 7, "encrypt");
			EXPECT_TRUE(console_has(line.c_str())) << c.what << ": " << host_console_text();
			EXPECT_EQ(chain_bytes(m), bytes) << c.what;
			m_freem(m);
		}
	}
	// A packet that ends before the body.
	TestSa s(50, {}, key_blob_of(13, fill(20, 1)), iv_blob_of(fill(8, 2)));
	mbuf *m = chain_of(std::vector<uint8_t>(ESP_OFF + 10, 0), {});
	console_clear();
	EXPECT_EQ(esp_aesctr_decrypt(m, ESP_OFF, &s.sa, &CTR_ROW, 8), 22);
	EXPECT_TRUE(console_has("esp_aesctr_decrypt aes-ctr: bad len 36/30\n")) << host_console_text();
	m_freem(m);
}

} // namespace
} // namespace kernel
