#pragma once
// The routing socket's wire header and the numbers every message family
// shares: message types with their layout versions, operations, markers of
// encoded requests and the header flags. A format, not the socket's state:
// the forwarding-engine peers speak it too (the commit proposal, the write
// veto), so it stands below both.

#include <cstddef>

#include "net/net_report.h"
#include "sys/types.h"

namespace kernel {

// The first 24 bytes of every routing-socket message, host byte order.
struct rts_msghdr {
	uint32_t rtm_format;	// TLV or IDR marker of a request; 0 when delivered
	uint8_t rtm_version;
	uint8_t rtm_type;
	uint8_t rtm_op;
	uint8_t rtm_flags;
	uint32_t rtm_msglen;	// the whole message
	uint32_t rtm_seq;
	uint32_t rtm_origin;
	uint16_t rtm_fixlen;	// header and the type's fixed part
	uint8_t rtm_reserved;
	uint8_t rtm_aux;	// type-specific
};
static_assert(sizeof(rts_msghdr) == 24);
static_assert(offsetof(rts_msghdr, rtm_version) == 4 && offsetof(rts_msghdr, rtm_op) == 6);
static_assert(offsetof(rts_msghdr, rtm_msglen) == 8 && offsetof(rts_msghdr, rtm_seq) == 12);
static_assert(offsetof(rts_msghdr, rtm_origin) == 16 && offsetof(rts_msghdr, rtm_fixlen) == 20);
static_assert(offsetof(rts_msghdr, rtm_aux) == 23);

constexpr uint32_t RTS_TLV_MARKER = 0x5011;
constexpr uint32_t RTS_IDR_MARKER = 0x5022;

constexpr int RTM_N_TYPES = 87;		// message types 0..86
constexpr int RTM_N_OPS = 10;
constexpr int RTS_MAX_CONTIG = 2048;	// longest plain message in one buffer

// Header flags.
enum : uint8_t {
	RTM_F_PRIVATE = 0x01,	// the object is private
	RTM_F_ACK = 0x02,	// route and next-hop requests: acknowledge the change
};

// Operations shared by every family: RTM_ADD to RTM_CHANGE_AND_GET
// (net/net_report.h).
extern const char *const rtm_op_names[RTM_N_OPS];

inline bool
rtm_op_is_read(int op)
{
	return op == RTM_GET || op == RTM_GETNEXT;
}

inline bool
rtm_op_is_update(int op)
{
	return (op >= RTM_ADD && op <= RTM_DELETE) || (op >= RTM_DELETE_ALL && op <= 9);
}

// Message types the routing socket itself names.
enum : uint8_t {
	RTM_TYPE_RTB = 1,
	RTM_TYPE_RT = 2,
	RTM_TYPE_RT_DATA = 3,
	RTM_TYPE_IFD = 5,
	RTM_TYPE_RNH = 10,
	RTM_TYPE_RTM = 12,
	RTM_TYPE_DFW = 14,
	RTM_TYPE_RTSTATS = 26,
	RTM_TYPE_IFS = 47,
	RTM_TYPE_GENCFG = 72,
	RTM_TYPE_NH_COMPOSITE = 83,
	RTM_TYPE_IFSCLI = 85,
};

// Socket options of the routing socket (level 17).
constexpr int SOL_ROUTE = 17;
enum : int {
	ROUTE_FLAGS = 1,	// u64 report flags
	ROUTE_IFMULTI = 2,
	ROUTE_SEQUENCE = 3,	// u32 next delivered sequence number
	ROUTE_RTM_ID = 4,	// u8
	ROUTE_VERSIONS = 5,	// 88 bytes, read only
	ROUTE_OWN_MSGS = 6,	// u64 own-message mask
	ROUTE_ASYNC_MODE = 7,	// u32 ifstate-mode flags
	ROUTE_SLAVE_MODE = 8,	// u32, write only
	ROUTE_SUBTYPES = 9,	// 12 bytes
	ROUTE_FILTERS = 10,	// 192 bytes, write only
};

// The value of ROUTE_SUBTYPES.
struct rts_subtype_req {
	uint8_t rsr_bit;
	uint8_t rsr_action;	// 1 add the mask, 2 remove it
	uint8_t rsr_pad[2];
	uint64_t rsr_mask;
};
static_assert(sizeof(rts_subtype_req) == 12);

// Byte 0: the number of types; byte 1 + t: the layout version of type t.
extern const uint8_t rts_versions[RTM_N_TYPES + 1];

// An operation's name in log lines: "" for 0, "unknown" from 10 on.
inline const char *
rtm_op_str(int op)
{
	static const char *const names[] = {"", "add", "change", "delete", "get", "get-next",
	    "clear", "delete-all", "add-and-get", "change-and-get"};
	return op >= 0 && op <= 9 ? names[op] : "unknown";
}

} // namespace kernel
