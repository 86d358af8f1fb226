// Publication of what the CoS store lets go: the store's hooks detach the
// object's ifstate record, so every client still sees the delete after
// the object is freed.

#include "netrtsock/rtsock_cos_ifstate.h"

#include "net/cos/cos_store.h"
#include "net/if_var.h"
#include "sys/kernel.h"

namespace kernel {

namespace {

const ifl *
unit_of(const cos_info *ci)
{
	return ifl_by_index(ci->ifl_index);
}

const cos_report_hooks rts_cos_store_hooks = {
    [](cos_class_table *t) { rts_cos_class_table_ifstate_detach(t); return 0; },
    [](cos_rewrt_table *t) { rts_cos_rewrt_table_ifstate_detach(t); return 0; },
    [](cos_fragmap_table *t) { rts_cos_fragmap_table_ifstate_detach(t); return 0; },
    [](cos_red_table *t) { rts_cos_red_ifstate_detach(t); return 0; },
    [](cos_fabric_table *t) { rts_cos_fabric_ifstate_detach(t); return 0; },
    [](cos_info *ci, int type) {
	    rts_cos_class_iflmap_ifstate_detach(unit_of(ci), type);
	    return 0;
    },
    [](cos_info *ci, int type, int slot) {
	    rts_cos_rewrt_iflmap_ifstate_detach(unit_of(ci), type, slot);
	    return 0;
    },
    [](cos_info *ci) { rts_cos_fragmap_iflmap_ifstate_detach(unit_of(ci)); return 0; },
    [](cos_policy_table *p) { rts_cos_policy_ifstate_detach(p); return 0; },
    [](cos_policer_table *p) { rts_cos_policer_ifstate_detach(p); return 0; },
    [](cos_shaper_table *s) { rts_cos_shaper_ifstate_detach(s); return 0; },
    [](cos_global_container *, int) { return 0; },
    [](cos_global_container *g) { rts_cos_global_ifstate_detach(g); return 0; },
};

} // namespace

void
rts_cos_report_init(void *)
{
	cos_reports = &rts_cos_store_hooks;
}
SYSINIT(rts_cos_report_init, SI_SUB_IFSTATE, SI_ORDER_ANY, rts_cos_report_init, nullptr);

} // namespace kernel
