// What a VPLS family or table adds to its engine messages, and a family
// TLV changed by a point change: the procedures the engine interface
// layer below calls through if_pfe_vpls.

#include "netvpls/vpls_msg_attr.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_vpls.h"
#include "netvpls/vpls_brevik.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_tlv.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
rtb_msg_words(const rtb *t, rt_pfe_vpls_table_words *w)
{
	vpls_rtb_msg_attr_add(t, &w->attr, &w->flags);
	if (t == nullptr || t->rtb_af != VPLS_AF)
		return;
	const auto *v = reinterpret_cast<const vrtb *>(t);
	memcpy(w->params, v->rtb_vpls_params, sizeof w->params);
	memcpy(w->tags, v->vrtb_bridge_vtag, sizeof w->tags);
}

const if_pfe_vpls_procs vpls_pfe_procs = {
	vpls_iff_msg_attr_add,
	vpls_msg_token_add,
	vpls_iff_is_vpls_iff_tlv,
	vpls_iff_pointchange_tlv,
	rtb_msg_words,
	vpls_brevik_token_alloc,
	vpls_brevik_bmcast_cookie,
};

} // namespace

void
vpls_rtb_msg_attr_add(const rtb *t, uint32_t *max, uint16_t *flush)
{
	*max = 0;
	*flush = 0;
	if (t == nullptr || t->rtb_af != VPLS_AF)
		return;
	if (const vpls_rtb_aux *aux = get_vpls_rtb_aux(t->rtb_index)) {
		*max = uint32_t(aux->vra_max_learnt);
		*flush = aux->vra_flush_count;
	}
}

void
vpls_iff_msg_attr_add(const iff *f, uint32_t *max, uint16_t *flush, uint16_t *stp)
{
	*max = 0;
	*flush = 0;
	*stp = 0;
	if (f == nullptr || f->iff_af != VPLS_AF || f->iff_ifl == nullptr ||
	    f->iff_ifl->ifl_ifd == nullptr || f->iff_ifl->ifl_ifd->ifd_index == 0)
		return;
	if (const vpls_iff_aux *aux = vpls_iff_aux_get(f->iff_ifl->ifl_index)) {
		*max = aux->viff_max_learn;
		*flush = aux->viff_flush_count;
		*stp = aux->viff_stp_index;
	}
}

int
vpls_iff_pointchange_tlv(iff *f, const iftlv_hdr *tlv, bool *changed)
{
	if (f == nullptr || f->iff_af != VPLS_AF || tlv == nullptr)
		return EINVAL;
	vpls_iff_aux *aux = f->iff_ifl != nullptr ? vpls_iff_aux_get(f->iff_ifl->ifl_index) :
	    nullptr;
	if (aux == nullptr) {
		if (vpls_debug)
			kern_log(LOG_DEBUG, "%s: No iff aux data for iff %s.%d\n",
			    "vpls_iff_pointchange_tlv", vpls_dev_name(f),
			    f->iff_ifl != nullptr ? int(f->iff_ifl->ifl_unit) : 0);
		return ENOENT;
	}
	// The walker has checked the length against the bytes held.
	if (tlv->len < sizeof(iftlv_hdr))
		return EINVAL;
	const uint8_t *value = reinterpret_cast<const uint8_t *>(tlv) + sizeof(iftlv_hdr);
	return vpls_iff_set_tlv(f, aux, tlv->type, uint16_t(tlv->len - sizeof(iftlv_hdr)), value,
	    changed);
}

void
vpls_pfe_procs_install()
{
	if_pfe_vpls = &vpls_pfe_procs;
}

} // namespace kernel
