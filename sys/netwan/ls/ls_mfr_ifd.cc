// MFR bundle devices of link-services PICs (ls_mfr_ifd.h).

#include "netwan/ls/ls_mfr_ifd.h"

#include "net/if_var.h"
#include "netwan/if_wan.h"
#include "netwan/ls/ls_ifd.h"
#include "netwan/ls/ls_mfr_output.h"
#include "netwan/ls/ls_mfr_resync.h"

namespace kernel {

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

} // namespace kernel
