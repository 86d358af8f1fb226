// Statistics of generic-configuration blobs (type 86, plain): read,
// cleared or dropped through the peers, which ask the engines.

#include "idl/gencfg_idl.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_gencfg.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t RTS_GENCFG_STATS_TYPE = 86, RTS_GENCFG_STATS_VERSION = 91;
constexpr uint32_t RTS_GENCFG_STATS_FIXLEN = 64;

template <typename T>
T
rd(const uint8_t *p, uint32_t off)
{
	T v;
	memcpy(&v, p + off, sizeof v);
	return v;
}

template <typename T>
void
wr(uint8_t *p, uint32_t off, T v)
{
	memcpy(p + off, &v, sizeof v);
}

const gencfg_stats_block *
stats_of(const gencfg_t *g)
{
	return g->gencfg_stats;
}

bool
has_key(const gencfg_t *g)
{
	return (g->gencfg_flags & GENCFG_F_KEY) && g->gencfg_keybuf != nullptr;
}

bool
has_cur(const gencfg_t *g)
{
	const gencfg_stats_block *s = stats_of(g);
	return s != nullptr && s->cur != nullptr && s->cur_len != 0;
}

bool
has_base(const gencfg_t *g)
{
	const gencfg_stats_block *s = stats_of(g);
	return s != nullptr && s->base != nullptr && s->base_len != 0;
}

// Where the baseline block begins: its offset field holds 16 bits.
uint32_t
base_offset(const gencfg_t *g)
{
	uint32_t at = RTS_GENCFG_STATS_FIXLEN;
	if (has_key(g))
		at += rts_pad4(g->gencfg_key_len);
	if (has_cur(g))
		at += rts_pad4(g->gencfg_stats->cur_len);
	return at;
}

int
find_node(const gencfg_stats_key *k, gencfg_t **out)
{
	*out = nullptr;
	const int slot = gencfg_major_slot(k->major);
	const rts_gencfg_procs *p = slot >= 0 ? gencfg_procs[slot] : nullptr;
	if (p == nullptr || p->get == nullptr)
		return EOPNOTSUPP;
	gencfg_msg m = {};
	m.gencfg_major_type = k->major;
	m.gencfg_minor_type = k->minor;
	m.gencfg_flags = k->flags;
	m.gencfg_index = k->index;
	m.gencfg_key_len = k->key_len;
	if (k->flags & GENCFG_F_KEY)
		m.gencfg_key = const_cast<uint8_t *>(k->key);
	*out = p->get(&m);
	return *out != nullptr ? 0 : ENOENT;
}

const rts_gencfg_find_ops find_ops = {find_node};

// What a checked message names: its key only with the key flag.
gencfg_stats_key
key_of(const uint8_t *msg)
{
	const uint32_t flags = rd<uint32_t>(msg, 52);
	const bool key = (flags & GENCFG_F_KEY) != 0;
	return {rd<uint16_t>(msg, 24), rd<uint16_t>(msg, 26), flags, rd<uint32_t>(msg, 56),
	    key ? msg + rd<uint16_t>(msg, 30) : nullptr, key ? rd<uint16_t>(msg, 28) : 0u};
}

} // namespace

int
rts_gencfg_stats_validate_msg(const uint8_t *msg, uint32_t len)
{
	if (len < sizeof(rts_msghdr))
		return EINVAL;
	const uint16_t fixlen = rd<uint16_t>(msg, 20);
	// Shorter messages than the fixed part are refused whatever their
	// version: the fields below are read from it.
	if (len < RTS_GENCFG_STATS_FIXLEN || fixlen < RTS_GENCFG_STATS_FIXLEN || fixlen > len)
		return EINVAL;
	if (gencfg_major_slot(rd<uint16_t>(msg, 24)) < 0)
		return EINVAL;
	// The key lies inside the message and fits a key.
	if (rd<uint32_t>(msg, 52) & GENCFG_F_KEY) {
		const uint32_t klen = rd<uint16_t>(msg, 28), koff = rd<uint16_t>(msg, 30);
		if (klen > GENCFG_KEY_MAX || koff < RTS_GENCFG_STATS_FIXLEN || koff > len ||
		    klen > len - koff)
			return EINVAL;
	}
	return 0;
}

int
gencfg_stats_get_node(const uint8_t *msg, gencfg_t **out)
{
	const gencfg_stats_key k = key_of(msg);
	return find_node(&k, out);
}

uint32_t
rts_gencfg_stats_mlen(const gencfg_t *g)
{
	uint32_t len = base_offset(g);
	if (has_base(g))
		len += rts_pad4(g->gencfg_stats->base_len);
	return len;
}

uint32_t
rts_gencfg_stats_mput(int op, uint32_t seq, const gencfg_t *g, rts_plain_writer &w)
{
	const uint32_t len = rts_gencfg_stats_mlen(g);
	uint8_t f[RTS_GENCFG_STATS_FIXLEN] = {};
	rts_msghdr h = {};
	rts_plain_hdr(&h, RTS_GENCFG_STATS_VERSION, RTS_GENCFG_STATS_TYPE, op, seq, false, len,
	    RTS_GENCFG_STATS_FIXLEN);
	memcpy(f, &h, sizeof h);
	wr<uint16_t>(f, 24, g->gencfg_major_type);
	wr<uint16_t>(f, 26, g->gencfg_minor_type);
	wr<uint16_t>(f, 32, g->gencfg_target_slot);
	wr<uint16_t>(f, 34, g->gencfg_ipc_param);
	f[36] = g->gencfg_target_classes;
	wr<uint32_t>(f, 52, g->gencfg_flags);
	wr<uint32_t>(f, 56, g->gencfg_index);
	uint32_t at = RTS_GENCFG_STATS_FIXLEN;
	if (has_key(g)) {
		wr<uint16_t>(f, 28, g->gencfg_key_len);
		wr<uint16_t>(f, 30, uint16_t(at));
		at += rts_pad4(g->gencfg_key_len);
	}
	const gencfg_stats_block *s = stats_of(g);
	if (has_cur(g)) {
		wr<uint32_t>(f, 40, s->cur_len);
		wr<uint16_t>(f, 44, uint16_t(at));
		at += rts_pad4(s->cur_len);
	}
	if (has_base(g)) {
		wr<uint16_t>(f, 46, uint16_t(s->base_len));
		wr<uint16_t>(f, 48, uint16_t(at));
	}
	w.put(f, sizeof f);
	if (has_key(g))
		w.block(g->gencfg_keybuf + GENCFG_KEY_PREFIX, g->gencfg_key_len);
	if (has_cur(g))
		w.block(s->cur, s->cur_len);
	if (has_base(g))
		w.block(s->base, s->base_len);
	return w.written();
}

int
rts_gencfg_statsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	const uint8_t *msg = mtod<const uint8_t *>(m);
	const uint32_t len = uint32_t(m_pkthdr(m).len);
	if (len > uint32_t(m->len))
		return EMSGSIZE;
	if (int e = rts_gencfg_stats_validate_msg(msg, len))
		return e;
	const int op = msg[6];
	if (op != 3 && op != 4 && op != 6)
		return EOPNOTSUPP;
	const uint16_t rq_flags = rd<uint16_t>(msg, 62), engine = rd<uint16_t>(msg, 60);
	if (int e = rts_statrq_check(rq_flags, engine))
		return e;
	rts_request_scope scope(cb, RTS_GENCFG_STATS_TYPE, op, false);
	rts_pfestat_ctx ctx = {rq_flags, engine, RTS_GENCFG_STATS_TYPE};
	rts_pfestat_scope stats(cb, &ctx);
	const gencfg_stats_key k = key_of(msg);
	gencfg_t *g = nullptr;
	if (pfe_gencfg_stats == nullptr || pfe_gencfg_stats->request == nullptr) {
		// No engines' side: a blob that exists has nobody to ask.
		return find_node(&k, &g) != 0 ? ENOENT : EOPNOTSUPP;
	}
	if (int e = pfe_gencfg_stats->request(op, msg[37], ctx.flags, ctx.count, &k, &g))
		return e;
	if (op != 4 || g == nullptr)
		return 0;
	// Engines answer up to 65,535 bytes: behind a long current block the
	// baseline's 16-bit offset could not say where it begins.
	if (has_base(g) && base_offset(g) > 0xffff)
		return EMSGSIZE;
	const uint32_t seq = rd<uint32_t>(msg, 12);
	return rts_plain_reply(rts_gencfg_stats_mlen(g), reply, [&](rts_plain_writer &w) {
		return rts_gencfg_stats_mput(4, seq, g, w);
	}, "rts_gencfg_stats_mput_chain: length mismatch");
}

void
rts_gencfg_stats_init(void *)
{
	rts_gencfg_find = &find_ops;
}
SYSINIT(rts_gencfg_stats_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_gencfg_stats_init, nullptr);

} // namespace kernel
