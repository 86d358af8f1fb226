#pragma once
// The generic-configuration store and its routing-socket family (type 72,
// encoded): opaque blobs of a major and minor type, found by kernel index,
// by key or both, ordered against what they depend on, reported to
// listeners (report bit 32) and published as ifstate records (type 39).

#include "ifjournal/ifs_gencfg_records.h"
#include "netrtsock/rtsock_registry.h"
#include "sys/types.h"

namespace kernel {

struct gencfg_msg;
struct mbuf;
struct rtcb;
struct itable32;

constexpr uint32_t RTS_GENCFG_MSGLEN = 80;
constexpr int GENCFG_MAJOR_SLOTS = 20;

// A major type's handler set.
struct rts_gencfg_procs {
	gencfg_t *(*get)(const gencfg_msg *msg);
	gencfg_t *(*getnext)(gencfg_t *previous, const gencfg_msg *msg);
	int (*add)(gencfg_t *g, const gencfg_msg *msg);
	int (*change)(gencfg_t *g, const gencfg_msg *msg);
	int (*del)(gencfg_t *g);
	int (*format)(char *buf, int room, const uint8_t *blob, uint32_t len);
};
extern const rts_gencfg_procs default_gencfg_procs, rdonly_gencfg_procs;
extern const rts_gencfg_procs *gencfg_procs[GENCFG_MAJOR_SLOTS];
extern itable32 *gencfg_id_table;
extern patroot gencfg_root;

// Slot of a major type: itself for 0..18, 19 with bit 15 set; -1 else.
int gencfg_major_slot(uint16_t major);
[[nodiscard]] int rts_gencfg_set_majortype_handler(uint16_t major, const rts_gencfg_procs *p);
extern const char *const rts_gencfg_majortype_str[19];
const char *rts_gencfg_majortype(uint16_t major);

// Reporters: callback(argument, op, blob), op 1 add, 2 change, 3 delete.
using rts_gencfg_reporter_t = void (*)(void *arg, int op, gencfg_t *g);
extern rts_reporter_slot rts_gencfg_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_gencfg_listerners;
int rts_gencfg_register(int flag, void *fn, void *arg);
void rts_gencfg_report(int op, gencfg_t *g);
void rts_gencfg_reporter(void *list, int op, gencfg_t *g);

// The request engine: 0 or the error; the blob a get, get-next or add
// answers with in *out.
[[nodiscard]] int gencfg_request(const gencfg_msg *msg, gencfg_t **out);
int rts_gencfgmproc(void *message, mbuf **reply, rtcb *cb);
// Appends the blob's type-72 message to the list: 0, or 55.
[[nodiscard]] int rts_gencfgmput(int op, uint32_t seq, const gencfg_t *g, mbuf **list);

gencfg_t *gencfg_get(const gencfg_msg *msg);
gencfg_t *gencfg_getnext(gencfg_t *previous, const gencfg_msg *msg);
// The walks by index (flag 0x1 without a key) and in key order.
gencfg_t *gencfg_getnext_itable(gencfg_t *previous);
gencfg_t *gencfg_getnext_patricia(gencfg_t *previous, const gencfg_msg *msg);
int gencfg_add(gencfg_t *g, const gencfg_msg *msg);
int gencfg_change(gencfg_t *g, const gencfg_msg *msg);
int gencfg_delete(gencfg_t *g);
gencfg_t *gencfg_dep_lookup(const gencfg_dep *d);
bool gencfg_next_node_check(const gencfg_t *g, uint32_t flags, uint16_t major, uint16_t minor);
void gencfg_free(gencfg_t *g);

// The ifstate records of type 39 (rtsock_gencfg_ifstate.cc).
void rts_gencfg_ifstate_attach(gencfg_t *g);
void rts_gencfg_ifstate_change(gencfg_t *g);
void rts_gencfg_ifstate_detach(gencfg_t *g);
// A temporary blob describing a deleted one (its bytes the identity's):
// the caller frees it with rts_gencfg_ident_free.
gencfg_t *rts_gencfg_ident_cp(const gencfg_del_ident *id);
void rts_gencfg_ident_free(gencfg_t *g);

// Statistics of blobs (type 86, plain): the handler, its checks, the blob
// a checked message names (0, 45 without a get handler, 2 for none), the
// reply's length and its writing; the peers' lookup of blobs is installed
// at start-up.
class rts_plain_writer;
int rts_gencfg_statsmproc(void *message, mbuf **reply, rtcb *cb);
[[nodiscard]] int rts_gencfg_stats_validate_msg(const uint8_t *msg, uint32_t len);
[[nodiscard]] int gencfg_stats_get_node(const uint8_t *msg, gencfg_t **out);
uint32_t rts_gencfg_stats_mlen(const gencfg_t *g);
uint32_t rts_gencfg_stats_mput(int op, uint32_t seq, const gencfg_t *g, rts_plain_writer &w);
void rts_gencfg_stats_init(void *);

// Start-up: the index table and the tree; the ifstate type.
void rts_gencfg_init(void *);
void rts_gencfg_ifstate_init(void *);

} // namespace kernel
