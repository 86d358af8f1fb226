// The aggregator configuration in the ifstate queue (type 40): one record
// an object, the messages ifstate-mode sockets read, the deletes from
// the snapshots, the order that holds an instance back until what it
// uses has been delivered, the info and the trace line.

#include "netflow/rtsock_aggr.h"

#include "netflow/rtsock_cp.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"

namespace kernel {

namespace {

// The live object of a record, by its kind.
const void *
object_of(rts_ifstate *record)
{
	switch (flow_record_of(record)->cfg_kind) {
	case AGGR_KIND_HIST: return flow_object_of<aggr_hist>(record);
	case AGGR_KIND_INST: return flow_object_of<aggr_inst>(record);
	case AGGR_KIND_FLT: return flow_object_of<aggr_flt>(record);
	case AGGR_KIND_FLFT: return flow_object_of<aggr_flft>(record);
	case AGGR_KIND_CFG: return flow_object_of<aggr_cfg>(record);
	default: return nullptr;
	}
}

// The key and name of a live object, by its kind.
constexpr uint32_t key_at[AGGR_KINDS] = {AGH_ID, AGI_ID, AGF_ID, AGFF_COUNT, AGC_ID};
constexpr uint32_t name_at[AGGR_KINDS] = {AGH_NAME, AGI_NAME, AGF_NAME, 0, AGC_NAME};

int
rts_aggr_cfg_ifstate_asyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	const uint32_t kind = flow_record_of(record)->cfg_kind;
	if (kind >= AGGR_KINDS)
		return EINVAL;
	if (op == IFS_OP_DEL) {
		const aggr_del_snapshot *s = aggr_snapshot_of(record);
		if (s == nullptr)
			return EINVAL;
		return flow_deliver(ident, cb, rts_aggr_ifstate_mlen(kind, s), [&](uint8_t *b) {
			return rts_aggr_ifstate_delmput(kind, s, b);
		}, "rts_aggr_cfg_ifstate_asyncdelmsg");
	}
	const void *o = object_of(record);
	if (o == nullptr)
		return EINVAL;
	return flow_deliver(ident, cb, rts_aggr_objmlen(kind, o), [&](uint8_t *b) {
		return rts_aggr_objmput(kind, op, o, b);
	}, "rts_aggr_cfg_ifstate_asyncmsg");
}

rts_ifstate *
pending(rts_ifstate_client *client, rts_ifstate *record)
{
	return record != nullptr ? rts_ifstate_chk_if_interesting(client, record, 0) : nullptr;
}

// The first record of the table, in index order, the client has still to
// receive.
template <typename T>
rts_ifstate *
first_pending(rts_ifstate_client *client, itable32 *t)
{
	if (t == nullptr)
		return nullptr;
	uint32_t at = 0;
	const uint32_t *after = nullptr;
	while (auto *o = static_cast<T *>(itable32_getnext(t, after, &at, ITABLE_WALK_ALL))) {
		if (rts_ifstate *r = pending(client, o->ifs))
			return r;
		after = &at;
	}
	return nullptr;
}

// An instance goes after its filter, the fast filters, the collector's
// parameter set and file formats of set 2, every consolidated
// configuration and the histograms in use.
rts_ifstate *
rts_aggr_cfg_ifstate_depend(rts_ifstate_client *client, rts_ifstate *record)
{
	if (flow_record_of(record)->cfg_kind != AGGR_KIND_INST)
		return nullptr;
	const aggr_inst *inst = flow_object_of<aggr_inst>(record);
	if (inst == nullptr)
		return nullptr;
	const uint32_t filter = flow_u32(inst->img, AGI_FILTER_ID);
	if (const auto *f = static_cast<aggr_flt *>(itable32_lookup(aggr_flt_table, filter)))
		if (rts_ifstate *r = pending(client, f->ifs))
			return r;
	if (aggr_flft_params.in_use)
		if (rts_ifstate *r = pending(client, aggr_flft_params.ifs))
			return r;
	if (cp_params[CP_MARKER_SET].in_use)
		if (rts_ifstate *r = pending(client, cp_params[CP_MARKER_SET].ifs))
			return r;
	if (fspec_params[CP_MARKER_SET].in_use)
		if (rts_ifstate *r = pending(client, fspec_params[CP_MARKER_SET].ifs))
			return r;
	if (rts_ifstate *r = first_pending<aggr_cfg>(client, aggr_cfg_table))
		return r;
	for (const aggr_hist &h : aggr_hist_table)
		if (h.in_use)
			if (rts_ifstate *r = pending(client, h.ifs))
				return r;
	return nullptr;
}

int
rts_aggr_cfg_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buffer)
{
	const uint32_t kind = flow_record_of(record)->cfg_kind;
	if (kind >= AGGR_KINDS)
		return 0;
	const aggr_del_snapshot *s = aggr_snapshot_of(record);
	const auto *o = static_cast<const uint8_t *>(object_of(record));
	uint32_t key = 0;
	const char *name = "";
	if (o != nullptr) {
		// Every object's image is first in it.
		key = flow_u32(o, key_at[kind]);
		if (name_at[kind] != 0)
			name = aggr_str(o, name_at[kind]);
	} else if (s != nullptr) {
		key = s->key;
		name = s->name;
	}
	const int n = kind == AGGR_KIND_FLFT ? 16 : 16 + int(strnlen(name, AGGR_NAME_LEN)) + 1;
	if (buffer == nullptr)
		return n;
	auto *b = static_cast<uint8_t *>(buffer);
	memset(b, 0, 16);
	memcpy(b, &key, 4);
	if (n > 16)
		memcpy(b + 16, name, size_t(n - 16));
	return n;
}

void
rts_aggr_cfg_ifstate_log(rts_ifstate *record, const char *prefix, char *buf, int size, int)
{
	const uint32_t kind = flow_record_of(record)->cfg_kind;
	const aggr_del_snapshot *s = aggr_snapshot_of(record);
	const auto *o = static_cast<const uint8_t *>(kind < AGGR_KINDS ? object_of(record) :
	    nullptr);
	const uint32_t key = o != nullptr ? flow_u32(o, key_at[kind < AGGR_KINDS ? kind : 0]) :
	    s != nullptr ? s->key : 0;
	const char *name = o != nullptr && kind < AGGR_KINDS && name_at[kind] != 0 ?
	    aggr_str(o, name_at[kind]) : s != nullptr ? s->name : "";
	const auto n = size_t(size);
	switch (kind) {
	case AGGR_KIND_HIST:
		snprintf(buf, n, "%s AG_CFG(histogram): iftype (%s) id (%d)\n", prefix,
		    "aggr histogram", int(key));
		return;
	case AGGR_KIND_INST:
		if (o != nullptr)
			snprintf(buf, n, "%s AG_CFG(Instance): iftype (%s) inst (%s:%d) filter (%s:%d) "
			    "fspec(%s)\n", prefix, "aggr instance", name, int(key),
			    aggr_str(o, AGI_ST_FLT), int(flow_u32(o, AGI_FILTER_ID)),
			    aggr_str(o, AGI_FSPEC));
		else
			snprintf(buf, n, "%s AG_CFG(Instance): iftype (%s) inst (%s:%d) filter (%s:%d) "
			    "fspec(%s)\n", prefix, "aggr instance", name, int(key), "Unkwn", 0, "Unkwn");
		return;
	case AGGR_KIND_FLT:
		snprintf(buf, n, "%s AG_CFG(Filter): iftype (%s) filter_id (%d) filter_name (%s)\n",
		    prefix, "aggr filter", int(key), name);
		return;
	case AGGR_KIND_FLFT:
		snprintf(buf, n, "%s AG_CFG(Fast filter): iftype (%s)\n", prefix, "aggr filter fast");
		return;
	case AGGR_KIND_CFG:
		snprintf(buf, n, "%s AG_CFG(Cnsld cfg): iftype (%s) pic_id (%d) pic_name (%s)\n",
		    prefix, "aggr cfg", int(key), name);
		return;
	default:
		return;
	}
}

const rts_ifstate_methods rts_aggr_config_methods = {rts_aggr_cfg_ifstate_asyncmsg,
    rts_aggr_cfg_ifstate_depend, nullptr, rts_aggr_cfg_ifstate_free, rts_aggr_cfg_ifstate_info,
    nullptr, nullptr, rts_aggr_cfg_ifstate_log, nullptr};

} // namespace

void
rts_aggr_cfg_ifstate_free(rts_ifstate *record)
{
	flow_ifstate_free(record);
}

void
rts_aggr_ifstate_detach(rts_ifstate *record, uint32_t key, const char *name)
{
	if (record == nullptr)
		return;
	auto *s = rts_ifstate_alloc<aggr_del_snapshot>();
	s->key = key;
	strlcpy(s->name, name, sizeof s->name);
	flow_ifstate_detach(record, s);
}

rts_ifstate *
rts_aggr_first_pending_instance(rts_ifstate_client *client)
{
	return first_pending<aggr_inst>(client, aggr_inst_table);
}

void
rts_aggr_ifstate_init(void *)
{
	if (rts_ifstate_register(IFS_TYPE_AGGR_CONFIG, &rts_aggr_config_methods, 0) != 0)
		panic("Assertion %s (file %s, line %d) failed!", "ret == 0", __FILE__, __LINE__);
}
SYSINIT(rts_aggr_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_aggr_ifstate_init, nullptr);

} // namespace kernel
