#pragma once
// Helpers shared by the message families' builders and handlers: the
// request scope every handler runs in, names and info items of messages,
// and reply lists (unencoded messages linked through nextpkt, rtsock_idl.h).

#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/mbuf.h"
#include "sys/pcpu.h"
#include "sys/types.h"

namespace kernel {

struct rts_hdr;
struct rts_msg_info;

// The socket's id, which is also the adder number of the next hops it adds;
// a request from inside the kernel (no socket) counts as the default id.
inline uint8_t
rts_rtcb_rtmid(const rtcb *cb)
{
	return cb ? cb->rtcb_rtmid : RTS_RTM_ID_DEFAULT;
}

// Sets current_rtcb and the control block's request fields for a handler's
// duration, and restores the previous value, clearing the fields, on every
// way out. The thread's routing-socket context names the request too:
// current_rtcb stays set while the handler sleeps, and the context tells
// the reports of this thread from those other threads make meanwhile.
class rts_request_scope {
public:
	rts_request_scope(rtcb *cb, uint8_t type, int op, bool index_items)
	    : cb_(cb), saved_(current_rtcb), saved_ctx_(PCPU_GET(rtsock_ctx))
	{
		current_rtcb = cb;
		PCPU_SET(rtsock_ctx, cb);
		if (cb) {
			cb->rtcb_type = type;
			cb->rtcb_op = uint8_t(op == RTM_ADD_AND_GET ? RTM_ADD
			    : op == RTM_CHANGE_AND_GET ? RTM_CHANGE : op);
			cb->rtcb_reqflags = index_items ? RTCB_REQ_ADDI : 0;
		}
	}
	~rts_request_scope()
	{
		if (cb_) {
			cb_->rtcb_type = 0;
			cb_->rtcb_op = 0;
			cb_->rtcb_reqflags = 0;
		}
		current_rtcb = saved_;
		PCPU_SET(rtsock_ctx, saved_ctx_);
	}
	rts_request_scope(const rts_request_scope &) = delete;
	rts_request_scope &operator=(const rts_request_scope &) = delete;

private:
	rtcb *cb_;
	rtcb *saved_;
	void *saved_ctx_;
};

// Copies a NUL-terminated name of at most max bytes (with the NUL) into the
// chain; the length stored counts the NUL. A longer name is cut. Null
// pointer and length 0 for an empty name or a failed allocation.
void rtsm_put_name(mbuf **chain, const char *name, uint32_t max, uint8_t **out,
    uint32_t *outlen);

// rts_msg_info_find: rtsmsg/rtsock_decoded.h.

// A request's name field: absent (length 0), or NUL-terminated within its
// length and at most max bytes.
bool rts_msg_name_ok(const uint8_t *p, uint32_t len, uint32_t max);

// A request's prefix: at most maxplen bits, and bytes for all of them.
struct prefix;
bool rts_msg_prefix_ok(const prefix &p, uint16_t maxplen);

int rts_msglist_count(mbuf *list);

} // namespace kernel
