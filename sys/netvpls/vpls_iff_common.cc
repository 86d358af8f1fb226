// The steps every medium's VPLS family add, change and delete share: the
// family's unicast token in token mode, its place in the instance list,
// its token route, and the daemons' TLVs.

#include "netvpls/vpls_media.h"

#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_tlv.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint64_t CFG_FLUSH_BITS = 0xc;
constexpr uint64_t CFG_FLUSH_TRIGGER = 0x6;

bool
replicated()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}

const char *
unit_name(const iff *f)
{
	const ifl *l = f->iff_ifl;
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "---";
}

uint32_t
unit_number(const iff *f)
{
	return f->iff_ifl != nullptr ? f->iff_ifl->ifl_unit : 0;
}

bool
in_token_mode(const iff *f)
{
	vrtb *t = vrtb_find(f->iff_rtbindex);
	return t != nullptr && (t->vrtb_flags & VRTB_TOKENS);
}

// Undoes the token and the routes of an add that failed part way; a
// status TLV that brought the family up again has recorded its CE.
void
roll_back(iff *f, vpls_iff_aux *aux, bool listed)
{
	(void)vpls_CE_nexthop_record(f, 3);
	(void)vpls_if_aux_token_ucast_rt_op(f, 3);
	if (listed || aux->viff_status_down == 0)
		vpls_iff_aux_rtb_list_update(aux, 3);
	if (f->iff_flags & VPLS_IFF_TOKEN) {
		vpls_token_free(aux->viff_token);
		aux->viff_token = 0;
		f->iff_flags &= ~VPLS_IFF_TOKEN;
	}
}

} // namespace

int
vpls_iff_aux_add_common_data(iff *f, const vpls_tlv_block *block, bool *changed)
{
	if (f == nullptr || f->iff_ifl == nullptr || changed == nullptr)
		return EINVAL;
	*changed = false;
	vpls_iff_aux *aux = vpls_iff_aux_get(f->iff_ifl->ifl_index);
	if (aux == nullptr || vrtb_find(f->iff_rtbindex) == nullptr ||
	    get_vpls_rtb_aux(f->iff_rtbindex) == nullptr)
		return ENOENT;
	if (in_token_mode(f)) {
		if (int e = vpls_token_alloc(&aux->viff_token, f, 0, 0)) {
			kern_log(LOG_ERR, "%s(): Unable to allocate token for iff %s.%d\n",
			    "vpls_iff_aux_add_common_data", unit_name(f), int(unit_number(f)));
			return e;
		}
		f->iff_flags |= VPLS_IFF_TOKEN;
	}
	const bool listed = aux->viff_status_down == 0;
	if (listed) {
		vpls_iff_aux_rtb_list_update(aux, 1);
		if (int e = vpls_if_aux_token_ucast_rt_op(f, 1)) {
			roll_back(f, aux, listed);
			return e;
		}
	}
	if (block != nullptr) {
		bool tlv_changed = false;
		if (int e = vpls_set_iff_tlv_info(f, block, &tlv_changed)) {
			kern_log(LOG_ERR, "%s() error [%d] in processing vpls tlvs for %s.%d",
			    "vpls_iff_aux_add_common_data", e, unit_name(f), int(unit_number(f)));
			roll_back(f, aux, listed);
			return e;
		}
	}
	*changed = true;
	return 0;
}

int
vpls_iff_aux_change_common_data(iff *f, const iff_config_req *rq, bool *changed)
{
	if (f == nullptr || f->iff_ifl == nullptr || rq == nullptr || changed == nullptr)
		return EINVAL;
	*changed = false;
	vpls_iff_aux *aux = vpls_iff_aux_get(f->iff_ifl->ifl_index);
	if (aux == nullptr)
		return ENOENT;
	// A change of the flush bits flushes the family's addresses on the
	// engines; a replica follows the master's count instead.
	if (!replicated() && (rq->flags & CFG_FLUSH_BITS) != (f->iff_flags & CFG_FLUSH_BITS) &&
	    (rq->flags & CFG_FLUSH_TRIGGER)) {
		aux->viff_flush_count++;
		*changed = true;
	}
	if (rq->opt.options == nullptr)
		return 0;
	const vpls_tlv_block block = {rq->opt.options, rq->opt.len, rq->opt.kind};
	bool tlv_changed = false;
	const int e = vpls_set_iff_tlv_info(f, &block, &tlv_changed);
	*changed = *changed || tlv_changed;
	return e;
}

void
vpls_iff_aux_delete_common_data(iff *f)
{
	if (f == nullptr || f->iff_ifl == nullptr)
		return;
	vpls_iff_aux *aux = vpls_iff_aux_get(f->iff_ifl->ifl_index);
	if (aux == nullptr)
		return;
	if (f->iff_flags & VPLS_IFF_TOKEN)
		vpls_token_invalidate(aux->viff_token);
	if (aux->viff_status_down == 0)
		vpls_iff_aux_rtb_list_update(aux, 3);
	(void)vpls_if_aux_token_ucast_rt_op(f, 3);
	(void)vpls_learn_iff_delete(f);
}

} // namespace kernel
