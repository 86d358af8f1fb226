// Shared pieces of the plain interface families.

#include "netrtsock/rtsock_plain.h"

#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/uaccess.h"

namespace kernel {

void
rts_plain_mismatch(const char *what)
{
	panic("%s", what);
}

mbuf *
rts_plain_chain_of(uint8_t *flat, uint32_t len)
{
	mbuf *m = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	if (m != nullptr) {
		rts_plain_writer w(m);
		w.put(flat, len);
		m_pkthdr(m).len = int32_t(len);
	}
	free(flat, M_TEMP);
	return m;
}

mbuf *
rts_plain_flat_msg(uint32_t len, uint8_t **buf)
{
	if (len > RTS_MAX_CONTIG)
		return nullptr;
	mbuf *m = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	if (m == nullptr)
		return nullptr;
	*buf = mtod<uint8_t *>(m);
	__builtin_memset(*buf, 0, len);
	m_pkthdr(m).len = int32_t(len);
	return m;
}

uint32_t
rts_name_words(const char *name)
{
	uint32_t n = uint32_t(strnlen(name, IFNAMSIZ_IFD));
	return n == uint32_t(IFNAMSIZ_IFD) ? 16 : (n + 4) / 4;
}

uint8_t
rts_name_len(const char *name)
{
	return uint8_t(strnlen(name, IFNAMSIZ_IFD) + 1);
}

int
rts_plain_check(const rts_msghdr &h, uint32_t framelen, uint8_t version, uint32_t fixed,
    uint32_t varlen)
{
	if ((h.rtm_version >= version && h.rtm_msglen < fixed) || h.rtm_fixlen > h.rtm_msglen ||
	    framelen < h.rtm_msglen)
		return EMSGSIZE;
	if ((h.rtm_version >= version && h.rtm_fixlen < fixed) || h.rtm_fixlen < RTS_PLAIN_MIN)
		return EINVAL;
	if (uint32_t(h.rtm_fixlen) + varlen > h.rtm_msglen)
		return EMSGSIZE;
	return 0;
}

int
rts_statrq_check(uint16_t flags, uint16_t count)
{
	if (flags & RTS_STATRQ_MASKED) {
		uint16_t c = count & RTS_STATRQ_COUNT_BITS;
		if (!(flags & RTS_STATRQ_COUNTED) || c == 0)
			return EINVAL;
	} else if (flags & RTS_STATRQ_COUNTED) {
		return EINVAL;
	}
	return 0;
}

int
rts_plain_copy(mbuf *m, void *rq, uint32_t size)
{
	memset(rq, 0, size);
	int len = m_pkthdr(m).len;
	if (len < int(sizeof(rts_msghdr)))
		return EMSGSIZE;
	m_copydata(m, 0, len < int(size) ? len : int(size), rq);
	return 0;
}

int
rts_plain_name(mbuf *m, uint32_t at, uint32_t len, char *out)
{
	memset(out, 0, IFNAMSIZ_IFD + 1);
	if (len == 0)
		return 0;
	if (len > uint32_t(IFNAMSIZ_IFD) + 1)
		return EINVAL;
	m_copydata(m, int(at), int(len), out);
	return 0;
}

int
rts_plain_blob_in(uint32_t addr, uint32_t len, malloc_type *type, uint8_t **out)
{
	*out = nullptr;
	if (len == 0)
		return 0;
	auto *b = static_cast<uint8_t *>(malloc(len, type, M_NOWAIT));
	if (b == nullptr)
		return ENOMEM;
	if (int e = copyin(user_ptr<const void>::from_addr(addr), b, len)) {
		free(b, type);
		return e;
	}
	*out = b;
	return 0;
}

int
rts_plain_blob_reply(const uint8_t *blob, uint32_t len, uint32_t room, uint32_t addr,
    uint32_t *shown)
{
	*shown = 0;
	if (current_rtcb != nullptr && !rtcb_privileged(current_rtcb))
		return 0;
	if (room < len)
		return E2BIG;
	if (len != 0)
		if (int e = copyout(blob, user_ptr<void>::from_addr(addr), len))
			return e;
	*shown = len;
	return 0;
}

void
rts_plain_hdr(rts_msghdr *h, uint8_t version, uint8_t type, int op, uint32_t seq, bool priv,
    uint32_t len, uint16_t fixlen)
{
	h->rtm_version = version;
	h->rtm_type = type;
	h->rtm_op = uint8_t(op);
	h->rtm_flags = priv ? RTM_F_PRIVATE : 0;
	h->rtm_msglen = len;
	h->rtm_seq = seq;
	h->rtm_fixlen = fixlen;
}

const rts_pfestat_ctx *
rts_current_pfestat()
{
	return current_rtcb != nullptr ? static_cast<const rts_pfestat_ctx *>(
	    current_rtcb->rtcb_stats) : nullptr;
}

rts_pfestat_scope::rts_pfestat_scope(rtcb *cb, rts_pfestat_ctx *ctx) : cb_(cb)
{
	if (cb_ == nullptr)
		return;
	if (cb_->rtcb_stats != nullptr)
		panic("current_rtcb->rtcb_pfestati == NULL");
	cb_->rtcb_stats = ctx;
}

rts_pfestat_scope::~rts_pfestat_scope()
{
	if (cb_ != nullptr)
		cb_->rtcb_stats = nullptr;
}

void
rts_plain_writer::chain_write(const uint8_t *src, uint32_t len, const char *what)
{
	while (len > 0) {
		while (m_ != nullptr && off_ >= uint32_t(m_->len)) {
			m_ = m_->next;
			off_ = 0;
		}
		if (m_ == nullptr)
			panic("%s", what);
		uint32_t room = uint32_t(m_->len) - off_;
		uint32_t n = len < room ? len : room;
		uint8_t *dst = mtod<uint8_t *>(m_) + off_;
		if (src != nullptr) {
			memcpy(dst, src, n);
			src += n;
		} else {
			memset(dst, 0, n);
		}
		off_ += n;
		len -= n;
	}
}

void
rts_plain_writer::put(const void *src, uint32_t len)
{
	if (flat_ != nullptr)
		memcpy(flat_ + n_, src, len);
	else
		chain_write(static_cast<const uint8_t *>(src), len,
		    "out of mbufs with more data left");
	n_ += len;
}

void
rts_plain_writer::zero(uint32_t len)
{
	if (flat_ != nullptr)
		memset(flat_ + n_, 0, len);
	else
		chain_write(nullptr, len, "out of mbufs with more pad left");
	n_ += len;
}

void
rts_plain_writer::block(const void *src, uint32_t len)
{
	if (src == nullptr || len == 0)
		return;
	put(src, len);
	zero(rts_pad4(len) - len);
}

void
rts_plain_writer::name(const char *name)
{
	uint32_t n = uint32_t(strnlen(name, IFNAMSIZ_IFD));
	put(name, n);
	zero(4 * rts_name_words(name) - n);
}

} // namespace kernel
