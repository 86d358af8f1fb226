// The ovmk media module: "wx-" devices of the ovmk services PIC, made by
// the multiservice creation path (if_pfe_svc_dev.cc) with their own port
// type and MTU; what is the module's own is here.

#include "netpfe/if/if_pfe_svc_dev.h"

#include "net/if_gen.h"
#include "netinet/in_procs.h"
#include "netinet/services/in_card.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "sys/errno.h"
#include "sys/module.h"

namespace kernel {

ifd_creator ifd_add_if_pfe_ovmk;

const if_pfe_driver if_pfe_ovmk_driver = {if_pfe_ovmk_ifdconfig_tlv, if_pfe_ovmk_ifdstat_ipc,
    if_pfe_ovmk_iflstat_ipc};

int
if_pfe_ovmk_ifdconfig_tlv(ifd *, const if_tlv *)
{
	return 0;
}

int
if_pfe_ovmk_ifdstat_ipc(ifd *, void *, int)
{
	return 0;
}

int
if_pfe_ovmk_iflstat_ipc(ifd *, ifl *, void *, int)
{
	return 0;
}

int
if_pfe_ovmk_ifdconfig(ifd *d, int op, const void *rq)
{
	return if_pfe_multiservice_ifdconfig(d, op, rq);
}

int
if_pfe_ovmk_iflconfig(ifl *l, int op, const void *rq)
{
	return if_pfe_generic_iflconfig(l, op, rq);
}

int
if_pfe_ovmk_iffinfo(int op, iff *f, void *buf, int)
{
	if (op == 3 || f == nullptr || f->iff_af != AF_INET_RT || f->iff_proc != &in_ovmk_procs)
		return 0;
	return iff_info_nh_index(buf, reinterpret_cast<const in_iff *>(f)->ii_nh);
}

int
if_pfe_ovmk_attach()
{
	static const char *const prefixes[1] = {"wx-"};
	return if_pfe_media_register(&ifd_add_if_pfe_ovmk, prefixes, 1, if_pfe_ovmk_ifd_add,
	    nullptr);
}

int
if_pfe_ovmk_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_ovmk", event, if_pfe_ovmk_attach);
}

namespace {
moduledata_t if_pfe_ovmk_mod = {"if_pfe_ovmk", if_pfe_ovmk_modevent, nullptr};
} // namespace

} // namespace kernel

DECLARE_MODULE(if_pfe_ovmk, ::kernel::if_pfe_ovmk_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_ovmk, 1);
