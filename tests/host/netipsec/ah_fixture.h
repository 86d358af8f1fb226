#pragma once
// AH SAs and the IPv4 and IPv6 packets the AH tests protect: headers with
// options and extension headers, and the authentication rows with their
// names in scapy's IPsec layer.

#include <string>
#include <vector>

#include "esp_fixture.h"
#include "net/ipsec/ipsec_sadb.h"
#include "netipsec/paths/ah_icv.h"
#include "netipsec/paths/ipsec_xmit.h"

namespace kernel::testvec {

// An outbound AH SA.
struct AhSa : OutSa {
	AhSa(int alg, const std::vector<uint8_t> &key, uint16_t mode = SADB_MODE_TRANSPORT)
	    : OutSa(0, {}, alg, key, mode)
	{
		e.sadbe_proto = SADB_PROTO_AH;
	}
};

struct AhAuth {
	int alg;
	const char *scapy;	// null: scapy has no such algorithm
	std::vector<uint8_t> key;
};
inline const AhAuth AH_AUTHS[] = {
	{2, "HMAC-MD5-96", hex("0102030405060708090a0b0c0d0e0f10")},
	{3, "HMAC-SHA1-96", hex("0102030405060708090a0b0c0d0e0f1011121314")},
	{5, "SHA2-256-96", fill(32, 0x25)},
	{6, "SHA2-384-96", fill(48, 0x38)},
	{7, "SHA2-512-96", fill(64, 0x51)},
	{8, nullptr, fill(20, 0x16)},
	{9, nullptr, hex("000102030405060708090a0b0c0d0e0f")},
	{249, nullptr, fill(16, 0x49)},
	{250, nullptr, fill(20, 0x50)},
};

// IPv4 options: no-operation, router alert (immutable), record route
// (mutable), end of options.
inline const std::vector<uint8_t> IP4_OPTIONS = {1, 0x94, 4, 0, 0, 7, 7, 4, 0, 0, 0, 0, 0};

// An IPv4 packet of protocol proto with the options (padded to a word)
// and payload.
inline std::vector<uint8_t>
ah_ip4(const std::vector<uint8_t> &opts, uint8_t proto, const std::vector<uint8_t> &payload)
{
	std::vector<uint8_t> o = opts;
	while (o.size() % 4 != 0)
		o.push_back(0);
	const size_t hl = 20 + o.size(), tot = hl + payload.size();
	std::vector<uint8_t> p = {uint8_t(0x40 | hl / 4), 0, uint8_t(tot >> 8), uint8_t(tot), 0, 1,
	    0, 0, 33, proto, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
	p.insert(p.end(), o.begin(), o.end());
	p.insert(p.end(), payload.begin(), payload.end());
	return p;
}

// A UDP datagram of n bytes of data.
inline std::vector<uint8_t>
ah_udp(size_t n)
{
	std::vector<uint8_t> u = {0x12, 0x34, 0x00, 0x35, uint8_t((8 + n) >> 8), uint8_t(8 + n), 0,
	    0};
	for (size_t i = 0; i < n; i++)
		u.push_back(uint8_t(i * 13 + 1));
	return u;
}

// An AH of next header nxt with a zero ICV field of icv bytes.
inline std::vector<uint8_t>
ah_header(uint8_t nxt, uint32_t spi, uint32_t seq, size_t icv = 12)
{
	std::vector<uint8_t> a = {nxt, uint8_t((12 + icv) / 4 - 2), 0, 0, uint8_t(spi >> 24),
	    uint8_t(spi >> 16), uint8_t(spi >> 8), uint8_t(spi), uint8_t(seq >> 24),
	    uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq)};
	a.insert(a.end(), icv, 0);
	return a;
}

// The IPv6 test addresses.
inline const std::vector<uint8_t> IP6_SRC = hex("20010db8000000000000000000000001");
inline const std::vector<uint8_t> IP6_DST = hex("20010db8000000000000000000000002");

// An IPv6 header of next header nxt and payload length plen.
inline std::vector<uint8_t>
ah_ip6_header(uint8_t nxt, size_t plen, const std::vector<uint8_t> &src = IP6_SRC,
    const std::vector<uint8_t> &dst = IP6_DST)
{
	std::vector<uint8_t> h = {0x60, 0, 0, 0, uint8_t(plen >> 8), uint8_t(plen), nxt, 64};
	h.insert(h.end(), src.begin(), src.end());
	h.insert(h.end(), dst.begin(), dst.end());
	return h;
}

// An 8-byte options header of next header nxt holding one option of type
// type with two data bytes.
inline std::vector<uint8_t>
ah_ip6_opts(uint8_t nxt, uint8_t type)
{
	return {nxt, 0, type, 2, 0xab, 0xcd, 1, 0};
}

// IPv6 | hop-by-hop (change bit set) | destination options (option
// 0x1e) | UDP: the extension headers the AH tests carry.
inline std::vector<uint8_t>
ah_ip6_packet(size_t n)
{
	auto rest = ah_ip6_opts(60, 0x3e);
	auto d = ah_ip6_opts(17, 0x1e);
	auto u = ah_udp(n);
	rest.insert(rest.end(), d.begin(), d.end());
	rest.insert(rest.end(), u.begin(), u.end());
	auto p = ah_ip6_header(0, rest.size());
	p.insert(p.end(), rest.begin(), rest.end());
	return p;
}

} // namespace kernel::testvec
