#pragma once
// A routing socket's statistics of its own traffic (message type 26): per
// outcome group, message type and operation, how many requests it wrote
// and replies it got, their bytes and their largest lengths. The output
// path counts into the area while collection is on; the message starts,
// stops, clears and reads it, for the writer or, for the super-user, for
// every routing socket of another process.

#include "rtsmsg/rtsock_msg.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtcb;

constexpr uint8_t RTS_RTSTATS_TYPE = 26, RTS_RTSTATS_VERSION = 89;
constexpr uint16_t RTS_RTSTATS_FIXLEN = 32;

// Outcome groups, as the output path fills them.
enum : int {
	RTS_RTSTATS_SERVED = 0,		// with the replies it produced
	RTS_RTSTATS_REFUSED = 1,	// refused with an error
	RTS_RTSTATS_VETOED = 2,		// refused by the write veto
	RTS_RTSTATS_BUSY = 3,		// refused: the type was busy
	RTS_RTSTATS_GROUPS = 4,
};
constexpr int RTS_RTSTATS_MSGTYPES = 87, RTS_RTSTATS_OPS = 10;

struct rts_rtstats_rec {
	uint32_t max_reply_len;
	uint32_t max_request_len;
	uint64_t replies;
	uint64_t requests;
	uint64_t reply_bytes;
	uint64_t request_bytes;
};
static_assert(sizeof(rts_rtstats_rec) == 40);
static_assert(offsetof(rts_rtstats_rec, replies) == 8 &&
    offsetof(rts_rtstats_rec, request_bytes) == 32);

// One entry: the records of operations 0 to 9 (0 is never counted).
constexpr uint32_t RTS_RTSTATS_ENTRY_LEN = RTS_RTSTATS_OPS * sizeof(rts_rtstats_rec);
static_assert(RTS_RTSTATS_ENTRY_LEN == 400);

// The area of one socket (M_IFSTAT, zeroed), while it collects.
struct rts_rtstats_area {
	rts_rtstats_rec rec[RTS_RTSTATS_GROUPS][RTS_RTSTATS_MSGTYPES][RTS_RTSTATS_OPS];
};
static_assert(sizeof(rts_rtstats_area) == 139200);

// The message: the header (byte 22 the group, 23 the message type of a
// get), then the data length, a zero byte and the process meant.
struct rts_rtstats_msg {
	rts_msghdr hdr;
	uint16_t datalen;	// request: normally 0; reply: 400
	uint8_t zero;
	uint8_t pad;
	uint32_t pid;		// request: 0 for the writing socket itself
};
static_assert(sizeof(rts_rtstats_msg) == RTS_RTSTATS_FIXLEN);
static_assert(offsetof(rts_rtstats_msg, datalen) == 24 && offsetof(rts_rtstats_msg, pid) == 28);
constexpr uint32_t RTS_RTSTATS_REPLY_LEN = RTS_RTSTATS_FIXLEN + RTS_RTSTATS_ENTRY_LEN;

// Counts one request of the writer (type and op as written, len its
// length) and, when served, the replies of the list linked by nextpkt.
// Nothing while the socket does not collect.
void rts_rtstats_count(rtcb *cb, int group, int type, int op, uint32_t len,
    const mbuf *replies);
// Adds an entry's ten records into a sum: the largest lengths by the
// larger value, the counters by 64-bit addition.
void add_stats(const rts_rtstats_rec *entry, rts_rtstats_rec *sum);
// Writes the reply (432 bytes with an entry, 32 without); its length.
uint32_t rts_rtssmput(int op, uint32_t seq, const rts_rtstats_rec *entry, int group, int type,
    uint8_t *buf);
// The type-26 handler: 0, an error number, or -1 with the reply.
int rts_rtstatsmproc(void *message, mbuf **reply, rtcb *cb);
// The socket closes: its area goes.
void rts_rtstats_socket_gone(rtcb *cb);

} // namespace kernel
