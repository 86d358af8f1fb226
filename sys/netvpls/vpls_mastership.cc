// Taking mastership: a replicated engine left the learnt addresses to its
// master, so the new master enforces what the master would have: status
// down families learn nothing, and the interface and table limits hold.

#include "net/if_var.h"
#include "net/route/route.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int
enforce_iff(void *, vpls_iff_aux *aux)
{
	iff *f = aux->viff_iff;
	if (f == nullptr)
		return 0;
	const uint32_t before = aux->viff_num_learnt;
	int error = 0;
	if (aux->viff_status_down) {
		error = vpls_delete_iff_learnt_routes(f, -1, true);
		if (error == 0)
			kassert(!aux->viff_num_learnt);
	} else if (aux->viff_max_learn != 0 && before > aux->viff_max_learn) {
		error = vpls_delete_iff_learnt_routes(f, int(before - aux->viff_max_learn), true);
	}
	// ENOENT: only statics were left, and they stay.
	if (error != 0 && error != ENOENT && vpls_debug)
		kern_log(LOG_DEBUG, "%s: VPLS failed to delete routes for iff %s.%d, prev_learnt=%d, "
		    "curr_learnt=%d, check statics err=%d\n", "sysctl_mastership_vpls_ifflimits",
		    vpls_dev_name(f), f->iff_ifl != nullptr ? int(f->iff_ifl->ifl_unit) : 0, int(before),
		    int(aux->viff_num_learnt), error);
	return 0;
}

int
enforce_table(void *, int, rtb *t)
{
	const char *fn = "sysctl_mastership_vpls_instancelimits";
	vpls_rtb_aux *aux = get_vpls_rtb_aux(t->rtb_index);
	if (aux == nullptr) {
		if (vpls_debug)
			kern_log(LOG_DEBUG, "%s(): No aux-data for rtbl %s (id %u)\n", fn, t->rtb_name,
			    unsigned(t->rtb_index));
		return 0;	// the other tables are still enforced
	}
	if (aux->vra_max_learnt >= 0 && aux->vra_num_learnt > aux->vra_max_learnt) {
		int excess = aux->vra_num_learnt - aux->vra_max_learnt;
		if (vpls_debug)
			kern_log(LOG_DEBUG, "%s(): max learnt limit %d, current learnt %d; aging out %d "
			    "learnt routes from table %s\n", fn, aux->vra_max_learnt, aux->vra_num_learnt,
			    excess, t->rtb_name);
		(void)vpls_ageout_random_learnt_routes(aux, excess);
	}
	return 0;
}

} // namespace

void
sysctl_mastership_vpls_ifflimits()
{
	(void)vpls_iff_aux_table_walk(enforce_iff, nullptr);
}

void
sysctl_mastership_vpls_instancelimits()
{
	(void)route_table_walk(enforce_table, VPLS_AF, nullptr);
}

void
sysctl_mastership_vpls(void *)
{
	sysctl_mastership_vpls_ifflimits();
	sysctl_mastership_vpls_instancelimits();
}

} // namespace kernel
