// Class update vectors. Each slot is filled by the layer that propagates
// that kind of state; until a layer exists its slots stay empty, and its
// records are consumed without a message.

#include "netpfe/pfe_update.h"
#include "netpfe/pfe_commit.h"
#include "netpfe/rt_pfe.h"
#include "netpfe/rt_pfe_nh.h"
#include "netpfe/rt_pfe_prefix.h"
#include "sys/errno.h"
#include "sys/kernel.h"

namespace kernel {

peer_update_fn *peer_update_vectors[PFE_UPDATE_VECTORS];
// Slots by ifstate type: 4 route tables, 5 routes, 6 next hops, 8 name-table classes,
// 20 route class-of-service entries.
constinit peer_update_fn pfe_peer_update_vector[IFSTATE_TYPES] = {
	nullptr, nullptr, nullptr, nullptr, rtb_pfe_update, rt_pfe_prefix_update, rt_pfe_nh_update,
	nullptr, rt_class_pfe_update, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, rtcos_pfe_update,
};
constinit peer_update_fn re_peer_update_vector[IFSTATE_TYPES] = {
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, rtcos_re_update,
};
constinit peer_update_fn pic_peer_update_vector[IFSTATE_TYPES] = {
	nullptr, nullptr, nullptr, nullptr, rtb_pfe_update, rt_pfe_prefix_update,
};
constinit peer_update_fn pfe_slave_update_vector[IFSTATE_TYPES] = {
	nullptr, nullptr, nullptr, nullptr, nullptr, rt_slave_re_update, rnh_slave_re_update,
};

int
peer_update_vector_register(uint32_t pclass, peer_update_fn *vector)
{
	if (pclass >= PFE_UPDATE_VECTORS)
		return EINVAL;
	peer_update_vectors[pclass] = vector;
	return 0;
}

peer_update_fn
peer_get_update_fn(uint32_t pclass, int type)
{
	if (pclass >= PFE_UPDATE_VECTORS || type < 0 || type >= IFSTATE_TYPES)
		return nullptr;
	peer_update_fn *v = peer_update_vectors[pclass];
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
	return peer_get_update_fn(PFE_PEER_CLASS_RE, type) != nullptr;
}

void
resync_class_pfe_init()
{
	(void)peer_update_vector_register(PFE_PEER_CLASS_PFE, pfe_peer_update_vector);
	pfe_peer_update_vector[IFS_TYPE_COMMIT_PROPOSAL] = commit_proposal_pfe_update;
}

void
resync_class_re_init()
{
	(void)peer_update_vector_register(PFE_PEER_CLASS_RE, re_peer_update_vector);
	re_peer_update_vector[IFS_TYPE_COMMIT_PROPOSAL] = commit_proposal_re_update;
}

void
peer_update_pic_register()
{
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
