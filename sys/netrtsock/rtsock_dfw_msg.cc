// Firewall-filter messages: a program written in pieces, joined in the
// writer's socket, then validated and installed by the filter store.

#include "netrtsock/rtsock_dfw_msg.h"

#include "idl/dfw_idl.h"
#include "net/dfw/dfw_store.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum : uint8_t { DFW_OP_ADD = 1, DFW_OP_CHANGE = 2, DFW_OP_GET = 4, DFW_OP_GETNEXT = 5 };

uint32_t
round4(uint32_t n)
{
	return (n + 3) & ~3u;
}

// A program that left the socket: its policer state array, then itself.
void
image_free(dfw_program_header *h)
{
	if (h == nullptr)
		return;
	if (h->dph_police_state != nullptr)
		free(h->dph_police_state, M_IPFW);
	free(h, M_IPFW);
}

// Takes one piece of an add or change. 0 with *whole null while the
// program is incomplete; 0 with *whole the validated program (now the
// caller's) once its last piece came; else the error, with nothing kept
// after a piece out of order.
int
assemble(rtcb *cb, const dfw_msg *msg, dfw_program_header **whole, uint32_t *len)
{
	*whole = nullptr;
	const uint32_t total = msg->dfw_total_len, offset = msg->dfw_offset;
	const uint32_t n = msg->dfw_program_len;
	if (n != 0 && msg->dfw_program == nullptr)
		return EINVAL;
	if (offset == 0) {
		rts_dfw_partial_drop(cb);
		if (total < RTS_DFW_HEADER_LEN || total < n)
			return EMSGSIZE;
		if (total > RTS_DFW_PROGRAM_MAX)
			return ENOMEM;
		void *buf = malloc(total, M_IPFW, M_NOWAIT);
		if (buf == nullptr)
			return ENOMEM;
		cb->rtcb_dfwbuf = buf;
		cb->rtcb_dfwlen = total;
		cb->rtcb_dfwrcvd = 0;
	} else {
		if (cb->rtcb_dfwbuf == nullptr)
			return EINVAL;
		if (total != cb->rtcb_dfwlen || offset != cb->rtcb_dfwrcvd || n > total - offset) {
			rts_dfw_partial_drop(cb);
			return ENETRESET;
		}
	}
	if (n != 0)
		memcpy(static_cast<uint8_t *>(cb->rtcb_dfwbuf) + offset, msg->dfw_program, n);
	cb->rtcb_dfwrcvd = offset + n;
	if (cb->rtcb_dfwrcvd < cb->rtcb_dfwlen)
		return 0;
	// Complete: the program leaves the socket and is validated with a
	// policer state array of the kernel's own.
	auto *h = static_cast<dfw_program_header *>(cb->rtcb_dfwbuf);
	*len = cb->rtcb_dfwlen;
	cb->rtcb_dfwbuf = nullptr;
	cb->rtcb_dfwlen = cb->rtcb_dfwrcvd = 0;
	if (int error = dfw_image_prepare(*len, h); error != 0) {
		free(h, M_IPFW);
		return error;
	}
	*whole = h;
	return 0;
}

// The get reply: the header, or the whole program in pieces.
int
reply_filter(const dfw_msg *req, uint16_t index, uint32_t len, const dfw_program_header *h,
    mbuf **reply)
{
	const int op = req->hdr.rtm_op, af = req->dfw_af;
	const uint32_t seq = req->hdr.rtm_seq;
	if (!req->dfw_whole_program)
		return rts_dfwmput(op, seq, af, index, len, 0, 0, h, 0, reply);
	mbuf *pieces = nullptr;
	uint32_t off = 0;
	do {
		const uint32_t n = len - off < RTS_DFW_REPLY_PIECE ? len - off : RTS_DFW_REPLY_PIECE;
		if (rts_dfwmput(op, seq, af, index, len, off, n, h, 1, &pieces) != 0) {
			rts_free_mbuf_pktlist(pieces);
			return ENOBUFS;
		}
		off += n;
	} while (off < len);
	rtsm_list_append(reply, pieces);
	return 0;
}

} // namespace

void
rts_dfw_partial_drop(rtcb *cb)
{
	if (cb == nullptr || cb->rtcb_dfwbuf == nullptr)
		return;
	free(cb->rtcb_dfwbuf, M_IPFW);
	cb->rtcb_dfwbuf = nullptr;
	cb->rtcb_dfwlen = cb->rtcb_dfwrcvd = 0;
}

uint32_t
rts_dfwmlen(int data_flag, uint32_t data_len)
{
	return RTS_DFW_FIXLEN + (data_flag ? round4(data_len) : RTS_DFW_HEADER_LEN);
}

int
rts_dfwmput(int op, uint32_t seq, int af, uint16_t index, uint32_t total, uint32_t offset,
    uint32_t data_len, const dfw_program_header *program, int data_flag, mbuf **list)
{
	const uint32_t n = program == nullptr ? 0 : data_flag ? data_len : RTS_DFW_HEADER_LEN;
	mbuf *c = nullptr;
	auto *msg = rtsm_msg_alloc<dfw_msg>(&c);
	if (msg == nullptr)
		return ENOBUFS;
	rtsm_hdr_init(&msg->hdr, RTS_DFW_VERSION, RTS_DFW_TYPE, op, seq, RTS_DFW_FIXLEN);
	msg->hdr.rtm_msglen = RTS_DFW_FIXLEN + round4(n);
	msg->dfw_af = uint8_t(af);
	msg->dfw_total_len = total;
	msg->dfw_offset = offset;
	msg->dfw_filter_index = index;
	msg->dfw_whole_program = uint8_t(data_flag ? 1 : 0);
	if (n != 0) {
		void *d = rtsm_mbuf_alloc(&c, int(n), 0);
		if (d == nullptr) {
			m_freem(c);
			return ENOBUFS;
		}
		dfw_image_copy_out(d, program, data_flag ? offset : 0, n);
		msg->dfw_program = static_cast<uint8_t *>(d);
		msg->dfw_program_len = n;
	}
	rtsm_list_append(list, c);
	return 0;
}

int
rts_dfwmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<dfw_msg *>(message);
	const int op = msg->hdr.rtm_op;
	rts_request_scope scope(cb, RTS_DFW_TYPE, op, false);
	dfw_program_header *image = nullptr;
	uint32_t len = 0;
	if (op == DFW_OP_ADD || op == DFW_OP_CHANGE) {
		if (cb == nullptr)
			return EINVAL;
		if (int error = assemble(cb, msg, &image, &len); error != 0 || image == nullptr)
			return error;
	} else {
		rts_dfw_partial_drop(cb);
		// A header given with another request is only read.
		if (msg->dfw_program_len != 0 &&
		    (msg->dfw_program == nullptr || msg->dfw_program_len < RTS_DFW_HEADER_LEN))
			return EINVAL;
	}
	uint16_t out_index = 0;
	uint32_t out_len = 0;
	dfw_program_header *out = nullptr;
	int error = dfw_request(op, msg->dfw_af, msg->dfw_filter_index, image, &out_index,
	    &out_len, &out);
	if (error != 0) {
		image_free(image);
		return error;
	}
	if ((op == DFW_OP_GET || op == DFW_OP_GETNEXT) && out != nullptr)
		return reply_filter(msg, out_index, out_len, out, reply);
	return 0;
}

} // namespace kernel
