// The aggregator configuration's requests (types 73 to 77): the checks a
// request passes before anything is read or kept (lengths, names within
// the message and their fields, counts within the records), the store,
// its replies and the publication of every change (a report, then the
// record). These handlers install no current request: their records and
// reports carry no sender.

#include "netflow/rtsock_aggr.h"

#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_service_registry.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"

namespace kernel {

aggr_hist aggr_hist_table[AGGR_HIST_SLOTS];
aggr_flft aggr_flft_params;
itable32 *aggr_inst_table;
itable32 *aggr_flt_table;
itable32 *aggr_cfg_table;

namespace {

enum : int { OP_ADD = 1, OP_CHANGE = 2, OP_DELETE = 3, OP_GET = 4, OP_GET_NEXT = 5,
	OP_ADD_GET = 8, OP_CHANGE_GET = 9 };


itable32 *
make_table(const char *what)
{
	itable32 *t = itable32_create(0, 0);
	if (t == nullptr)
		panic("Assertion %s (file %s, line %d) failed!", what, __FILE__, __LINE__);
	itable32_set_packed(t, 1);
	itable32_set_maxindex(t, AGGR_TABLE_SLOTS);
	return t;
}

void
rts_aggr_init()
{
	if (aggr_inst_table != nullptr)
		return;
	aggr_inst_table = make_table("aggr_inst_table");
	aggr_flt_table = make_table("aggr_flt_table");
	aggr_cfg_table = make_table("aggr_cfg_table");
}

// A request copied whole, after the common checks. Every fixed field is
// read from every request, so an older layout must still carry them all.
struct request {
	uint8_t *b = nullptr;
	uint32_t len = 0;
	uint32_t data = 0;	// where the names begin
	int op = 0;
	uint32_t seq = 0;
	~request() { free(b, M_TEMP); }

	int load(mbuf *m, uint32_t fixed)
	{
		rts_msghdr h;
		if (int e = flow_request_hdr(m, RTS_AGGR_VERSION, fixed, &h))
			return e;
		b = static_cast<uint8_t *>(malloc(h.rtm_msglen, M_TEMP, M_NOWAIT));
		if (b == nullptr)
			return ENOMEM;
		m_copydata(m, 0, int(h.rtm_msglen), b);
		len = h.rtm_msglen;
		data = h.rtm_fixlen;
		op = h.rtm_op;
		seq = h.rtm_seq;
		return 0;
	}

	// The name of n bytes (its NUL counted) at *at into a field of width
	// bytes; *at moves past its padded room. Refused: no name (22), one
	// past the message (40), one longer than its field or without its
	// NUL (22).
	int name(uint32_t *at, uint32_t n, uint32_t width, uint8_t *field) const
	{
		if (n == 0)
			return EINVAL;
		if (uint64_t(*at) + n > len)
			return EMSGSIZE;
		const char *s = reinterpret_cast<const char *>(b + *at);
		const size_t sl = strnlen(s, n);
		if (sl >= n || sl >= width)
			return EINVAL;
		memset(field, 0, width);
		memcpy(field, s, sl);
		*at += aggr_name_room(uint32_t(sl));
		return 0;
	}
};

template <uint32_t N>
int
answer(mbuf **r, uint32_t kind, const request &q, const aggr_object<N> *o, const char *fn)
{
	return flow_reply(r, rts_aggr_objmlen(kind, o), [&](uint8_t *b) {
		const uint32_t n = rts_aggr_objmput(kind, q.op, o, b);
		rts_msghdr h;
		memcpy(&h, b, sizeof h);
		h.rtm_seq = q.seq;
		memcpy(b, &h, sizeof h);
		return n;
	}, fn);
}

// Instances: the request's fields into the image (all but the id).
int
inst_fields(const request &q, uint8_t *img)
{
	const uint32_t count = flow_u32(q.b, AIM_VALUE_COUNT);
	if (count > AGGR_VALUES_MAX)
		return EINVAL;
	uint32_t at = q.data;
	if (int e = q.name(&at, flow_u32(q.b, AIM_NAMELEN), AGGR_NAME_LEN, img + AGI_NAME))
		return e;
	if (int e = q.name(&at, flow_u32(q.b, AIM_FSPECLEN), AGGR_NAME_LEN, img + AGI_FSPEC))
		return e;
	if (int e = q.name(&at, flow_u32(q.b, AIM_ST_FLTLEN), AGGR_ST_FLT_LEN, img + AGI_ST_FLT))
		return e;
	flow_put_u32(img, AG_OP, uint32_t(q.op == OP_ADD_GET ? OP_ADD :
	    q.op == OP_CHANGE_GET ? OP_CHANGE : q.op));
	flow_put_u32(img, AGI_VALUE_COUNT, count);
	memcpy(img + AGI_HALF_A, q.b + AIM_HALF_A, 4);
	img[AGI_BYTE_A] = q.b[AIM_BYTE_A];
	img[AGI_BYTE_B] = q.b[AIM_BYTE_B];
	for (uint32_t v = 0; v < AGGR_VALUES_MAX; v++)
		flow_put_u32(img, AGI_VALUES + 4 * v, v < count ? q.b[AIM_VALUES + v] : 0);
	memcpy(img + AGI_TRIPLE, q.b + AIM_TRIPLE, AGI_TRIPLE_LEN);
	memcpy(img + AGI_ENTRIES, q.b + AIM_ENTRIES, AGI_ENTRIES_LEN);
	return 0;
}

// A kind kept in an index table: its table (made by the first request),
// whether the table gives the ids, and where its image keeps the id.
struct table_kind {
	itable32 *const *table;
	bool table_ids;
	uint32_t id_at;
};

// The records kept in an index table. A new record takes a filled image;
// instances and filters get the lowest free id of their table, a
// configuration is kept at the id its image names (EEXIST when taken).
// Any failure keeps nothing.
template <uint32_t N>
int
table_set(const table_kind &k, const uint8_t *img, aggr_object<N> **out)
{
	uint32_t id = flow_u32(img, k.id_at);
	// The table's insert would put a new record over a kept one.
	if (!k.table_ids && itable32_lookup(*k.table, id) != nullptr)
		return EEXIST;
	auto *o = static_cast<aggr_object<N> *>(malloc(sizeof(aggr_object<N>), M_AGGREGATOR,
	    M_NOWAIT));
	if (o == nullptr)
		return ENOMEM;
	*o = {};
	memcpy(o->img, img, N);
	const int e = k.table_ids ? itable32_alloc(*k.table, o, &id, ITABLE_RANGE_GENERAL) :
	    itable32_insert(*k.table, o, id);
	if (e != 0) {
		free(o, M_AGGREGATOR);
		return e;
	}
	flow_put_u32(o->img, k.id_at, id);
	*out = o;
	return 0;
}

template <uint32_t N>
void
table_change(aggr_object<N> *o, const uint8_t *img)
{
	memcpy(o->img, img, sizeof o->img);
}

template <uint32_t N>
void
table_clear(const table_kind &k, aggr_object<N> *o)
{
	itable32_remove(*k.table, flow_u32(o->img, k.id_at));
	free(o, M_AGGREGATOR);
}

constexpr table_kind inst_kind = {&aggr_inst_table, true, AGI_ID},
		     flt_kind = {&aggr_flt_table, true, AGF_ID},
		     cfg_kind = {&aggr_cfg_table, false, AGC_ID};

// The objects kept in an index table (instances, filters, configurations)
// share one request engine: fill writes the request's fields into a copy
// of the image, which replaces the object only when every check passed.
// Instances and filters take their ids from the table (lowest first) and
// answer operations 8 and 9; configurations are kept at the id asked for.
template <uint32_t N, typename Fill>
int
table_request(const request &q, mbuf **r, uint32_t kind, const table_kind &k, uint32_t id,
    Fill fill, const char *fn)
{
	using object = aggr_object<N>;
	object *o = static_cast<object *>(itable32_lookup(*k.table, id));
	int op = q.op;
	if (k.table_ids && (op == OP_ADD_GET || op == OP_CHANGE_GET))
		op = op == OP_ADD_GET ? OP_ADD : OP_CHANGE;
	else if (op > OP_GET_NEXT)
		return EOPNOTSUPP;
	switch (op) {
	case OP_ADD: {
		if (k.table_ids ? id != 0 : o != nullptr)
			return k.table_ids ? EINVAL : EEXIST;
		uint8_t staged[N] = {};
		if (int e = fill(staged))
			return e;
		if (int e = table_set(k, staged, &o))
			return e;
		(void)aggr_publish(OP_ADD, o);
		break;
	}
	case OP_CHANGE: {
		if (o == nullptr)
			return EINVAL;
		uint8_t staged[N];
		memcpy(staged, o->img, N);
		if (int e = fill(staged))
			return e;
		table_change(o, staged);
		(void)aggr_publish(OP_CHANGE, o);
		break;
	}
	case OP_DELETE:
		if (o == nullptr)
			return EINVAL;
		(void)aggr_publish(OP_DELETE, o);
		table_clear(k, o);
		return 0;
	case OP_GET:
	case OP_GET_NEXT:
		if (op == OP_GET_NEXT) {
			uint32_t out;
			o = static_cast<object *>(itable32_getnext(*k.table, &id, &out, ITABLE_WALK_ALL));
		}
		if (o == nullptr)
			return EINVAL;
		break;
	default:
		return EOPNOTSUPP;
	}
	if (q.op == OP_ADD || q.op == OP_CHANGE)
		return 0;
	return answer(r, kind, q, o, fn);
}

// Filters and configurations: a key at 28 and one name after the fixed
// part, whose length (NUL counted) is at namelen_at; extra reads the rest
// of the request, the name's end given.
template <uint32_t N, typename Extra>
int
named_request(void *message, mbuf **r, uint32_t fixed, uint32_t namelen_at, uint32_t kind,
    const table_kind &k, uint32_t name_at, Extra extra, const char *fn)
{
	request q;
	if (int e = q.load(static_cast<mbuf *>(message), fixed))
		return e;
	const uint32_t namelen = flow_u32(q.b, namelen_at);
	if (namelen == 0)
		return EINVAL;
	rts_aggr_init();
	const uint32_t id = flow_u32(q.b, 28);
	return table_request<N>(q, r, kind, k, id, [&](uint8_t *img) -> int {
		uint32_t at = q.data;
		if (int e = q.name(&at, namelen, AGGR_NAME_LEN, img + name_at))
			return e;
		flow_put_u32(img, k.id_at, id);
		return extra(q, img, at);
	}, fn);
}

} // namespace

void
rts_set_hist_def(aggr_hist *h, const uint8_t *named, int op, uint32_t slot, uint32_t word,
    const uint8_t *buckets, uint32_t bytes)
{
	uint8_t staged[AGGR_HIST_LEN];
	memcpy(staged, named, sizeof staged);
	flow_put_u32(staged, AG_OP, uint32_t(op));
	flow_put_u32(staged, AGH_ID, slot);
	flow_put_u32(staged, AGH_WORD, word);
	flow_put_u32(staged, AGH_BUCKETS_N, bytes / 8);
	memcpy(staged + AGH_BUCKETS, buckets, bytes);
	memcpy(h->img, staged, sizeof staged);
	h->in_use = 1;
}

void
rts_clear_hist_def(aggr_hist *h)
{
	h->in_use = 0;
}

void
rts_set_flft_def(aggr_flft *f, int op, const uint8_t *entries, uint32_t count)
{
	memset(f->img, 0, sizeof f->img);
	flow_put_u32(f->img, AG_OP, uint32_t(op));
	flow_put_u32(f->img, AGFF_COUNT, count);
	memcpy(f->img + AGFF_ENTRIES, entries, AGGR_FLFT_ENTRY_LEN * count);
	f->in_use = 1;
}

void
rts_clear_flft_def(aggr_flft *f)
{
	f->in_use = 0;
}

// The stores kept in index tables, through their kinds.
#define AGGR_TABLE_STORE(k, object)                                     \
	int rts_set_##k##_def(const uint8_t *img, object **out)         \
	{                                                               \
		return table_set(k##_kind, img, out);                 \
	}                                                               \
	void rts_change_##k##_def(object *o, const uint8_t *img)        \
	{                                                               \
		table_change(o, img);                                   \
	}                                                               \
	void rts_clear_##k##_def(object *o)                             \
	{                                                               \
		table_clear(k##_kind, o);                             \
	}
AGGR_TABLE_STORE(inst, aggr_inst)
AGGR_TABLE_STORE(flt, aggr_flt)
AGGR_TABLE_STORE(cfg, aggr_cfg)
#undef AGGR_TABLE_STORE

int
rts_aggr_instmproc(void *message, mbuf **r, rtcb *)
{
	request q;
	if (int e = q.load(static_cast<mbuf *>(message), RTS_AGGR_INST_FIXLEN))
		return e;
	if (flow_u32(q.b, AIM_NAMELEN) == 0 || flow_u32(q.b, AIM_FSPECLEN) == 0 ||
	    flow_u32(q.b, AIM_ST_FLTLEN) == 0)
		return EINVAL;
	rts_aggr_init();
	const uint32_t id = flow_u32(q.b, AIM_ID);
	return table_request<AGGR_INST_LEN>(q, r, AGGR_KIND_INST, inst_kind, id,
	    [&](uint8_t *img) { return inst_fields(q, img); }, "rts_aggr_instmproc");
}

int
rts_aggr_histmproc(void *message, mbuf **r, rtcb *)
{
	request q;
	if (int e = q.load(static_cast<mbuf *>(message), RTS_AGGR_HIST_FIXLEN))
		return e;
	const uint32_t id = flow_u32(q.b, AHM_ID);
	const uint8_t namelen = q.b[AHM_NAMELEN];
	if (id >= AGGR_HIST_SLOTS || namelen == 0)
		return EINVAL;
	aggr_hist &h = aggr_hist_table[id];
	switch (q.op) {
	case OP_ADD:
	case OP_CHANGE: {
		if ((q.op == OP_ADD) == (h.in_use != 0))
			return q.op == OP_ADD ? EEXIST : EINVAL;
		uint8_t staged[AGGR_HIST_LEN] = {};
		uint32_t at = q.data;
		if (int e = q.name(&at, namelen, AGGR_NAME_LEN, staged + AGH_NAME))
			return e;
		const uint32_t bytes = q.b[AHM_BUCKET_BYTES];
		if (uint64_t(at) + bytes > q.len)
			return EMSGSIZE;
		rts_set_hist_def(&h, staged, q.op, id, flow_u32(q.b, AHM_WORD), q.b + at, bytes);
		(void)aggr_publish(q.op, &h);
		return 0;
	}
	case OP_DELETE:
		if (!h.in_use)
			return EINVAL;
		(void)aggr_publish(OP_DELETE, &h);
		rts_clear_hist_def(&h);
		return 0;
	case OP_GET:
		return answer(r, AGGR_KIND_HIST, q, &h, "rts_aggr_histmproc");
	case OP_GET_NEXT:
		if (id + 1 >= AGGR_HIST_SLOTS)
			return EINVAL;
		return answer(r, AGGR_KIND_HIST, q, &aggr_hist_table[id + 1], "rts_aggr_histmproc");
	default:
		return EOPNOTSUPP;
	}
}

int
rts_aggr_fltmproc(void *message, mbuf **r, rtcb *)
{
	// A filter keeps its name only; data after it must still lie in the
	// message.
	return named_request<AGGR_FLT_LEN>(message, r, RTS_AGGR_FLT_FIXLEN, AFM_NAMELEN,
	    AGGR_KIND_FLT, flt_kind, AGF_NAME,
	    [](const request &q, uint8_t *, uint32_t end) {
		return uint64_t(end) + flow_u32(q.b, AFM_DATALEN) > q.len ? EMSGSIZE : 0;
	}, "rts_aggr_fltmproc");
}

int
rts_aggr_flftmproc(void *message, mbuf **r, rtcb *)
{
	request q;
	if (int e = q.load(static_cast<mbuf *>(message), RTS_AGGR_FLFT_FIXLEN))
		return e;
	aggr_flft &f = aggr_flft_params;
	switch (q.op) {
	case OP_ADD:
	case OP_CHANGE: {
		if ((q.op == OP_ADD) == (f.in_use != 0))
			return q.op == OP_ADD ? EEXIST : EINVAL;
		const uint32_t count = flow_u32(q.b, AFFM_COUNT);
		if (count > AGGR_FLFT_MAX)
			return EINVAL;
		if (uint64_t(q.data) + AGGR_FLFT_ENTRY_LEN * count > q.len)
			return EMSGSIZE;
		rts_set_flft_def(&f, q.op, q.b + q.data, count);
		(void)aggr_publish(q.op, &f);
		return 0;
	}
	case OP_DELETE:
		if (!f.in_use)
			return EINVAL;
		(void)aggr_publish(OP_DELETE, &f);
		rts_clear_flft_def(&f);
		return 0;
	case OP_GET:
		if (!f.in_use)
			return EINVAL;
		return answer(r, AGGR_KIND_FLFT, q, &f, "rts_aggr_flftmproc");
	default:
		return EOPNOTSUPP;
	}
}

int
rts_aggr_cfgmproc(void *message, mbuf **r, rtcb *)
{
	return named_request<AGGR_CFG_LEN>(message, r, RTS_AGGR_CFG_FIXLEN, ACM_NAMELEN,
	    AGGR_KIND_CFG, cfg_kind, AGC_NAME,
	    [](const request &q, uint8_t *img, uint32_t) {
		flow_put_u32(img, AGC_WORD_A, flow_u32(q.b, ACM_WORD_A));
		flow_put_u32(img, AGC_WORD_B, flow_u32(q.b, ACM_WORD_B));
		return 0;
	}, "rts_aggr_cfgmproc");
}

} // namespace kernel
