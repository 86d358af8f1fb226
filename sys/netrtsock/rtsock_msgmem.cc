// Message memory of the routing-socket builders.

#include "netrtsock/rtsock_msgmem.h"

#include "idl/envelope_idl.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_RTSMSG, "rtsmsg", "routing socket message parts");

rtcb *current_rtcb;

void *
rts_m_alloc(uint32_t size)
{
	return malloc(size, M_RTSMSG, M_NOWAIT);
}

void
rts_m_free(void *p)
{
	free(p, M_RTSMSG);
}

static void
rtsm_ext_free(void *buf, void *)
{
	rts_m_free(buf);
}

// A private buffer is neither a cluster nor a caller-counted one.
constexpr int RTSM_EXT_PRIVATE = 2;

void *
rtsm_mbuf_alloc(mbuf **chain, uint32_t len, int flags)
{
	len = (len + 3) & ~3u;
	mbuf *last = nullptr;
	for (mbuf *m = *chain; m != nullptr; m = m->next) {
		last = m;
		if (m_trailingspace(m) >= int(len)) {
			void *p = m->data + m->len;
			m->len += int32_t(len);
			return p;
		}
	}
	bool hdr = (flags & RTSM_PKTHDR) != 0;
	mbuf *m = hdr ? m_gethdr(M_NOWAIT, MT_DATA) : m_get(M_NOWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	if (len > uint32_t(hdr ? MHLEN : MLEN)) {
		if (len < uint32_t(MCLBYTES)) {
			m_clget(m, M_NOWAIT);
		} else if (void *buf = rts_m_alloc(len)) {
			m_extadd(m, static_cast<caddr_t>(buf), len, rtsm_ext_free, nullptr, 0,
			    RTSM_EXT_PRIVATE);
			if (!(m->flags & M_EXT))
				rts_m_free(buf);
		}
		if (!(m->flags & M_EXT)) {
			m_free(m);
			return nullptr;
		}
	}
	m->len = int32_t(len);
	if (last != nullptr)
		last->next = m;
	else
		*chain = m;
	return m->data;
}

int
rtsm_info_add(rts_msg_info ***vector, uint32_t *count, rts_msg_info *item, mbuf **chain)
{
	constexpr uint32_t max_items = 32;
	if (*vector == nullptr) {
		*vector = static_cast<rts_msg_info **>(
		    rtsm_mbuf_alloc(chain, max_items * sizeof(rts_msg_info *), 0));
		if (*vector == nullptr)
			return ENOMEM;
		*count = 0;
	}
	if (*count >= max_items)
		panic("can't add info");
	(*vector)[(*count)++] = item;
	return 0;
}

const rts_msg_info *
rts_msg_info_find(const rts_hdr *h, uint32_t kind)
{
	for (uint32_t i = 0; i < h->rtm_ninfo; i++)
		if (h->rtm_info[i] != nullptr && h->rtm_info[i]->rmi_kind == kind)
			return h->rtm_info[i];
	return nullptr;
}

void
rts_msglist_append(mbuf **list, mbuf *msg)
{
	while (*list != nullptr)
		list = &(*list)->nextpkt;
	*list = msg;
}

int
rts_msglist_count(mbuf *list)
{
	int n = 0;
	for (; list != nullptr; list = list->nextpkt)
		n++;
	return n;
}

void
rts_msglist_free(mbuf **list)
{
	while (mbuf *m = *list) {
		*list = m->nextpkt;
		m->nextpkt = nullptr;
		m_freem(m);
	}
}

void
rtsm_put_name(mbuf **chain, const char *name, uint32_t max, uint8_t **out, uint32_t *outlen)
{
	*out = nullptr;
	*outlen = 0;
	if (name == nullptr || name[0] == '\0')
		return;
	uint32_t n = 0;
	while (name[n] != '\0' && n + 1 < max)
		n++;
	auto *p = static_cast<uint8_t *>(rtsm_mbuf_alloc(chain, n + 1, 0));
	if (p == nullptr)
		return;
	memcpy(p, name, n);
	p[n] = '\0';
	*out = p;
	*outlen = n + 1;
}

} // namespace kernel
