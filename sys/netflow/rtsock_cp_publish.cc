// The collector configuration's publication: every change of an object is
// reported to the listeners of its message type, then its ifstate record
// (type 33) is attached, changed or deleted, after the object has its new
// content and before a deleted one is cleared.

#include "netflow/rtsock_cp.h"

#include "netrtsock/rtsock_service_registry.h"
#include "sys/systm.h"

namespace kernel {

void
rts_cp_init()
{
	if (state_initialized)
		return;
	icpmap_root = patricia_root_init(nullptr, false, CP_NAME_LEN, 0);
	if (icpmap_root == nullptr)
		panic("Assertion %s (file %s, line %d) failed!", "icpmap_root", __FILE__, __LINE__);
	ifsmap_root = patricia_root_init(nullptr, false, 2 * CP_NAME_LEN, 0);
	if (ifsmap_root == nullptr)
		panic("Assertion %s (file %s, line %d) failed!", "ifsmap_root", __FILE__, __LINE__);
	state_initialized = 1;
}

int
rts_cp_params_report(int op, uint32_t set_index, uint32_t kind)
{
	const bool marker = kind == CP_KIND_MARKER;
	const cp_params_set *set = marker ? nullptr : &cp_params[set_index];
	const uint32_t index = marker ? cmt_marker[set_index].marker_value : set->set_index;
	return flow_report(rts_cp_params_family, RTS_CP_PARAMS_TYPE, rts_cp_paramsmlen(),
	    [&](uint8_t *b) { return rts_cp_paramsmput(op, 0, set, kind, index, b); },
	    "rts_cp_params_reporter");
}

int
rts_cp_fspec_report(int op, const cp_fspec_table *t)
{
	// A delete's message carries the index alone.
	cp_fspec_table bare = {};
	bare.set_index = t->set_index;
	const cp_fspec_table *shown = op == IFS_OP_DEL ? &bare : t;
	return flow_report(rts_cp_fspec_family, RTS_CP_FSPEC_TYPE, rts_cp_fspecmlen(shown),
	    [&](uint8_t *b) { return rts_cp_fspecmput(op, 0, shown, b); },
	    "rts_cp_fspec_reporter");
}

int
rts_iif_cp_map_report(int op, const cp_iif_cp_map *m)
{
	return flow_report(rts_iif_cp_map_family, RTS_IIF_CP_MAP_TYPE,
	    rts_iif_cp_mapmlen(m->num_entries),
	    [&](uint8_t *b) { return rts_iif_cp_mapmput(op, 0, m, b); },
	    "rts_iif_cp_map_reporter");
}

int
rts_iif_fspec_map_report(int op, const cp_iif_fspec_map *m)
{
	return flow_report(rts_iif_fspec_map_family, RTS_IIF_FSPEC_MAP_TYPE,
	    rts_iif_fspec_mapmlen(), [&](uint8_t *b) { return rts_iif_fspec_mapmput(op, 0, m, b); },
	    "rts_iif_fspec_map_reporter");
}

namespace {

// The report's result, after the record followed it.
template <typename Report, typename Record, typename... A>
int
publish(Report report, Record record, int op, A... a)
{
	const int r = report(op, a...);
	record(a...);
	return r;
}

} // namespace

// Each kind's attach, change and detach: its report, then its record.
#define CP_PUBLICATION(kind, params, ...)                                      \
	int kind##_attach params                                                \
	{                                                                      \
		return publish(kind##_report, kind##_ifstate_attach, IFS_OP_ADD,  \
		    __VA_ARGS__);                                               \
	}                                                                      \
	int kind##_change params                                                \
	{                                                                      \
		return publish(kind##_report, kind##_ifstate_change, IFS_OP_CHG,  \
		    __VA_ARGS__);                                               \
	}                                                                      \
	int kind##_detach params                                                \
	{                                                                      \
		return publish(kind##_report, kind##_ifstate_detach, IFS_OP_DEL,  \
		    __VA_ARGS__);                                               \
	}
CP_PUBLICATION(rts_cp_params, (uint32_t set_index, uint32_t kind), set_index, kind)
CP_PUBLICATION(rts_cp_fspec, (cp_fspec_table *t), t)
CP_PUBLICATION(rts_iif_cp_map, (cp_iif_cp_map *m), m)
CP_PUBLICATION(rts_iif_fspec_map, (cp_iif_fspec_map *m), m)
#undef CP_PUBLICATION

} // namespace kernel
