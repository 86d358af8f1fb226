#pragma once
// The routing socket's firewall statistics (type 22) and log (type 23)
// requests, plain: a filter's counters or policer statistics and the log
// records, read from the kernel's own filter or gathered from the
// forwarding engines, and their replies (a log reply carries type 22 too).
// A reply whose data does not fit in 65,535 bytes goes out as a series.

#include <cstddef>

#include "rtsmsg/rtsock_msg.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtcb;

constexpr uint8_t RTS_DFWS_TYPE = 22, RTS_DFWL_TYPE = 23;
constexpr uint8_t RTS_DFWS_VERSION = 93, RTS_DFWL_VERSION = 91, RTS_DFWS_REPLY_VERSION = 91;
constexpr uint32_t RTS_DFWS_FIXLEN = 48, RTS_DFWL_FIXLEN = 52;
constexpr uint32_t RTS_DFW_REPLY_MAX = 65535;
constexpr uint32_t RTS_DFW_NAME_MAX = 131;	// characters of a reply's filter name
constexpr uint32_t RTS_DFW_LOG_ENTRY = 64;
// The longest counter-name or policer-name list a request may carry.
constexpr uint32_t RTS_DFW_LIST_MAX = 256;
// Sides of a request.
enum : uint8_t { RTS_DFW_SIDE_KERNEL = 1, RTS_DFW_SIDE_ENGINES = 2 };
// A reply's place in its series.
enum : uint8_t { RTS_DFW_SINGLE = 0, RTS_DFW_MORE = 1, RTS_DFW_LAST = 2 };

// Type 22. The statistics kind is the header's byte 22 (rtm_reserved),
// the side its byte 23 (rtm_aux).
struct rts_dfwsm {
	rts_msghdr hdr;
	uint8_t af;
	uint8_t spare25;
	uint16_t index;		// the filter, or where a get-next starts
	uint8_t cont;		// replies: RTS_DFW_SINGLE, MORE or LAST
	uint8_t name_len;	// with its NUL; 0 for none
	uint16_t data_len;	// requests: the counter-name list's length
	uint32_t first;		// first entry index
	uint32_t value;		// passed to the engines' policer query
	uint16_t plist_len;	// requests: the policer-name list's length
	uint16_t cflags;	// requests
	uint16_t relay_id;	// requests
	uint8_t flag;		// replies: returned with the data
	uint8_t spare47;
};
static_assert(sizeof(rts_dfwsm) == RTS_DFWS_FIXLEN);
static_assert(offsetof(rts_dfwsm, af) == 24 && offsetof(rts_dfwsm, index) == 26 &&
    offsetof(rts_dfwsm, cont) == 28 && offsetof(rts_dfwsm, name_len) == 29 &&
    offsetof(rts_dfwsm, data_len) == 30 && offsetof(rts_dfwsm, first) == 32 &&
    offsetof(rts_dfwsm, value) == 36 && offsetof(rts_dfwsm, plist_len) == 40 &&
    offsetof(rts_dfwsm, cflags) == 42 && offsetof(rts_dfwsm, relay_id) == 44 &&
    offsetof(rts_dfwsm, flag) == 46);

// Type 23. The side is the header's byte 23 (rtm_aux).
struct rts_dfwlm {
	rts_msghdr hdr;
	uint8_t selector;	// the kernel-side reader: nonzero reads from the cursor's time
	uint8_t spare25;
	uint16_t count;		// requests: entries wanted; replies: returned
	uint8_t cursor[8];	// u64, host order: where the next read continues
	uint32_t value;		// passed to the readers: the interface word matched
	uint16_t index;		// the filter (get-next advances it)
	uint16_t data_len;
	uint8_t af;
	uint8_t cont;		// replies
	uint16_t cflags;	// requests
	uint16_t relay_id;	// requests
	uint16_t spare50;
};
static_assert(sizeof(rts_dfwlm) == RTS_DFWL_FIXLEN);
static_assert(offsetof(rts_dfwlm, selector) == 24 && offsetof(rts_dfwlm, count) == 26 &&
    offsetof(rts_dfwlm, cursor) == 28 && offsetof(rts_dfwlm, value) == 36 &&
    offsetof(rts_dfwlm, index) == 40 && offsetof(rts_dfwlm, data_len) == 42 &&
    offsetof(rts_dfwlm, af) == 44 && offsetof(rts_dfwlm, cont) == 45 &&
    offsetof(rts_dfwlm, cflags) == 46 && offsetof(rts_dfwlm, relay_id) == 48);

// The handlers of types 22 and 23: 0, an error, or -1 with the reply (a
// series of them) in the reply slot. A request written while another of
// the socket's statistics requests is being served gets EBUSY.
int rts_dfwsmproc(void *message, mbuf **reply, rtcb *cb);
int rts_dfwlmproc(void *message, mbuf **reply, rtcb *cb);

// Lets the engines' side read the request being served (start-up).
void rts_dfw_stats_init(void *);

// The replies. The data chain (its packet length counts) is consumed in
// every case; ENOBUFS when out of mbufs, with nothing appended.
[[nodiscard]] int rts_dfwsmput(int op, uint32_t seq, int side, int af, uint8_t flag,
    uint16_t index, uint32_t name_len, const char *name, mbuf **reply, mbuf *data);
[[nodiscard]] int rts_dfwlmput(int op, uint32_t seq, int side, int selector, uint64_t cursor,
    uint16_t index, uint32_t value, uint32_t count, mbuf **reply, mbuf *data);

} // namespace kernel
