// The buffers of link-management frames: the frames the redundancy
// module sends and those the receive path hands it, each lent in a
// record of a fixed pool so that a flood of them cannot take memory.

#include "dev/yukon/if_ykvar.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

yk_rlmt_buf *
yk_rlmt_take(yk_context *c)
{
	yk_rlmt_buf *b = c->rlmt_free;
	if (b == nullptr) {
		printf("%s: out of rlmt mbufs\n", "fxp");
		return nullptr;
	}
	c->rlmt_free = b->next;
	b->next = nullptr;
	return b;
}

void
yk_rlmt_put(yk_context *c, yk_rlmt_buf *b)
{
	*b = {};
	b->next = c->rlmt_free;
	c->rlmt_free = b;
}

} // namespace

void
SkInitRlmtMbufPool(yk_context *c)
{
	c->rlmt_free = nullptr;
	for (int i = YK_RLMT_BUFS - 1; i >= 0; i--)
		yk_rlmt_put(c, &c->rlmt_pool[i]);
}

yk_rlmt_buf *
SkDrvAllocRlmtMbuf(yk_context *c, int length)
{
	if (length < 0 || length > YK_RX_BUF)
		return nullptr;
	yk_rlmt_buf *b = yk_rlmt_take(c);
	if (b == nullptr)
		return nullptr;
	mbuf *m = Yk1AllocMbuf(c);
	if (m == nullptr) {
		yk_rlmt_put(c, b);
		return nullptr;
	}
	b->m = m;
	b->data = mtod<uint8_t *>(m);
	b->cap = YK_RX_BUF;
	b->len = length;
	return b;
}

yk_rlmt_buf *
SkDrvGetRlmtMbuf(yk_context *c, mbuf *m)
{
	yk_rlmt_buf *b = yk_rlmt_take(c);
	if (b == nullptr)
		return nullptr;
	b->m = m;
	b->data = mtod<uint8_t *>(m);
	int plen = m->M_dat.mh.hdr.len;
	b->len = m->len < plen ? m->len : plen;
	b->cap = m->len;
	return b;
}

void
SkDrvFreeRlmtMbuf(yk_context *c, yk_rlmt_buf *list)
{
	while (list != nullptr) {
		yk_rlmt_buf *next = list->next;
		if (list->m != nullptr)
			m_freem(list->m);
		yk_rlmt_put(c, list);
		list = next;
	}
}

} // namespace kernel
