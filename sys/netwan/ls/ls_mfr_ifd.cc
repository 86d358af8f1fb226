// MFR bundle devices of link-services PICs (ls_mfr_ifd.h).

#include "netwan/ls/ls_mfr_ifd.h"

#include "net/if_var.h"
#include "netwan/if_wan.h"
#include "netwan/ls/ls_ifd.h"
#include "netwan/ls/ls_mfr_output.h"
#include "netwan/ls/ls_mfr_resync.h"
#include "netwan/fr/mfr_bundle.h"
#include "netwan/fr/mfr_link.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Sets up MFR bundle devices over the WAN layer and passes flag changes of member devices on to
// their bundle. The WAN layer makes the device, then some of its methods are replaced, so later
// configuration arrives at if_pfe_ls_mfr_ifd_config, whose change and delete handlers lead back to
// if_wan_ifdconfig.
int
if_pfe_ls_mfr_ifd_add(ifd *parent, int op, int namelen, const char *name, const void *rq,
    ifd **out)
{
	ifd *d = nullptr;
	if (int e = if_wan_ifd_add(parent, op, namelen, name, rq, &d))
		return e;
	d->ifd_m.ifdconfig = if_pfe_ls_mfr_ifd_config;
	if_pfe_ls_mfr_ifd_methods(d);
	*out = d;
	return 0;
}

void
if_pfe_ls_mfr_ifd_methods(ifd *d)
{
	d->ifd_m.iflupdate = if_pfe_ls_mfr_ifl_update;
	d->ifd_m.linfo = if_pfe_ls_linfo;
	d->ifd_m.output = mfr_mb_output;
}

int
if_pfe_ls_mfr_ifd_config(ifd *d, int op, const void *rq)
{
	return if_wan_media_ifdconfig(d, op, rq, if_pfe_ls_mfr_ifdconfig_change,
	    if_pfe_ls_mfr_ifdconfig_delete);
}

int
if_pfe_ls_mfr_ifdconfig_change(ifd *d, int op, const void *rq)
{
	return if_wan_ifdconfig(d, op, rq);
}

int
if_pfe_ls_mfr_ifdconfig_delete(ifd *d)
{
	// The WAN delete refuses a device with units before its members leave.
	return if_wan_ifdconfig(d, 3, nullptr);
}

void
if_pfe_ls_mfr_link_ifd_change(ifd *d, uint32_t flags, uint32_t oflags)
{
	if (d == nullptr || d->ifd_encaps != IFML_MFR)
		return;
	if (mfr_debug_flags & MFR_DBG_CFG) {
		const mfr_link *k = mfr_link_of(d);
		ifd *b = k != nullptr ? mfr_mb_find_bundle(k) : nullptr;
		const mfr_mb *mb = b != nullptr && mfr_mb_of != nullptr ? mfr_mb_of(b) : nullptr;
		kern_log(LOG_DEBUG, "%s %s flags=%x oflags=%x ifd->ifd_flags=%x min_links=%d\n",
		    "if_pfe_ls_mfr_link_ifd_change", d->ifd_name, flags, oflags, d->ifd_ifflags,
		    mb != nullptr ? int(mb->opt.min_links) : 0);
	}
	if (d->ifd_type == 51 || d->ifd_type == 64 || d->ifd_type == 73)
		return;
	// The XOR leaves the bits that differ between old and new flags. Going from 0x0 to 0x1 gives
	// 0x1 and the link follows; going from 0x1 to 0x401 gives 0x400, outside the mask, and nothing
	// happens. The device must already carry its new flags when this is called.
	if ((d->ifd_ifflags ^ oflags) & (MFR_IFD_HARDDOWN | MFR_IFD_DOWN))
		mfr_bl_linkstate_ifd_change(d);
}

} // namespace kernel
