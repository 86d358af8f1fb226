#pragma once
// Byte offsets of the IPv4 (RFC 791) and TCP (RFC 793) header fields that
// header compression reads and rewrites in place, and the TCP flags it
// tests. The link layer sits below the protocol families, so it keeps its
// own view of the two headers.

#include "sys/types.h"

namespace kernel {

inline constexpr int VJ_IP_LEN = 2;
inline constexpr int VJ_IP_ID = 4;
inline constexpr int VJ_IP_OFF = 6;	// the TTL and protocol follow it
inline constexpr int VJ_IP_PROTO = 9;
inline constexpr int VJ_IP_SUM = 10;
inline constexpr int VJ_IP_SRC = 12;	// the destination follows it
inline constexpr uint8_t VJ_IPPROTO_TCP = 6;

inline constexpr int VJ_TH_SPORT = 0;	// the destination port follows it
inline constexpr int VJ_TH_SEQ = 4;
inline constexpr int VJ_TH_ACK = 8;
inline constexpr int VJ_TH_OFF = 12;
inline constexpr int VJ_TH_FLAGS = 13;
inline constexpr int VJ_TH_WIN = 14;
inline constexpr int VJ_TH_SUM = 16;
inline constexpr int VJ_TH_URP = 18;

inline constexpr uint8_t VJ_TH_FIN = 0x01;
inline constexpr uint8_t VJ_TH_SYN = 0x02;
inline constexpr uint8_t VJ_TH_RST = 0x04;
inline constexpr uint8_t VJ_TH_PUSH = 0x08;
inline constexpr uint8_t VJ_TH_ACK_FLAG = 0x10;
inline constexpr uint8_t VJ_TH_URG = 0x20;

inline int vj_ip_hlen(const uint8_t *ip) { return (ip[0] & 0xf) * 4; }
inline int vj_th_hlen(const uint8_t *th) { return (th[VJ_TH_OFF] >> 4) * 4; }

} // namespace kernel
