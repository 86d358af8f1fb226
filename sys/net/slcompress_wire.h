#pragma once
// Byte offsets of the IPv4 and TCP header fields that header compression
// reads and rewrites in place.

#include "netinet/ip/ip_view.h"
#include "netinet/tcp/tcp.h"

namespace kernel {

inline constexpr int VJ_IP_LEN = offsetof(ipv4_wire, len);
inline constexpr int VJ_IP_ID = offsetof(ipv4_wire, id);
inline constexpr int VJ_IP_OFF = offsetof(ipv4_wire, off);	// the TTL and protocol follow it
inline constexpr int VJ_IP_PROTO = offsetof(ipv4_wire, proto);
inline constexpr int VJ_IP_SUM = offsetof(ipv4_wire, sum);
inline constexpr int VJ_IP_SRC = offsetof(ipv4_wire, src);	// the destination follows it

inline constexpr int VJ_TH_SPORT = offsetof(tcphdr, th_sport);	// the destination port follows it
inline constexpr int VJ_TH_SEQ = offsetof(tcphdr, th_seq);
inline constexpr int VJ_TH_ACK = offsetof(tcphdr, th_ack);
inline constexpr int VJ_TH_OFF = offsetof(tcphdr, th_x2off);
inline constexpr int VJ_TH_FLAGS = offsetof(tcphdr, th_flags);
inline constexpr int VJ_TH_WIN = offsetof(tcphdr, th_win);
inline constexpr int VJ_TH_SUM = offsetof(tcphdr, th_sum);
inline constexpr int VJ_TH_URP = offsetof(tcphdr, th_urp);
static_assert(VJ_IP_OFF + 4 == VJ_IP_SUM && VJ_IP_SRC + 4 == int(offsetof(ipv4_wire, dst)));

inline int vj_ip_hlen(const uint8_t *ip) { return (ip[0] & 0xf) * 4; }
inline int vj_th_hlen(const uint8_t *th) { return (th[VJ_TH_OFF] >> 4) * 4; }

} // namespace kernel
