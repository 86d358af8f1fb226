// Interface statistics messages: the plain checks, the statistics context
// each request installs in its control block, the owners' counters read
// into one reply buffer, and clears.

#include "netrtsock/rtsock_ifstats.h"

#include "net/if_ksdb.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_statrq.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// A block of counters and its baseline, each there or not, len bytes
// each.
struct stat_pair {
	const void *cur, *base;
	uint32_t len;

	uint32_t words() const { return (len + 3) / 4 * ((cur != nullptr) + (base != nullptr)); }

	template <typename L>
	void lens(L (&out)[2]) const
	{
		out[0] = L(cur != nullptr ? len : 0);
		out[1] = L(base != nullptr ? len : 0);
	}

	void put(rts_plain_writer &w) const
	{
		w.block(cur, cur != nullptr ? len : 0);
		w.block(base, base != nullptr ? len : 0);
	}
};

// The blocks of a device's message, in their order.
struct ifd_blocks {
	stat_pair p[5];

	explicit ifd_blocks(const if_stats_desc *desc)
	    : p{{desc->counters, desc->baseline, IFSTAT_BASE_LEN},
		  {desc->extra1, desc->extra1_base, IFSTAT_EXTRA1_LEN},
		  {desc->extra2, desc->extra2_base, IFSTAT_EXTRA2_LEN},
		  {desc->a, desc->a_base, desc->a_len}, {desc->b, desc->b_base, desc->b_len}}
	{
	}
};

// The blocks of a unit's message, in their order.
struct ifl_blocks {
	stat_pair p[3];

	ifl_blocks(const ifl *l, const if_stats_desc *desc)
	    : p{{desc->counters, desc->baseline, IFSTAT_BASE_LEN},
		  {desc->a, desc->a_base, desc->a_len},
		  {l->ifl_polstats, l->ifl_polstats_base, IFSTAT_POLICER_LEN}}
	{
	}
};

template <size_t N>
uint32_t
words_of(const stat_pair (&p)[N])
{
	uint32_t w = 0;
	for (const stat_pair &x : p)
		w += x.words();
	return w;
}

template <size_t N>
void
put_blocks(rts_plain_writer &w, const stat_pair (&p)[N])
{
	for (const stat_pair &x : p)
		x.put(w);
}

} // namespace

uint32_t
rts_ifdsmlen(const ifd *d, const if_stats_desc *desc)
{
	return sizeof(rts_ifdsm) + 4 * (rts_name_words(d->ifd_name) + words_of(ifd_blocks(desc).p));
}

namespace {

void
ctx_words(uint16_t *count, uint16_t *flags)
{
	if (const rts_pfestat_ctx *ctx = rts_current_pfestat()) {
		*count = ctx->count;
		*flags = ctx->flags;
	}
}

// One device statistics message into w; the length written.
uint32_t
ifds_build(rts_plain_writer &w, int op, uint32_t seq, int kind, const ifd *d, uint16_t word,
    const if_stats_desc *desc)
{
	rts_ifdsm msg;
	memset(&msg, 0, sizeof(msg));
	rts_plain_hdr(&msg.hdr, RTS_IFDS_VERSION, RTS_IFDS_TYPE, op, seq,
	    (d->ifd_kflags & IFDKF_PRIVATE) != 0, rts_ifdsmlen(d, desc), sizeof(rts_ifdsm));
	msg.word = word;
	msg.ifd_index = d->ifd_index;
	msg.kind = uint8_t(kind);
	msg.byte1 = desc->byte1;
	msg.byte2 = desc->byte2;
	msg.name_len = rts_name_len(d->ifd_name);
	const ifd_blocks blocks(desc);
	blocks.p[0].lens(msg.len140);
	blocks.p[1].lens(msg.len48);
	blocks.p[2].lens(msg.len24);
	blocks.p[3].lens(msg.len_a);
	blocks.p[4].lens(msg.len_b);
	ctx_words(&msg.rq_count, &msg.rq_flags);
	w.put(&msg, sizeof(msg));
	w.name(d->ifd_name);
	put_blocks(w, blocks.p);
	return w.written();
}

uint32_t
ifls_build(rts_plain_writer &w, int op, uint32_t seq, int kind, const ifl *l, uint16_t word,
    const if_stats_desc *desc)
{
	const ifd *d = l->ifl_ifd;
	rts_iflsm msg;
	memset(&msg, 0, sizeof(msg));
	rts_plain_hdr(&msg.hdr, RTS_IFLS_VERSION, RTS_IFLS_TYPE, op, seq,
	    (l->ifl_kflags & IFLKF_PRIVATE) != 0, rts_iflsmlen(l, desc), sizeof(rts_iflsm));
	msg.word = word;
	msg.unit = l->ifl_unit;
	msg.ifl_index = l->ifl_index;
	msg.ifd_index = d->ifd_index;
	msg.kind = uint8_t(kind);
	msg.byte1 = desc->byte1;
	msg.name_len = rts_name_len(d->ifd_name);
	const ifl_blocks blocks(l, desc);
	blocks.p[0].lens(msg.len140);
	blocks.p[1].lens(msg.len_a);
	blocks.p[2].lens(msg.len_pol);
	ctx_words(&msg.rq_count, &msg.rq_flags);
	if (ksdb_is_populated) {
		if (ksdb_client *c = ksdb_client_session_get_by_ifl_idx(l->ifl_index)) {
			msg.ses[0] = c->kc_id_low;
			msg.ses[1] = c->kc_id_high;
		}
	}
	w.put(&msg, sizeof(msg));
	w.name(d->ifd_name);
	put_blocks(w, blocks.p);
	return w.written();
}

uint32_t
iffs_build(rts_plain_writer &w, int op, int type, uint32_t seq, int kind, const iff *f,
    uint16_t word, const iff_stats_desc *desc)
{
	const ifl *l = f->iff_ifl;
	rts_iffsm msg;
	memset(&msg, 0, sizeof(msg));
	rts_plain_hdr(&msg.hdr, RTS_IFFS_VERSION, uint8_t(type), op, seq,
	    (l->ifl_kflags & IFLKF_PRIVATE) != 0, rts_iffsmlen(f, desc), sizeof(rts_iffsm));
	msg.word = word;
	msg.unit = l->ifl_unit;
	msg.ifl_index = l->ifl_index;
	msg.ifd_index = l->ifl_ifd->ifd_index;
	msg.kind = uint8_t(kind);
	msg.family = f->iff_af;
	ctx_words(&msg.rq_count, &msg.rq_flags);
	if (desc != nullptr) {
		msg.len68 = IFF_STATS_BLOCK_LEN;
		msg.extra_len = desc->extra != nullptr ? desc->extra_len : 0;
	}
	w.put(&msg, sizeof(msg));
	if (desc != nullptr) {
		w.put(desc->counters, IFF_STATS_BLOCK_LEN);
		w.block(desc->extra, msg.extra_len);
	}
	return w.written();
}

constexpr uint32_t GET_NEXT_CLEAR = rts_op_bits(RTM_GET, RTM_GETNEXT, RTM_CLEAR);

// A device or unit request past its size checks, under its scopes: get
// finds the owner and its counters (or clears them), the reply is the
// owner's message.
template <typename Owner, typename Rq, typename Get, typename Len, typename Build>
int
owner_stats(mbuf *m, const Rq &rq, rtcb *cb, uint8_t type, mbuf **reply, const char *what,
    Get get, Len len, Build build)
{
	char name[IFNAMSIZ_IFD + 1];
	if (int error = rts_statrq_name(m, rq, name))
		return error;
	const rts_msghdr &h = rq.hdr;
	int op = h.rtm_op;
	rts_statrq_scope scope(cb, type, op, rq.rq_flags, rq.rq_count, type);
	if_stats_desc desc;
	Owner *o = nullptr;
	int error = get(rts_request_of(current_rtcb), op, int(strnlen(name, IFNAMSIZ_IFD)), name,
	    &desc, &o);
	if (error == EAGAIN)
		return 0;
	if (error == -1)
		return 0;	// nothing of that kind to clear
	if (error != 0 || op == RTM_CLEAR)
		return error;
	return rts_plain_reply(len(o, &desc), reply, [&](rts_plain_writer &w) {
		return build(w, op, h.rtm_seq, rq.kind, o, 0, &desc);
	}, what);
}

} // namespace

uint32_t
rts_ifdsmput(int op, uint32_t seq, int kind, const ifd *d, uint16_t word,
    const if_stats_desc *desc, uint8_t *buf)
{
	rts_plain_writer w(buf);
	return ifds_build(w, op, seq, kind, d, word, desc);
}

int
rts_ifdsmput_chain(int op, uint32_t seq, int kind, const ifd *d, uint16_t word,
    const if_stats_desc *desc, uint32_t len, mbuf **reply)
{
	return rts_plain_chain(len, reply, [&](rts_plain_writer &w) {
		return ifds_build(w, op, seq, kind, d, word, desc);
	});
}

uint32_t
rts_iffsmlen(const iff *, const iff_stats_desc *desc)
{
	if (desc == nullptr)
		return sizeof(rts_iffsm);
	uint32_t extra = desc->extra != nullptr ? desc->extra_len : 0;
	return sizeof(rts_iffsm) + 4 * (IFF_STATS_BLOCK_LEN / 4 + (extra + 3) / 4);
}

uint32_t
rts_iffsmput(int op, int type, uint32_t seq, int kind, const iff *f, uint16_t word,
    const iff_stats_desc *desc, uint8_t *buf)
{
	rts_plain_writer w(buf);
	return iffs_build(w, op, type, seq, kind, f, word, desc);
}

int
rts_iffsmput_chain(int op, int type, uint32_t seq, int kind, const iff *f, uint16_t word,
    const iff_stats_desc *desc, uint32_t len, mbuf **reply)
{
	return rts_plain_chain(len, reply, [&](rts_plain_writer &w) {
		return iffs_build(w, op, type, seq, kind, f, word, desc);
	});
}

uint32_t
rts_iflsmlen(const ifl *l, const if_stats_desc *desc)
{
	return sizeof(rts_iflsm) +
	    4 * (rts_name_words(l->ifl_ifd->ifd_name) + words_of(ifl_blocks(l, desc).p));
}

uint32_t
rts_iflsmput(int op, uint32_t seq, int kind, const ifl *l, uint16_t word,
    const if_stats_desc *desc, uint8_t *buf)
{
	rts_plain_writer w(buf);
	return ifls_build(w, op, seq, kind, l, word, desc);
}

int
rts_iflsmput_chain(int op, uint32_t seq, int kind, const ifl *l, uint16_t word,
    const if_stats_desc *desc, uint32_t len, mbuf **reply)
{
	return rts_plain_chain(len, reply, [&](rts_plain_writer &w) {
		return ifls_build(w, op, seq, kind, l, word, desc);
	});
}

int
rts_iflsmputgeneric(int op, uint32_t seq, int kind, const ifl *l, uint16_t word,
    const if_stats_desc *desc, mbuf **reply)
{
	uint32_t len = rts_iflsmlen(l, desc);
	if (len > RTS_ONE_BUFFER)
		return rts_iflsmput_chain(op, seq, kind, l, word, desc, len, reply);
	int r = rts_plain_reply(len, reply, [&](rts_plain_writer &w) {
		return ifls_build(w, op, seq, kind, l, word, desc);
	}, "rts_iflsmputgeneric length mismatch");
	return r == -1 ? 0 : r;
}

int
rts_ifdsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	rts_ifdsm rq;
	if (int error = rts_statrq_in(m, &rq, RTS_IFDS_VERSION, GET_NEXT_CLEAR,
	    [](const rts_ifdsm &r) {
		uint32_t var = rts_pad4(r.name_len);
		const uint16_t lens[] = {r.len140[0], r.len140[1], r.len48[0], r.len48[1],
		    r.len24[0], r.len24[1], r.len_a[0], r.len_a[1], r.len_b[0], r.len_b[1]};
		for (uint16_t v : lens)
			var += rts_pad4(v);
		return var;
	}))
		return error;
	return owner_stats<ifd>(m, rq, cb, RTS_IFDS_TYPE, reply, "rts_ifdsmproc length mismatch",
	    [&](const net_request *req, int op, int namelen, const char *name,
		if_stats_desc *desc, ifd **d) {
		    return ifd_getstats(req, op, rq.ifd_index, namelen, name, rq.kind, desc, d);
	    },
	    rts_ifdsmlen, ifds_build);
}

int
rts_iflsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	rts_iflsm rq;
	if (int error = rts_statrq_in(m, &rq, RTS_IFLS_VERSION, GET_NEXT_CLEAR,
	    [](const rts_iflsm &r) {
		return rts_pad4(r.name_len) + rts_pad4(r.len140[0]) + rts_pad4(r.len140[1]);
	}))
		return error;
	return owner_stats<ifl>(m, rq, cb, RTS_IFLS_TYPE, reply, "rts_iflsmproc length mismatch",
	    [&](const net_request *req, int op, int namelen, const char *name,
		if_stats_desc *desc, ifl **l) {
		    return ifl_getstats(req, op, rq.ifl_index, rq.ifd_index, namelen, name, rq.unit,
			rq.kind, rq.ses[0], rq.ses[1], desc, l);
	    },
	    rts_iflsmlen, ifls_build);
}

int
rts_iffsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	rts_iffsm rq;
	if (int error = rts_statrq_in(m, &rq, RTS_IFFS_VERSION, rts_op_bits(RTM_GET, RTM_GETNEXT),
	    [](const rts_iffsm &r) { return rts_pad4(r.len68); }))
		return error;
	const rts_msghdr &h = rq.hdr;
	int op = h.rtm_op;
	rts_statrq_scope scope(cb, 0, op, rq.rq_flags, rq.rq_count, RTS_IFFS_TYPE);
	iff_stats_desc desc;
	iff *f = nullptr;
	const net_request *req = rts_request_of(current_rtcb);
	if (int error = iff_getstats(req, op, rq.ifl_index, rq.kind, &desc, rq.family, &f))
		return error;
	return rts_plain_reply(rts_iffsmlen(f, &desc), reply, [&](rts_plain_writer &w) {
		return iffs_build(w, op, RTS_IFFS_TYPE, h.rtm_seq, rq.kind, f, 0, &desc);
	}, "rts_iffsmproc length mismatch");
}

} // namespace kernel
