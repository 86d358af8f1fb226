#pragma once
// Interface statistics messages (plain form): device statistics (type 15),
// logical-interface statistics (type 16) and family statistics (type 70).

#include <cstddef>

#include "net/if_stats.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_msg.h"

namespace kernel {

constexpr uint8_t RTS_IFDS_TYPE = 15, RTS_IFLS_TYPE = 16, RTS_IFFS_TYPE = 70;
constexpr uint8_t RTS_IFDS_VERSION = 89, RTS_IFLS_VERSION = 90, RTS_IFFS_VERSION = 90;

struct rts_ifdsm {
	rts_msghdr hdr;
	uint16_t word;		// the caller's logical word
	uint16_t ifd_index;
	uint8_t kind;
	uint8_t byte1, byte2;
	uint8_t name_len;	// including the NUL
	uint8_t len140[2];	// counters and baseline
	uint8_t len48[2];
	uint8_t len24[2];
	uint16_t len_a[2];
	uint16_t len_b[2];
	uint16_t rq_count;
	uint16_t rq_flags;
	uint16_t spare;
};
static_assert(sizeof(rts_ifdsm) == 52);
static_assert(offsetof(rts_ifdsm, word) == 24 && offsetof(rts_ifdsm, ifd_index) == 26 &&
    offsetof(rts_ifdsm, kind) == 28 && offsetof(rts_ifdsm, name_len) == 31 &&
    offsetof(rts_ifdsm, len140) == 32 && offsetof(rts_ifdsm, len48) == 34 &&
    offsetof(rts_ifdsm, len24) == 36 && offsetof(rts_ifdsm, len_a) == 38 &&
    offsetof(rts_ifdsm, len_b) == 42 && offsetof(rts_ifdsm, rq_count) == 46 &&
    offsetof(rts_ifdsm, rq_flags) == 48);

struct rts_iflsm {
	rts_msghdr hdr;
	uint16_t word;
	uint16_t spare0;
	uint32_t unit;
	uint32_t ifl_index;
	uint16_t ifd_index;
	uint8_t kind;
	uint8_t byte1;
	uint8_t zero;
	uint8_t name_len;
	uint8_t len140[2];
	uint16_t len_a[2];
	uint16_t len_pol[2];	// the unit's policer counters and baseline
	uint16_t rq_count;
	uint16_t rq_flags;
	uint32_t ses[2];	// the unit's session pair, 0 0 without
};
static_assert(sizeof(rts_iflsm) == 64);
static_assert(offsetof(rts_iflsm, unit) == 28 && offsetof(rts_iflsm, ifl_index) == 32 &&
    offsetof(rts_iflsm, ifd_index) == 36 && offsetof(rts_iflsm, kind) == 38 &&
    offsetof(rts_iflsm, name_len) == 41 && offsetof(rts_iflsm, len140) == 42 &&
    offsetof(rts_iflsm, len_a) == 44 && offsetof(rts_iflsm, len_pol) == 48 &&
    offsetof(rts_iflsm, rq_count) == 52 && offsetof(rts_iflsm, rq_flags) == 54 &&
    offsetof(rts_iflsm, ses) == 56);

struct rts_iffsm {
	rts_msghdr hdr;
	uint16_t word;
	uint16_t spare0;
	uint32_t unit;
	uint32_t ifl_index;
	uint16_t ifd_index;
	uint8_t kind;
	uint8_t zero;
	uint8_t len68;
	uint8_t family;
	uint16_t rq_count;
	uint16_t rq_flags;
	uint16_t extra_len;
};
static_assert(sizeof(rts_iffsm) == 48);
static_assert(offsetof(rts_iffsm, len68) == 40 && offsetof(rts_iffsm, family) == 41 &&
    offsetof(rts_iffsm, rq_count) == 42 && offsetof(rts_iffsm, extra_len) == 46);

uint32_t rts_ifdsmlen(const ifd *d, const if_stats_desc *desc);
uint32_t rts_iflsmlen(const ifl *l, const if_stats_desc *desc);
// Build into buf (at least the sized length); the length written.
uint32_t rts_ifdsmput(int op, uint32_t seq, int kind, const ifd *d, uint16_t word,
    const if_stats_desc *desc, uint8_t *buf);
uint32_t rts_iflsmput(int op, uint32_t seq, int kind, const ifl *l, uint16_t word,
    const if_stats_desc *desc, uint8_t *buf);

// Family statistics: 48 bytes, and the family's blocks with a descriptor.
uint32_t rts_iffsmlen(const iff *f, const iff_stats_desc *desc);
uint32_t rts_iffsmput(int op, int type, uint32_t seq, int kind, const iff *f, uint16_t word,
    const iff_stats_desc *desc, uint8_t *buf);

// The same bytes across a chain of len bytes appended to *reply (replies
// above one cluster); 55 without mbufs.
[[nodiscard]] int rts_ifdsmput_chain(int op, uint32_t seq, int kind, const ifd *d,
    uint16_t word, const if_stats_desc *desc, uint32_t len, mbuf **reply);
[[nodiscard]] int rts_iflsmput_chain(int op, uint32_t seq, int kind, const ifl *l,
    uint16_t word, const if_stats_desc *desc, uint32_t len, mbuf **reply);
[[nodiscard]] int rts_iffsmput_chain(int op, int type, uint32_t seq, int kind, const iff *f,
    uint16_t word, const iff_stats_desc *desc, uint32_t len, mbuf **reply);
// A logical-interface statistics message in one buffer up to 2048 bytes,
// across a chain above, appended to *reply; 0, or 55 without mbufs.
[[nodiscard]] int rts_iflsmputgeneric(int op, uint32_t seq, int kind, const ifl *l,
    uint16_t word, const if_stats_desc *desc, mbuf **reply);

int rts_ifdsmproc(void *message, mbuf **reply, rtcb *cb);	// type 15, plain
int rts_iflsmproc(void *message, mbuf **reply, rtcb *cb);	// type 16, plain
int rts_iffsmproc(void *message, mbuf **reply, rtcb *cb);	// type 70, plain

} // namespace kernel
