#pragma once
// Next-hop statistics (plain message type 21): a daemon reads the traffic
// counters of a next hop, or the sums over the members a list names (each
// counted once): the kernel's own counters, and the forwarding engines'
// for the next hops they hold, which their layer answers later.

#include <cstddef>

#include "rtsmsg/rtsock_msg.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;
struct rtb;
struct rtcb;

struct rts_rnhsm {
	rts_msghdr hdr;		// version 91, type 21, op 4, fixlen 68
	uint32_t nh_index;	// request: the next hop (0: look it up by address)
	uint32_t key2;
	uint64_t bytes;
	uint64_t packets;
	uint16_t zero;
	uint8_t source;		// bits 0-1: 1 kernel, 2 forwarding engines, 3 both
	uint8_t af;
	uint8_t nh_type;
	uint8_t lookup;		// reply: the next hop's flag byte
	uint8_t info_kind;	// 0 one next hop, 3 a member list, 4 indexed
	uint8_t pad;
	uint16_t addr_len;
	uint16_t info_len;
	uint16_t tag_len;
	uint16_t req_seq;
	uint16_t mask;
	uint16_t req_flags;
};
static_assert(sizeof(rts_rnhsm) == 68);
static_assert(offsetof(rts_rnhsm, nh_index) == 24 && offsetof(rts_rnhsm, bytes) == 32);
static_assert(offsetof(rts_rnhsm, packets) == 40 && offsetof(rts_rnhsm, source) == 50);
static_assert(offsetof(rts_rnhsm, info_kind) == 54 && offsetof(rts_rnhsm, addr_len) == 56);
static_assert(offsetof(rts_rnhsm, req_seq) == 62 && offsetof(rts_rnhsm, req_flags) == 66);

constexpr uint8_t RTS_RNHS_TYPE = 21;
constexpr uint8_t RTS_RNHS_VERSION = 91;

// The plain handler of type 21: -1 with the reply, or the error.
int rts_rnhsmproc(void *message, mbuf **reply, rtcb *cb);
// The next hop a request of info kind 0 names: by index, or for a unicast
// request by its address's covering route in t. 0, 2 when there is none,
// 22 for a type that cannot be found by address (45 for a list).
[[nodiscard]] int rnh_getstats(rtb *t, const rts_rnhsm *rq, const uint8_t *addr, rnh **out);
// The indexes of the next hops a member list names (at most limit entries,
// 0 for no limit), in *out (the caller frees it, M_TEMP): the count, or -1
// with *error 22 for a malformed entry, 2 without members or for a member
// that is missing, 12 without memory.
int rts_rnh_num_alloc(rtb *t, uint8_t type, const uint8_t *info, uint32_t len, uint32_t **out,
    int limit, int *error, uint8_t flags);
// Ascending order of next-hop indexes; notes equal pairs for its caller.
int rnh_idx_cmp(const void *a, const void *b);
// A reply for nh with the sums; null without a buffer.
mbuf *rts_rnhsmput(rnh *nh, uint64_t packets, uint64_t bytes, uint32_t seq);

} // namespace kernel
