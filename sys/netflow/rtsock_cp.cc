// The collector configuration's requests (types 58 to 61): the checks a
// request passes before anything is read or kept, the store, its replies,
// and the publication of every change (a report, then the record).

#include "netflow/rtsock_cp.h"

#include "net/if_var.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_service_registry.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"

namespace kernel {

cp_params_set cp_params[CP_SETS];
cp_cmt_marker cmt_marker[CP_SETS];
cp_fspec_table fspec_params[CP_SETS];
patroot *icpmap_root;
patroot *ifsmap_root;
uint8_t state_initialized;

namespace {

enum : int { OP_ADD = 1, OP_CHANGE = 2, OP_DELETE = 3, OP_GET = 4, OP_GET_NEXT = 5 };


// A string field holds its NUL within its width.
bool
terminated(const uint8_t *b, uint32_t off, uint32_t width)
{
	return strnlen(reinterpret_cast<const char *>(b + off), width) < width;
}

void
rdstr(char *dst, const uint8_t *b, uint32_t off, uint32_t width)
{
	memcpy(dst, b + off, width);
	dst[width - 1] = '\0';
}

// The request's fixed part, zero beyond the message. Every field is read
// from every request, so an older layout must still carry them all: a
// shorter fixed part is refused, as is data the message does not hold.
// The common checks run first, in their order.
int
fixed_part(mbuf *m, uint8_t version, uint32_t fixed, uint8_t *out, uint32_t datalen_at)
{
	rts_msghdr h;
	if (int e = flow_request_hdr(m, version, fixed, &h))
		return e;
	if (int e = rts_plain_copy(m, out, fixed))
		return e;
	if (datalen_at != 0 && uint64_t(h.rtm_fixlen) + flow_u32(out, datalen_at) > h.rtm_msglen)
		return EMSGSIZE;
	return 0;
}

// The data part after the fixed part, in M_COLLECTOR (none for 0 bytes).
int
data_part(mbuf *m, const uint8_t *fixed, uint32_t len, uint8_t **out)
{
	*out = nullptr;
	if (len == 0)
		return 0;
	auto *d = static_cast<uint8_t *>(malloc(len, M_COLLECTOR, M_NOWAIT));
	if (d == nullptr)
		return ENOMEM;
	m_copydata(m, reinterpret_cast<const rts_msghdr *>(fixed)->rtm_fixlen, int(len), d);
	*out = d;
	return 0;
}

bool
params_texts_terminated(const uint8_t *b)
{
	for (uint32_t i = 0; i < 2; i++)
		if (!terminated(b, CPM_TEXT_A + CP_TEXT_LEN * i, CP_TEXT_LEN) ||
		    !terminated(b, CPM_TEXT_B + CP_TEXT_LEN * i, CP_TEXT_LEN) ||
		    !terminated(b, CPM_TEXT_C + CP_TEXT_LEN * i, CP_TEXT_LEN))
			return false;
	return terminated(b, CPM_TEXT_D, CP_TEXT_LEN) && terminated(b, CPM_TEXT_E, CP_TEXT_E_LEN);
}

cp_iif_cp_map *
icpmap_get(const char *key)
{
	patnode *p = patricia_get(icpmap_root, CP_NAME_LEN, key);
	return reinterpret_cast<cp_iif_cp_map *>(p);
}

cp_iif_cp_map *
icpmap_next(cp_iif_cp_map *m)
{
	patnode *p = patricia_find_next(icpmap_root, m != nullptr ? &m->icpmap_patnode : nullptr);
	return reinterpret_cast<cp_iif_cp_map *>(p);
}

cp_iif_fspec_map *
ifsmap_get(const char *key)
{
	return reinterpret_cast<cp_iif_fspec_map *>(patricia_get(ifsmap_root, 2 * CP_NAME_LEN,
	    key));
}

} // namespace

// The store.

void
rts_set_cp_params(cp_params_set *set, const uint8_t *b)
{
	for (uint32_t i = 0; i < 2; i++) {
		set->word_a[i] = flow_u32(b, CPM_WORD_A + 4 * i);
		rdstr(set->text_a[i], b, CPM_TEXT_A + CP_TEXT_LEN * i, CP_TEXT_LEN);
		rdstr(set->text_b[i], b, CPM_TEXT_B + CP_TEXT_LEN * i, CP_TEXT_LEN);
		rdstr(set->text_c[i], b, CPM_TEXT_C + CP_TEXT_LEN * i, CP_TEXT_LEN);
	}
	rdstr(set->text_d, b, CPM_TEXT_D, CP_TEXT_LEN);
	set->word_b = flow_u32(b, CPM_WORD_B);
	set->word_c = flow_u32(b, CPM_WORD_C);
	rdstr(set->text_e, b, CPM_TEXT_E, CP_TEXT_E_LEN);
	set->word_d = flow_u32(b, CPM_WORD_D);
	set->word_e = flow_u32(b, CPM_WORD_E);
	set->word_f = flow_u32(b, CPM_WORD_F);
	set->set_index = flow_u32(b, CPM_INDEX);
	set->in_use = 1;
}

void
rts_delete_cp_params(cp_params_set *set)
{
	set->in_use = 0;
}

void
rts_cp_create_fspec_table(cp_fspec_table *t, uint32_t set_index, uint8_t *entries,
    uint32_t count)
{
	*t = cp_fspec_table{};
	t->entries = entries;
	t->num_entries = count;
	t->set_index = set_index;
	t->in_use = 1;
}

void
rts_cp_change_fspec_table(cp_fspec_table *t, uint8_t *entries, uint32_t count)
{
	free(t->entries, M_COLLECTOR);	// none for a table without entries
	t->entries = entries;
	t->num_entries = count;
}

void
rts_cp_delete_fspec_table(cp_fspec_table *t)
{
	rts_cp_change_fspec_table(t, nullptr, 0);
	t->in_use = 0;
}

cp_iif_cp_map *
rts_create_iif_cp_map_table(const char *key, const ifd *d, const uint8_t *b, uint8_t *entries,
    uint32_t count)
{
	auto *m = static_cast<cp_iif_cp_map *>(malloc(sizeof(cp_iif_cp_map), M_COLLECTOR,
	    M_WAITOK | M_ZERO));
	memcpy(m->mo_name, key, CP_NAME_LEN);
	m->pic_slot = d->ifd_picslot;
	m->fpc_slot = d->ifd_fpc;
	rts_change_iif_cp_map_table(m, b, entries, count);
	patricia_node_init_length(&m->icpmap_patnode, CP_NAME_LEN);
	if (patricia_add(icpmap_root, &m->icpmap_patnode) == 0)
		panic("Assertion %s (file %s, line %d) failed!",
		    "patricia_add(icpmap_root, &icpmap_table->icpmap_patnode)", __FILE__, __LINE__);
	return m;
}

void
rts_change_iif_cp_map_table(cp_iif_cp_map *m, const uint8_t *b, uint8_t *entries,
    uint32_t count)
{
	free(m->entries, M_COLLECTOR);
	m->entries = entries;
	m->num_entries = uint16_t(count);
	rdstr(m->cp_name, b, ICM_CP_NAME, CP_NAME_LEN);
	m->map_word = flow_u32(b, ICM_WORD);
}

void
rts_delete_iif_cp_map_table(cp_iif_cp_map *m)
{
	if (patricia_delete(icpmap_root, &m->icpmap_patnode) == 0)
		panic("Assertion %s (file %s, line %d) failed!",
		    "patricia_delete(icpmap_root, &icpmap_table->icpmap_patnode)", __FILE__,
		    __LINE__);
	free(m->entries, M_COLLECTOR);
	free(m, M_COLLECTOR);
}

cp_iif_fspec_map *
rts_create_iif_fspec_map_table(const cp_iif_fspec_map *in, const ifd *d)
{
	auto *map = static_cast<cp_iif_fspec_map *>(malloc(sizeof(cp_iif_fspec_map), M_COLLECTOR,
	    M_WAITOK | M_ZERO));
	*map = *in;
	map->pic_slot = d->ifd_picslot;
	map->fpc_slot = d->ifd_fpc;
	patricia_node_init_length(&map->ifsmap_patnode, 2 * CP_NAME_LEN);
	if (patricia_add(ifsmap_root, &map->ifsmap_patnode) == 0)
		panic("Assertion %s (file %s, line %d) failed!",
		    "patricia_add(ifsmap_root, &ifsmap_table->ifsmap_patnode)", __FILE__, __LINE__);
	return map;
}

void
rts_change_iif_fspec_map_table(cp_iif_fspec_map *map, const cp_iif_fspec_map *in)
{
	memcpy(map->fspec_name, in->fspec_name, CP_TEXT_LEN);
	map->map_word = in->map_word;
}

void
rts_delete_iif_fspec_map_table(cp_iif_fspec_map *map)
{
	if (patricia_delete(ifsmap_root, &map->ifsmap_patnode) == 0)
		panic("Assertion %s (file %s, line %d) failed!",
		    "patricia_delete(ifsmap_root, &iif_fspec_table->ifsmap_patnode)", __FILE__,
		    __LINE__);
	free(map, M_COLLECTOR);
}

// The requests.

int
rts_cp_cmtmarker(int op, uint32_t set_index)
{
	if (set_index != CP_MARKER_SET)
		return EOPNOTSUPP;
	cp_cmt_marker &mk = cmt_marker[set_index];
	switch (op) {
	case OP_ADD:
		if (mk.in_use)
			return EEXIST;
		mk.in_use = 1;
		(void)rts_cp_params_attach(set_index, CP_KIND_MARKER);
		return 0;
	case OP_DELETE:
		if (!mk.in_use)
			return EINVAL;
		(void)rts_cp_params_detach(set_index, CP_KIND_MARKER);
		mk.in_use = 0;
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
rts_cp_paramsmproc(void *message, mbuf **r, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	uint8_t b[RTS_CP_PARAMS_LEN];
	if (int e = fixed_part(m, RTS_CP_PARAMS_VERSION, RTS_CP_PARAMS_LEN, b, 0))
		return e;
	const auto *h = reinterpret_cast<const rts_msghdr *>(b);
	rts_request_scope scope(cb, RTS_CP_PARAMS_TYPE, h->rtm_op, false);
	rts_cp_init();
	const uint32_t set_index = flow_u32(b, CPM_INDEX);
	if (set_index >= CP_SETS)
		return EINVAL;
	if (flow_u32(b, CPM_MARKER) != 0)
		return rts_cp_cmtmarker(h->rtm_op, set_index);
	cp_params_set &set = cp_params[set_index];
	switch (h->rtm_op) {
	case OP_ADD:
	case OP_CHANGE:
		if ((h->rtm_op == OP_ADD) == (set.in_use != 0))
			return h->rtm_op == OP_ADD ? EEXIST : EINVAL;
		if (!params_texts_terminated(b))
			return EINVAL;
		rts_set_cp_params(&set, b);
		if (h->rtm_op == OP_ADD)
			(void)rts_cp_params_attach(set_index, CP_KIND_PARAMS);
		else
			(void)rts_cp_params_change(set_index, CP_KIND_PARAMS);
		return 0;
	case OP_DELETE:
		if (!set.in_use)
			return EINVAL;
		(void)rts_cp_params_detach(set_index, CP_KIND_PARAMS);
		rts_delete_cp_params(&set);
		return 0;
	case OP_GET:
		if (!set.in_use)
			return EINVAL;
		return flow_reply(r, rts_cp_paramsmlen(), [&](uint8_t *o) {
			return rts_cp_paramsmput(OP_GET, h->rtm_seq, &set, CP_KIND_PARAMS,
			    set.set_index, o);
		}, "rts_cp_paramsmproc");
	default:
		return EOPNOTSUPP;
	}
}

int
rts_cp_fspecmproc(void *message, mbuf **r, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	uint8_t b[RTS_CP_FSPEC_FIXLEN];
	if (int e = fixed_part(m, RTS_CP_MAP_VERSION, RTS_CP_FSPEC_FIXLEN, b, FSM_DATALEN))
		return e;
	const auto *h = reinterpret_cast<const rts_msghdr *>(b);
	rts_request_scope scope(cb, RTS_CP_FSPEC_TYPE, h->rtm_op, false);
	const uint32_t set_index = flow_u32(b, FSM_INDEX);
	if (set_index >= CP_SETS)
		return EINVAL;
	cp_fspec_table &t = fspec_params[set_index];
	const int op = h->rtm_op;
	switch (op) {
	case OP_ADD:
	case OP_CHANGE: {
		if ((op == OP_ADD) == (t.in_use != 0))
			return op == OP_ADD ? EEXIST : EINVAL;
		const uint32_t count = flow_u32(b, FSM_DATALEN) / CP_FSPEC_ENTRY_LEN;
		// The new entries are in hand before the old ones go: a change
		// that cannot be kept leaves the table as it was.
		uint8_t *entries;
		if (int e = data_part(m, b, count * CP_FSPEC_ENTRY_LEN, &entries))
			return e;
		if (op == OP_ADD) {
			rts_cp_create_fspec_table(&t, set_index, entries, count);
			(void)rts_cp_fspec_attach(&t);
		} else {
			rts_cp_change_fspec_table(&t, entries, count);
			(void)rts_cp_fspec_change(&t);
		}
		return 0;
	}
	case OP_DELETE:
		if (!t.in_use)
			return EINVAL;
		(void)rts_cp_fspec_detach(&t);
		rts_cp_delete_fspec_table(&t);
		return 0;
	case OP_GET:
		if (!t.in_use)
			return EINVAL;
		return flow_reply(r, rts_cp_fspecmlen(&t), [&](uint8_t *o) {
			return rts_cp_fspecmput(OP_GET, h->rtm_seq, &t, o);
		}, "rts_cp_fspecmproc");
	default:
		return EOPNOTSUPP;
	}
}

namespace {

// An add of a map for the key (creating or changing it); takes the
// entries (M_COLLECTOR, or none).
int
iif_cp_map_add(const uint8_t *b, const char *key, uint8_t *entries, uint32_t count)
{
	char dev[CP_NAME_LEN];
	const ifd *d = cp_iif_device(key, dev);
	int error = 0;
	if (d == nullptr) {
		kern_log(LOG_ERR, "%s(): Rejecting iif->cpmap config request; ifd for (%s) doesnt "
		    "exist\n", "rts_iif_cp_mapmproc", dev);
		error = ENOENT;
	} else if (key[0] == '\0') {
		error = EINVAL;
	}
	if (error != 0) {
		free(entries, M_COLLECTOR);
		return error;
	}
	if (cp_iif_cp_map *m = icpmap_get(key)) {
		rts_change_iif_cp_map_table(m, b, entries, count);
		(void)rts_iif_cp_map_change(m);
	} else {
		(void)rts_iif_cp_map_attach(rts_create_iif_cp_map_table(key, d, b, entries, count));
	}
	return 0;
}

} // namespace

int
rts_iif_cp_mapmproc(void *message, mbuf **r, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	uint8_t b[RTS_IIF_CP_MAP_FIXLEN];
	if (int e = fixed_part(m, RTS_CP_MAP_VERSION, RTS_IIF_CP_MAP_FIXLEN, b, ICM_DATALEN))
		return e;
	const auto *h = reinterpret_cast<const rts_msghdr *>(b);
	rts_request_scope scope(cb, RTS_IIF_CP_MAP_TYPE, h->rtm_op, false);
	rts_cp_init();
	if (!terminated(b, ICM_MO_NAME, CP_NAME_LEN) || !terminated(b, ICM_CP_NAME, CP_NAME_LEN))
		return EINVAL;
	char key[CP_NAME_LEN];
	memcpy(key, b + ICM_MO_NAME, CP_NAME_LEN);
	const int op = h->rtm_op;
	switch (op) {
	case OP_ADD: {
		const uint32_t count = flow_u32(b, ICM_COUNT);
		// The entries the count names must lie in the declared data,
		// and a map's count has 16 bits.
		if (count > 0xffff || uint64_t(count) * CP_MAP_ENTRY_LEN > flow_u32(b, ICM_DATALEN))
			return EINVAL;
		uint8_t *data;
		if (int e = data_part(m, b, count * CP_MAP_ENTRY_LEN, &data))
			return e;
		return iif_cp_map_add(b, key, data, count);
	}
	case OP_DELETE: {
		if (key[0] == '\0')
			return EINVAL;
		cp_iif_cp_map *map = icpmap_get(key);
		if (map == nullptr)
			return ENOENT;
		(void)rts_iif_cp_map_detach(map);
		rts_delete_iif_cp_map_table(map);
		return 0;
	}
	case OP_GET:
	case OP_GET_NEXT: {
		cp_iif_cp_map *map;
		if (key[0] == '\0')
			map = icpmap_next(nullptr);
		else if (op == OP_GET)
			map = icpmap_get(key);
		else if (cp_iif_cp_map *at = icpmap_get(key))
			map = icpmap_next(at);
		else
			return ENOENT;
		if (map == nullptr)
			return ENOENT;
		return flow_reply(r, rts_iif_cp_mapmlen(map->num_entries), [&](uint8_t *o) {
			return rts_iif_cp_mapmput(op, h->rtm_seq, map, o);
		}, "rts_iif_cp_mapmproc");
	}
	default:
		return EOPNOTSUPP;
	}
}

int
rts_iif_fspec_mapmproc(void *message, mbuf **r, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	uint8_t b[RTS_IIF_FSPEC_MAP_LEN];
	if (int e = fixed_part(m, RTS_CP_MAP_VERSION, RTS_IIF_FSPEC_MAP_LEN, b, 0))
		return e;
	const auto *h = reinterpret_cast<const rts_msghdr *>(b);
	rts_request_scope scope(cb, RTS_IIF_FSPEC_MAP_TYPE, h->rtm_op, false);
	rts_cp_init();
	if (!terminated(b, IFM_CP_NAME, CP_NAME_LEN) || !terminated(b, IFM_IIF_NAME, CP_NAME_LEN) ||
	    !terminated(b, IFM_FSPEC_NAME, CP_TEXT_LEN))
		return EINVAL;
	cp_iif_fspec_map in = {};
	rdstr(in.cp_name, b, IFM_CP_NAME, CP_NAME_LEN);
	rdstr(in.iif_name, b, IFM_IIF_NAME, CP_NAME_LEN);
	rdstr(in.fspec_name, b, IFM_FSPEC_NAME, CP_TEXT_LEN);
	in.map_word = flow_u32(b, IFM_WORD);
	const ifd *d = ifd_find(in.cp_name, int(strlen(in.cp_name)));
	if (d == nullptr) {
		kern_log(LOG_ERR, "%s(): Rejecting iif->fspec config request; ifd for %s doesnt "
		    "exist\n", "rts_iif_fspec_mapmproc", in.cp_name);
		return ENOENT;
	}
	const size_t cp_len = strlen(in.cp_name);
	memcpy(in.key, in.cp_name, cp_len);
	memcpy(in.key + cp_len, in.iif_name, strlen(in.iif_name));
	const int op = h->rtm_op;
	switch (op) {
	case OP_ADD: {
		if (in.cp_name[0] == '\0' || in.iif_name[0] == '\0' || in.fspec_name[0] == '\0')
			return EINVAL;
		if (cp_iif_fspec_map *map = ifsmap_get(in.key)) {
			rts_change_iif_fspec_map_table(map, &in);
			(void)rts_iif_fspec_map_change(map);
		} else {
			(void)rts_iif_fspec_map_attach(rts_create_iif_fspec_map_table(&in, d));
		}
		return 0;
	}
	case OP_DELETE: {
		if (in.cp_name[0] == '\0' || in.iif_name[0] == '\0')
			return EINVAL;
		cp_iif_fspec_map *map = ifsmap_get(in.key);
		if (map == nullptr)
			return ENOENT;
		(void)rts_iif_fspec_map_detach(map);
		rts_delete_iif_fspec_map_table(map);
		return 0;
	}
	case OP_GET:
	case OP_GET_NEXT: {
		if (in.cp_name[0] == '\0')
			return EINVAL;
		patnode *p;
		if (in.iif_name[0] == '\0') {
			if (op == OP_GET_NEXT)
				return EINVAL;
			p = patricia_subtree_match(ifsmap_root, uint16_t(8 * cp_len), in.key);
		} else if (op == OP_GET) {
			p = patricia_get(ifsmap_root, 2 * CP_NAME_LEN, in.key);
		} else {
			cp_iif_fspec_map *at = ifsmap_get(in.key);
			if (at == nullptr)
				return ENOENT;
			p = patricia_find_next(ifsmap_root, &at->ifsmap_patnode);
		}
		if (p == nullptr)
			return ENOENT;
		const auto *map = reinterpret_cast<const cp_iif_fspec_map *>(p);
		return flow_reply(r, rts_iif_fspec_mapmlen(), [&](uint8_t *o) {
			return rts_iif_fspec_mapmput(op, h->rtm_seq, map, o);
		}, "rts_iif_fspec_mapmproc");
	}
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
