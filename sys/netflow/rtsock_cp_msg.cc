// The collector configuration's messages: one builder per type, used for
// replies, reports and the ifstate-mode sockets' records alike.

#include "netflow/rtsock_cp.h"

#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_service_registry.h"
#include "netrtsock/rtsock_var.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"

namespace kernel {

MALLOC_DEFINE(M_COLLECTOR, "Collector", "flow collector configuration");


uint32_t
rts_cp_paramsmlen()
{
	return RTS_CP_PARAMS_LEN;
}

uint32_t
rts_cp_paramsmput(int op, uint32_t seq, const cp_params_set *set, uint32_t kind, uint32_t index,
    uint8_t *buf)
{
	flow_put_u32(buf, CPM_INDEX, index);
	if (kind == CP_KIND_MARKER) {
		flow_put_u32(buf, CPM_MARKER, 1);
	} else if (set != nullptr) {
		for (uint32_t i = 0; i < 2; i++) {
			flow_put_u32(buf, CPM_WORD_A + 4 * i, set->word_a[i]);
			flow_put_str(buf, CPM_TEXT_A + CP_TEXT_LEN * i, set->text_a[i],
			    CP_TEXT_LEN);
			flow_put_str(buf, CPM_TEXT_B + CP_TEXT_LEN * i, set->text_b[i],
			    CP_TEXT_LEN);
			flow_put_str(buf, CPM_TEXT_C + CP_TEXT_LEN * i, set->text_c[i],
			    CP_TEXT_LEN);
		}
		flow_put_str(buf, CPM_TEXT_D, set->text_d, CP_TEXT_LEN);
		flow_put_u32(buf, CPM_WORD_B, set->word_b);
		flow_put_u32(buf, CPM_WORD_C, set->word_c);
		flow_put_str(buf, CPM_TEXT_E, set->text_e, CP_TEXT_E_LEN);
		flow_put_u32(buf, CPM_WORD_D, set->word_d);
		flow_put_u32(buf, CPM_WORD_E, set->word_e);
		flow_put_u32(buf, CPM_WORD_F, set->word_f);
	}
	return flow_hdr(buf, RTS_CP_PARAMS_VERSION, RTS_CP_PARAMS_TYPE, op, seq, RTS_CP_PARAMS_LEN,
	    RTS_CP_PARAMS_LEN);
}

uint32_t
rts_iif_cp_mapmlen(uint32_t count)
{
	return RTS_IIF_CP_MAP_FIXLEN + CP_MAP_ENTRY_LEN * count;
}

uint32_t
rts_iif_cp_mapmput(int op, uint32_t seq, const cp_iif_cp_map *m, uint8_t *buf)
{
	const uint32_t data = CP_MAP_ENTRY_LEN * m->num_entries;
	flow_put_u32(buf, ICM_COUNT, m->num_entries);
	flow_put_u32(buf, ICM_DATALEN, data);
	flow_put_str(buf, ICM_MO_NAME, m->mo_name, CP_NAME_LEN);
	flow_put_str(buf, ICM_CP_NAME, m->cp_name, CP_NAME_LEN);
	flow_put_u32(buf, ICM_WORD, m->map_word);
	if (data != 0)
		memcpy(buf + RTS_IIF_CP_MAP_FIXLEN, m->entries, data);
	return flow_hdr(buf, RTS_CP_MAP_VERSION, RTS_IIF_CP_MAP_TYPE, op, seq,
	    rts_iif_cp_mapmlen(m->num_entries), RTS_IIF_CP_MAP_FIXLEN);
}

uint32_t
rts_cp_fspecmlen(const cp_fspec_table *t)
{
	return RTS_CP_FSPEC_FIXLEN + (t != nullptr ? CP_FSPEC_ENTRY_LEN * t->num_entries : 0);
}

uint32_t
rts_cp_fspecmput(int op, uint32_t seq, const cp_fspec_table *t, uint8_t *buf)
{
	const uint32_t data = CP_FSPEC_ENTRY_LEN * t->num_entries;
	flow_put_u32(buf, FSM_INDEX, t->set_index);
	flow_put_u32(buf, FSM_DATALEN, data);
	if (data != 0)
		memcpy(buf + RTS_CP_FSPEC_FIXLEN, t->entries, data);
	return flow_hdr(buf, RTS_CP_MAP_VERSION, RTS_CP_FSPEC_TYPE, op, seq, rts_cp_fspecmlen(t),
	    RTS_CP_FSPEC_FIXLEN);
}

uint32_t
rts_iif_fspec_mapmlen()
{
	return RTS_IIF_FSPEC_MAP_LEN;
}

uint32_t
rts_iif_fspec_mapmput(int op, uint32_t seq, const cp_iif_fspec_map *m, uint8_t *buf)
{
	flow_put_u32(buf, IFM_WORD, m->map_word);
	flow_put_str(buf, IFM_CP_NAME, m->cp_name, CP_NAME_LEN);
	flow_put_str(buf, IFM_IIF_NAME, m->iif_name, CP_NAME_LEN);
	flow_put_str(buf, IFM_FSPEC_NAME, m->fspec_name, CP_TEXT_LEN);
	return flow_hdr(buf, RTS_CP_MAP_VERSION, RTS_IIF_FSPEC_MAP_TYPE, op, seq,
	    RTS_IIF_FSPEC_MAP_LEN, RTS_IIF_FSPEC_MAP_LEN);
}

} // namespace kernel
