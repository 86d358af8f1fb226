#pragma once
// The twelve class-of-service ifstate types: every CoS object of the store
// is published in the change queue as one record of its type, held back
// from a client until what it depends on reached it (the global settings
// first, bindings after their interface and table, policies after their
// device or interface and their drop profiles).

#include "ifjournal/ifs_cos_records.h"
#include "netrtsock/rtsock_cos_fwd.h"
#include "sys/types.h"

namespace kernel {

struct ifl;
struct mbuf;
struct rts_ifstate;
struct rts_ifstate_client;
struct rts_ifstate_ident;

// Whether an ifstate type is one of the twelve.
bool rts_cos_ifstate_type(int type);

void rts_cos_ifstate_init(void *);

void rts_cos_fabric_ifstate_attach(cos_fabric_table *t);
void rts_cos_fabric_ifstate_change(cos_fabric_table *t);
void rts_cos_fabric_ifstate_detach(cos_fabric_table *t);
void rts_cos_policy_ifstate_attach(cos_policy_table *p);
void rts_cos_policy_ifstate_change(cos_policy_table *p);
void rts_cos_policy_ifstate_detach(cos_policy_table *p);
void rts_cos_red_ifstate_attach(cos_red_table *t);
void rts_cos_red_ifstate_change(cos_red_table *t);
void rts_cos_red_ifstate_detach(cos_red_table *t);
void rts_cos_rewrt_table_ifstate_attach(cos_rewrt_table *t);
void rts_cos_rewrt_table_ifstate_change(cos_rewrt_table *t);
void rts_cos_rewrt_table_ifstate_detach(cos_rewrt_table *t);
void rts_cos_class_table_ifstate_attach(cos_class_table *t);
void rts_cos_class_table_ifstate_change(cos_class_table *t);
void rts_cos_class_table_ifstate_detach(cos_class_table *t);
void rts_cos_fragmap_table_ifstate_attach(cos_fragmap_table *t);
void rts_cos_fragmap_table_ifstate_change(cos_fragmap_table *t);
void rts_cos_fragmap_table_ifstate_detach(cos_fragmap_table *t);
void rts_cos_policer_ifstate_attach(cos_policer_table *p);
void rts_cos_policer_ifstate_change(cos_policer_table *p);
void rts_cos_policer_ifstate_detach(cos_policer_table *p);
void rts_cos_shaper_ifstate_attach(cos_policer_table *s);
void rts_cos_shaper_ifstate_change(cos_policer_table *s);
void rts_cos_shaper_ifstate_detach(cos_policer_table *s);
void rts_cos_class_iflmap_ifstate_attach(const ifl *l, uint16_t number, int type);
void rts_cos_class_iflmap_ifstate_change(const ifl *l, uint16_t number, int type);
void rts_cos_class_iflmap_ifstate_detach(const ifl *l, int type);
void rts_cos_rewrt_iflmap_ifstate_attach(const ifl *l, uint16_t number, int type, int slot);
void rts_cos_rewrt_iflmap_ifstate_change(const ifl *l, uint16_t number, int type, int slot);
void rts_cos_rewrt_iflmap_ifstate_detach(const ifl *l, int type, int slot);
void rts_cos_fragmap_iflmap_ifstate_attach(const ifl *l, uint16_t number);
void rts_cos_fragmap_iflmap_ifstate_change(const ifl *l, uint16_t number);
void rts_cos_fragmap_iflmap_ifstate_detach(const ifl *l);
// A binding's detach by the interface's index, for a binding whose
// interface is already gone (a unit removed without its CoS clean-up).
void rts_cos_iflmap_ifstate_detach_index(int ifs_type, uint32_t ifl_index, int type, int slot);
void rts_cos_global_ifstate_attach(cos_global_container *g);
void rts_cos_global_ifstate_change(cos_global_container *g);
void rts_cos_global_ifstate_detach(cos_global_container *g);

rts_ifstate *rts_cos_global_depend(rts_ifstate_client *client);
int rts_cos_drop_profile_cmp(const void *a, const void *b);
uint64_t *rts_cos_get_client_ack_mask(rts_ifstate *record);
void *rts_cos_get_handle(rts_ifstate *record, int which);
void rts_cos_ifstate_free(rts_ifstate *record);

// The message a record stands for: its type's routing-socket message for
// an add or change (op 1, 2), its deletion form for a delete (op 3), in a
// zeroed buffer from malloc(M_TEMP) the caller frees. 22 when the object
// of an add or change is gone, 12 without memory.
int rts_cos_ifstate_message(rts_ifstate *record, int op, uint8_t **msg, uint32_t *len);

// Deletion forms: length, and the put that zeroes and writes the message.
uint32_t rts_cos_delmlen(rts_ifstate *record);
// Each type's deletion length (a classifier binding's by its record).
uint32_t rts_cos_policydelmlen();
uint32_t rts_cos_reddelmlen();
uint32_t rts_cos_rewrt_tabledelmlen();
uint32_t rts_cos_rewrt_iflmapdelmlen();
uint32_t rts_cos_class_tabledelmlen();
uint32_t rts_cos_class_iflmapdelmlen(rts_ifstate *record);
uint32_t rts_cos_policerdelmlen();
uint32_t rts_cos_shaperdelmlen();
uint32_t rts_cos_fragmap_tabledelmlen();
uint32_t rts_cos_fragmap_iflmapdelmlen();
uint32_t rts_cos_delmput(rts_ifstate *record, uint8_t *buf);
uint32_t rts_cos_fabricdelmlen();
uint32_t rts_cos_fabricdelmput(uint8_t *buf);
uint32_t rts_cos_globaldelmlen();
uint32_t rts_cos_globaldelmput(uint8_t *buf);

} // namespace kernel
