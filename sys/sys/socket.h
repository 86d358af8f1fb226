#pragma once
// Socket addresses, socket types and the address and protocol families of
// the system.

#include <cstddef>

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
	AF_MAX = 59,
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
	KIPC_MAXSOCKBUF = 1,
	KIPC_SOCKBUF_WASTE = 2,
};

// Socket-level options (level SOL_SOCKET) and the option bits of so_options.
#undef SOL_SOCKET
enum : int { SOL_SOCKET = 0xffff };
#undef SO_DEBUG
#undef SO_ACCEPTCONN
#undef SO_REUSEADDR
#undef SO_KEEPALIVE
#undef SO_DONTROUTE
#undef SO_BROADCAST
#undef SO_LINGER
#undef SO_OOBINLINE
#undef SO_REUSEPORT
#undef SO_TIMESTAMP
#undef SO_SNDBUF
#undef SO_RCVBUF
#undef SO_SNDLOWAT
#undef SO_RCVLOWAT
#undef SO_SNDTIMEO
#undef SO_RCVTIMEO
#undef SO_ERROR
#undef SO_TYPE
#undef SO_PEERCRED
#undef SO_BINTIME
enum : int {
	SO_DEBUG = 0x1,
	SO_ACCEPTCONN = 0x2,
	SO_REUSEADDR = 0x4,
	SO_KEEPALIVE = 0x8,
	SO_DONTROUTE = 0x10,
	SO_BROADCAST = 0x20,
	SO_USELOOPBACK = 0x40,
	SO_LINGER = 0x80,
	SO_OOBINLINE = 0x100,
	SO_REUSEPORT = 0x200,
	SO_TIMESTAMP = 0x400,
	SO_NOSIGPIPE = 0x800,
	SO_ACCEPTFILTER = 0x1000,
	SO_BINTIME = 0x2000,
	SO_SRCADDR_RTB = 0x4000,	// source address from the route table
	SO_RTS_ASYNC = 0x8000,		// routing socket in ifstate mode
	SO_CLOSE_ON_DISCONNECT = 0x10000,
};
enum : int {
	SO_SNDBUF = 0x1001,
	SO_RCVBUF = 0x1002,
	SO_SNDLOWAT = 0x1003,
	SO_RCVLOWAT = 0x1004,
	SO_SNDTIMEO = 0x1005,
	SO_RCVTIMEO = 0x1006,
	SO_ERROR = 0x1007,
	SO_TYPE = 0x1008,
	SO_LABEL = 0x1009,
	SO_PEERLABEL = 0x1010,
	SO_LISTENQLIMIT = 0x1011,
	SO_LISTENQLEN = 0x1012,
	SO_LISTENINCQLEN = 0x1013,
	SO_PKTMARK = 0x1020,
	SO_IPSEC_SAINFO = 0x1021,
	SO_PCBHANDLE = 0x1022,
	SO_SNDBUF_PKTFLAG = 0x1023,
	SO_RTBLINDEX = 0x20000,
};

struct linger {
	int32_t l_onoff;
	int32_t l_linger;
};
static_assert(sizeof(linger) == 8);

// Flags of the send and receive calls.
#undef MSG_OOB
#undef MSG_PEEK
#undef MSG_DONTROUTE
#undef MSG_EOR
#undef MSG_TRUNC
#undef MSG_CTRUNC
#undef MSG_WAITALL
#undef MSG_DONTWAIT
#undef MSG_EOF
#undef MSG_NOSIGNAL
enum : int {
	MSG_OOB = 0x1,
	MSG_PEEK = 0x2,
	MSG_DONTROUTE = 0x4,
	MSG_EOR = 0x8,
	MSG_TRUNC = 0x10,
	MSG_CTRUNC = 0x20,
	MSG_WAITALL = 0x40,
	MSG_DONTWAIT = 0x80,
	MSG_EOF = 0x100,
	MSG_COMPAT = 0x8000,	// old-style call, set only by its entry points
	MSG_NBIO = 0x4000,
	MSG_NOSIGNAL = 0x20000,
	MSG_SOCALLBCK = 0x10000,	// do not tell the protocol that data was read
};

// Flags a send hands to pru_send.
enum : int { PRUS_OOB = 1, PRUS_EOF = 2, PRUS_MORETOCOME = 4 };

// shutdown's how.
#undef SHUT_RD
#undef SHUT_WR
#undef SHUT_RDWR
enum : int { SHUT_RD = 0, SHUT_WR = 1, SHUT_RDWR = 2 };

// The message header of sendmsg and recvmsg, and its old form.
struct iovec;
struct msghdr {
	void *msg_name;
	uint32_t msg_namelen;
	iovec *msg_iov;
	int32_t msg_iovlen;
	void *msg_control;
	uint32_t msg_controllen;
	int32_t msg_flags;
};
static_assert(sizeof(msghdr) == 28 && offsetof(msghdr, msg_control) == 16);

struct omsghdr {
	void *msg_name;
	int32_t msg_namelen;
	iovec *msg_iov;
	int32_t msg_iovlen;
	void *msg_accrights;
	int32_t msg_accrightslen;
};
static_assert(sizeof(omsghdr) == 24);

// A control message: this header, then its data, each record aligned to 4.
struct cmsghdr {
	uint32_t cmsg_len;	// header included
	int32_t cmsg_level;
	int32_t cmsg_type;
};
static_assert(sizeof(cmsghdr) == 12);
#undef SCM_RIGHTS
#undef SCM_TIMESTAMP
#undef SCM_CREDS
enum : int { SCM_RIGHTS = 1, SCM_TIMESTAMP = 2, SCM_CREDS = 3 };

constexpr uint32_t CMSG_ALIGN(uint32_t n) { return (n + 3) & ~3u; }
constexpr uint32_t CMSG_SPACE(uint32_t l) { return sizeof(cmsghdr) + CMSG_ALIGN(l); }
constexpr uint32_t CMSG_LEN(uint32_t l) { return sizeof(cmsghdr) + l; }
inline unsigned char *CMSG_DATA(cmsghdr *c) { return reinterpret_cast<unsigned char *>(c + 1); }

// The sender's credentials of a credentials message.
constexpr int CMGROUP_MAX = 16;
struct cmsgcred {
	int32_t cmcred_pid;
	uint32_t cmcred_uid;	// real
	uint32_t cmcred_euid;
	uint32_t cmcred_gid;	// real
	int16_t cmcred_ngroups;
	uint16_t cmcred_pad;
	uint32_t cmcred_groups[CMGROUP_MAX];
};
static_assert(sizeof(cmsgcred) == 84);

// The header and trailer vectors of sendfile.
struct sf_hdtr {
	iovec *headers;
	int32_t hdr_cnt;
	iovec *trailers;
	int32_t trl_cnt;
};
static_assert(sizeof(sf_hdtr) == 16);

// The accept-filter option value: a filter name, then its argument.
struct accept_filter_arg {
	char af_name[16];
	char af_arg[256 - 16];
};
static_assert(sizeof(accept_filter_arg) == 256);

// Socket addresses from user memory are at most this long.
constexpr int SOCK_MAXADDRLEN = 255;

} // namespace kernel
