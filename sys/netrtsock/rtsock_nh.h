#pragma once
// Next-hop messages (type 10) and composite next-hop messages (type 83):
// builders, handlers and deletion messages. Builders append one message
// chain to the caller's list and return 0, or ENOBUFS leaving it as it was.

#include "idl/rnh_idl.h"
#include "idl/rnhc_idl.h"
#include "sys/mbuf.h"

namespace kernel {

struct rnh;
struct rtcb;

constexpr uint8_t RTS_RNH_TYPE = 10;
constexpr uint8_t RTS_RNH_VERSION = 96;
constexpr uint8_t RTS_NHC_TYPE = 83;
constexpr uint8_t RTS_NHC_VERSION = 88;

// Info kinds of a next-hop message's info block.
enum : uint8_t {
	RNH_INFO_NONE = 0,
	RNH_INFO_IFLIST = 1,
	RNH_INFO_LIST = 3,
	RNH_INFO_INDEXED = 4,
	RNH_INFO_SERVICE = 5,
	RNH_INFO_FLOOD = 6,
};

// Generic info TLVs of the kind-255 item.
enum : uint16_t {
	RNH_TLV_OPAQUE = 1,
	RNH_TLV_HOLD_TIME = 2,
	RNH_TLV_AF = 3,
	RNH_TLV_IFL = 4,
	RNH_TLV_ADDERS = 5,
};

[[nodiscard]] int rts_rnhmput(int op, uint32_t seq, rnh *nh, bool for_backup, mbuf **list);
[[nodiscard]] int rts_rnhmputgeneric(int op, uint32_t seq, rnh *nh, bool for_backup,
    mbuf **list);

// What a queued next-hop record keeps to build its deletion message.
struct rts_rnh_delident {
	uint32_t index;
	uint8_t type;
	uint8_t af;
	uint8_t flood_kind;
	uint8_t owner;
	uint8_t flags;
	uint16_t kflags;
	uint16_t comp_word;	// composite next hops
	uint32_t afwords[2];
};
void rts_rnh_delident_fill(const rnh *nh, rts_rnh_delident *id);
[[nodiscard]] int rts_rnhdelmput(const rts_rnh_delident *id, mbuf **list);
[[nodiscard]] int rts_rnh_comp_delmput(const rts_rnh_delident *id, mbuf **list);

// The handler of type 10: 0 (the reply of a get on the list) or an error.
[[nodiscard]] int rts_rnhmproc(rnh_msg *msg, mbuf **reply, rtcb *cb);

// Composite next hops: the builder (hdr16 is the header word at offset 16).
[[nodiscard]] int rts_nhc_mput(int op, uint32_t seq, uint32_t hdr16, rnh *nh, int flag,
    mbuf **list);
[[nodiscard]] int rts_nh_composite_mproc(rnhc_msg *msg, mbuf **reply, rtcb *cb);

} // namespace kernel
