// The aggregator configuration's messages, for replies, reports and the
// ifstate-mode sockets' records: from the live objects, and the deletes
// from the snapshots.

#include "netflow/rtsock_aggr.h"

#include "netrtsock/rtsock_plain.h"
#include "sys/libkern.h"

namespace kernel {

MALLOC_DEFINE(M_AGGREGATOR, "Flow aggregator", "flow aggregator configuration");

namespace {

// The name with its NUL at off; its padded room.
uint32_t
put_name(uint8_t *buf, uint32_t off, const char *name)
{
	const uint32_t n = uint32_t(strnlen(name, AGGR_NAME_LEN));
	memcpy(buf + off, name, n);
	return aggr_name_room(n);
}

uint32_t
name_room(const uint8_t *img, uint32_t off, uint32_t width = AGGR_NAME_LEN)
{
	return aggr_name_room(uint32_t(strnlen(aggr_str(img, off), width)));
}

uint32_t
name_len(const uint8_t *img, uint32_t off, uint32_t width = AGGR_NAME_LEN)
{
	return uint32_t(strnlen(aggr_str(img, off), width)) + 1;
}

static_assert(AGF_ID == 4 && AGC_ID == 4 && AFM_ID == 28 && ACM_ID == 28);

// A message of a key (the image's word at 4, the message's at 28) and
// one name after the fixed part, with its length at namelen_at.
uint32_t
put_keyed(uint8_t *buf, uint8_t type, int op, uint32_t seq, uint32_t fixlen, const uint8_t *img,
    uint32_t name_at, uint32_t namelen_at)
{
	flow_put_u32(buf, 28, flow_u32(img, 4));
	flow_put_u32(buf, namelen_at, name_len(img, name_at));
	const uint32_t len = fixlen + put_name(buf, fixlen, aggr_str(img, name_at));
	return flow_hdr(buf, RTS_AGGR_VERSION, type, op, seq, len, fixlen);
}

} // namespace

uint32_t
rts_aggr_histmlen(const aggr_hist *h)
{
	if (!h->in_use)
		return RTS_AGGR_HIST_FIXLEN;
	return RTS_AGGR_HIST_FIXLEN + name_room(h->img, AGH_NAME) +
	    4 * ((8 * flow_u32(h->img, AGH_BUCKETS_N) + 3) / 4);
}

uint32_t
rts_aggr_histmput(int op, uint32_t seq, const aggr_hist *h, uint8_t *buf)
{
	const uint32_t len = rts_aggr_histmlen(h);
	flow_put_u32(buf, AHM_ID, flow_u32(h->img, AGH_ID));
	if (h->in_use) {
		flow_put_u32(buf, AHM_WORD, flow_u32(h->img, AGH_WORD));
		const uint32_t bytes = 8 * flow_u32(h->img, AGH_BUCKETS_N);
		buf[AHM_NAMELEN] = uint8_t(name_len(h->img, AGH_NAME));
		buf[AHM_BUCKET_BYTES] = uint8_t(bytes);
		const uint32_t at = RTS_AGGR_HIST_FIXLEN + put_name(buf, RTS_AGGR_HIST_FIXLEN,
		    aggr_str(h->img, AGH_NAME));
		memcpy(buf + at, h->img + AGH_BUCKETS, bytes);
	}
	return flow_hdr(buf, RTS_AGGR_VERSION, RTS_AGGR_HIST_TYPE, op, seq, len,
	    RTS_AGGR_HIST_FIXLEN);
}

uint32_t
rts_aggr_instmlen(const aggr_inst *i)
{
	return RTS_AGGR_INST_FIXLEN + name_room(i->img, AGI_NAME) + name_room(i->img, AGI_FSPEC) +
	    name_room(i->img, AGI_ST_FLT, AGGR_ST_FLT_LEN);
}

uint32_t
rts_aggr_instmput(int op, uint32_t seq, const aggr_inst *i, uint8_t *buf)
{
	const uint8_t *img = i->img;
	flow_put_u32(buf, AIM_ID, flow_u32(img, AGI_ID));
	memcpy(buf + AIM_HALF_A, img + AGI_HALF_A, 4);
	buf[AIM_BYTE_A] = img[AGI_BYTE_A];
	buf[AIM_BYTE_B] = img[AGI_BYTE_B];
	memcpy(buf + AIM_TRIPLE, img + AGI_TRIPLE, AGI_TRIPLE_LEN);
	memcpy(buf + AIM_ENTRIES, img + AGI_ENTRIES, AGI_ENTRIES_LEN);
	const uint32_t count = flow_u32(img, AGI_VALUE_COUNT);
	flow_put_u32(buf, AIM_VALUE_COUNT, count);
	for (uint32_t v = 0; v < count && v < AGGR_VALUES_MAX; v++)
		buf[AIM_VALUES + v] = uint8_t(flow_u32(img, AGI_VALUES + 4 * v));
	flow_put_u32(buf, AIM_NAMELEN, name_len(img, AGI_NAME));
	flow_put_u32(buf, AIM_FSPECLEN, name_len(img, AGI_FSPEC));
	flow_put_u32(buf, AIM_ST_FLTLEN, name_len(img, AGI_ST_FLT, AGGR_ST_FLT_LEN));
	uint32_t at = RTS_AGGR_INST_FIXLEN;
	at += put_name(buf, at, aggr_str(img, AGI_NAME));
	at += put_name(buf, at, aggr_str(img, AGI_FSPEC));
	at += put_name(buf, at, aggr_str(img, AGI_ST_FLT));
	return flow_hdr(buf, RTS_AGGR_VERSION, RTS_AGGR_INST_TYPE, op, seq, at,
	    RTS_AGGR_INST_FIXLEN);
}

uint32_t
rts_aggr_fltmlen(const aggr_flt *f)
{
	return RTS_AGGR_FLT_FIXLEN + name_room(f->img, AGF_NAME);
}

uint32_t
rts_aggr_fltmput(int op, uint32_t seq, const aggr_flt *f, uint8_t *buf)
{
	return put_keyed(buf, RTS_AGGR_FLT_TYPE, op, seq, RTS_AGGR_FLT_FIXLEN, f->img, AGF_NAME,
	    AFM_NAMELEN);
}

uint32_t
rts_aggr_flftmlen(const aggr_flft *f)
{
	return RTS_AGGR_FLFT_FIXLEN +
	    (f->in_use ? AGGR_FLFT_ENTRY_LEN * flow_u32(f->img, AGFF_COUNT) : 0);
}

uint32_t
rts_aggr_flftmput(int op, uint32_t seq, const aggr_flft *f, uint8_t *buf)
{
	const uint32_t len = rts_aggr_flftmlen(f);
	if (f->in_use) {
		flow_put_u32(buf, AFFM_COUNT, flow_u32(f->img, AGFF_COUNT));
		memcpy(buf + RTS_AGGR_FLFT_FIXLEN, f->img + AGFF_ENTRIES, len - RTS_AGGR_FLFT_FIXLEN);
	}
	return flow_hdr(buf, RTS_AGGR_VERSION, RTS_AGGR_FLFT_TYPE, op, seq, len,
	    RTS_AGGR_FLFT_FIXLEN);
}

uint32_t
rts_aggr_cfgmput(int op, uint32_t seq, const aggr_cfg *c, uint8_t *buf)
{
	flow_put_u32(buf, ACM_WORD_A, flow_u32(c->img, AGC_WORD_A));
	flow_put_u32(buf, ACM_WORD_B, flow_u32(c->img, AGC_WORD_B));
	return put_keyed(buf, RTS_AGGR_CFG_TYPE, op, seq, RTS_AGGR_CFG_FIXLEN, c->img, AGC_NAME,
	    ACM_NAMELEN);
}

uint32_t
rts_aggr_cfgmlen(const aggr_cfg *c)
{
	return RTS_AGGR_CFG_FIXLEN + name_room(c->img, AGC_NAME);
}

namespace {

// Where each kind's delete carries the name and its length.
struct del_layout {
	uint8_t type;
	uint32_t fixlen;
	uint32_t len_at;	// 0: no name
	uint8_t len_width;
};
constexpr del_layout del_layouts[AGGR_KINDS] = {
	{RTS_AGGR_HIST_TYPE, RTS_AGGR_HIST_FIXLEN, AHM_NAMELEN, 1},
	{RTS_AGGR_INST_TYPE, RTS_AGGR_INST_FIXLEN, AIM_NAMELEN, 4},
	{RTS_AGGR_FLT_TYPE, RTS_AGGR_FLT_FIXLEN, AFM_NAMELEN, 4},
	{RTS_AGGR_FLFT_TYPE, RTS_AGGR_FLFT_FIXLEN, 0, 0},
	{RTS_AGGR_CFG_TYPE, RTS_AGGR_CFG_FIXLEN, ACM_NAMELEN, 4},
};

} // namespace

uint32_t
rts_aggr_ifstate_mlen(uint32_t kind, const aggr_del_snapshot *s)
{
	const del_layout &l = del_layouts[kind];
	return l.fixlen + (l.len_at != 0 ? uint32_t(strnlen(s->name, AGGR_NAME_LEN)) + 1 : 0);
}

uint32_t
rts_aggr_ifstate_delmput(uint32_t kind, const aggr_del_snapshot *s, uint8_t *buf)
{
	const del_layout &l = del_layouts[kind];
	const uint32_t len = rts_aggr_ifstate_mlen(kind, s);
	if (l.len_at != 0) {
		flow_put_u32(buf, 28, s->key);
		const uint32_t n = len - l.fixlen;
		if (l.len_width == 1)
			buf[l.len_at] = uint8_t(n);
		else
			flow_put_u32(buf, l.len_at, n);
		memcpy(buf + l.fixlen, s->name, n - 1);
	}
	return flow_hdr(buf, RTS_AGGR_VERSION, l.type, 3, 0, len, l.fixlen);
}

uint32_t
rts_aggr_objmlen(uint32_t kind, const void *o)
{
	switch (kind) {
	case AGGR_KIND_HIST: return rts_aggr_histmlen(static_cast<const aggr_hist *>(o));
	case AGGR_KIND_INST: return rts_aggr_instmlen(static_cast<const aggr_inst *>(o));
	case AGGR_KIND_FLT: return rts_aggr_fltmlen(static_cast<const aggr_flt *>(o));
	case AGGR_KIND_FLFT: return rts_aggr_flftmlen(static_cast<const aggr_flft *>(o));
	default: return rts_aggr_cfgmlen(static_cast<const aggr_cfg *>(o));
	}
}

uint32_t
rts_aggr_objmput(uint32_t kind, int op, const void *o, uint8_t *buf)
{
	switch (kind) {
	case AGGR_KIND_HIST: return rts_aggr_histmput(op, 0, static_cast<const aggr_hist *>(o), buf);
	case AGGR_KIND_INST: return rts_aggr_instmput(op, 0, static_cast<const aggr_inst *>(o), buf);
	case AGGR_KIND_FLT: return rts_aggr_fltmput(op, 0, static_cast<const aggr_flt *>(o), buf);
	case AGGR_KIND_FLFT: return rts_aggr_flftmput(op, 0, static_cast<const aggr_flft *>(o), buf);
	default: return rts_aggr_cfgmput(op, 0, static_cast<const aggr_cfg *>(o), buf);
	}
}

} // namespace kernel
