#pragma once
// The class-of-service ifstate records (types 9 to 17, 29, 37 and 38) and
// the deletion snapshot a detach hangs on them: the routing socket writes
// them, the forwarding-engine peers read them to build their messages.

#include "ifjournal/rtsock_ifstate.h"
#include "sys/types.h"

namespace kernel {

enum : int {
	IFS_TYPE_COS_FABRIC = 9,
	IFS_TYPE_COS_POLICY = 10,
	IFS_TYPE_COS_RED = 11,
	IFS_TYPE_COS_REWRT_TABLE = 12,
	IFS_TYPE_COS_REWRT_IFLMAP = 13,
	IFS_TYPE_COS_CLASS_TABLE = 14,
	IFS_TYPE_COS_CLASS_IFLMAP = 15,
	IFS_TYPE_COS_POLICER = 16,
	IFS_TYPE_COS_SHAPER = 17,
	IFS_TYPE_COS_GLOBAL = 29,
	IFS_TYPE_COS_FRAGMAP_TABLE = 37,
	IFS_TYPE_COS_FRAGMAP_IFLMAP = 38,
};

// What a deleted object leaves for its delete to be described: the
// fields its type names (tables: number and type; bindings and
// limiters: the interface's device and slots; policies: their indexes,
// identity and flags).
struct rts_cos_ifstate_snap {
	uint16_t number;
	uint16_t type;
	uint16_t devindex;
	uint8_t fpc;
	uint8_t pic;
	uint32_t ifl_index;
	uint32_t bandwidth;
	uint32_t burst;
	int32_t ifd, ifl, vc;
	uint16_t cos_flags;
	uint32_t policy_id;
	uint32_t adap_shaper_id;
	uint32_t policy_type;
	uint8_t aggregate;
};

struct rts_cos_ifstate {
	rts_ifstate ifs;
	uint32_t ifl_index;	// bindings, policers, shapers
	uint16_t number;	// bindings: the table (type 5: the class); drop profile
	uint16_t type;		// bindings: the table type
	uint16_t slot;		// rewrite bindings: the protocol slot
	uint32_t fcq_count;	// global settings
	uint16_t plp_copy;
	uint8_t tri_color;
	rts_cos_ifstate_snap *del;	// none until deleted
	uint64_t ackmask;
};

inline rts_cos_ifstate *
rts_cos_rec(rts_ifstate *record)
{
	return reinterpret_cast<rts_cos_ifstate *>(record);
}

} // namespace kernel
