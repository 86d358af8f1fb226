#pragma once
// The TCP header as it stands on the wire, its flag bits, the option
// kinds this stack sends and reads, and the sequence-number comparisons
// (modulo 2^32).

#include "sys/types.h"

namespace kernel {

constexpr int IPPROTO_TCP = 6;

using tcp_seq = uint32_t;

// Fields in network order on the wire; input turns th_seq, th_ack, th_win
// and th_urp to host order before the state machine reads them.
struct tcphdr {
	uint16_t th_sport;
	uint16_t th_dport;
	tcp_seq th_seq;
	tcp_seq th_ack;
	uint8_t th_x2off;	// high nibble: data offset in 32-bit words
	uint8_t th_flags;
	uint16_t th_win;
	uint16_t th_sum;
	uint16_t th_urp;
};
static_assert(sizeof(tcphdr) == 20);
static_assert(offsetof(tcphdr, th_flags) == 13);

inline int th_off(const tcphdr *th) { return th->th_x2off >> 4; }
inline void th_set_off(tcphdr *th, int words) { th->th_x2off = static_cast<uint8_t>(words << 4); }

enum : uint8_t {
	TH_FIN = 0x01,
	TH_SYN = 0x02,
	TH_RST = 0x04,
	TH_PUSH = 0x08,
	TH_ACK = 0x10,
	TH_URG = 0x20,
	TH_ECE = 0x40,
	TH_CWR = 0x80,
	TH_FLAGS = 0x3f,
};

// Option kinds and lengths.
enum : uint8_t {
	TCPOPT_EOL = 0,
	TCPOPT_NOP = 1,
	TCPOPT_MAXSEG = 2,
	TCPOLEN_MAXSEG = 4,
	TCPOPT_WINDOW = 3,
	TCPOLEN_WINDOW = 3,
	TCPOPT_SACK_PERMITTED = 4,
	TCPOLEN_SACK_PERMITTED = 2,
	TCPOPT_SACK = 5,
	TCPOLEN_SACK = 8,		// one block
	TCPOPT_TIMESTAMP = 8,
	TCPOLEN_TIMESTAMP = 10,
	TCPOLEN_TSTAMP_APPA = 12,	// NOP, NOP, timestamp
	TCPOPT_SIGNATURE = 19,		// MD5 (RFC 2385)
	TCPOLEN_SIGNATURE = 18,
	TCPOPT_AUTH = 101,		// key-chain authentication
};
constexpr int TCP_MAXOLEN = 40;		// option bytes a header can carry
constexpr int TCP_MAXWIN = 65535;
constexpr int TCP_MAX_WINSHIFT = 14;
constexpr int TCP_MAXSACK = 6;		// blocks a receiver keeps to report
constexpr int TCP_MSS = 512;		// IPv4 default MSS
constexpr int TCP6_MSS = 1024;		// IPv6 default MSS
constexpr int TCP_MINMSS = 216;
constexpr int TCP_MSS_FLOOR = 64;	// no path sends smaller segments

inline bool SEQ_LT(tcp_seq a, tcp_seq b) { return static_cast<int32_t>(a - b) < 0; }
inline bool SEQ_LEQ(tcp_seq a, tcp_seq b) { return static_cast<int32_t>(a - b) <= 0; }
inline bool SEQ_GT(tcp_seq a, tcp_seq b) { return static_cast<int32_t>(a - b) > 0; }
inline bool SEQ_GEQ(tcp_seq a, tcp_seq b) { return static_cast<int32_t>(a - b) >= 0; }
inline tcp_seq SEQ_MIN(tcp_seq a, tcp_seq b) { return SEQ_LT(a, b) ? a : b; }
inline tcp_seq SEQ_MAX(tcp_seq a, tcp_seq b) { return SEQ_GT(a, b) ? a : b; }

} // namespace kernel
