#pragma once
// The VPLS family's records: the family-50 route table with its VPLS
// tail, the table aux kept beside every such table, and the family aux
// kept for every VPLS family (an iff of family 50). No locks of their
// own: every caller runs under the network stack's lock.

#include "net/rnh/rnh_mnh.h"
#include "net/route/route.h"
#include "sys/patricia.h"
#include "sys/types.h"
#include "vlx/vlx_caps.h"

namespace kernel {

struct iff;
struct ifl;
struct itable32;
struct vpls_iff_aux;
struct vpls_ve_rec;
struct vpls_ce_rec;
struct vpls_learnt_addr;

constexpr uint8_t VPLS_AF = 50;

// Family flag word bits of a VPLS family.
constexpr uint64_t VPLS_IFF_TOKEN = 0x4000000;	// viff_token holds the unicast token
constexpr uint64_t VPLS_IFF_CORE = 0x8000000;	// core-facing: joins as a VE

// Table flag word bits the VPLS code reads.
enum : uint16_t {
	VRTB_TF_CORE_IFLS = 0x1,
	VRTB_TF_VTAG_KIND1 = 0x8,
	VRTB_TF_VTAG_KIND2 = 0x10,
	VRTB_TF_RE_FLOOD = 0x20,
};

// vrtb_flags.
enum : uint32_t {
	VRTB_TOKENS = 0x1,	// token mode: the platform allocator filled the tokens
	VRTB_CORE_IFLS = 0x2,	// core-facing families may join
	VRTB_RE_FLOOD = 0x4,	// a separate RE flood is kept
	VRTB_SNOOPED = 0x8,	// some VPLS socket registered interest
};

// The flood-kind keys of the all and CE flood tokens, carried to the engines.
struct vrtb_flood_key_rec {
	uint32_t key[2];
	uint32_t len[2];
};

struct vpls_instance_list {
	vpls_iff_aux *head;
	vpls_iff_aux *tail;
};

// A family-50 route table: the generic table, then the VPLS tail.
struct vrtb {
	rtb vrtb_rtb;
	vpls_instance_list vrtb_instance_list;	// joining order
	uint32_t vrtb_token_flood_all;
	uint32_t vrtb_token_ce_flood;
	uint32_t vrtb_token_re_flood;
	uint32_t vrtb_token_lc_flood;
	vrtb_flood_key_rec vrtb_flood_key;
	uint8_t vrtb_bridge_vtag[8];	// also the table message's four tag words
	// The table's parameter words for the engines' table add (entry 2 is
	// not sent); entry 0 is the value word the daemons set (table TLV 3).
	uint32_t rtb_vpls_params[4];
	uint32_t vrtb_flags;
	uint32_t vrtb_snoop_count;
	// The ifl index of the IRB unit bound to the table, 0 for none.
	uint32_t vrtb_irb_iflidx;
};
static_assert(offsetof(vrtb, vrtb_rtb) == 0);

// The 16-bit table flag word the VPLS bits live in (the creation options).
inline uint16_t
vrtb_flag_word(const rtb *t)
{
	return t->rtb_options;
}

// The VPLS table of an index, or null (another family's index finds nothing).
vrtb *vrtb_find(uint16_t index);
inline vrtb *
vrtb_of(rtb *t)
{
	return t != nullptr && t->rtb_af == VPLS_AF ? reinterpret_cast<vrtb *>(t) : nullptr;
}

// A flood next hop of the table aux and the route that holds it.
struct vpls_flood_slot {
	rnh *nh;
	rt *route;
};

constexpr int VPLS_LC_INSTANCES = 48;
constexpr int VPLS_RTB_AUX_KEYLEN = 4;

// One per family-50 route table (M_RTABLE), found by {50, 0, index}.
struct vpls_rtb_aux {
	patnode vpls_rtb_aux_patnode;
	uint8_t vra_key[VPLS_RTB_AUX_KEYLEN];	// family, 0, big-endian table index
	char vra_name[RTB_NAMELEN];
	vpls_flood_slot vra_all_ce_flood;
	vpls_flood_slot vra_lc_flood;
	vpls_flood_slot vra_shared_ce_flood;
	vpls_flood_slot vra_re_flood;
	vpls_ve_rec *vra_ve_list;
	vpls_ce_rec *vra_ce_list;
	patroot vra_learnt_tree;	// root null and no key length in token mode
	int32_t vra_num_learnt;
	int32_t vra_max_learnt;
	uint32_t vra_table_value;
	uint16_t vra_flush_count;
	uint8_t vra_flag5;
	uint8_t vra_flag6;
	uint32_t vra_lc_members[VPLS_LC_INSTANCES];
	mnh_member_head vra_mnh_list;
};
static_assert(offsetof(vpls_rtb_aux, vra_key) == sizeof(patnode));

inline uint16_t
vra_index(const vpls_rtb_aux *a)
{
	return uint16_t(a->vra_key[2] << 8 | a->vra_key[3]);
}

struct vpls_learnt_list {
	vpls_learnt_addr *head;
	vpls_learnt_addr *tail;
};

struct vpls_link {
	vpls_iff_aux *next;
	vpls_iff_aux **prevp;
};

struct vpls_nh_ref {
	rnh *nh;
	uint16_t flags;
};

// A circular list head; empty when it points at itself.
struct vpls_clist {
	vpls_clist *next;
	vpls_clist *prev;
};

// One per VPLS family (M_IFFAMILY), by logical-interface index.
struct vpls_iff_aux {
	iff *viff_iff;
	uint8_t viff_ce_facing;	// 1: faces a customer edge
	uint16_t viff_status_down;
	uint8_t viff_flag164;
	uint8_t viff_flag163;
	vpls_learnt_list viff_learnt_list;
	uint32_t viff_max_learn;	// 0: no interface limit
	uint32_t viff_num_learnt;
	uint32_t viff_user_learnt;
	uint16_t viff_flush_count;
	vpls_nh_ref viff_interface_nh;
	uint32_t viff_token;
	rt *viff_token_rt;
	rt *viff_altroot_rt;
	vpls_clist viff_irb_nhids;	// the IRB code's
	vpls_link viff_instance_link;
	vpls_link viff_stp_link;	// the STP code's
	uint16_t viff_stp_index;
};

extern itable32 *vpls_iff_aux_table;
extern patroot *vpls_rtb_aux_root;
extern int vpls_max_l2addr_learnt_per_table;

// ----- table aux
void vpls_rtb_aux_init();
vpls_rtb_aux *get_vpls_rtb_aux(uint16_t table_index);
vpls_rtb_aux *vpls_get_rtb_aux_least();
vpls_rtb_aux *vpls_get_rtb_aux_next(vpls_rtb_aux *aux);
// op 1 creates, 3 deletes: EEXIST, ENOENT, ENOMEM, EINVAL for another
// family or op, or the platform token allocator's error.
[[nodiscard]] int vpls_rtb_aux_op(rtb *t, int op);

// ----- family aux
void vpls_iff_aux_init();
vpls_iff_aux *vpls_iff_aux_get(uint32_t ifl_index);
// op 1 add, 2 look up, 3 delete.
[[nodiscard]] int vpls_iff_aux_op(iff *f, int op, uint32_t ifl_index, uint8_t ce_facing);
int vpls_iff_aux_table_walk(int (*fn)(void *arg, vpls_iff_aux *aux), void *arg);
// op 1 appends to the table's instance list, 3 unlinks; the instance
// callbacks hear of it.
void vpls_iff_aux_rtb_list_update(vpls_iff_aux *aux, int op);

using vpls_instance_fn = void (*)(vrtb *t, iff *f, int op, void *arg);
struct vpls_instance_slot {
	vpls_instance_fn fn;
	void *arg;
};
constexpr int VPLS_INSTANCE_CB_SLOTS = 3;
struct vpls_instance_cb_rec {
	vpls_instance_slot virc_data[VPLS_INSTANCE_CB_SLOTS];
};
extern vpls_instance_cb_rec vpls_instance_cb;
[[nodiscard]] int vpls_register_ifl_record_cb(vpls_instance_fn fn, void *arg, int op);

// 1 as soon as fn returns nonzero, 0 after all, -1 for an unknown table.
enum : uint32_t { VPLS_WALK_CE = 0x1, VPLS_WALK_OTHERS = 0x2 };
int vpls_walk_rt_inst_ifls(uint16_t table_index, uint32_t flags, int (*fn)(ifl *l, void *arg),
    void *arg);

iff *vpls_ifl_family(const ifl *l);
[[nodiscard]] int vpls_iff_set_interface_nh(uint32_t ifl_index, rnh *nh, uint16_t route_flags);
[[nodiscard]] int vpls_iff_get_interface_nh(uint32_t ifl_index, uint16_t *flags16, rnh **nh);

// ----- bridge VLAN tag of a table: null unless the table has one
const uint8_t *vpls_get_bridge_vtag_from_rtb(rtb *t, int *kind);
const uint8_t *vpls_get_bridge_vtag_from_iff(const iff *f, int *kind);
const uint8_t *vpls_get_bridge_vtag_from_ifl(const ifl *l, int *kind);
const uint8_t *vpls_get_bridge_vtag_from_irb(const ifl *l, int *kind);

// The engine takes its state from another (a replicated backup).
inline bool
vpls_replica()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}
// The name of a unit's device for log lines, "---" without one.
inline const char *
vpls_dev_name(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "---";
}
inline const char *
vpls_dev_name(const iff *f)
{
	return vpls_dev_name(f != nullptr ? f->iff_ifl : nullptr);
}

} // namespace kernel
