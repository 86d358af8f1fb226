#pragma once
// ESP SAs, IPv4 packets and the cipher and authentication rows the packet
// paths' tests share, with their names in scapy's IPsec layer.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../crypto/hexbytes.h"
#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "xform_fixture.h"

namespace kernel::testvec {

constexpr uint32_t OUT_SPI = 0x1234;

// An SA entry owning its blobs.
struct OutSa {
	std::vector<uint8_t> auth, enc, iv;
	ipsec_sadb_entry e{};

	OutSa(int enc_alg, std::vector<uint8_t> ekey, int auth_alg, std::vector<uint8_t> akey,
	    uint16_t mode = SADB_MODE_TRANSPORT)
	{
		if (enc_alg != 0)
			enc = key_blob_of(uint16_t(enc_alg), ekey);
		if (auth_alg != 0)
			auth = key_blob_of(uint16_t(auth_alg), akey);
		iv = iv_blob_of(fill(8, 0));
		e.sadbe_proto = SADB_PROTO_ESP;
		e.sadbe_mode = mode;
		e.sadbe_spi = htobe(OUT_SPI);
		e.sadbe_key_enc = {enc.empty() ? nullptr : enc.data(), uint16_t(enc.size())};
		e.sadbe_key_auth = {auth.empty() ? nullptr : auth.data(), uint16_t(auth.size())};
		e.sadbe_iv = {iv.data(), uint16_t(iv.size())};
		e.refcnt = 1;	// the owner's: a packet record never frees it
	}
	static uint32_t htobe(uint32_t v)
	{
		uint32_t r;
		uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
		memcpy(&r, b, 4);
		return r;
	}
	void endpoints(uint8_t af, const std::vector<uint8_t> &s, const std::vector<uint8_t> &d)
	{
		size_t alen = af == 2 ? 8 : 24, at = af == 2 ? 4 : 8;
		e.sadbe_src[0] = e.sadbe_dst[0] = uint8_t(alen);
		e.sadbe_src[1] = e.sadbe_dst[1] = af;
		memcpy(e.sadbe_src + at, s.data(), s.size());
		memcpy(e.sadbe_dst + at, d.data(), d.size());
		e.src_len = e.dst_len = uint8_t(alen);
	}
};

// Adds the inbound twin of an outbound SA (its keys, SPI and mode; a
// tunnel's endpoints) for family af: the database's answer.
inline int
add_inbound_twin(const OutSa &o, uint8_t af)
{
	ipsec_sadb_req rq{};
	rq.af = af;
	rq.mode = o.e.sadbe_mode;
	rq.direction = SADB_DIR_IN;
	rq.proto = SADB_PROTO_ESP;
	rq.spi = OUT_SPI;
	rq.replay = 4;
	rq.auth_key = o.auth.empty() ? nullptr : o.auth.data();
	rq.auth_len = uint16_t(o.auth.size());
	rq.enc_key = o.enc.empty() ? nullptr : o.enc.data();
	rq.enc_len = uint16_t(o.enc.size());
	rq.iv = o.iv.data();
	rq.iv_len = uint16_t(o.iv.size());
	if (o.e.sadbe_mode == SADB_MODE_TUNNEL) {
		rq.src = o.e.sadbe_src;
		rq.src_len = o.e.src_len;
		rq.dst = o.e.sadbe_dst;
		rq.dst_len = o.e.dst_len;
	}
	ipsec_sadb_entry *sa = nullptr;
	return ipsec_sadb_request(SADB_OP_ADD, 0, 2, "in", &rq, &sa);
}

// An IPv4 UDP packet with optional option bytes (a multiple of 4).
inline std::vector<uint8_t>
out_ip4_packet(size_t plen, size_t optlen = 0, bool df = false)
{
	size_t hl = 20 + optlen, tot = hl + plen;
	std::vector<uint8_t> p = {uint8_t(0x40 | hl / 4), 0, uint8_t(tot >> 8), uint8_t(tot), 0, 1,
	    uint8_t(df ? 0x40 : 0), 0, 33, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
	p.insert(p.end(), optlen, 1);	// no-operation options
	for (size_t i = 0; i < plen; i++)
		p.push_back(uint8_t(i * 7 + 3));
	return p;
}

inline uint16_t
out_be16(const std::vector<uint8_t> &w, size_t at)
{
	return uint16_t(w[at] << 8 | w[at + 1]);
}

inline bool
out_sum_ok(const std::vector<uint8_t> &w)
{
	uint32_t s = 0;
	for (size_t i = 0; i < size_t(w[0] & 0xf) * 4; i += 2)
		s += out_be16(w, i);
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return s == 0xffff;
}

struct OutCipher {
	int alg;
	const char *scapy;
	std::vector<uint8_t> key;
	size_t ivlen;
};
inline const OutCipher OUT_CIPHERS[] = {
	{0, "NULL", {}, 0},
	{2, "DES", hex("0123456789abcdef"), 8},
	{3, "3DES", hex("0123456789abcdef23456789abcdef01456789abcdef0123"), 8},
	{7, "Blowfish", hex("0123456789abcdeff0e1d2c3b4a59687"), 8},
	{6, "CAST", hex("0123456789abcdeff0e1d2c3b4a59687"), 8},
};
struct OutAuth {
	int alg;
	const char *scapy;
	std::vector<uint8_t> key;
	size_t icv;
};
inline const OutAuth OUT_AUTHS[] = {
	{0, "NULL", {}, 0},
	{2, "HMAC-MD5-96", hex("0102030405060708090a0b0c0d0e0f10"), 12},
	{3, "HMAC-SHA1-96", hex("0102030405060708090a0b0c0d0e0f1011121314"), 12},
};

// A refusal table's row: what is done to a good packet, the SA's rows,
// and the one input counter that must grow (by one).
enum EspCounter { INVALID, AUTH_FAIL, REPLAY, NO_SA, NONE };
struct EspBadCase {
	const char *what;
	int enc_alg, auth_alg;
	EspCounter counter;
};

inline const OutCipher &
cipher_of(int alg)
{
	return *std::find_if(std::begin(OUT_CIPHERS), std::end(OUT_CIPHERS),
	    [&](const OutCipher &x) { return x.alg == alg; });
}

inline const OutAuth &
auth_of(int alg)
{
	return *std::find_if(std::begin(OUT_AUTHS), std::end(OUT_AUTHS),
	    [&](const OutAuth &x) { return x.alg == alg; });
}

// The case's counter grew by one, the other refusal counters and in_ok
// not at all.
inline void
expect_counted(const ipsecstat &before, const ipsecstat &after, const EspBadCase &k)
{
	const uint64_t counts[] = {after.in_invalid - before.in_invalid,
	    after.in_esp_auth_fail - before.in_esp_auth_fail,
	    after.in_esp_replay - before.in_esp_replay, after.in_no_sa - before.in_no_sa};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(counts[i], i == k.counter ? 1u : 0u) << k.what << " counter " << i;
	EXPECT_EQ(after.in_ok, before.in_ok) << k.what;
}

// A Python script run by the system's Python, where Debian's scapy
// lives, with lines in ESP_LINES: its output's lines.
inline std::vector<std::string>
scapy_run(const char *script, const std::string &lines)
{
	setenv("ESP_SCAPY", script, 1);
	setenv("ESP_LINES", lines.c_str(), 1);
	FILE *f = popen("/usr/bin/python3 -c \"$ESP_SCAPY\"", "r");
	std::vector<std::string> out;
	static char buf[70000];
	while (f != nullptr && fgets(buf, sizeof buf, f) != nullptr) {
		std::string s(buf);
		s.erase(s.find_last_not_of('\n') + 1);
		out.push_back(s);
	}
	if (f != nullptr)
		pclose(f);
	return out;
}

inline bool
have_scapy()
{
	return system("/usr/bin/python3 -c 'import scapy.layers.ipsec' >/dev/null 2>&1") == 0;
}

} // namespace kernel::testvec
