#pragma once
// Memory of unencoded routing-socket messages: a builder carves the message
// structure and every variable part from one mbuf chain it owns, so the
// pointers inside the structure point into the chain and one m_freem
// releases the lot. A list of such messages (a reply list) links the first
// mbufs of the messages through nextpkt.
//
// The request scope marks the control block of the socket whose request a
// handler serves, for the reporters and ifstate owners it calls.

#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

struct rts_hdr;
struct rts_msg_info;

MALLOC_DECLARE(M_RTSMSG);

// Parts of 2048 bytes and more come from these, without waiting.
void *rts_m_alloc(uint32_t size);
void rts_m_free(void *p);

enum : int { RTSM_PKTHDR = 0x2 };

// Carves len bytes (rounded up to 4) from the chain, growing it by one mbuf,
// cluster or private buffer when no mbuf has the room. Null on failure; the
// chain is then as it was. Never waits.
void *rtsm_mbuf_alloc(mbuf **chain, uint32_t len, int flags);

// Appends an item to a message's information vector (at most 32 items; the
// 128-byte vector is carved from the chain on first use). 0 or ENOMEM.
[[nodiscard]] int rtsm_info_add(rts_msg_info ***vector, uint32_t *count, rts_msg_info *item,
    mbuf **chain);

// The message a chain holds.
template <typename T> inline T *rts_msg_body(mbuf *m) { return mtod<T *>(m); }

// The first info item of the kind, or null.
const rts_msg_info *rts_msg_info_find(const rts_hdr *h, uint32_t kind);

// Reply lists.
void rts_msglist_append(mbuf **list, mbuf *msg);
int rts_msglist_count(mbuf *list);
void rts_msglist_free(mbuf **list);

// The fields of a routing socket's control block that the message families
// read and write while a request runs.
struct rtcb {
	uint8_t rtcb_rtmid;		// the socket's routing-socket id (default 3)
	uint8_t rtcb_req_type;		// the request being served: message type,
	uint8_t rtcb_req_op;		// operation (8 and 9 as 1 and 2)
	uint8_t rtcb_req_flags;		// and whether it carried index items
};
constexpr uint8_t RTCB_DEFAULT_RTMID = 3;

// The socket's id, which is also the adder number of the next hops it adds;
// a request from inside the kernel (no socket) counts as the default id.
inline uint8_t
rts_rtcb_rtmid(const rtcb *cb)
{
	return cb ? cb->rtcb_rtmid : RTCB_DEFAULT_RTMID;
}

// The socket whose request is being served (null outside a handler).
extern rtcb *current_rtcb;

// Sets current_rtcb and the request fields for a handler's duration and
// restores the previous value, clearing the fields, on every way out.
class rts_request_scope {
public:
	rts_request_scope(rtcb *cb, uint8_t type, int op, bool index_items)
	    : cb_(cb), saved_(current_rtcb)
	{
		current_rtcb = cb;
		if (cb) {
			cb->rtcb_req_type = type;
			cb->rtcb_req_op = uint8_t(op == 8 ? 1 : op == 9 ? 2 : op);
			cb->rtcb_req_flags = index_items ? 1 : 0;
		}
	}
	~rts_request_scope()
	{
		if (cb_) {
			cb_->rtcb_req_type = 0;
			cb_->rtcb_req_op = 0;
			cb_->rtcb_req_flags = 0;
		}
		current_rtcb = saved_;
	}
	rts_request_scope(const rts_request_scope &) = delete;
	rts_request_scope &operator=(const rts_request_scope &) = delete;

private:
	rtcb *cb_;
	rtcb *saved_;
};

// Copies a NUL-terminated name of at most max bytes (with the NUL) into the
// chain; the length stored counts the NUL. A longer name is cut. Null
// pointer and length 0 for an empty name or a failed allocation.
void rtsm_put_name(mbuf **chain, const char *name, uint32_t max, uint8_t **out,
    uint32_t *outlen);

} // namespace kernel
