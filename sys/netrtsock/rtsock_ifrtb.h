#pragma once
// Interface route-table binding messages (type 30, plain form): a logical
// interface bound to a route table of a family, read, set and cleared.

#include <cstddef>

#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_msg.h"

namespace kernel {

constexpr uint8_t RTS_IFRTB_TYPE = 30;
constexpr uint8_t RTS_IFRTB_VERSION = 88;
constexpr uint16_t RTS_IFRTB_NOTABLE = 0xffff;

// The 36-byte record both requests and replies carry; its header names
// type 30 and the record's own length.
struct rts_ifrtbm {
	rts_msghdr hdr;
	uint32_t ifl_index;
	uint16_t table;		// 0xffff: bound to no table
	uint8_t family;
	uint8_t spare[3];
};
static_assert(sizeof(rts_ifrtbm) == 36);
static_assert(offsetof(rts_ifrtbm, ifl_index) == 24 && offsetof(rts_ifrtbm, table) == 28 &&
    offsetof(rts_ifrtbm, family) == 30);

uint32_t rts_ifrtbmlen();
// Writes the record into buf (36 bytes); the length written.
uint32_t rts_ifrtbmput(int op, uint32_t seq, int family, uint32_t iflidx, uint16_t table,
    uint8_t *buf);
int rts_ifrtbmproc(void *message, mbuf **reply, rtcb *cb);

} // namespace kernel
