// What a backup engine takes of its master's member links: the link index
// and link next hop the master gave each member, as the master's daemons
// send them with the unit and family requests.

#include "net/if_gen.h"
#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "net/net_request.h"

namespace kernel {

static_assert(ML_IFL_OBJ_LINDEX < IF_OBJ_IFL_SLOTS && ML_IFL_OBJ_NH < IF_OBJ_IFL_SLOTS);
static_assert(ML_IFF_OBJ_LINDEX < IF_OBJ_IFF_SLOTS && ML_IFF_OBJ_NH < IF_OBJ_IFF_SLOTS);

namespace {

// What the member's medium does of it, or null.
const ml_switch_ops *
medium(const ml_member &m)
{
	return m.mm_kind == ML_MEMBER_MLFR ? ml_switch_mlfr :
	    m.mm_kind == ML_MEMBER_MLPPP ? ml_switch_mlppp : nullptr;
}

} // namespace

int
ml_get_link_failover_params_from_rtcb(uint32_t *nhidx, int16_t *lindex)
{
	const net_request *req = net_serving;
	if (req == nullptr) {
		*lindex = -1;
		*nhidx = 0;
		return 0;
	}
	const auto *addi = static_cast<const if_obj_entry *>(net_req_addi(req));
	if (!ml_replicated() || !net_req_has_addi(req) || addi == nullptr) {
		*lindex = 0;
		*nhidx = 0;
		return 0;
	}
	uint32_t li, nh;
	switch (net_req_type(req)) {
	case IF_OBJ_IFL:
		li = ML_IFL_OBJ_LINDEX;
		nh = ML_IFL_OBJ_NH;
		break;
	case IF_OBJ_IFF:
		li = ML_IFF_OBJ_LINDEX;
		nh = ML_IFF_OBJ_NH;
		break;
	default:
		return 0;
	}
	*lindex = int16_t(addi[li].value);
	*nhidx = addi[nh].value;
	return 0;
}

bool
ml_handle_link_nh_changes(ifl *link)
{
	ml_member m;
	if (link == nullptr || !ml_replicated() || !ml_member_view(link->ifl_index, &m) ||
	    m.mm_nhidx == 0)
		return false;
	// A request that names no next hop changes none.
	uint32_t nh = 0;
	int16_t lindex = -1;
	(void)ml_get_link_failover_params_from_rtcb(&nh, &lindex);
	if (nh == 0 || nh == m.mm_nhidx)
		return false;
	const ml_switch_ops *ops = medium(m);
	if (ops == nullptr || ops->link_op == nullptr)
		return false;
	(void)ops->link_op(link, ML_OP_DELETE);
	return true;
}

void
ml_replica_join(ifl *link, int16_t *lindex, uint32_t *nhidx)
{
	if (link == nullptr || !ml_replicated())
		return;
	(void)ml_handle_link_nh_changes(link);
	uint32_t nh = 0;
	int16_t li = -1;
	(void)ml_get_link_failover_params_from_rtcb(&nh, &li);
	if (nh == 0 || li < 0 || li >= ML_MAX_LINKS)
		return;
	*lindex = li;
	*nhidx = nh;
	ml_member m;
	if (!ml_member_view(link->ifl_index, &m))
		return;
	const ml_switch_ops *ops = medium(m);
	if (ops == nullptr || ops->link_op == nullptr)
		return;
	if (m.mm_bundle != nullptr)
		(void)ml_link_bitstring_op(m.mm_bundle, link->ifl_index, ML_OP_ADD, lindex, 0);
	(void)ops->link_op(link, ML_OP_ADD);
}

} // namespace kernel
