#pragma once
// MAC database (type 51) and MAC statistics (type 52) messages, plain:
// daemons read and clear a device's learned addresses and MAC counters,
// which its media module serves.

#include <cstddef>

#include "netrtsock/rtsock_plain.h"

namespace kernel {

constexpr uint8_t RTS_MACDB_TYPE = 51, RTS_MACSTATS_TYPE = 52;
constexpr uint8_t RTS_MACDB_VERSION = 91, RTS_MACSTATS_VERSION = 91;
constexpr uint32_t RTS_MACDB_ENTRIES = 12, RTS_MACDB_ENTRY_LEN = 48;
constexpr uint32_t RTS_MACSTATS_LEN = 304;

// What ifd_getmacdb fills: the continuation word (the request's starting
// point in, the next one out), the number of entries, and the entries and
// their companion records as the media module lays them out.
struct rts_macdb_desc {
	uint32_t word0;
	uint16_t cont;
	uint16_t count;		// at most 12 are sent
	uint8_t entries[RTS_MACDB_ENTRIES][RTS_MACDB_ENTRY_LEN];
	uint8_t companions[RTS_MACDB_ENTRIES][RTS_MACDB_ENTRY_LEN];
};
static_assert(offsetof(rts_macdb_desc, cont) == 4 && offsetof(rts_macdb_desc, count) == 6);
static_assert(sizeof(rts_macdb_desc) == 8 + 2 * 12 * 48);

struct rts_macdbm {
	rts_msghdr hdr;
	uint16_t word;
	uint16_t spare26;
	uint8_t kind;
	uint8_t name_len;	// including the NUL
	uint16_t cont;
	uint16_t ifd_index;
	uint16_t spare34;
	uint32_t ifl_index;	// requests: the unit whose device is meant
	uint16_t count;
	uint16_t len1, len2;	// count x 48 each
	uint16_t rq_count;
	uint32_t rq_flags;	// bits 0 and 1 as for statistics; 0x20 by unit
	uint16_t unit;		// clears
	uint8_t clear_byte;
	uint8_t spare55;
	uint32_t clear_words[2];
	uint8_t devonly;	// clears: the device alone
	uint8_t spare65[3];
};
static_assert(sizeof(rts_macdbm) == 68);
static_assert(offsetof(rts_macdbm, kind) == 28 && offsetof(rts_macdbm, name_len) == 29 &&
    offsetof(rts_macdbm, cont) == 30 && offsetof(rts_macdbm, ifd_index) == 32 &&
    offsetof(rts_macdbm, ifl_index) == 36 && offsetof(rts_macdbm, count) == 40 &&
    offsetof(rts_macdbm, len1) == 42 && offsetof(rts_macdbm, len2) == 44 &&
    offsetof(rts_macdbm, rq_count) == 46 && offsetof(rts_macdbm, rq_flags) == 48 &&
    offsetof(rts_macdbm, unit) == 52 && offsetof(rts_macdbm, clear_byte) == 54 &&
    offsetof(rts_macdbm, clear_words) == 56 && offsetof(rts_macdbm, devonly) == 64);

struct rts_macstatsm {
	rts_msghdr hdr;
	uint16_t word;
	uint16_t ifd_index;	// requests
	uint32_t ifl_index;	// the request's logical word
	uint32_t unit;		// clears
	uint8_t devonly;	// clears
	uint8_t kind;
	uint8_t name_len;
	uint8_t spare39[5];
	uint8_t stats[RTS_MACSTATS_LEN];
	uint16_t rq_count;
	uint16_t rq_flags;
};
static_assert(sizeof(rts_macstatsm) == 352);
static_assert(offsetof(rts_macstatsm, ifl_index) == 28 && offsetof(rts_macstatsm, unit) == 32 &&
    offsetof(rts_macstatsm, devonly) == 36 && offsetof(rts_macstatsm, kind) == 37 &&
    offsetof(rts_macstatsm, name_len) == 38 && offsetof(rts_macstatsm, stats) == 44 &&
    offsetof(rts_macstatsm, rq_count) == 348 && offsetof(rts_macstatsm, rq_flags) == 350);

uint32_t rts_mac_dbmlen(const ifd *d, const rts_macdb_desc *desc);
uint32_t rts_mac_dbmput(int op, uint32_t seq, int kind, const ifd *d, uint16_t word,
    const rts_macdb_desc *desc, uint8_t *buf);
// The same bytes across a chain of len bytes appended to *reply; 55
// without mbufs.
[[nodiscard]] int rts_mac_dbmput_chain(int op, uint32_t seq, int kind, const ifd *d,
    uint16_t word, const rts_macdb_desc *desc, uint32_t len, mbuf **reply);
uint32_t rts_mac_statsmlen(const ifd *d);
uint32_t rts_mac_statsmput(int op, uint32_t seq, int kind, const ifd *d, uint16_t word,
    const uint8_t *stats, uint8_t *buf);

int rts_mac_dbmproc(void *message, mbuf **reply, rtcb *cb);	// type 51
int rts_mac_statsmproc(void *message, mbuf **reply, rtcb *cb);	// type 52

} // namespace kernel
