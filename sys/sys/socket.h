#pragma once
// Socket addresses, socket types and the address and protocol families of
// the system.

#include "sys/types.h"

namespace kernel {

enum : int {
	SOCK_STREAM = 1,
	SOCK_DGRAM = 2,
	SOCK_RAW = 3,
	SOCK_SEQPACKET = 5,
};

enum : int {
	AF_UNSPEC = 0,
	AF_LOCAL = 1,
	AF_INET = 2,
	AF_ISO = 7,
	AF_SNA = 11,
	AF_ROUTE = 17,
	AF_KEY = 27,
	AF_INET6 = 28,
	AF_ATM = 30,
	AF_TAG = 37,
	AF_TNP = 38,
	AF_RAWIF = 41,
	AF_VPLS = 50,
};

enum : int {
	PF_UNSPEC = AF_UNSPEC,
	PF_LOCAL = AF_LOCAL,
	PF_INET = AF_INET,
	PF_ISO = AF_ISO,
	PF_SNA = AF_SNA,
	PF_ROUTE = AF_ROUTE,
	PF_KEY = AF_KEY,
	PF_INET6 = AF_INET6,
	PF_ATM = AF_ATM,
	PF_TAG = AF_TAG,
	PF_TNP = AF_TNP,
	PF_RAWIF = AF_RAWIF,
	PF_VPLS = AF_VPLS,
};

// Every socket address starts with its length and family bytes.
struct sockaddr {
	uint8_t sa_len;
	uint8_t sa_family;
	char sa_data[14];
};
static_assert(sizeof(sockaddr) == 16);

// kern.ipc numbers.
enum : int {
	KIPC_MAX_LINKHDR = 3,
	KIPC_MAX_PROTOHDR = 4,
	KIPC_MAX_HDR = 5,
	KIPC_MAX_DATALEN = 6,
};

} // namespace kernel
