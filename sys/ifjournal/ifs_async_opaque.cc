// The engines' replies to an opaque query and the answer built from them.

#include "ifjournal/ifs_async_opaque.h"

#include "ifjournal/ifs_pic_event.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_ASYNC_OPAQUE_QUERY, "Aync Opaque", "opaque queries and their replies");

const pfe_async_opaque_ops *pfe_async_opaque;

namespace {

uint32_t
pad4(uint32_t n)
{
	return (n + 3) & ~3u;
}

} // namespace

void
rts_async_opaque_pfe_msg_reply(async_opaque_replies *q, const uint8_t *data, uint32_t len,
    uint8_t status)
{
	auto *r = static_cast<async_opaque_reply *>(
	    malloc(sizeof(async_opaque_reply) + len, M_ASYNC_OPAQUE_QUERY, M_NOWAIT | M_ZERO));
	if (r == nullptr) {
		kern_log(LOG_ERR, "%s: couldn't allocate memory for reply\n",
		    "rts_async_opaque_pfe_msg_reply");
		return;
	}
	r->status = status;
	r->len = len;
	if (len != 0)
		memcpy(r->data, data, len);
	r->next = q->head;
	q->head = r;
	q->total += pad4(len);
}

void
async_opaque_replies_free(async_opaque_replies *q)
{
	while (async_opaque_reply *r = q->head) {
		q->head = r->next;
		free(r, M_ASYNC_OPAQUE_QUERY);
	}
	q->total = 0;
}

uint32_t
rts_async_opaque_reply_list_mput(int op, uint32_t seq, uint16_t subtype,
    const async_opaque_replies *q, const uint8_t *request_head, uint8_t *buf)
{
	uint8_t head[ASYNC_OPAQUE_HEAD_LEN] = {};
	memcpy(head, request_head, ASYNC_OPAQUE_HEAD_LEN_FIELD);
	uint8_t status = 0;
	for (const async_opaque_reply *r = q->head; r != nullptr; r = r->next)
		if (r->status == 2 || (r->status == 1 && status == 0))
			status = r->status;
	const uint16_t total = uint16_t(q->total);
	memcpy(head + ASYNC_OPAQUE_HEAD_LEN_FIELD, &total, 2);
	head[ASYNC_OPAQUE_HEAD_ECHO] = request_head[ASYNC_OPAQUE_HEAD_ECHO];
	head[ASYNC_OPAQUE_HEAD_STATUS] = status;
	uint32_t n = rts_async_opaque_mput(op, seq, subtype, head, ASYNC_OPAQUE_HEAD_LEN, buf);
	uint32_t payload = ASYNC_OPAQUE_HEAD_LEN;
	for (const async_opaque_reply *r = q->head; r != nullptr; r = r->next) {
		memset(buf + n, 0, pad4(r->len));
		if (r->len != 0)
			memcpy(buf + n, r->data, r->len);
		n += pad4(r->len);
		payload += r->len;
	}
	memcpy(buf + 28, &payload, 4);
	memcpy(buf + 8, &n, 4);
	return n;
}

} // namespace kernel
