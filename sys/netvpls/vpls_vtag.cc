// The bridge VLAN tag of a VPLS table, reached from the table, a family,
// a unit or an IRB unit.

#include "net/if_var.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netvpls/vpls_var.h"

namespace kernel {

const uint8_t *
vpls_get_bridge_vtag_from_rtb(rtb *t, int *kind)
{
	vrtb *vt = vrtb_of(t);
	if (vt == nullptr)
		return nullptr;
	uint16_t tf = vrtb_flag_word(t);
	if (!(tf & (VRTB_TF_VTAG_KIND1 | VRTB_TF_VTAG_KIND2)))
		return nullptr;
	*kind = (tf & VRTB_TF_VTAG_KIND1) ? 1 : 2;
	return vt->vrtb_bridge_vtag;
}

const uint8_t *
vpls_get_bridge_vtag_from_iff(const iff *f, int *kind)
{
	if (f == nullptr)
		return nullptr;
	return vpls_get_bridge_vtag_from_rtb(rt_table_find(VPLS_AF, f->iff_rtbindex), kind);
}

const uint8_t *
vpls_get_bridge_vtag_from_ifl(const ifl *l, int *kind)
{
	return vpls_get_bridge_vtag_from_iff(vpls_ifl_family(l), kind);
}

const uint8_t *
vpls_get_bridge_vtag_from_irb(const ifl *l, int *kind)
{
	if (!ifl_is_irb(l))
		return nullptr;
	return vpls_get_bridge_vtag_from_rtb(rt_table_find(VPLS_AF, irb_ifl_get_table(l)), kind);
}

} // namespace kernel
