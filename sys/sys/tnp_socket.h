#pragma once
// Sockets of family 38 (TNP): the socket address, the protocols and the
// RDP socket options, as user programs and kernel callers see them.

#include "sys/types.h"

namespace kernel {

struct sockaddr_tnp {
	uint8_t stnp_len;	// 8
	uint8_t stnp_family;	// 38
	uint16_t stnp_port;	// network order
	uint32_t stnp_addr;	// host order; 0 unspecified
};
static_assert(sizeof(sockaddr_tnp) == 8);
static_assert(offsetof(sockaddr_tnp, stnp_port) == 2);
static_assert(offsetof(sockaddr_tnp, stnp_addr) == 4);

enum : int {
	TNPPROTO_ANY = 0,
	TNPPROTO_CONTROL = 2,
	TNPPROTO_RDP = 3,
	TNPPROTO_UDP = 4,
	TNPPROTO_TTP = 5,
};

// RDP socket options (level: the protocol, 3).
enum : int {
	RDP_REPLICATION_SOCKET = 1,
	RDP_KEEPALIVE_INTERVAL = 2,	// milliseconds, multiple of 100
	RDP_KEEPALIVE_TIMEOUT = 3,
};

} // namespace kernel
