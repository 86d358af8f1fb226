// What every VPLS family add, change and delete does whatever its medium.

#include "netvpls/vpls_common_data.h"
#include "sys/libkern.h"

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_stp.h"
#include "netvpls/vpls_tlv.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

int
unit_of(const iff *f)
{
	return f->iff_ifl != nullptr ? int(f->iff_ifl->ifl_unit) : 0;
}

vpls_iff_aux *
aux_of(const iff *f)
{
	return f->iff_ifl != nullptr ? vpls_iff_aux_get(f->iff_ifl->ifl_index) : nullptr;
}

// The text of the errors the TLVs give, for the log.

bool
in_instance(const vpls_iff_aux *aux)
{
	return aux->viff_instance_link.prevp != nullptr;
}

bool
token_mode(const vrtb *t)
{
	return (t->vrtb_flags & VRTB_TOKENS) != 0;
}

} // namespace

int
vpls_iff_aux_add_common_data(iff *f, const vpls_tlv_block *block, int *changed,
    uint32_t replicated_token)
{
	const char *fn = "vpls_iff_aux_add_common_data";
	if (f == nullptr || f->iff_ifl == nullptr || changed == nullptr)
		return EINVAL;
	*changed = 0;
	vpls_iff_aux *aux = aux_of(f);
	vrtb *t = vrtb_find(f->iff_rtbindex);
	if (aux == nullptr || t == nullptr || get_vpls_rtb_aux(f->iff_rtbindex) == nullptr)
		return ENOENT;

	if (token_mode(t)) {
		int error = EINVAL;
		if (!vpls_replica())
			error = vpls_token_alloc(&aux->viff_token, aux, 0, 0);
		else if (replicated_token != 0)
			error = vpls_token_alloc(&aux->viff_token, aux, replicated_token, 0);
		if (error != 0) {
			kern_log(LOG_ERR, "%s(): Unable to allocate token for iff %s.%d\n", fn,
			    vpls_dev_name(f), unit_of(f));
			aux->viff_token = 0;
			return error;
		}
		f->iff_flags |= VPLS_IFF_TOKEN;
	}
	if (!aux->viff_status_down) {
		vpls_iff_aux_rtb_list_update(aux, 1);
		if (token_mode(t) && (aux->viff_ce_facing || (f->iff_flags & VPLS_IFF_CORE)))
			(void)vpls_if_aux_token_ucast_rt_op(f, 1);
	}
	bool tlv_changed = false;
	int error = vpls_set_iff_tlv_info(f, block, &tlv_changed);
	if (error != 0) {
		kern_log(LOG_ERR, "%s() error [%s] in processing vpls tlvs for %s.%d", fn,
		    strerror(error), vpls_dev_name(f), unit_of(f));
	} else if ((error = vpls_iff_stp_attach(f, aux, f->iff_ifl->ifl_ifd)) != 0) {
		kern_log(LOG_DEBUG, "%s:Cannot add aux iff entry for ifl=%s.%d idx %u err = %d\n",
		    fn, vpls_dev_name(f), unit_of(f), f->iff_ifl->ifl_index, error);
	}
	if (error == 0) {
		*changed = 1;
		return 0;
	}
	// Back out all of it: the family is about to go and must leave nothing
	// behind, its place in the instance list included, and the CE record a
	// status TLV that brought it up again has made.
	(void)vpls_CE_nexthop_record(f, 3);
	if (f->iff_flags & VPLS_IFF_TOKEN) {
		vpls_token_free(aux->viff_token);
		aux->viff_token = 0;
		f->iff_flags &= ~VPLS_IFF_TOKEN;
	}
	vpls_iff_stp_detach(f, aux);
	(void)vpls_if_aux_token_ucast_rt_op(f, 3);
	if (in_instance(aux))
		vpls_iff_aux_rtb_list_update(aux, 3);
	(void)vpls_learn_iff_delete(f);
	return error;
}

int
vpls_iff_aux_change_common_data(iff *f, const iff_config_req *config, int *changed)
{
	if (f == nullptr || f->iff_ifl == nullptr || config == nullptr || changed == nullptr)
		return EINVAL;
	vpls_iff_aux *aux = aux_of(f);
	if (aux == nullptr)
		return ENOENT;
	if (!vpls_replica() && (config->flags & 0xc) != (f->iff_flags & 0xc) &&
	    (config->flags & 0x6) != 0) {
		aux->viff_flush_count++;
		*changed = 1;
	}
	vpls_tlv_block block = {config->opt.options, config->opt.len, config->opt.kind};
	bool tlv_changed = false;
	int error = vpls_set_iff_tlv_info(f, &block, &tlv_changed);
	if (tlv_changed)
		*changed = 1;
	return error;
}

void
vpls_iff_aux_delete_common_data(iff *f)
{
	vpls_iff_aux *aux = aux_of(f);
	if (aux == nullptr)
		return;
	if (f->iff_flags & VPLS_IFF_TOKEN)
		vpls_token_invalidate(aux->viff_token);
	if (!aux->viff_status_down && in_instance(aux))
		vpls_iff_aux_rtb_list_update(aux, 3);
	(void)vpls_if_aux_token_ucast_rt_op(f, 3);
	vpls_iff_stp_detach(f, aux);
	(void)vpls_learn_iff_delete(f);
}

} // namespace kernel
