// The VPLS family of an lt unit whose encapsulation puts it in a VPLS
// instance: its aux and common data, its CE next hop while the peer is
// up, and what its delete takes away.

#include "netpfe/if/if_lt.h"
#include "sys/libkern.h"

#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_media.h"
#include "netvpls/vpls_tlv.h"
#include "netvpls/vpls_var.h"
#include "net/if_fambind.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Supplies the operations by which the lt interface code sets up, changes and tears down the VPLS
// family of a unit, published as one table at registration. Most of them are thin wrappers over
// the general VPLS code, where op 1 adds and op 3 removes. The CE next hop and the learnt
// addresses are handled in one routine, which the release path also uses.
int
lt_vpls_aux_add(ifl *l, iff *f)
{
	const int e = vpls_iff_aux_op(f, 1, l->ifl_index, 1);
	if (e != 0)
		kern_log(LOG_ERR, "%s() error [%s] in attaching vpls iff aux data for %s.%d",
		    "lt_iff_iffconfig", strerror(e), vpls_dev_name(l), int(l->ifl_unit));
	return e;
}

void
lt_vpls_aux_remove(ifl *l, iff *f)
{
	(void)vpls_iff_aux_op(f, 3, l->ifl_index, 1);
}

int
lt_vpls_common_add(ifl *l, iff *f, const iff_config_req *rq)
{
	const vpls_tlv_block block = {rq->opt.options, rq->opt.len, rq->opt.kind};
	int changed = 0;
	const int e = vpls_iff_aux_add_common_data(f, rq->opt.options != nullptr ? &block : nullptr,
	    &changed);
	if (e != 0)
		kern_log(LOG_ERR, "%s() error [%s] in adding vpls iff common data for %s.%d",
		    "lt_iff_iffconfig", strerror(e), vpls_dev_name(l), int(l->ifl_unit));
	return e;
}

// Only ever raises *changed, so a change the caller noted earlier survives; a failed update leaves
// it as it was.
int
lt_vpls_change(iff *f, const iff_config_req *rq, bool *changed)
{
	if (rq->opt.options == nullptr)
		return 0;
	const vpls_tlv_block block = {rq->opt.options, rq->opt.len, rq->opt.kind};
	bool tlv_changed = false;
	const int e = vpls_set_iff_tlv_info(f, &block, &tlv_changed);
	*changed = *changed || (e == 0 && tlv_changed);
	return e;
}

} // namespace

void
lt_iff_vpls_routes_update(iff *f, int op)
{
	ifl *l = f->iff_ifl;
	if (op == 1) {
		if (!(l->ifl_flags & LT_IFL_PEER_DOWN))
			(void)vpls_CE_nexthop_record(f, 1);
		return;
	}
	(void)vpls_CE_nexthop_record(f, 3);
	(void)vpls_learn_iff_delete(f);
}

namespace {

// The next hop record and the learnt addresses go first, through the op 3 path, then the common
// data and the media next hop; the aux data is left to lt_vpls_aux_remove.
void
lt_vpls_family_release(iff *f)
{
	lt_iff_vpls_routes_update(f, 3);
	vpls_iff_aux_delete_common_data(f);
	vpls_media_nh_drop(f, true);
}

// Initialised by position, so the entries must keep the field order of lt_vpls_ops.
const lt_vpls_ops lt_ops = {&vpls_lt_procs, uint32_t(sizeof(vpls_media_iff)), lt_vpls_aux_add,
    lt_vpls_aux_remove, lt_vpls_common_add, lt_vpls_change, lt_iff_vpls_routes_update,
    lt_vpls_family_release, vpls_lt_iffinfo};

} // namespace

void
vpls_lt_register()
{
	lt_vpls_hooks = &lt_ops;
}

} // namespace kernel
