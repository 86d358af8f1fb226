// MFR bundle devices of link-services PICs (ls_mfr_ifd.h).

#include "netwan/ls/ls_mfr_ifd.h"

#include "net/if_var.h"
#include "netwan/if_wan.h"
#include "sys/syslog.h"

namespace kernel {

int
if_pfe_ls_mfr_ifd_add(ifd *parent, int op, int namelen, const char *name, const void *rq,
    ifd **out)
{
	ifd *d = nullptr;
	if (int e = if_wan_ifd_add(parent, op, namelen, name, rq, &d))
		return e;
	d->ifd_m.ifdconfig = if_pfe_ls_mfr_ifd_config;
	*out = d;
	return 0;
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
	// Checked first: the WAN delete takes the members out of the bundle
	// before it finds the units.
	if (int e = if_wan_units_left(d, LOG_DEBUG, 0, "Delete of %s with IFLs present\n"))
		return e;
	return if_wan_ifdconfig(d, 3, nullptr);
}

} // namespace kernel
