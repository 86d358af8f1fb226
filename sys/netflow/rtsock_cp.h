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

// The deletes of the objects' records, each with the snapshot of what
// the records' readers still need.
void rts_cp_params_ifstate_detach(rts_ifstate *record, uint32_t kind, uint32_t index);
void rts_cp_fspec_ifstate_detach(cp_fspec_table *t);
void rts_iif_cp_map_ifstate_detach(cp_iif_cp_map *m);
void rts_iif_fspec_map_ifstate_detach(cp_iif_fspec_map *m);
// Registers type 33 (start-up).
void rts_cp_ifstate_init(void *);

int rts_cp_paramsmproc(void *message, mbuf **reply, rtcb *cb);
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
