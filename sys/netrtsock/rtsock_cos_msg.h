#pragma once
// The class-of-service routing-socket messages (types 31, 32, 34 to 39, 55
// and 71): flat buffers in host byte order. Each length function gives the
// length its builder writes; a builder fills the header and its type's
// fields from a store object and returns the length written. Bytes a
// builder does not set keep what the buffer held: a reply is built in its
// request's own buffer, a report in a zeroed one.

#include "netrtsock/rtsock_cos_fwd.h"
#include "sys/types.h"

namespace kernel {

enum : uint8_t {
	RTS_COS_INFO = 31,
	RTS_COS_FABRIC = 32,
	RTS_COS_FQSTATS = 33,
	RTS_COS_CLASS = 34,
	RTS_COS_POLICY = 35,
	RTS_COS_RED = 36,
	RTS_COS_REWRT = 37,
	RTS_COS_POLICER = 38,
	RTS_COS_SHAPER = 39,
	RTS_COS_GLOBAL = 55,
	RTS_COS_FRAGMAP = 71,
};
enum : uint8_t { RTS_COS_ADD = 1, RTS_COS_CHANGE = 2, RTS_COS_DELETE = 3, RTS_COS_GET = 4,
	RTS_COS_GETNEXT = 5 };

// The version a message of the type carries and the length of its fixed
// part (where its entries begin); 0 for a type that is not CoS's.
uint8_t rts_cos_version(uint8_t type);
uint16_t rts_cos_fixlen(uint8_t type);

uint32_t rts_cosinfomlen();
uint32_t rts_cosinfomput(uint8_t op, uint32_t seq, uint32_t value, void *buf);
uint32_t rts_cosfabricmlen(uint32_t count);
uint32_t rts_cosfabricmput(uint8_t op, uint32_t seq, const cos_fabric_table *t, void *buf);
uint32_t rts_cosclassmlen(const cos_class_table *t, int type);
uint32_t rts_cosclassmput(uint8_t op, uint32_t seq, const cos_class_table *t, uint16_t number,
    uint32_t ifl_index, int type, void *buf);
uint32_t rts_cosfragmapmlen(const cos_fragmap_table *t);
uint32_t rts_cosfragmapmput(uint8_t op, uint32_t seq, const cos_fragmap_table *t,
    uint16_t number, uint32_t ifl_index, void *buf);
uint32_t rts_cosredmlen(uint32_t count);
uint32_t rts_cosredmput(uint8_t op, uint32_t seq, const cos_red_table *t, void *buf);
uint32_t rts_cosrewrtmlen(const cos_rewrt_table *t);
uint32_t rts_cosrewrtmput(uint8_t op, uint32_t seq, const cos_rewrt_table *t, uint16_t number,
    uint32_t ifl_index, int type, int slot, void *buf);
uint32_t rts_cospolicermlen();
uint32_t rts_cospolicermput(uint8_t op, uint32_t seq, const cos_policer_table *p, void *buf);
uint32_t rts_cosshapermlen();
uint32_t rts_cosshapermput(uint8_t op, uint32_t seq, const cos_policer_table *s, void *buf);
uint32_t rts_cospolicymlen(uint32_t queues, uint32_t shapers);
uint32_t rts_cospolicymput(uint8_t op, uint32_t seq, const cos_policy_table *p, void *buf);
uint32_t rts_cosglobalmlen(uint32_t count);
uint32_t rts_cosglobalmput(uint8_t op, uint32_t seq, const cos_global_container *g,
    void *buf);

} // namespace kernel
