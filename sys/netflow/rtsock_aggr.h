#pragma once
// The flow aggregator's routing-socket family: histogram definitions
// (type 73), aggregation instances (74), filters (75), the fast-filter
// table (76) and consolidated PIC configurations (77), plain messages in
// host byte order whose names follow the fixed part, each with its NUL
// and padded to 4.

#include "ifjournal/ifs_aggr_records.h"
#include "netflow/flow_msg.h"

namespace kernel {

constexpr uint8_t RTS_AGGR_HIST_TYPE = 73, RTS_AGGR_INST_TYPE = 74, RTS_AGGR_FLT_TYPE = 75,
	RTS_AGGR_FLFT_TYPE = 76, RTS_AGGR_CFG_TYPE = 77;
constexpr uint8_t RTS_AGGR_VERSION = 90;
constexpr uint32_t RTS_AGGR_HIST_FIXLEN = 40, RTS_AGGR_INST_FIXLEN = 844,
	RTS_AGGR_FLT_FIXLEN = 40, RTS_AGGR_FLFT_FIXLEN = 32, RTS_AGGR_CFG_FIXLEN = 44;

// Offsets in the messages.
enum : uint32_t {
	AHM_ID = 28, AHM_WORD = 32, AHM_NAMELEN = 36, AHM_BUCKET_BYTES = 37,
	AIM_ID = 28, AIM_HALF_A = 36, AIM_HALF_B = 38, AIM_BYTE_A = 40, AIM_BYTE_B = 41,
	AIM_TRIPLE = 44, AIM_ENTRIES = 56, AIM_VALUE_COUNT = 824, AIM_VALUES = 828,
	AIM_NAMELEN = 832, AIM_FSPECLEN = 836, AIM_ST_FLTLEN = 840,
	AFM_ID = 28, AFM_NAMELEN = 32, AFM_DATALEN = 36,
	AFFM_COUNT = 28,
	ACM_ID = 28, ACM_WORD_A = 32, ACM_WORD_B = 36, ACM_NAMELEN = 40,
};

// The store.
extern aggr_hist aggr_hist_table[AGGR_HIST_SLOTS];
extern aggr_flft aggr_flft_params;
// Made by the first request of types 74, 75 or 77, each holding ids
// below AGGR_TABLE_SLOTS: a request stream cannot pile up objects until
// kernel memory runs out. A full table refuses a kernel-given id with
// ENOMEM, a configuration's id at or beyond the bound with EINVAL.
constexpr uint32_t AGGR_TABLE_SLOTS = 1024;
extern itable32 *aggr_inst_table;
extern itable32 *aggr_flt_table;
extern itable32 *aggr_cfg_table;

// A delete's record in the ifstate queue: the snapshot keeps the key and
// the NUL-terminated name.
void rts_aggr_ifstate_detach(rts_ifstate *record, uint32_t key, const char *name);
// The first aggregation instance record the client has still to
// receive, or null (a collector's commit marker waits for them).
rts_ifstate *rts_aggr_first_pending_instance(rts_ifstate_client *client);
// Registers type 40, aggr_config (start-up).
void rts_aggr_ifstate_init(void *);
// The type's free method: the snapshot, then the record.
void rts_aggr_cfg_ifstate_free(rts_ifstate *record);

// Each kind's record (attached, changed, deleted with the object's key
// and name), its delete message from the snapshot, its report to the
// listeners of its type (0), and its publication: the report, then the
// record. aggr_publish chooses by operation (1 add, 2 change, 3 delete).
#define AGGR_PUBLICATION_DECLS(k, object)                                      \
	void rts_aggr_##k##_ifstate_attach(object *o);                         \
	void rts_aggr_##k##_ifstate_change(object *o);                         \
	void rts_aggr_##k##_ifstate_detach(object *o);                         \
	uint32_t rts_aggr_##k##_ifstate_mlen(const aggr_del_snapshot *s);      \
	uint32_t rts_aggr_##k##_ifstate_delmput(const aggr_del_snapshot *s,    \
	    uint8_t *buf);                                                      \
	int rts_aggr_##k##_report(int op, const object *o);                    \
	int rts_aggr_##k##_attach(object *o);                                  \
	int rts_aggr_##k##_change(object *o);                                  \
	int rts_aggr_##k##_detach(object *o);                                  \
	int aggr_publish(int op, object *o);
AGGR_PUBLICATION_DECLS(hist, aggr_hist)
AGGR_PUBLICATION_DECLS(inst, aggr_inst)
AGGR_PUBLICATION_DECLS(flt, aggr_flt)
AGGR_PUBLICATION_DECLS(flft, aggr_flft)
AGGR_PUBLICATION_DECLS(cfg, aggr_cfg)
#undef AGGR_PUBLICATION_DECLS

int rts_aggr_histmproc(void *message, mbuf **reply, rtcb *cb);
// The fixed stores. A histogram slot takes the image whose name is
// already in named, the operation, the slot, its word and its bucket
// bytes (within the bucket area); the fast-filter table its count (at
// most AGGR_FLFT_MAX) of entries. Clearing ends the slot's or table's
// life.
void rts_set_hist_def(aggr_hist *h, const uint8_t *named, int op, uint32_t slot, uint32_t word,
    const uint8_t *buckets, uint32_t bytes);
void rts_clear_hist_def(aggr_hist *h);
void rts_set_flft_def(aggr_flft *f, int op, const uint8_t *entries, uint32_t count);
void rts_clear_flft_def(aggr_flft *f);
// The stores kept in index tables (made by the first request of their
// types). Set makes a record holding a filled image: instances and
// filters get the lowest free id of their table, written into the
// record's image; a configuration is kept at the id its image names. It
// answers EEXIST for a configuration's taken id, ENOMEM or the table's
// error, and then keeps nothing. Change
// replaces a record's image; clear takes the record out of its table and
// releases it.
int rts_set_inst_def(const uint8_t *img, aggr_inst **out);
void rts_change_inst_def(aggr_inst *o, const uint8_t *img);
void rts_clear_inst_def(aggr_inst *o);
int rts_set_flt_def(const uint8_t *img, aggr_flt **out);
void rts_change_flt_def(aggr_flt *o, const uint8_t *img);
void rts_clear_flt_def(aggr_flt *o);
int rts_set_cfg_def(const uint8_t *img, aggr_cfg **out);
void rts_change_cfg_def(aggr_cfg *o, const uint8_t *img);
void rts_clear_cfg_def(aggr_cfg *o);
int rts_aggr_instmproc(void *message, mbuf **reply, rtcb *cb);
int rts_aggr_fltmproc(void *message, mbuf **reply, rtcb *cb);
int rts_aggr_flftmproc(void *message, mbuf **reply, rtcb *cb);
int rts_aggr_cfgmproc(void *message, mbuf **reply, rtcb *cb);

// A name's room in a message: its NUL and the padding to 4.
constexpr uint32_t
aggr_name_room(uint32_t strlen)
{
	return 4 * ((strlen + 4) / 4);
}

// Builders over a zeroed buffer of the matching mlen's length; each
// returns the length written.
uint32_t rts_aggr_histmlen(const aggr_hist *h);
uint32_t rts_aggr_histmput(int op, uint32_t seq, const aggr_hist *h, uint8_t *buf);
uint32_t rts_aggr_instmlen(const aggr_inst *i);
uint32_t rts_aggr_instmput(int op, uint32_t seq, const aggr_inst *i, uint8_t *buf);
uint32_t rts_aggr_fltmlen(const aggr_flt *f);
uint32_t rts_aggr_fltmput(int op, uint32_t seq, const aggr_flt *f, uint8_t *buf);
uint32_t rts_aggr_flftmlen(const aggr_flft *f);
uint32_t rts_aggr_flftmput(int op, uint32_t seq, const aggr_flft *f, uint8_t *buf);
uint32_t rts_aggr_cfgmlen(const aggr_cfg *c);
uint32_t rts_aggr_cfgmput(int op, uint32_t seq, const aggr_cfg *c, uint8_t *buf);
// The delete message of a kind from a deleted object's snapshot.
uint32_t rts_aggr_ifstate_mlen(uint32_t kind, const aggr_del_snapshot *s);
uint32_t rts_aggr_ifstate_delmput(uint32_t kind, const aggr_del_snapshot *s, uint8_t *buf);

// The live object's message of a kind (sequence 0), its length first.
uint32_t rts_aggr_objmlen(uint32_t kind, const void *object);
uint32_t rts_aggr_objmput(uint32_t kind, int op, const void *object, uint8_t *buf);

} // namespace kernel
