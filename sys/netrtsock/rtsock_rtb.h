#pragma once
// Route-table messages (type 1): the builder, the handler, the deletion
// message. Builders append one message chain to the caller's list and
// return 0, or ENOBUFS leaving the list as it was.

#include "idl/rtb_idl.h"
#include "sys/mbuf.h"

namespace kernel {

struct rtb;
struct rtcb;

constexpr uint8_t RTS_RTB_TYPE = 1;
constexpr uint8_t RTS_RTB_VERSION = 88;

[[nodiscard]] int rts_rtbmput(int op, uint32_t seq, rtb *t, bool for_backup, mbuf **list);

// The deletion message of a table whose record is still queued: built from
// the identity the record keeps, since the table itself may be gone.
struct rts_rtb_delident {
	uint16_t index;
	uint8_t af;
	int8_t keyoff;
	uint16_t flags;
	uint16_t options;
	uint8_t lrid;
	char name[128];
	char lrname[128];
};
[[nodiscard]] int rts_rtbdelmput(const rts_rtb_delident *id, mbuf **list);
void rts_rtb_delident_fill(const rtb *t, rts_rtb_delident *id);

// The handler of type 1: 0 (replies for get, get-next, add-and-get and
// change-and-get on the list) or the request's error.
[[nodiscard]] int rts_rtbmproc(rtb_msg *msg, mbuf **reply, rtcb *cb);

} // namespace kernel
