#pragma once
// Read-only views of the headers the IPv4 layer parses: IPv4, ICMP, IGMP,
// UDP, TCP and ARP. A view is a byte pointer with named fields; it reads
// each field where it lies, multi-byte ones big-endian byte by byte, so
// the header may sit at any address in a buffer and nothing is copied.
// The wire layouts below pin every offset a view reads.

#include "netinet/tcp/tcp.h"
#include "sys/endian.h"
#include "sys/types.h"

namespace kernel {

// The version nibble both IP headers begin with: 4 or 6.
inline int ip_version(const uint8_t *h) { return h[0] >> 4; }

// The IPv4 header without options.
struct ipv4_wire {
	uint8_t vhl;		// version (high nibble), header length in words
	uint8_t tos;
	uint8_t len[2];		// total length
	uint8_t id[2];
	uint8_t off[2];		// flags and fragment offset
	uint8_t ttl;
	uint8_t proto;
	uint8_t sum[2];
	uint8_t src[4];
	uint8_t dst[4];
};
static_assert(sizeof(ipv4_wire) == 20);
// The length of an IPv4 header that carries no options.
constexpr int IP_HLEN = int(sizeof(ipv4_wire));
static_assert(offsetof(ipv4_wire, tos) == 1 && offsetof(ipv4_wire, len) == 2);
static_assert(offsetof(ipv4_wire, id) == 4 && offsetof(ipv4_wire, off) == 6);
static_assert(offsetof(ipv4_wire, ttl) == 8 && offsetof(ipv4_wire, proto) == 9);
static_assert(offsetof(ipv4_wire, sum) == 10 && offsetof(ipv4_wire, src) == 12);
static_assert(offsetof(ipv4_wire, dst) == 16);

class ipv4_view {
public:
	explicit ipv4_view(const uint8_t *p) : p_(p) {}

	uint8_t vhl() const { return p_[offsetof(ipv4_wire, vhl)]; }
	int version() const { return vhl() >> 4; }
	// The header length in bytes, options included.
	int hlen() const { return (vhl() & 0xf) * 4; }
	uint8_t tos() const { return p_[offsetof(ipv4_wire, tos)]; }
	uint16_t len() const { return be16_get(p_ + offsetof(ipv4_wire, len)); }
	uint16_t id() const { return be16_get(p_ + offsetof(ipv4_wire, id)); }
	uint16_t off() const { return be16_get(p_ + offsetof(ipv4_wire, off)); }
	uint8_t ttl() const { return p_[offsetof(ipv4_wire, ttl)]; }
	uint8_t protocol() const { return p_[offsetof(ipv4_wire, proto)]; }
	uint16_t sum() const { return be16_get(p_ + offsetof(ipv4_wire, sum)); }
	// The addresses, in network order where they lie.
	const uint8_t *src() const { return p_ + offsetof(ipv4_wire, src); }
	const uint8_t *dst() const { return p_ + offsetof(ipv4_wire, dst); }
	// What follows the header and its options.
	const uint8_t *payload() const { return p_ + hlen(); }

private:
	const uint8_t *p_;
};

// The ICMP header: type, code, checksum and the type's four bytes (the
// redirect's gateway, the parameter problem's pointer, the next-hop MTU
// in the low half of a fragmentation-needed error).
struct icmp_wire {
	uint8_t type;
	uint8_t code;
	uint8_t sum[2];
	uint8_t rest[4];
};
static_assert(sizeof(icmp_wire) == 8);
static_assert(offsetof(icmp_wire, code) == 1 && offsetof(icmp_wire, sum) == 2);
static_assert(offsetof(icmp_wire, rest) == 4);

class icmp_view {
public:
	explicit icmp_view(const uint8_t *p) : p_(p) {}

	uint8_t type() const { return p_[offsetof(icmp_wire, type)]; }
	uint8_t code() const { return p_[offsetof(icmp_wire, code)]; }
	uint16_t sum() const { return be16_get(p_ + offsetof(icmp_wire, sum)); }
	const uint8_t *gateway() const { return p_ + offsetof(icmp_wire, rest); }
	uint8_t pointer() const { return p_[offsetof(icmp_wire, rest)]; }
	uint16_t next_mtu() const { return be16_get(p_ + offsetof(icmp_wire, rest) + 2); }
	// The quoted IPv4 header of an error.
	const uint8_t *quote() const { return p_ + sizeof(icmp_wire); }

private:
	const uint8_t *p_;
};

// The IGMP message (versions 1 and 2).
struct igmp_wire {
	uint8_t type;
	uint8_t code;		// maximum response time in tenths of a second
	uint8_t sum[2];
	uint8_t group[4];
};
static_assert(sizeof(igmp_wire) == 8);
static_assert(offsetof(igmp_wire, code) == 1 && offsetof(igmp_wire, sum) == 2);
static_assert(offsetof(igmp_wire, group) == 4);

class igmp_view {
public:
	explicit igmp_view(const uint8_t *p) : p_(p) {}

	uint8_t type() const { return p_[offsetof(igmp_wire, type)]; }
	uint8_t code() const { return p_[offsetof(igmp_wire, code)]; }
	uint16_t sum() const { return be16_get(p_ + offsetof(igmp_wire, sum)); }
	const uint8_t *group() const { return p_ + offsetof(igmp_wire, group); }

private:
	const uint8_t *p_;
};

// The UDP header.
struct udp_wire {
	uint8_t sport[2];
	uint8_t dport[2];
	uint8_t len[2];
	uint8_t sum[2];
};
static_assert(sizeof(udp_wire) == 8);
static_assert(offsetof(udp_wire, dport) == 2 && offsetof(udp_wire, len) == 4);
static_assert(offsetof(udp_wire, sum) == 6);

class udp_view {
public:
	explicit udp_view(const uint8_t *p) : p_(p) {}

	uint16_t sport() const { return be16_get(p_ + offsetof(udp_wire, sport)); }
	uint16_t dport() const { return be16_get(p_ + offsetof(udp_wire, dport)); }
	uint16_t len() const { return be16_get(p_ + offsetof(udp_wire, len)); }
	uint16_t sum() const { return be16_get(p_ + offsetof(udp_wire, sum)); }

private:
	const uint8_t *p_;
};

// The TCP header, read over the wire record tcphdr.
static_assert(offsetof(tcphdr, th_dport) == 2 && offsetof(tcphdr, th_seq) == 4);
static_assert(offsetof(tcphdr, th_ack) == 8 && offsetof(tcphdr, th_x2off) == 12);
static_assert(offsetof(tcphdr, th_win) == 14 && offsetof(tcphdr, th_sum) == 16);
static_assert(offsetof(tcphdr, th_urp) == 18);

class tcp_view {
public:
	explicit tcp_view(const uint8_t *p) : p_(p) {}

	uint16_t sport() const { return be16_get(p_ + offsetof(tcphdr, th_sport)); }
	uint16_t dport() const { return be16_get(p_ + offsetof(tcphdr, th_dport)); }
	tcp_seq seq() const { return be32_get(p_ + offsetof(tcphdr, th_seq)); }
	tcp_seq ack() const { return be32_get(p_ + offsetof(tcphdr, th_ack)); }
	// The header length in bytes, options included.
	int hlen() const { return (p_[offsetof(tcphdr, th_x2off)] >> 4) * 4; }
	uint8_t flags() const { return p_[offsetof(tcphdr, th_flags)]; }
	uint16_t win() const { return be16_get(p_ + offsetof(tcphdr, th_win)); }
	uint16_t sum() const { return be16_get(p_ + offsetof(tcphdr, th_sum)); }
	uint16_t urp() const { return be16_get(p_ + offsetof(tcphdr, th_urp)); }

private:
	const uint8_t *p_;
};

// The fixed part of an ARP message; the addresses follow, their lengths
// given by hln and pln.
struct arp_wire {
	uint8_t hrd[2];		// hardware type
	uint8_t pro[2];		// protocol type
	uint8_t hln;
	uint8_t pln;
	uint8_t op[2];
};
static_assert(sizeof(arp_wire) == 8);
static_assert(offsetof(arp_wire, pro) == 2 && offsetof(arp_wire, hln) == 4);
static_assert(offsetof(arp_wire, pln) == 5 && offsetof(arp_wire, op) == 6);

class arp_view {
public:
	explicit arp_view(const uint8_t *p) : p_(p) {}

	uint16_t hrd() const { return be16_get(p_ + offsetof(arp_wire, hrd)); }
	uint16_t pro() const { return be16_get(p_ + offsetof(arp_wire, pro)); }
	uint8_t hln() const { return p_[offsetof(arp_wire, hln)]; }
	uint8_t pln() const { return p_[offsetof(arp_wire, pln)]; }
	uint16_t op() const { return be16_get(p_ + offsetof(arp_wire, op)); }

private:
	const uint8_t *p_;
};

} // namespace kernel
