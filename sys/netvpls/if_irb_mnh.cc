// The multicast next hops sending through IRB units: their membership
// records live with the VPLS instance the unit is bound to, and follow the
// unit when it is bound to another.

#include "netvpls/if_irb_var.h"

#include "net/rnh/rnh_mnh.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

mnh_member_head *
instance_head(const char *fn, uint16_t table_index)
{
	vpls_rtb_aux *a = table_index != IRB_RTB_NONE ? get_vpls_rtb_aux(table_index) : nullptr;
	if (a == nullptr) {
		kern_log(LOG_ERR, "%s No such VPLS instance! %d\n", fn, int(table_index));
		return nullptr;
	}
	return &a->vra_mnh_list;
}

uint16_t
table_of(const ifl *l)
{
	const irb_unit *u = irb_unit_get(l);
	return u != nullptr ? u->iu_rtb_index : IRB_RTB_NONE;
}

} // namespace

mnh_member_head *
irb_unit_mnh_head(const ifl *l)
{
	return irb_unit_get(l) != nullptr ? instance_head("irb_get_mnh_head", table_of(l)) : nullptr;
}

void
if_pfe_irb_mnh_attach(ifl *l, rnh *nw, rnh *old)
{
	mnh_member_head *h = instance_head("if_pfe_irb_mnh_attach", table_of(l));
	if (h == nullptr)
		return;
	int error = mnh_attach(h, l, reinterpret_cast<mnh *>(nw), reinterpret_cast<mnh *>(old));
	if (error != 0)
		kern_log(LOG_ERR, "%s: membership record refused (%d)\n", "if_pfe_irb_mnh_attach",
		    error);
}

void
if_pfe_irb_mnh_cleanup(ifl *l)
{
	if (mnh_member_head *h = instance_head("if_pfe_irb_mnh_cleanup", table_of(l)))
		mnh_ifl_cleanup(h);
}

void
irb_report_membership_change(ifl *l, int value)
{
	if (l == nullptr)
		return;
	if (mnh_member_head *h = instance_head("irb_report_membership_change", table_of(l)))
		mnh_report_membership_change(l, h, value != 0);
}

void
if_pfe_irb_mnh_move(ifl *l, uint16_t old_table, uint16_t new_table)
{
	if (old_table == IRB_RTB_NONE)
		return;
	if (new_table == IRB_RTB_NONE) {
		if (mnh_member_head *h = instance_head("if_pfe_irb_mnh_move", old_table))
			mnh_ifl_cleanup(h);
		return;
	}
	vpls_rtb_aux *from = get_vpls_rtb_aux(old_table), *to = get_vpls_rtb_aux(new_table);
	if (from == nullptr || to == nullptr) {
		kern_log(LOG_ERR, "%s Could not locate table %d or %d\n", "if_pfe_irb_mnh_move",
		    int(old_table), int(new_table));
		return;
	}
	// The records point back at the head: move the list, then the links.
	to->vra_mnh_list = from->vra_mnh_list;
	if (to->vra_mnh_list.mmh_first != nullptr)
		to->vra_mnh_list.mmh_first->mm_prevp = &to->vra_mnh_list.mmh_first;
	from->vra_mnh_list.mmh_first = nullptr;
	from->vra_mnh_list.mmh_owner = nullptr;
	(void)l;
}

} // namespace kernel
