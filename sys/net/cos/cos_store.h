#pragma once
// The kernel's copy of the class-of-service configuration the CoS daemon
// writes: numbered tables (classifier, rewrite, fragmentation map, drop
// profile), the fabric table, per-logical-interface bindings, policers,
// shapers, scheduler policies and the global settings. Plain data: the
// store never talks to the engines. Publication is the routing socket's,
// reached through the `cos_reports` hooks; a hook not installed detaches
// with success. No lock: changed only in the serialised request context.

#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

MALLOC_DECLARE(M_COS);

struct ifl;
struct itable32;
struct rts_ifstate;

// A request message as the store reads it: little-endian fields at their
// offsets; a field lying past the message's length reads as zero, so an
// older, shorter message is never read beyond its end.
struct cos_msg {
	const uint8_t *bytes;
	uint32_t len;

	uint8_t u8(uint32_t o) const { return o < len ? bytes[o] : 0; }
	uint16_t u16(uint32_t o) const { return uint16_t(u8(o) | u8(o + 1) << 8); }
	uint32_t u32(uint32_t o) const { return u16(o) | uint32_t(u16(o + 2)) << 16; }
	int32_t i32(uint32_t o) const { return int32_t(u32(o)); }
	uint64_t u64(uint32_t o) const { return u32(o) | uint64_t(u32(o + 4)) << 32; }
	// n bytes from o; the part past the end as zeros.
	void copy(uint32_t o, void *to, uint32_t n) const;
};

// Entries: opaque to the kernel, kept as the messages carry them.
struct cos_class_entry {
	uint16_t w0;
	uint8_t b2, b3;
};
static_assert(sizeof(cos_class_entry) == 4);
struct cos_rewrt_entry {
	uint16_t w0;
	uint8_t a[4];
	uint8_t b[4];
};
static_assert(sizeof(cos_rewrt_entry) == 10);
struct cos_fragmap_entry {
	uint32_t w[5];
};
static_assert(sizeof(cos_fragmap_entry) == 20);
struct cos_red_entry {
	uint8_t b0, b1;
};
static_assert(sizeof(cos_red_entry) == 2);
struct cos_fabric_entry {
	uint16_t w0;
	uint8_t b2;
	uint8_t pad;
};
static_assert(sizeof(cos_fabric_entry) == 4);
struct cos_fcq_entry {
	uint32_t w0;
	uint16_t w4, w6;
};
static_assert(sizeof(cos_fcq_entry) == 8);

struct cos_class_table {
	cos_class_table *next, *prev;
	uint16_t number;
	uint16_t type;
	uint16_t count;
	cos_class_entry *entries;
	rts_ifstate *ifstate;
};
struct cos_rewrt_table {
	cos_rewrt_table *next, *prev;
	uint16_t number;
	uint16_t type;
	uint16_t count;
	cos_rewrt_entry *entries;
	rts_ifstate *ifstate;
};
struct cos_fragmap_table {
	cos_fragmap_table *next, *prev;
	uint16_t number;
	uint16_t count;
	cos_fragmap_entry *entries;
	rts_ifstate *ifstate;
};
struct cos_red_table {
	cos_red_table *next, *prev;
	uint16_t number;
	uint16_t count;
	cos_red_entry *entries;
	rts_ifstate *ifstate;
};

extern cos_class_table *cos_class_list;
extern cos_rewrt_table *cos_rewrt_list;
extern cos_fragmap_table *cos_fragmap_list;
extern cos_red_table *cos_red_list;

struct cos_fabric_table {
	uint16_t count;		// 0: no fabric table
	cos_fabric_entry *entries;
	rts_ifstate *ifstate;
};
extern cos_fabric_table cos_fab_table;

struct cos_policer_table {
	uint32_t ifl_index;
	uint32_t bandwidth;
	uint32_t burst;
	rts_ifstate *ifstate;
};
using cos_shaper_table = cos_policer_table;

// One queue of a scheduler policy; the message's 56-byte form widens the
// 16-bit word at 28.
struct __attribute__((packed, aligned(4))) cos_policy_queue {
	uint64_t p0;
	uint32_t p8;
	uint32_t p12[4];
	uint32_t p28;
	uint16_t p30;
	uint16_t p32;
	uint16_t drop[4][2];	// drop-profile numbers, 0 none
	uint16_t p50;
	uint16_t p52;
	uint8_t p54;
};
static_assert(sizeof(cos_policy_queue) == 60);
constexpr uint32_t COS_POLICY_QUEUE_MSGLEN = 56;

struct cos_adaptive_shaper {
	uint32_t w[6];
};
static_assert(sizeof(cos_adaptive_shaper) == 24);

enum cos_policy_type : uint32_t {
	COS_POLICY_FINAL = 0,
	COS_POLICY_CHASSIS = 1,
	COS_POLICY_FABRIC = 2,
	COS_POLICY_INPUT = 3,
};
constexpr int COS_VC_SLOTS = 64;

struct cos_policy_table {
	int32_t ifd_index;	// -1: not bound to a device
	int32_t ifl_index;	// -1: not bound to a logical interface
	int32_t vc_index;	// -1: not a VC policy, else 0..63
	uint32_t policy_id;	// 0: not a valid policy
	uint32_t adap_shaper_id;
	uint32_t type;
	uint32_t srvc, srvc_instance;
	uint64_t guaranteed_rate, delay_buffer_rate, delay_buffer_time;
	uint64_t rem_shaping_rate, rem_guaranteed_rate, rem_delay_buffer_rate;
	uint8_t rem_sh_type, rem_dbr_type;
	uint32_t exc_bw_type;
	uint64_t exc_bw_rate;
	uint32_t num_queues, num_adap_shapers;
	uint64_t shaping_rate, rate2;
	uint16_t cos_flags;
	cos_policy_queue *queues;
	cos_adaptive_shaper *shapers;
	rts_ifstate *ifstate;
	uint32_t kind;
	uint16_t kind_value;
};

constexpr int COS_CLASS_TYPES = 10;
constexpr int COS_REWRT_SLOTS = 3;
constexpr uint16_t COS_CLASS_FIXED = 5;	// holds a forwarding class, not a table
constexpr uint16_t COS_FIXED_UNBOUND = 0xffff;

struct cos_binding {
	uint16_t number;
	uint16_t param;
	rts_ifstate *ifstate;
};
struct cos_fragmap_binding {
	uint16_t number;
	rts_ifstate *ifstate;
};

struct cos_info {
	uint32_t ifl_index;
	cos_binding cls[COS_CLASS_TYPES];
	cos_binding rewrt[COS_CLASS_TYPES][COS_REWRT_SLOTS];
	cos_fragmap_binding fragmap;
	cos_policy_table *policy;	// any type but input
	cos_policy_table *input_policy;
	cos_policy_table *vc[COS_VC_SLOTS];
	cos_policer_table *policer;
	cos_shaper_table *shaper;
};

struct cos_fcq_table {
	uint16_t count;
	uint16_t pad;
	cos_fcq_entry entries[];
};
static_assert(sizeof(cos_fcq_table) == 4);

struct cos_global_container {
	rts_ifstate *ifstate;
	cos_fcq_table *fcq;
	uint8_t plp_copy;
	uint8_t tri_color;
};
extern cos_global_container *cos_global_cont;

extern itable32 *rts_cos_ifl_table;

// What the routing socket does when the store lets an object go: publish
// its delete. A non-zero result stops an interface or device clean-up.
struct cos_report_hooks {
	int (*class_detach)(cos_class_table *t);
	int (*rewrt_detach)(cos_rewrt_table *t);
	int (*fragmap_detach)(cos_fragmap_table *t);
	int (*red_detach)(cos_red_table *t);
	int (*fabric_detach)(cos_fabric_table *t);
	int (*class_map_detach)(cos_info *ci, int type);
	int (*rewrt_map_detach)(cos_info *ci, int type, int slot);
	int (*fragmap_map_detach)(cos_info *ci);
	int (*policy_detach)(cos_policy_table *p);
	int (*policer_detach)(cos_policer_table *p);
	int (*shaper_detach)(cos_shaper_table *s);
	// The global settings' delete to their listeners (op 3), then their
	// ifstate record's detach.
	int (*global_report)(cos_global_container *g, int op);
	int (*global_detach)(cos_global_container *g);
};
extern const cos_report_hooks *cos_reports;
struct ifd;
// The engines' own per-device CoS options, cleared by a whole clear that
// asks for devices too; installed by the engines' peer layer.
extern void (*cos_device_clear)(void *arg, ifd *d);

// Numbered tables. Results: 0, ENOENT, ENOMEM, EEXIST, EINVAL.
int rts_cos_create_class_table(const cos_msg &m, cos_class_table **out);
int rts_cos_update_class_table(const cos_msg &m, cos_class_table **out);
cos_class_table *rts_cos_get_class_table(uint16_t number);
cos_class_table *rts_cos_getnext_class_table(uint16_t number);
void rts_cos_delete_class_table(uint16_t number);
int rts_cos_create_rewrt_table(const cos_msg &m, cos_rewrt_table **out);
int rts_cos_update_rewrt_table(const cos_msg &m, cos_rewrt_table **out);
cos_rewrt_table *rts_cos_get_rewrt_table(uint16_t number);
cos_rewrt_table *rts_cos_getnext_rewrt_table(uint16_t number);
void rts_cos_delete_rewrt_table(uint16_t number);
int rts_cos_create_fragmap_table(const cos_msg &m, cos_fragmap_table **out);
int rts_cos_update_fragmap_table(const cos_msg &m, cos_fragmap_table **out);
cos_fragmap_table *rts_cos_get_fragmap_table(uint16_t number);
cos_fragmap_table *rts_cos_getnext_fragmap_table(uint16_t number);
void rts_cos_delete_fragmap_table(uint16_t number);
int rts_cos_create_red_table(const cos_msg &m, cos_red_table **out);
int rts_cos_update_red_table(const cos_msg &m, cos_red_table **out);
cos_red_table *rts_cos_get_red_table(uint16_t number);
cos_red_table *rts_cos_getnext_red_table(uint16_t number);
void rts_cos_delete_red_table(uint16_t number);

int rts_cos_create_fabric_table(const cos_msg &m, cos_fabric_table **out);
int rts_cos_update_fabric_table(const cos_msg &m, cos_fabric_table **out);
cos_fabric_table *rts_cos_get_fabric_table();
void rts_cos_delete_fabric_table(cos_fabric_table *t);

// Per-interface records.
cos_info *rts_cos_malloc_cosinfo(uint32_t ifl_index);
cos_info *rts_cos_get_cosinfo(uint32_t ifl_index);
cos_info *rts_cos_getnext_cosinfo(uint32_t ifl_index);
int rts_cos_nuke_empty_cosinfo(cos_info *ci);
// Frees the record when nothing is left in it.
void rts_cos_release_if_empty(cos_info *ci);

// Classifier bindings; the type is the message's (byte 34).
int rts_cos_class_map_ifl(const ifl *l, uint16_t number, const cos_msg &m);
int rts_cos_class_change_map(const ifl *l, uint16_t number, const cos_msg &m);
uint16_t rts_cos_class_get_map(uint32_t ifl_index, int type);
int rts_cos_class_map_chk(uint32_t ifl_index, int type);
void rts_cos_class_remove_map(uint32_t ifl_index, int type);
uint16_t rts_cos_class_getnext_map(uint32_t ifl_index, uint32_t *out_ifl, int *type);

// Rewrite bindings: number, type, slot and parameter from the message.
int rts_cos_rewrt_map_ifl(const ifl *l, const cos_msg &m);
int rts_cos_rewrt_change_map(const ifl *l, const cos_msg &m);
uint16_t rts_cos_rewrt_get_map(uint32_t ifl_index, int type, int slot);
int rts_cos_rewrt_map_chk(uint32_t ifl_index, int type, int slot);
void rts_cos_rewrt_remove_map(uint32_t ifl_index, int type, int slot);
uint16_t rts_cos_rewrt_getnext_map(uint32_t ifl_index, uint32_t *out_ifl, int *type,
    int *slot);

// Fragmentation-map bindings.
int rts_cos_fragmap_ifl(const ifl *l, uint16_t number, const cos_msg &m);
int rts_cos_fragmap_change_ifl(const ifl *l, uint16_t number, const cos_msg &m);
uint16_t rts_cos_fragmap_get_map_ifl(uint32_t ifl_index);
int rts_cos_fragmap_chk(uint32_t ifl_index);
void rts_cos_fragmap_remove(uint32_t ifl_index);
uint16_t rts_cos_fragmap_getnext_map_ifl(uint32_t ifl_index, uint32_t *out_ifl);

// Policers and shapers, one of each per logical interface.
int rts_cos_create_policer_table(const ifl *l, const cos_msg &m, cos_policer_table **out);
int rts_cos_change_policer_table(const ifl *l, const cos_msg &m, cos_policer_table **out);
void rts_cos_delete_policer_table(uint32_t ifl_index);
cos_policer_table *rts_cos_get_policer_table(uint32_t ifl_index);
cos_policer_table *rts_cos_getnext_policer_table(uint32_t ifl_index);
int rts_cos_create_shaper_table(const ifl *l, const cos_msg &m, cos_shaper_table **out);
int rts_cos_change_shaper_table(const ifl *l, const cos_msg &m, cos_shaper_table **out);
void rts_cos_delete_shaper_table(uint32_t ifl_index);
cos_shaper_table *rts_cos_get_shaper_table(uint32_t ifl_index);
cos_shaper_table *rts_cos_getnext_shaper_table(uint32_t ifl_index);
uint64_t rts_cos_get_shaping_rate_for_ifl(uint32_t ifl_index);

// Global settings.
int rts_cos_create_global(const cos_msg &m);
int rts_cos_change_global(const cos_msg &m);
int rts_cos_delete_global();

// Scheduler policies.
struct rts_cos_policy_tables {
	itable32 *type[3];	// types 0, 1 and 3, keyed by device index
};
extern rts_cos_policy_tables *rts_cos_policy_tab;
extern cos_policy_table *rts_cos_fabric_policy;

inline bool
rts_cos_policy_valid(const cos_policy_table *p)
{
	return p != nullptr && p->policy_id != 0;
}
int rts_cos_create_policy_table(const cos_msg &m, cos_policy_table **out);
int rts_cos_change_policy_table(const cos_msg &m, cos_policy_table **out);
cos_policy_table *rts_cos_get_policy_table(int32_t ifd, int32_t ifl, int32_t vc,
    uint32_t type);
cos_policy_table *rts_cos_getnext_policy_table(int32_t ifd, int32_t ifl, int32_t vc,
    uint32_t type);
cos_policy_table *rts_cos_getnext_vc_policy_table(const cos_info *ci, int vc);
int rts_cos_delete_policy_table(int32_t ifd, int32_t ifl, int32_t vc, uint32_t type);
void rts_cos_policy_fill_data(cos_policy_table *p, const cos_msg &m);
void rts_cos_policy_release(cos_policy_table *p);
itable32 *rts_ifd_policy_get_type_ptr(rts_cos_policy_tables *t, uint32_t type);
cos_policy_table *rts_ifd_policy_lookup(uint32_t type, uint32_t ifd_index);
int rts_ifd_policy_insert(uint32_t type, cos_policy_table *p);
void rts_ifd_policy_remove(uint32_t type, uint32_t ifd_index);
cos_policy_table *rts_ifd_policy_getnext(uint32_t type, uint32_t ifd_index);
int rts_cos_create_fabric_policy(const cos_msg &m);
cos_policy_table *rts_cos_get_fabric_policy();
cos_policy_table *rts_cos_first_device_policy(uint32_t type);
int rts_cos_delete_fabric_policy();

// Clean-up, by the interface layer and the clear request.
int cos_ifl_clean(uint32_t ifl_index);
int cos_ifd_clean(int32_t ifd_index);
void rts_cos_clear(int devices_too);
void rts_cos_clear_ifl_mappings();
void rts_cos_clear_fabric();
void rts_cos_clear_class();
void rts_cos_clear_ifd();
void rts_cos_clear_red();
void rts_cos_clear_rewrt();
void rts_cos_clear_fragmap();
void rts_cos_clear_global();

} // namespace kernel
