// Devices of the extended link-services module (lsx_ifd.h).

#include "netwan/ls/lsx_ifd.h"

#include "idl/ifl_idl.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/pic.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_pfe_vp.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_input.h"
#include "netwan/ls/lsx_bid.h"
#include "netpfe/if/if_pfe.h"
#include "netwan/ls/ls_trigger.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "netwan/ls/ls_rlsq.h"
#include "netwan/ls/ls_mfr_ifd.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

const if_pfe_driver *const if_pfe_lsx_driver[LSX_KINDS] = {&if_pfe_ml_driver, &if_pfe_ls_driver,
    &if_pfe_ls_driver, &if_pfe_ls_driver};
const lsx_ifdupdate_fn if_pfe_lsx_ifd_update[LSX_KINDS] = {if_pfe_ml_ifdupdate,
    if_pfe_lsx_ifdupdate, if_pfe_lsx_ifdupdate, if_pfe_ls_mfr_ifd_update};
const lsx_input_fn if_pfe_lsx_ifd_iflinput[LSX_KINDS] = {if_pfe_ml_input, if_pfe_ls_input,
    if_pfe_ls_input, if_pfe_ls_mfr_bifl_input};

const wan_ifd_change_fn if_pfe_lsx_ifd_config[LSX_KINDS] = {if_pfe_lsx_ifdconfig,
    if_pfe_lsx_ifdconfig, if_pfe_lsx_ifdconfig, if_pfe_ls_mfr_ifd_config};

namespace {

const char *const kind_names[LSX_KINDS] = {"ml", "ls", "lsq", "ls"};

// The request's media record: there, and of a port type these adders
// make. 0, or 22 logged in the adder's words.
int
media_check(const void *rq, bool mfr, int namelen, const char *name)
{
	static const char fn[] = "if_pfe_lsx_mfr_ifd_add";
	if_pfe_ifd_config_req r;
	if (rq == nullptr || if_pfe_ifd_config_req_decode(rq, &r) != 0 || r.media == nullptr) {
		if (mfr)
			kern_log(LOG_CRIT, "%s: Add attempted with no media struct for %.*s\n", fn,
			    namelen, name);
		else
			kern_log(LOG_CRIT, "if_pfe_lsx: Add attempted with no media struct\n");
		return EINVAL;
	}
	const uint16_t pt = r.media->pm_porttype;
	const bool known = mfr ? pt == LS_PT_LS || ls_porttype_lsq(pt) :
	    pt == LS_PT_ML || pt == LS_PT_LS || ls_porttype_lsq(pt);
	if (!known) {
		if (mfr)
			kern_log(LOG_CRIT, "%s: Add attempted with unknown port type for ifd %.*s\n", fn,
			    namelen, name);
		else
			kern_log(LOG_CRIT, "if_pfe_lsx: Add attempted with unknown port type\n");
		return EINVAL;
	}
	return 0;
}

// The device the WAN layer built bound to its PIC's block and given the
// methods of its kind; on an error (no memory, a PIC taking no bundles)
// it is deleted again.
int
adopt(ifd *d, const char *fn, bool mfr)
{
	if (int e = lsx_bdl_cb_attach(d, fn, mfr)) {
		if (int e2 = if_wan_ifdconfig(d, 3, nullptr))
			kern_log(LOG_ERR, "%s: %s left behind (%d)\n", fn, d->ifd_name, e2);
		return e;
	}
	const int k = lsx_kind_of(d);
	if (if_pfe_context *c = if_pfe_ctx(d))
		c->pc_driver = if_pfe_lsx_driver[k];
	d->ifd_m.ifdconfig = if_pfe_lsx_ifd_config[k];
	d->ifd_m.ifdupdate = if_pfe_lsx_ifd_update[k];
	d->ifd_input = if_pfe_lsx_ifd_iflinput[k];
	d->ifd_m.iflconfig = mfr ? if_pfe_ls_mfr_ifl_config : if_pfe_lsx_iflconfig;
	if (mfr)
		if_pfe_ls_mfr_ifd_methods(d);
	if (mfr || if_pfe_traced(d, 0x2)) {
		const char *kn = mfr && ls_porttype_lsq(d->ifd_type) ? "lsq" : mfr ? "LS" :
		    kind_names[k];
		kern_log(LOG_DEBUG, "%s: Added nic %d pic %dport %d, chan %d, type %d(%s)\n", fn,
		    int(d->ifd_fpc), int(d->ifd_picslot), int(d->ifd_port), 0, int(d->ifd_type), kn);
		if (mfr)
			kern_log(LOG_ERR, "%s: Added nic %d pic %dport %d, chan %d, type %d(%s)\n", fn,
			    int(d->ifd_fpc), int(d->ifd_picslot), int(d->ifd_port), 0,
			    int(d->ifd_type), kn);
	}
	return 0;
}

// The slots the name gives must be a PIC's with a record, before
// anything is made.
int
location_check(const char *fn, bool mfr, int namelen, const char *name)
{
	uint32_t fpc = 0, pic = 0, port = 0;
	(void)if_pfe_name_location(namelen, name, &fpc, &pic, &port);
	if (!if_pfe_add_location_ok(mfr ? fn : "if_pfe_lsx", fpc, pic))
		return EINVAL;
	if (pic_find(fpc, pic) == nullptr) {
		kern_log(LOG_DEBUG, "%s failed to find the pic pointer for %.*s\n", fn, namelen, name);
		if (mfr)
			kern_log(LOG_ERR, "%s failed to find the pic pointer for %.*s\n", fn, namelen,
			    name);
		return EINVAL;
	}
	return 0;
}

int
add(const char *fn, bool mfr, ifd *parent, int op, int namelen, const char *name, const void *rq,
    ifd **out)
{
	if (int e = media_check(rq, mfr, namelen, name))
		return e;
	if (int e = location_check(fn, mfr, namelen, name))
		return e;
	ifd *d = nullptr;
	if (int e = if_wan_ifd_add(parent, op, namelen, name, rq, &d)) {
		if (mfr)
			kern_log(LOG_ERR, "%s: Failed to config new ifd for %.*s\n", fn, namelen, name);
		else
			kern_log(LOG_ERR, "if_pfe_lsx: Failed to config new ifd\n");
		return e;
	}
	if (int e = adopt(d, fn, mfr))
		return e;
	*out = d;
	return 0;
}

// The unit bound and the family check of link-services bundle units; the
// rest is the WAN layer's, whose bundle records take their ids from the
// PIC's extended block on the extended module's devices.
int
iflconfig(const char *fn, ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	kern_log(LOG_DEBUG,
	    "%s %s: ifl config: op: %d; sub: %d; flags: 0x%04x, curr: 0x%04x. rlsq %d\n", fn,
	    d->ifd_name, op, msg != nullptr ? int(msg->iflm_unit) : -1,
	    msg != nullptr ? msg->iflm_flags : 0u, l != nullptr ? l->ifl_flags : 0xDEADu,
	    int(d->ifd_type == LS_PT_RLSQ));
	switch (op) {
	case 1: {
		if (msg == nullptr)
			return EINVAL;
		const lsx_bdl_cb *cb = lsx_ifd(d) ? if_pfe_lsx_get_bdl_cb(d) : nullptr;
		const int limit = cb != nullptr ? cb->max_lsx_bundle :
		    lsx_ifd(d) ? if_pfe_ls_get_max_bundle(d) : if_pfe_ls_unit_limit(d);
		if (msg->iflm_unit >= uint32_t(limit)) {
			kern_log(LOG_WARNING, "%s: unit number can't exceed %d for this PIC\n",
			    d->ifd_name, limit - 1);
			return ENXIO;
		}
		return wan_iflconfig(d, l, op, rq, out);
	}
	case 2:
		// The WAN layer applies the bundle's options (ls_bundle_opts.h).
		return wan_iflconfig(d, l, op, rq, out);
	case 3:
		if (l == nullptr)
			return ENOENT;
		if (l->ifl_families != nullptr)
			return EISCONN;
		return wan_iflconfig(d, l, op, rq, out);
	}
	return 0;
}

} // namespace

int
if_pfe_ls_mlppp_ifl_config(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return iflconfig("if_pfe_ls_mlppp_ifl_config", d, l, op, rq, out);
}

bool
lsx_ifd(const ifd *d)
{
	return d != nullptr && (d->ifd_m.iflconfig == if_pfe_lsx_iflconfig ||
	    d->ifd_m.iflconfig == if_pfe_ls_mfr_ifl_config);
}

int
lsx_kind_of(const ifd *d)
{
	if (d == nullptr)
		return -1;
	if (d->ifd_encaps == LSX_IFD_LINK_MFR ||
	    if_pfe_ls_is_mfr_ifd(d->ifd_name, int(strlen(d->ifd_name))))
		return LSX_KIND_MFR;
	switch (d->ifd_type) {
	case LS_PT_ML:
		return LSX_KIND_ML;
	case LS_PT_LS:
		return LSX_KIND_LS;
	case 64:
	case 73:
		return LSX_KIND_LSQ;
	}
	return -1;
}

int
if_pfe_lsx_ifd_add(ifd *parent, int op, int namelen, const char *name, const void *rq, ifd **out)
{
	kern_log(LOG_DEBUG, "LSX: %s() for %.*s\n", "if_pfe_lsx_ifd_add", namelen, name);
	if (if_pfe_lsx_is_mfr_ifd(name, namelen))
		return if_pfe_lsx_mfr_ifd_add(parent, op, namelen, name, rq, out);
	return if_pfe_lsx_ifd_add_generic(parent, op, namelen, name, rq, out);
}

int
if_pfe_lsx_ifd_add_generic(ifd *parent, int op, int namelen, const char *name, const void *rq,
    ifd **out)
{
	return add("if_pfe_lsx_ifd_add_generic", false, parent, op, namelen, name, rq, out);
}

int
if_pfe_lsx_mfr_ifd_add(ifd *parent, int op, int namelen, const char *name, const void *rq,
    ifd **out)
{
	return add("if_pfe_lsx_mfr_ifd_add", true, parent, op, namelen, name, rq, out);
}

int
if_pfe_lsx_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return iflconfig("if_pfe_lsx_iflconfig", d, l, op, rq, out);
}

int
if_pfe_ls_mfr_ifl_config(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return iflconfig("if_pfe_ls_mfr_ifl_config", d, l, op, rq, out);
}

int
if_pfe_lsx_ifdconfig(ifd *d, int op, const void *rq)
{
	if (op == 3 && d->ifd_type != LS_PT_ML && ls_trigger_count(d) > 0) {
		if (if_pfe_traced(d, 0x1))
			kern_log(LOG_DEBUG, "%s:(%s #%d) - Triggering SONET link update\n",
			    "if_pfe_lsx_ifdconfig", d->ifd_name, int(d->ifd_index));
		(void)if_pfe_ls_trigger_link_update(d, 1);
	}
	const int e = if_wan_media_ifdconfig(d, op, rq, if_pfe_lsx_ifdconfig_change,
	    if_pfe_lsx_ifdconfig_delete);
	// An lsq device the engines cannot be told of is, to its redundant
	// device, a child that has lost its bundles.
	if (e == 0 && (op == 2 || op == 4) && ls_porttype_lsq(d->ifd_type) &&
	    if_pfe_msg_ifd_present(d) != 0)
		(void)if_pfe_rlsq_process_event(d, RLSQ_EV_IFF_DELETE);
	return e;
}

int
if_pfe_lsx_ifdconfig_change(ifd *d, int op, const void *rq)
{
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	if (r.media != nullptr && r.media->pm_porttype != 0 && r.media->pm_porttype != d->ifd_type) {
		if (if_pfe_traced(d, 0x4))
			kern_log(LOG_CRIT, "if_pfe_lsx:(%s) - Can't change port type from %d to %d\n",
			    d->ifd_name, int(d->ifd_type), int(r.media->pm_porttype));
		return EINVAL;
	}
	return if_wan_ifdconfig(d, op, rq);
}

int
if_pfe_lsx_ifdconfig_delete(ifd *d)
{
	return if_wan_ifd_delete_idle(d, LOG_CRIT, 0x2,
	    "if_pfe_lsx: Delete of %s with IFLs present\n");
}

} // namespace kernel
