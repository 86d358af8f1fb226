#pragma once
// The flow collector's routing-socket family: parameter sets and their
// commit marker (type 58), input-interface-to-collector maps (59),
// file-format tables (60) and input-interface-to-file-
// format maps (61), all plain messages in host byte order.

#include "ifjournal/ifs_cp_records.h"
#include "netflow/flow_msg.h"
#include "rtsmsg/rtsock_msg.h"

namespace kernel {

constexpr uint8_t RTS_CP_PARAMS_TYPE = 58, RTS_IIF_CP_MAP_TYPE = 59, RTS_CP_FSPEC_TYPE = 60,
	RTS_IIF_FSPEC_MAP_TYPE = 61;
constexpr uint8_t RTS_CP_PARAMS_VERSION = 90, RTS_CP_MAP_VERSION = 89;
constexpr uint32_t RTS_CP_PARAMS_LEN = 1980, RTS_IIF_CP_MAP_FIXLEN = 160,
	RTS_CP_FSPEC_FIXLEN = 36, RTS_IIF_FSPEC_MAP_LEN = 408;

// Offsets in the messages.
enum : uint32_t {
	CPM_INDEX = 28, CPM_WORD_A = 32, CPM_TEXT_A = 40, CPM_TEXT_B = 552, CPM_TEXT_C = 1064,
	CPM_TEXT_D = 1636, CPM_WORD_B = 1892, CPM_WORD_C = 1896, CPM_TEXT_E = 1900,
	CPM_WORD_D = 1964, CPM_WORD_E = 1968, CPM_WORD_F = 1972, CPM_MARKER = 1976,
	ICM_COUNT = 28, ICM_DATALEN = 32, ICM_MO_NAME = 36, ICM_CP_NAME = 96, ICM_WORD = 156,
	FSM_INDEX = 28, FSM_DATALEN = 32,
	IFM_WORD = 28, IFM_CP_NAME = 32, IFM_IIF_NAME = 92, IFM_FSPEC_NAME = 152,
};

// The store.
extern cp_params_set cp_params[CP_SETS];
extern cp_cmt_marker cmt_marker[CP_SETS];
extern cp_fspec_table fspec_params[CP_SETS];
extern patroot *icpmap_root;
extern patroot *ifsmap_root;
// Both trees exist (made by rts_cp_init on the first request that needs
// them).
extern uint8_t state_initialized;
void rts_cp_init();

// The record slot of parameter set set_index, or of its commit marker
// (kind CP_KIND_MARKER).
inline rts_ifstate **
cp_params_slot(uint32_t set_index, uint32_t kind)
{
	return kind == CP_KIND_MARKER ? &cmt_marker[set_index].ifs : &cp_params[set_index].ifs;
}

// The store. The tables' entries (M_COLLECTOR, or none) are taken; a
// change frees the old ones. Map creation links the new map in its tree.
void rts_set_cp_params(cp_params_set *set, const uint8_t *request);
void rts_delete_cp_params(cp_params_set *set);
void rts_cp_create_fspec_table(cp_fspec_table *t, uint32_t set_index, uint8_t *entries,
    uint32_t count);
void rts_cp_change_fspec_table(cp_fspec_table *t, uint8_t *entries, uint32_t count);
void rts_cp_delete_fspec_table(cp_fspec_table *t);
struct ifd;
cp_iif_cp_map *rts_create_iif_cp_map_table(const char *key, const ifd *d,
    const uint8_t *request, uint8_t *entries, uint32_t count);
void rts_change_iif_cp_map_table(cp_iif_cp_map *m, const uint8_t *request, uint8_t *entries,
    uint32_t count);
void rts_delete_iif_cp_map_table(cp_iif_cp_map *m);
cp_iif_fspec_map *rts_create_iif_fspec_map_table(const cp_iif_fspec_map *in, const ifd *d);
void rts_change_iif_fspec_map_table(cp_iif_fspec_map *map, const cp_iif_fspec_map *in);
void rts_delete_iif_fspec_map_table(cp_iif_fspec_map *map);

// Publication of a change of an object: the report to the listeners of
// its type, then its record; the report's result (0). A delete is
// published before the object is cleared or freed.
int rts_cp_params_report(int op, uint32_t set_index, uint32_t kind);
int rts_cp_fspec_report(int op, const cp_fspec_table *t);
int rts_iif_cp_map_report(int op, const cp_iif_cp_map *m);
int rts_iif_fspec_map_report(int op, const cp_iif_fspec_map *m);
int rts_cp_params_attach(uint32_t set_index, uint32_t kind);
int rts_cp_params_change(uint32_t set_index, uint32_t kind);
int rts_cp_params_detach(uint32_t set_index, uint32_t kind);
int rts_cp_fspec_attach(cp_fspec_table *t);
int rts_cp_fspec_change(cp_fspec_table *t);
int rts_cp_fspec_detach(cp_fspec_table *t);
int rts_iif_cp_map_attach(cp_iif_cp_map *m);
int rts_iif_cp_map_change(cp_iif_cp_map *m);
int rts_iif_cp_map_detach(cp_iif_cp_map *m);
int rts_iif_fspec_map_attach(cp_iif_fspec_map *m);
int rts_iif_fspec_map_change(cp_iif_fspec_map *m);
int rts_iif_fspec_map_detach(cp_iif_fspec_map *m);

// The objects' records (type 33): a new record in the object's slot, a
// change of it, and its delete with the snapshot of what the records'
// readers still need. A commit marker has no change.
void rts_cp_params_ifstate_attach(uint32_t set_index, uint32_t kind);
void rts_cp_params_ifstate_change(uint32_t set_index, uint32_t kind);
void rts_cp_params_ifstate_detach(uint32_t set_index, uint32_t kind);
void rts_cp_fspec_ifstate_attach(cp_fspec_table *t);
void rts_cp_fspec_ifstate_change(cp_fspec_table *t);
void rts_cp_fspec_ifstate_detach(cp_fspec_table *t);
void rts_iif_cp_map_ifstate_attach(cp_iif_cp_map *m);
void rts_iif_cp_map_ifstate_change(cp_iif_cp_map *m);
void rts_iif_cp_map_ifstate_detach(cp_iif_cp_map *m);
void rts_iif_fspec_map_ifstate_attach(cp_iif_fspec_map *m);
void rts_iif_fspec_map_ifstate_change(cp_iif_fspec_map *m);
void rts_iif_fspec_map_ifstate_detach(cp_iif_fspec_map *m);
// The delete messages built from a deleted object's snapshot, into a
// zeroed buffer of the type's length; each returns the length written.
uint32_t rts_cp_params_ifstate_delmput(const cp_del_snapshot *s, uint8_t *buf);
uint32_t rts_cp_fspec_ifstate_delmput(const cp_del_snapshot *s, uint8_t *buf);
uint32_t rts_iif_cp_map_ifstate_delmput(const cp_del_snapshot *s, uint8_t *buf);
uint32_t rts_iif_fspec_map_ifstate_delmput(const cp_del_snapshot *s, uint8_t *buf);
// The type's free method: the snapshot, then the record.
void rts_cp_cfg_ifstate_free(rts_ifstate *record);
// Registers type 33, cp_config (start-up).
void rts_cp_ifstate_init(void *);

int rts_cp_paramsmproc(void *message, mbuf **reply, rtcb *cb);
// The commit-marker form of a type-58 request (operation, set index).
[[nodiscard]] int rts_cp_cmtmarker(int op, uint32_t set_index);
int rts_iif_cp_mapmproc(void *message, mbuf **reply, rtcb *cb);
int rts_cp_fspecmproc(void *message, mbuf **reply, rtcb *cb);
int rts_iif_fspec_mapmproc(void *message, mbuf **reply, rtcb *cb);

// Builders over a zeroed buffer of the length the matching mlen gives;
// each returns the length written. A parameter-set message of kind
// CP_KIND_MARKER carries the marker flag and index, one of kind
// CP_KIND_PARAMS the set (or, without one, only the index).
uint32_t rts_cp_paramsmlen();
uint32_t rts_cp_paramsmput(int op, uint32_t seq, const cp_params_set *set, uint32_t kind,
    uint32_t index, uint8_t *buf);
uint32_t rts_iif_cp_mapmlen(uint32_t count);
uint32_t rts_iif_cp_mapmput(int op, uint32_t seq, const cp_iif_cp_map *m, uint8_t *buf);
uint32_t rts_cp_fspecmlen(const cp_fspec_table *t);
uint32_t rts_cp_fspecmput(int op, uint32_t seq, const cp_fspec_table *t, uint8_t *buf);
uint32_t rts_iif_fspec_mapmlen();
uint32_t rts_iif_fspec_mapmput(int op, uint32_t seq, const cp_iif_fspec_map *m, uint8_t *buf);

} // namespace kernel
