// Class update vectors. Each slot belongs to the layer that propagates
// that kind of state; the class vectors are laid out from their slot lists
// when their modules load.

#include "netpfe/peer/pfe_update.h"
#include "netpfe/families/pfe_flow_aggr.h"
#include "netpfe/families/pfe_flow_cp.h"
#include "netpfe/commit/pfe_commit.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "ifjournal/ifs_gencfg_records.h"
#include "ifjournal/ifs_l2tp_records.h"
#include "ifjournal/ifs_monitor_records.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "ifjournal/ifs_stp_records.h"
#include "netpfe/rt/rt_pfe.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "netpfe/rt/rt_pfe_prefix.h"
#include "sys/errno.h"
#include "sys/kernel.h"

namespace kernel {

// Finds the function that turns an ifstate record into messages for a class of peer, by two
// lookups: class to vector, then ifstate type to function. The table of classes holds pointers to
// the vectors, and a class has no functions until its vector is registered. The routing-engine and
// forwarding-engine vectors are filled from constant slot lists and registered at system
// initialisation; the PIC vector is laid out statically, completed from the forwarding-engine list
// and registered by a separate call. The slave vector stands outside the class table and has its
// own lookup.
peer_update_fn *peer_update_vectors[PFE_UPDATE_VECTORS];
peer_update_fn pfe_peer_update_vector[IFSTATE_TYPES];
peer_update_fn re_peer_update_vector[IFSTATE_TYPES];

namespace {

// The type is used as a vector index without a check, so it must lie from 0 to IFSTATE_TYPES - 1.
// If a list names a type twice, the later entry wins.
struct update_slot {
	int type;
	peer_update_fn fn;
};

// The forwarding-engine class's slots, by ifstate type.
constexpr update_slot pfe_class_slots[] = {
	{0, ifd_pfe_update},
	{1, ifl_pfe_update},
	{2, iff_pfe_update},
	{3, ifa_pfe_update},
	{4, rtb_pfe_update},
	{5, rt_pfe_prefix_update},
	{6, rt_pfe_nh_update},
	{7, dfw_pfe_update},
	{8, rt_class_pfe_update},
	{9, cos_fabric_pfe_update},
	{10, cos_policy_pfe_update},
	{11, cos_red_pfe_update},
	{12, cos_rewrt_table_pfe_update},
	{13, cos_rewrt_iflmap_pfe_update},
	{14, cos_class_table_pfe_update},
	{15, cos_class_iflmap_pfe_update},
	{16, cos_policer_pfe_update},
	{17, cos_shaper_pfe_update},
	{18, sample_pfe_update},
	{19, monitor_pfe_update},
	{20, rtcos_pfe_update},
	{21, sysconf_pfe_update},
	{22, ifvp_pfe_update},
	{23, sadb_pfe_update},
	{24, ifvc_pfe_update},
	{IFS_TYPE_COMMIT_PROPOSAL, commit_proposal_pfe_update},
	{29, cos_global_pfe_update},
	{35, ksync_pfe_update},
	{37, cos_fragmap_table_pfe_update},
	{38, cos_fragmap_iflmap_pfe_update},
	{39, gencfg_pfe_update},
	{41, stp_pfe_update},
};

// The routing-engine class's slots, by ifstate type.
constexpr update_slot re_class_slots[] = {
	{0, ifd_re_update},
	{1, ifl_re_update},
	{2, iff_re_update},
	{3, ifa_re_update},
	{4, rtb_re_update},
	{5, rt_re_update},
	{6, rnh_re_update},
	{7, dfw_re_update},
	{8, ntbl_re_update},
	{9, cos_fabric_re_update},
	{10, cos_policy_re_update},
	{11, cos_red_re_update},
	{12, cos_rewrt_table_re_update},
	{13, cos_rewrt_iflmap_re_update},
	{14, cos_class_table_re_update},
	{15, cos_class_iflmap_re_update},
	{16, cos_policer_re_update},
	{17, cos_shaper_re_update},
	{18, sample_re_update},
	{19, monitor_re_update},
	{20, rtcos_re_update},
	{21, sysconf_re_update},
	{22, ifvp_re_update},
	{23, sadb_re_update},
	{24, ifvc_re_update},
	{IFS_TYPE_COMMIT_PROPOSAL, commit_proposal_re_update},
	{29, cos_global_re_update},
	{34, pic_state_re_update},
	{35, ksync_re_update},
	{37, cos_fragmap_table_re_update},
	{38, cos_fragmap_iflmap_re_update},
	{39, gencfg_re_update},
	{41, stp_re_update},
};

template <size_t N>
void
fill_vector(peer_update_fn *vector, const update_slot (&slots)[N])
{
	// Clearing first leaves types missing from the list empty and makes a second fill give the
	// same result as the first.
	for (int i = 0; i < IFSTATE_TYPES; i++)
		vector[i] = nullptr;
	for (const update_slot &s : slots)
		vector[s.type] = s.fn;
}

} // namespace

// Entries are placed by position, so each one's index is its ifstate type: a line added or dropped
// in the middle shifts all later types to the wrong function. Entries after the last one written
// are null. The empty places 10 to 15, 29, 37 and 38 are filled by peer_update_pic_register.
constinit peer_update_fn pic_peer_update_vector[IFSTATE_TYPES] = {
	ifd_pic_update, ifl_pic_update, iff_pic_update, ifa_pic_update, rtb_pfe_update, rt_pfe_prefix_update,
	rt_pfe_nh_update, dfw_pfe_update, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, monitor_pfe_update, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr,
	nullptr, commit_proposal_pic_update,
	kelvad_cfg_pic_update, nullptr, kelvad_l2tp_tunnel_cfg_update, kelvad_l2tp_session_cfg_update,
	kelvad_l2tp_tunnel_group_cfg_update, cp_cfg_pfe_update,
	nullptr, nullptr, kelvad_l2tp_global_cfg_update, nullptr, nullptr, gencfg_pic_update,
	aggr_pfe_update,
	stp_pfe_update,
};
// These assertions pin the type numbers by which the PIC vector was laid out, so renumbering one
// stops the build. They check the constants and not the array, whose places must still be counted
// by hand.
static_assert(IFS_TYPE_COMMIT_PROPOSAL == 27);
static_assert(IFS_TYPE_STP == 41);
static_assert(IFS_TYPE_MONITOR == 19);
static_assert(IFS_TYPE_GENCFG == 39);
static_assert(IFS_TYPE_L2TP_TUN_GROUP == 32 && IFS_TYPE_L2TP_GLOBAL == 36);
static_assert(IFS_TYPE_L2TP_TUNNEL == 30 && IFS_TYPE_L2TP_SESSION == 31);
static_assert(IFS_TYPE_CP_CONFIG == 33 && IFS_TYPE_AGGR_CONFIG == 40);
// Only types 1, 2, 5 and 6 have a function here.
constinit peer_update_fn pfe_slave_update_vector[IFSTATE_TYPES] = {
	nullptr, ifl_slave_re_update, iff_slave_re_update, nullptr, nullptr, rt_slave_re_update,
	rnh_slave_re_update,
};

int
peer_update_vector_register(uint32_t pclass, peer_update_fn *vector)
{
	if (pclass >= PFE_UPDATE_VECTORS)
		return EINVAL;
	// The pointer is kept, not a copy, so the vector must stay in place with IFSTATE_TYPES
	// entries, and later writes to it take effect at once. A second registration replaces the
	// first.
	peer_update_vectors[pclass] = vector;
	return 0;
}

peer_update_fn
peer_get_update_fn(uint32_t pclass, int type)
{
	if (pclass >= PFE_UPDATE_VECTORS || type < 0 || type >= IFSTATE_TYPES)
		return nullptr;
	peer_update_fn *v = peer_update_vectors[pclass];
	// A class that has not been registered has a null vector and gives the same null result as an
	// empty slot.
	return v != nullptr ? v[type] : nullptr;
}

peer_update_fn
peer_get_slave_update_vector(int type)
{
	if (type < 0 || type >= IFSTATE_TYPES)
		return nullptr;
	return pfe_slave_update_vector[type];
}

bool
slave_update_vector_exists_for_ifstate(int type)
{
	// The routing-engine vector is asked, not the slave vector: type 3 gives true although its
	// slave slot is empty. Before resync_class_re_init has run, the answer is false for every
	// type.
	return peer_get_update_fn(PFE_PEER_CLASS_RE, type) != nullptr;
}

void
resync_class_pfe_init()
{
	// The vector is filled before it is registered, so the first lookup through the class table
	// cannot find it half built.
	fill_vector(pfe_peer_update_vector, pfe_class_slots);
	(void)peer_update_vector_register(PFE_PEER_CLASS_PFE, pfe_peer_update_vector);
}

void
resync_class_re_init()
{
	fill_vector(re_peer_update_vector, re_class_slots);
	(void)peer_update_vector_register(PFE_PEER_CLASS_RE, re_peer_update_vector);
}

// Reads the constant slot list and not the filled forwarding-engine vector, so it does not depend
// on resync_class_pfe_init having run.
void
peer_update_pic_register()
{
	// Services PICs take the CoS records but the fabric's, the
	// policers' and the shapers'.
	for (const update_slot &slot : pfe_class_slots)
		if ((slot.type >= 10 && slot.type <= 15) || slot.type == 29 || slot.type == 37 ||
		    slot.type == 38)
			pic_peer_update_vector[slot.type] = slot.fn;
	(void)peer_update_vector_register(PFE_PEER_CLASS_PIC, pic_peer_update_vector);
}

static void
peer_update_vectors_init(void *)
{
	resync_class_pfe_init();
	resync_class_re_init();
}
SYSINIT(peer_update_vectors, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, peer_update_vectors_init,
    nullptr);

} // namespace kernel
