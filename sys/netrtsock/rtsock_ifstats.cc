// Interface statistics messages: the plain checks, the statistics context
// each request installs in its control block, the owners' counters read
// into one reply buffer, and clears.

#include "netrtsock/rtsock_ifstats.h"

#include "net/if_ksdb.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t RTS_PLAIN_MIN = 24;
constexpr uint32_t RTS_ONE_BUFFER = 2048;

uint32_t
pad4(uint32_t n)
{
	return (n + 3) & ~3u;
}

// The reply's name: its words, 16 for a full-length name.
uint32_t
name_words(const char *name)
{
	uint32_t n = uint32_t(strnlen(name, IFNAMSIZ_IFD));
	return n == uint32_t(IFNAMSIZ_IFD) ? 16 : (n + 4) / 4;
}

// The checks every plain statistics request passes, in order: lengths
// (40), the fixed part (22), the variable parts within the message (40).
int
plain_check(const rts_msghdr &h, uint32_t framelen, uint8_t version, uint32_t fixed,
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
statrq_check(uint16_t flags, uint16_t count)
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

// Installs the request's statistics context for the handler's duration.
class pfestat_scope {
public:
	pfestat_scope(rtcb *cb, rts_pfestat_ctx *ctx) : cb_(cb)
	{
		if (cb_ == nullptr)
			return;
		if (cb_->rtcb_stats != nullptr)
			panic("current_rtcb->rtcb_pfestati == NULL");
		cb_->rtcb_stats = ctx;
	}
	~pfestat_scope()
	{
		if (cb_ != nullptr)
			cb_->rtcb_stats = nullptr;
	}
	pfestat_scope(const pfestat_scope &) = delete;
	pfestat_scope &operator=(const pfestat_scope &) = delete;

private:
	rtcb *cb_;
};

void
hdr_fill(rts_msghdr *h, uint8_t version, uint8_t type, int op, uint32_t seq, bool priv,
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

// Writes a block padded to 4 with zeros; the next position.
uint8_t *
put_block(uint8_t *p, const void *src, uint32_t len)
{
	if (src == nullptr || len == 0)
		return p;
	memcpy(p, src, len);
	memset(p + len, 0, pad4(len) - len);
	return p + pad4(len);
}

uint8_t *
put_name(uint8_t *p, const char *name)
{
	uint32_t words = name_words(name);
	memset(p, 0, 4 * words);
	memcpy(p, name, strnlen(name, IFNAMSIZ_IFD));
	return p + 4 * words;
}

uint8_t
name_len_of(const char *name)
{
	return uint8_t(strnlen(name, IFNAMSIZ_IFD) + 1);
}

// The request's name, NUL-terminated in out; 22 when too long.
int
copy_name(mbuf *m, uint32_t at, uint32_t len, char *out)
{
	memset(out, 0, IFNAMSIZ_IFD + 1);
	if (len == 0)
		return 0;
	if (len > uint32_t(IFNAMSIZ_IFD) + 1)
		return EINVAL;
	m_copydata(m, int(at), int(len), out);
	return 0;
}

// One reply buffer of len bytes, built by fn; 55 when none.
template <typename Build>
int
reply_with(uint32_t len, mbuf **reply, Build build, const char *mismatch)
{
	// Replies here stay far below one cluster: every block has a fixed size.
	if (len > RTS_ONE_BUFFER)
		return ENOBUFS;
	mbuf *m = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	if (m == nullptr)
		return ENOBUFS;
	uint8_t *buf = mtod<uint8_t *>(m);
	memset(buf, 0, len);
	if (build(buf) != len)
		panic("%s", mismatch);
	m->len = int32_t(len);
	m_pkthdr(m).len = int32_t(len);
	rtsm_list_append(reply, m);
	return -1;
}

template <typename T>
int
copy_request(mbuf *m, T *rq)
{
	memset(rq, 0, sizeof(*rq));
	int len = m_pkthdr(m).len;
	if (len < int(sizeof(rts_msghdr)))
		return EMSGSIZE;
	m_copydata(m, 0, len < int(sizeof(*rq)) ? len : int(sizeof(*rq)), rq);
	return 0;
}

} // namespace

uint32_t
rts_ifdsmlen(const ifd *d, const if_stats_desc *desc)
{
	uint32_t w = name_words(d->ifd_name);
	w += 35 * ((desc->counters != nullptr) + (desc->baseline != nullptr));
	w += 12 * ((desc->extra1 != nullptr) + (desc->extra1_base != nullptr));
	w += 6 * ((desc->extra2 != nullptr) + (desc->extra2_base != nullptr));
	w += (desc->a_len + 3u) / 4 * ((desc->a != nullptr) + (desc->a_base != nullptr));
	w += (desc->b_len + 3u) / 4 * ((desc->b != nullptr) + (desc->b_base != nullptr));
	return sizeof(rts_ifdsm) + 4 * w;
}

uint32_t
rts_ifdsmput(int op, uint32_t seq, int kind, const ifd *d, uint16_t word,
    const if_stats_desc *desc, uint8_t *buf)
{
	uint32_t len = rts_ifdsmlen(d, desc);
	auto *msg = reinterpret_cast<rts_ifdsm *>(buf);
	memset(msg, 0, sizeof(*msg));
	hdr_fill(&msg->hdr, RTS_IFDS_VERSION, RTS_IFDS_TYPE, op, seq,
	    (d->ifd_kflags & IFDKF_PRIVATE) != 0, len, sizeof(rts_ifdsm));
	msg->word = word;
	msg->ifd_index = d->ifd_index;
	msg->kind = uint8_t(kind);
	msg->byte1 = desc->byte1;
	msg->byte2 = desc->byte2;
	msg->name_len = name_len_of(d->ifd_name);
	msg->len140[0] = desc->counters ? IFSTAT_BASE_LEN : 0;
	msg->len140[1] = desc->baseline ? IFSTAT_BASE_LEN : 0;
	msg->len48[0] = desc->extra1 ? IFSTAT_EXTRA1_LEN : 0;
	msg->len48[1] = desc->extra1_base ? IFSTAT_EXTRA1_LEN : 0;
	msg->len24[0] = desc->extra2 ? IFSTAT_EXTRA2_LEN : 0;
	msg->len24[1] = desc->extra2_base ? IFSTAT_EXTRA2_LEN : 0;
	msg->len_a[0] = desc->a ? desc->a_len : 0;
	msg->len_a[1] = desc->a_base ? desc->a_len : 0;
	msg->len_b[0] = desc->b ? desc->b_len : 0;
	msg->len_b[1] = desc->b_base ? desc->b_len : 0;
	if (auto *ctx = current_rtcb ? static_cast<rts_pfestat_ctx *>(current_rtcb->rtcb_stats)
	    : nullptr) {
		msg->rq_count = ctx->count;
		msg->rq_flags = ctx->flags;
	}
	uint8_t *p = put_name(buf + sizeof(*msg), d->ifd_name);
	p = put_block(p, desc->counters, msg->len140[0]);
	p = put_block(p, desc->baseline, msg->len140[1]);
	p = put_block(p, desc->extra1, msg->len48[0]);
	p = put_block(p, desc->extra1_base, msg->len48[1]);
	p = put_block(p, desc->extra2, msg->len24[0]);
	p = put_block(p, desc->extra2_base, msg->len24[1]);
	p = put_block(p, desc->a, msg->len_a[0]);
	p = put_block(p, desc->a_base, msg->len_a[1]);
	p = put_block(p, desc->b, msg->len_b[0]);
	p = put_block(p, desc->b_base, msg->len_b[1]);
	return uint32_t(p - buf);
}

uint32_t
rts_iflsmlen(const ifl *l, const if_stats_desc *desc)
{
	uint32_t w = name_words(l->ifl_ifd->ifd_name);
	w += 35 * ((desc->counters != nullptr) + (desc->baseline != nullptr));
	w += (desc->a_len + 3u) / 4 * ((desc->a != nullptr) + (desc->a_base != nullptr));
	w += 22 * ((l->ifl_polstats != nullptr) + (l->ifl_polstats_base != nullptr));
	return sizeof(rts_iflsm) + 4 * w;
}

uint32_t
rts_iflsmput(int op, uint32_t seq, int kind, const ifl *l, uint16_t word,
    const if_stats_desc *desc, uint8_t *buf)
{
	uint32_t len = rts_iflsmlen(l, desc);
	const ifd *d = l->ifl_ifd;
	auto *msg = reinterpret_cast<rts_iflsm *>(buf);
	memset(msg, 0, sizeof(*msg));
	hdr_fill(&msg->hdr, RTS_IFLS_VERSION, RTS_IFLS_TYPE, op, seq,
	    (l->ifl_kflags & IFLKF_PRIVATE) != 0, len, sizeof(rts_iflsm));
	msg->word = word;
	msg->unit = l->ifl_unit;
	msg->ifl_index = l->ifl_index;
	msg->ifd_index = d->ifd_index;
	msg->kind = uint8_t(kind);
	msg->byte1 = desc->byte1;
	msg->name_len = name_len_of(d->ifd_name);
	msg->len140[0] = desc->counters ? IFSTAT_BASE_LEN : 0;
	msg->len140[1] = desc->baseline ? IFSTAT_BASE_LEN : 0;
	msg->len_a[0] = desc->a ? desc->a_len : 0;
	msg->len_a[1] = desc->a_base ? desc->a_len : 0;
	msg->len_pol[0] = l->ifl_polstats ? IFSTAT_POLICER_LEN : 0;
	msg->len_pol[1] = l->ifl_polstats_base ? IFSTAT_POLICER_LEN : 0;
	if (auto *ctx = current_rtcb ? static_cast<rts_pfestat_ctx *>(current_rtcb->rtcb_stats)
	    : nullptr) {
		msg->rq_count = ctx->count;
		msg->rq_flags = ctx->flags;
	}
	if (ksdb_is_populated) {
		if (ksdb_client *c = ksdb_client_session_get_by_ifl_idx(l->ifl_index)) {
			msg->ses[0] = c->kc_id_low;
			msg->ses[1] = c->kc_id_high;
		}
	}
	uint8_t *p = put_name(buf + sizeof(*msg), d->ifd_name);
	p = put_block(p, desc->counters, msg->len140[0]);
	p = put_block(p, desc->baseline, msg->len140[1]);
	p = put_block(p, desc->a, msg->len_a[0]);
	p = put_block(p, desc->a_base, msg->len_a[1]);
	p = put_block(p, l->ifl_polstats, msg->len_pol[0]);
	p = put_block(p, l->ifl_polstats_base, msg->len_pol[1]);
	return uint32_t(p - buf);
}

int
rts_ifdsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	rts_ifdsm rq;
	if (int error = copy_request(m, &rq))
		return error;
	uint32_t var = pad4(rq.name_len);
	const uint16_t lens[] = {rq.len140[0], rq.len140[1], rq.len48[0], rq.len48[1],
	    rq.len24[0], rq.len24[1], rq.len_a[0], rq.len_a[1], rq.len_b[0], rq.len_b[1]};
	for (uint16_t v : lens)
		var += pad4(v);
	const rts_msghdr &h = rq.hdr;
	if (int error = plain_check(h, uint32_t(m_pkthdr(m).len), RTS_IFDS_VERSION,
	    sizeof(rts_ifdsm), var))
		return error;
	int op = h.rtm_op;
	if (op != RTM_GET && op != RTM_GETNEXT && op != RTM_CLEAR)
		return EOPNOTSUPP;
	if (int error = statrq_check(rq.rq_flags, rq.rq_count))
		return error;
	char name[IFNAMSIZ_IFD + 1];
	if (int error = copy_name(m, h.rtm_fixlen, rq.name_len, name))
		return error;
	rts_request_scope scope(cb, RTS_IFDS_TYPE, op, false);
	rts_pfestat_ctx ctx = {rq.rq_flags, rq.rq_count, RTS_IFDS_TYPE};
	pfestat_scope stat(cb, &ctx);
	if_stats_desc desc;
	ifd *d = nullptr;
	int error = ifd_getstats(op, rq.ifd_index, int(strnlen(name, IFNAMSIZ_IFD)), name,
	    rq.kind, &desc, &d);
	if (error == EAGAIN)
		return 0;
	if (error != 0 || op == RTM_CLEAR)
		return error;
	return reply_with(rts_ifdsmlen(d, &desc), reply, [&](uint8_t *buf) {
		return rts_ifdsmput(op, h.rtm_seq, rq.kind, d, 0, &desc, buf);
	}, "rts_ifdsmproc length mismatch");
}

int
rts_iflsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	rts_iflsm rq;
	if (int error = copy_request(m, &rq))
		return error;
	uint32_t var = pad4(rq.name_len) + pad4(rq.len140[0]) + pad4(rq.len140[1]);
	const rts_msghdr &h = rq.hdr;
	if (int error = plain_check(h, uint32_t(m_pkthdr(m).len), RTS_IFLS_VERSION,
	    sizeof(rts_iflsm), var))
		return error;
	int op = h.rtm_op;
	if (op != RTM_GET && op != RTM_GETNEXT && op != RTM_CLEAR)
		return EOPNOTSUPP;
	if (int error = statrq_check(rq.rq_flags, rq.rq_count))
		return error;
	char name[IFNAMSIZ_IFD + 1];
	if (int error = copy_name(m, h.rtm_fixlen, rq.name_len, name))
		return error;
	rts_request_scope scope(cb, RTS_IFLS_TYPE, op, false);
	rts_pfestat_ctx ctx = {rq.rq_flags, rq.rq_count, RTS_IFLS_TYPE};
	pfestat_scope stat(cb, &ctx);
	if_stats_desc desc;
	ifl *l = nullptr;
	int error = ifl_getstats(op, rq.ifl_index, rq.ifd_index, int(strnlen(name, IFNAMSIZ_IFD)),
	    name, rq.unit, rq.kind, rq.ses[0], rq.ses[1], &desc, &l);
	if (error == EAGAIN)
		return 0;
	if (error == -1)
		return 0;	// nothing of that kind to clear
	if (error != 0 || op == RTM_CLEAR)
		return error;
	return reply_with(rts_iflsmlen(l, &desc), reply, [&](uint8_t *buf) {
		return rts_iflsmput(op, h.rtm_seq, rq.kind, l, 0, &desc, buf);
	}, "rts_iflsmproc length mismatch");
}

int
rts_iffsmproc(void *message, mbuf **, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	rts_iffsm rq;
	if (int error = copy_request(m, &rq))
		return error;
	const rts_msghdr &h = rq.hdr;
	if (int error = plain_check(h, uint32_t(m_pkthdr(m).len), RTS_IFFS_VERSION,
	    sizeof(rts_iffsm), pad4(rq.len68)))
		return error;
	int op = h.rtm_op;
	if (op != RTM_GET && op != RTM_GETNEXT)
		return EOPNOTSUPP;
	rts_request_scope scope(cb, 0, op, false);
	rts_pfestat_ctx ctx = {rq.rq_flags, rq.rq_count, RTS_IFFS_TYPE};
	pfestat_scope stat(cb, &ctx);
	// Only the family that keeps per-family counters (50) is served, and
	// none of this kernel's families has a statistics procedure.
	if (rq.family != 50)
		return EOPNOTSUPP;
	ifl *l = ifl_by_index(rq.ifl_index);
	if (l == nullptr)
		return ENOENT;
	iff *f = op == RTM_GET ? iff_find(l, rq.family) : iff_getnext(l, rq.family);
	if (f == nullptr || (current_rtcb && !rts_rtcb_op_ok(current_rtcb,
	    (l->ifl_kflags & IFLKF_PRIVATE) != 0, op)))
		return ENOENT;
	return EOPNOTSUPP;
}

} // namespace kernel
