// PFE IPC units from the master: the message walk and the frame shim's
// reassembly. Header and shim fields are big-endian on the wire.

#include "rtsc_ipc.h"

#include "netpfe/peer/pfe_ipc.h"
#include "sys/endian.h"

using namespace kernel;

static_assert(RTSC_IPC_HDR == sizeof(ipc_msg_hdr));
static_assert(RTSC_IPC_SHIM == sizeof(ipc_re_shim));
static_assert(RTSC_IPC_FRAME_MAX == IPC_RE_FRAME_MAX);

extern "C" int
rtsc_ipc_unit(const void *unit, int n,
    void (*fn)(void *, unsigned int, unsigned int, const unsigned char *, unsigned int), void *arg)
{
	const auto *b = static_cast<const uint8_t *>(unit);
	if (n < RTSC_IPC_HDR || be16_get(b + offsetof(ipc_msg_hdr, type)) != IPC_MSG_TYPE_HEADER)
		return -1;
	uint32_t end = RTSC_IPC_HDR + be16_get(b + offsetof(ipc_msg_hdr, length));
	if (end > uint32_t(n))
		return -1;
	for (uint32_t off = RTSC_IPC_HDR; off + RTSC_IPC_HDR <= end;) {
		const uint8_t *h = b + off;
		uint32_t len = be16_get(h + offsetof(ipc_msg_hdr, length));
		if (off + RTSC_IPC_HDR + len > end || h[offsetof(ipc_msg_hdr, marker)] != IPC_MSG_MARKER)
			return -1;
		fn(arg, be16_get(h + offsetof(ipc_msg_hdr, type)),
		    be16_get(h + offsetof(ipc_msg_hdr, subtype)), h + RTSC_IPC_HDR, len);
		off += RTSC_IPC_HDR + len;
	}
	return 0;
}

extern "C" int
rtsc_ipc_record(rtsc_ipc_frags *f, const unsigned char *payload, unsigned int len,
    const unsigned char **rec, unsigned int *rlen)
{
	if (len < RTSC_IPC_SHIM)
		return -1;
	const bool more = be16_get(payload + offsetof(ipc_re_shim, more_frags)) != 0;
	const uint32_t total = be32_get(payload + offsetof(ipc_re_shim, total_len));
	const uint32_t frag_len = be32_get(payload + offsetof(ipc_re_shim, frag_len));
	const uint32_t frag_off = be32_get(payload + offsetof(ipc_re_shim, frag_offset));
	const unsigned char *body = payload + RTSC_IPC_SHIM;
	const uint32_t carried = len - RTSC_IPC_SHIM;
	if (frag_len == 0) {
		// Unsegmented: the payload is rounded up, total_len is exact.
		if (total > carried)
			return -1;
		*rec = body;
		*rlen = total;
		return 1;
	}
	// A fragment: taken in order, each where the last one ended, all of
	// one message, until the one that completes it.
	if (frag_off == 0) {
		f->have = 0;
		f->total = total;
	}
	if (f->buf == nullptr || total > RTSC_IPC_FRAME_MAX || total != f->total ||
	    frag_off != f->have || frag_len > carried || frag_len > total - frag_off) {
		f->have = 0;
		return -1;
	}
	__builtin_memcpy(f->buf + frag_off, body, frag_len);
	f->have += frag_len;
	if (more)
		return 0;
	const uint32_t whole = f->have;
	f->have = 0;
	if (whole != total)
		return -1;
	*rec = f->buf;
	*rlen = whole;
	return 1;
}

// The queue: each entry is its length (a host word) and the unit, padded
// to a word. Where the end has no room for a whole unit the writer goes
// back to the start and leaves a wrap mark, unless fewer than 4 bytes
// remain; the reader takes either as the end. The writer never catches
// up with the reader: equal offsets mean empty.
static constexpr uint32_t QUEUE_WRAP = 0xffffffffu;

extern "C" void
rtsc_ipc_queue_init(rtsc_ipc_queue *q, void *buf, unsigned int size, unsigned int max)
{
	q->buf = static_cast<unsigned char *>(buf);
	q->size = size & ~3u;
	q->max = (max + 3) & ~3u;
	q->rd = q->wr = 0;
}

extern "C" void
rtsc_ipc_queue_clear(rtsc_ipc_queue *q)
{
	q->rd = q->wr = 0;
}

extern "C" unsigned char *
rtsc_ipc_queue_room(rtsc_ipc_queue *q)
{
	const uint32_t need = 4 + q->max;
	if (q->buf == nullptr || q->size < need)
		return nullptr;
	if (q->wr >= q->rd) {
		if (q->size - q->wr >= need)
			return q->buf + q->wr + 4;
		if (q->rd <= need)
			return nullptr;
		if (q->size - q->wr >= 4)
			__builtin_memcpy(q->buf + q->wr, &QUEUE_WRAP, 4);
		q->wr = 0;
	}
	return q->rd - q->wr > need ? q->buf + q->wr + 4 : nullptr;
}

extern "C" void
rtsc_ipc_queue_put(rtsc_ipc_queue *q, unsigned int n)
{
	uint32_t len = n < q->max ? n : q->max;
	__builtin_memcpy(q->buf + q->wr, &len, 4);
	q->wr += 4 + ((len + 3) & ~3u);
}

extern "C" const unsigned char *
rtsc_ipc_queue_take(rtsc_ipc_queue *q, unsigned int *n)
{
	if (q->rd == q->wr)
		return nullptr;
	uint32_t len = QUEUE_WRAP;
	if (q->size - q->rd >= 4)
		__builtin_memcpy(&len, q->buf + q->rd, 4);
	if (len == QUEUE_WRAP) {
		q->rd = 0;
		if (q->rd == q->wr)
			return nullptr;
		__builtin_memcpy(&len, q->buf, 4);
	}
	const unsigned char *u = q->buf + q->rd + 4;
	q->rd += 4 + ((len + 3) & ~3u);
	*n = len;
	return u;
}
