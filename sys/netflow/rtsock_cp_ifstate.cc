// The collector configuration in the ifstate queue (type 33): one record
// an object, what a deleted object leaves for the clients that have not
// seen its delete, the messages ifstate-mode sockets read, the record's
// info and its trace line.

#include "netflow/rtsock_cp.h"

#include "netflow/rtsock_aggr.h"

#include "ifjournal/rtsock_ifstate_log.h"
#include "net/if_var.h"
#include "netrtsock/rtsock_ifs.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

constexpr int CP_INFO_LEN = 436;
struct cp_info {
	char mo_name[CP_NAME_LEN];
	char cp_name[CP_NAME_LEN];
	char iif_name[CP_NAME_LEN];
	char fspec_name[CP_TEXT_LEN];
};
static_assert(sizeof(cp_info) == CP_INFO_LEN);

// Fills a zeroed snapshot and deletes the record with it.
template <typename Fill>
void
cp_detach(rts_ifstate *record, Fill fill)
{
	if (record == nullptr)
		return;
	auto *snap = rts_ifstate_alloc<cp_del_snapshot>();
	fill(snap);
	flow_ifstate_detach(record, snap);
}

void
copy_name(char *dst, const char *src, size_t width)
{
	strlcpy(dst, src, width);
}

// The three names a flow map carries (its collector device, its input
// interface and its filter), between a map, its snapshot and the info block.
template <typename To, typename From>
void
copy_fspec_names(To *to, const From *from)
{
	copy_name(to->cp_name, from->cp_name, CP_NAME_LEN);
	copy_name(to->iif_name, from->iif_name, CP_NAME_LEN);
	copy_name(to->fspec_name, from->fspec_name, CP_TEXT_LEN);
}

int
rts_cp_cfg_ifstate_asyncdelmsg(rts_ifstate_ident *ident, rtcb *cb, rts_ifstate *record)
{
	const rts_flow_ifstate *rec = flow_record_of(record);
	const cp_del_snapshot *s = cp_snapshot_of(record);
	if (s == nullptr)
		return EINVAL;
	const char *fn = "rts_cp_cfg_ifstate_asyncdelmsg";
	auto deliver = [&](uint32_t len, uint32_t (*delmput)(const cp_del_snapshot *, uint8_t *)) {
		return flow_deliver(ident, cb, len, [&](uint8_t *b) { return delmput(s, b); }, fn);
	};
	switch (rec->cfg_kind) {
	case CP_KIND_PARAMS:
	case CP_KIND_MARKER:
		return deliver(rts_cp_paramsmlen(), rts_cp_params_ifstate_delmput);
	case CP_KIND_FSPEC:
		return deliver(rts_cp_fspecmlen(nullptr), rts_cp_fspec_ifstate_delmput);
	case CP_KIND_IIF_FSPEC_MAP:
		return deliver(rts_iif_fspec_mapmlen(), rts_iif_fspec_map_ifstate_delmput);
	case CP_KIND_IIF_CP_MAP:
		return deliver(rts_iif_cp_mapmlen(0), rts_iif_cp_map_ifstate_delmput);
	default:
		return EINVAL;
	}
}

int
rts_cp_cfg_ifstate_asyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	if (op == IFS_OP_DEL)
		return rts_cp_cfg_ifstate_asyncdelmsg(ident, cb, record);
	// The live object of the record's kind, its message's length and
	// builder; none once the object is gone.
	auto deliver = [&]<typename T>(const T *o, auto len, auto put) -> int {
		if (o == nullptr)
			return EINVAL;
		return flow_deliver(ident, cb, len(o), [&](uint8_t *b) { return put(o, b); },
		    "rts_cp_cfg_ifstate_asyncmsg");
	};
	switch (flow_record_of(record)->cfg_kind) {
	case CP_KIND_PARAMS:
		return deliver(flow_object_of<cp_params_set>(record),
		    [](const cp_params_set *) { return RTS_CP_PARAMS_LEN; },
		    [&](const cp_params_set *set, uint8_t *b) {
			    return rts_cp_paramsmput(op, 0, set, CP_KIND_PARAMS, set->set_index, b);
		    });
	case CP_KIND_MARKER:
		return deliver(flow_object_of<cp_cmt_marker>(record),
		    [](const cp_cmt_marker *) { return RTS_CP_PARAMS_LEN; },
		    [&](const cp_cmt_marker *mk, uint8_t *b) {
			    return rts_cp_paramsmput(op, 0, nullptr, CP_KIND_MARKER, mk->marker_value, b);
		    });
	case CP_KIND_FSPEC:
		return deliver(flow_object_of<cp_fspec_table>(record),
		    [](const cp_fspec_table *t) { return rts_cp_fspecmlen(t); },
		    [&](const cp_fspec_table *t, uint8_t *b) { return rts_cp_fspecmput(op, 0, t, b); });
	case CP_KIND_IIF_FSPEC_MAP:
		return deliver(flow_object_of<cp_iif_fspec_map>(record),
		    [](const cp_iif_fspec_map *) { return RTS_IIF_FSPEC_MAP_LEN; },
		    [&](const cp_iif_fspec_map *m, uint8_t *b) {
			    return rts_iif_fspec_mapmput(op, 0, m, b);
		    });
	case CP_KIND_IIF_CP_MAP:
		return deliver(flow_object_of<cp_iif_cp_map>(record),
		    [](const cp_iif_cp_map *m) { return rts_iif_cp_mapmlen(m->num_entries); },
		    [&](const cp_iif_cp_map *m, uint8_t *b) { return rts_iif_cp_mapmput(op, 0, m, b); });
	default:
		return EINVAL;
	}
}

// A commit marker goes after every aggregation instance the client has
// still to receive.
rts_ifstate *
rts_cp_cfg_ifstate_depend(rts_ifstate_client *client, rts_ifstate *record)
{
	if (flow_record_of(record)->cfg_kind != CP_KIND_MARKER)
		return nullptr;
	return rts_aggr_first_pending_instance(client);
}

int
rts_cp_cfg_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buffer)
{
	if (buffer == nullptr)
		return CP_INFO_LEN;
	auto *info = static_cast<cp_info *>(buffer);
	memset(info, 0, sizeof *info);
	const rts_flow_ifstate *rec = flow_record_of(record);
	const cp_del_snapshot *s = cp_snapshot_of(record);
	if (rec->cfg_kind == CP_KIND_IIF_CP_MAP) {
		const auto *m = flow_object_of<cp_iif_cp_map>(record);
		copy_name(info->mo_name, m != nullptr ? m->mo_name : s != nullptr ? s->name : "",
		    CP_NAME_LEN);
	} else if (rec->cfg_kind == CP_KIND_IIF_FSPEC_MAP) {
		if (const auto *m = flow_object_of<cp_iif_fspec_map>(record))
			copy_fspec_names(info, m);
		else if (s != nullptr)
			copy_fspec_names(info, s);
	}
	return CP_INFO_LEN;
}

void
rts_cp_cfg_ifstate_log(rts_ifstate *record, const char *prefix, char *buf, int size, int)
{
	const rts_flow_ifstate *rec = flow_record_of(record);
	const cp_del_snapshot *s = cp_snapshot_of(record);
	switch (rec->cfg_kind) {
	case CP_KIND_PARAMS:
		snprintf(buf, size_t(size), "%s CP_CFG(params): iftype (%s) ", prefix, "params");
		return;
	case CP_KIND_FSPEC: {
		const auto *t = flow_object_of<cp_fspec_table>(record);
		snprintf(buf, size_t(size), "%s CP_CFG(fspec): iftype (%s) num_entries (%d)\n", prefix,
		    "fspec", t != nullptr ? int(t->num_entries) : 0);
		return;
	}
	case CP_KIND_IIF_FSPEC_MAP: {
		const auto *m = flow_object_of<cp_iif_fspec_map>(record);
		const char *empty = "";
		snprintf(buf, size_t(size),
		    "%s CP_CFG(params): iftype (%s) cp_name (%s) iif_name (%s) fspec_name(%s)\n",
		    prefix, "iif_fspec_map", m != nullptr ? m->cp_name : s ? s->cp_name : empty,
		    m != nullptr ? m->iif_name : s ? s->iif_name : empty,
		    m != nullptr ? m->fspec_name : s ? s->fspec_name : empty);
		return;
	}
	case CP_KIND_IIF_CP_MAP: {
		const auto *m = flow_object_of<cp_iif_cp_map>(record);
		snprintf(buf, size_t(size), "%s CP_CFG(params): iftype (%s) mo_name (%s) num_entries(%d)\n",
		    prefix, "iif_cp_map", m != nullptr ? m->mo_name : s ? s->name : "",
		    m != nullptr ? int(m->num_entries) : 0);
		return;
	}
	default:
		return;
	}
}

const rts_ifstate_methods rts_cp_config_methods = {rts_cp_cfg_ifstate_asyncmsg,
    rts_cp_cfg_ifstate_depend, nullptr, rts_cp_cfg_ifstate_free, rts_cp_cfg_ifstate_info,
    nullptr, nullptr, rts_cp_cfg_ifstate_log, nullptr};

} // namespace

void
rts_cp_cfg_ifstate_free(rts_ifstate *record)
{
	flow_ifstate_free(record);
}

uint32_t
rts_cp_params_ifstate_delmput(const cp_del_snapshot *s, uint8_t *buf)
{
	const uint32_t kind = s->marker ? CP_KIND_MARKER : CP_KIND_PARAMS;
	return rts_cp_paramsmput(IFS_OP_DEL, 0, nullptr, kind, s->index, buf);
}

uint32_t
rts_cp_fspec_ifstate_delmput(const cp_del_snapshot *s, uint8_t *buf)
{
	cp_fspec_table t = {};
	t.set_index = s->index;
	return rts_cp_fspecmput(IFS_OP_DEL, 0, &t, buf);
}

uint32_t
rts_iif_cp_map_ifstate_delmput(const cp_del_snapshot *s, uint8_t *buf)
{
	cp_iif_cp_map m = {};
	copy_name(m.mo_name, s->name, CP_NAME_LEN);
	return rts_iif_cp_mapmput(IFS_OP_DEL, 0, &m, buf);
}

uint32_t
rts_iif_fspec_map_ifstate_delmput(const cp_del_snapshot *s, uint8_t *buf)
{
	cp_iif_fspec_map m = {};
	copy_fspec_names(&m, s);
	return rts_iif_fspec_mapmput(IFS_OP_DEL, 0, &m, buf);
}

void
rts_cp_params_ifstate_attach(uint32_t set_index, uint32_t kind)
{
	flow_ifstate_attach(IFS_TYPE_CP_CONFIG, cp_params_slot(set_index, kind), kind);
}

void
rts_cp_params_ifstate_change(uint32_t set_index, uint32_t kind)
{
	if (kind == CP_KIND_PARAMS)
		flow_ifstate_change(*cp_params_slot(set_index, kind));
}

void
rts_cp_params_ifstate_detach(uint32_t set_index, uint32_t kind)
{
	const bool marker = kind == CP_KIND_MARKER;
	cp_detach(*cp_params_slot(set_index, kind), [&](cp_del_snapshot *s) {
		s->index = marker ? cmt_marker[set_index].marker_value : cp_params[set_index].set_index;
		s->marker = marker ? 1 : 0;
	});
}

// The records of the named objects: attached with their kind, changed
// without change flags.
#define CP_OBJECT_RECORD(k, object, KIND)                                  \
	void rts_##k##_ifstate_attach(object *o)                           \
	{                                                                  \
		flow_ifstate_attach(IFS_TYPE_CP_CONFIG, &o->ifs, KIND);    \
	}                                                                  \
	void rts_##k##_ifstate_change(object *o)                           \
	{                                                                  \
		flow_ifstate_change(o->ifs);                               \
	}
CP_OBJECT_RECORD(cp_fspec, cp_fspec_table, CP_KIND_FSPEC)
CP_OBJECT_RECORD(iif_cp_map, cp_iif_cp_map, CP_KIND_IIF_CP_MAP)
CP_OBJECT_RECORD(iif_fspec_map, cp_iif_fspec_map, CP_KIND_IIF_FSPEC_MAP)
#undef CP_OBJECT_RECORD

void
rts_cp_fspec_ifstate_detach(cp_fspec_table *t)
{
	cp_detach(t->ifs, [&](cp_del_snapshot *s) { s->index = t->set_index; });
}

void
rts_iif_cp_map_ifstate_detach(cp_iif_cp_map *m)
{
	cp_detach(m->ifs, [&](cp_del_snapshot *s) {
		s->pic_slot = m->pic_slot;
		s->fpc_slot = m->fpc_slot;
		const ifd *d = cp_iif_device(m->mo_name);
		s->ifd_index = d != nullptr ? d->ifd_index : 0;
		copy_name(s->name, m->mo_name, CP_NAME_LEN);
	});
}

void
rts_iif_fspec_map_ifstate_detach(cp_iif_fspec_map *m)
{
	cp_detach(m->ifs, [&](cp_del_snapshot *s) {
		s->pic_slot = m->pic_slot;
		s->fpc_slot = m->fpc_slot;
		s->map_word = m->map_word;
		copy_name(s->name, m->cp_name, CP_NAME_LEN);
		copy_fspec_names(s, m);
	});
}

void
rts_cp_ifstate_init(void *)
{
	if (rts_ifstate_register(IFS_TYPE_CP_CONFIG, &rts_cp_config_methods, 0) != 0)
		panic("Assertion %s (file %s, line %d) failed!", "ret == 0", __FILE__, __LINE__);
}
SYSINIT(rts_cp_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_cp_ifstate_init, nullptr);

} // namespace kernel
