// The aggregator configuration's publication, kind by kind: the report to
// the listeners of the kind's message type, then the kind's ifstate
// record (type 40, aggr_config) attached, changed, or deleted with the
// key and name its readers still need.

#include "netflow/rtsock_aggr.h"

#include "netrtsock/rtsock_service_registry.h"

namespace kernel {

namespace {

template <uint32_t N>
void
detach(aggr_object<N> *o, uint32_t key_at, uint32_t name_at)
{
	rts_aggr_ifstate_detach(o->ifs, key_at != 0 ? flow_u32(o->img, key_at) : 0,
	    name_at != 0 ? aggr_str(o->img, name_at) : "");
}

template <uint32_t N>
int
report(const rts_msg_family &family, uint8_t type, uint32_t kind, int op,
    const aggr_object<N> *o, const char *reporter)
{
	return flow_report(family, type, rts_aggr_objmlen(kind, o),
	    [&](uint8_t *b) { return rts_aggr_objmput(kind, op, o, b); }, reporter);
}

} // namespace

// A kind's record functions, its delete message, its report and its
// attach, change and detach (report, then record).
#define AGGR_PUBLICATION(k, object, KIND, TYPE, key_at, name_at)               \
	void rts_aggr_##k##_ifstate_attach(object *o)                           \
	{                                                                      \
		flow_ifstate_attach(IFS_TYPE_AGGR_CONFIG, &o->ifs, KIND);       \
	}                                                                      \
	void rts_aggr_##k##_ifstate_change(object *o)                           \
	{                                                                      \
		flow_ifstate_change(o->ifs);                                    \
	}                                                                      \
	void rts_aggr_##k##_ifstate_detach(object *o)                           \
	{                                                                      \
		detach(o, key_at, name_at);                                     \
	}                                                                      \
	uint32_t rts_aggr_##k##_ifstate_mlen(const aggr_del_snapshot *s)        \
	{                                                                      \
		return rts_aggr_ifstate_mlen(KIND, s);                          \
	}                                                                      \
	uint32_t rts_aggr_##k##_ifstate_delmput(const aggr_del_snapshot *s,     \
	    uint8_t *buf)                                                       \
	{                                                                      \
		return rts_aggr_ifstate_delmput(KIND, s, buf);                  \
	}                                                                      \
	int rts_aggr_##k##_report(int op, const object *o)                      \
	{                                                                      \
		return report(rts_aggr_##k##_family, TYPE, KIND, op, o,         \
		    "rts_aggr_" #k "_reporter");                                \
	}                                                                      \
	int rts_aggr_##k##_attach(object *o)                                    \
	{                                                                      \
		const int r = rts_aggr_##k##_report(IFS_OP_ADD, o);            \
		rts_aggr_##k##_ifstate_attach(o);                               \
		return r;                                                       \
	}                                                                      \
	int rts_aggr_##k##_change(object *o)                                    \
	{                                                                      \
		const int r = rts_aggr_##k##_report(IFS_OP_CHG, o);            \
		rts_aggr_##k##_ifstate_change(o);                               \
		return r;                                                       \
	}                                                                      \
	int rts_aggr_##k##_detach(object *o)                                    \
	{                                                                      \
		const int r = rts_aggr_##k##_report(IFS_OP_DEL, o);            \
		rts_aggr_##k##_ifstate_detach(o);                               \
		return r;                                                       \
	}                                                                      \
	int aggr_publish(int op, object *o)                                     \
	{                                                                      \
		return op == IFS_OP_ADD ? rts_aggr_##k##_attach(o) :            \
		    op == IFS_OP_CHG ? rts_aggr_##k##_change(o) :              \
		    rts_aggr_##k##_detach(o);                                   \
	}
AGGR_PUBLICATION(hist, aggr_hist, AGGR_KIND_HIST, RTS_AGGR_HIST_TYPE, AGH_ID, AGH_NAME)
AGGR_PUBLICATION(inst, aggr_inst, AGGR_KIND_INST, RTS_AGGR_INST_TYPE, AGI_ID, AGI_NAME)
AGGR_PUBLICATION(flt, aggr_flt, AGGR_KIND_FLT, RTS_AGGR_FLT_TYPE, AGF_ID, AGF_NAME)
AGGR_PUBLICATION(flft, aggr_flft, AGGR_KIND_FLFT, RTS_AGGR_FLFT_TYPE, 0, 0)
AGGR_PUBLICATION(cfg, aggr_cfg, AGGR_KIND_CFG, RTS_AGGR_CFG_TYPE, AGC_ID, AGC_NAME)
#undef AGGR_PUBLICATION

} // namespace kernel
