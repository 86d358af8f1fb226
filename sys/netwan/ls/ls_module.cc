// The link-services ("ls", "lsq") and multilink ("ml-") media modules:
// the device creators of their names and the IF-management subtypes they
// answer. The WAN device layer builds the devices and their units.

#include "netwan/ls/ls_module.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netwan/if_wan.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_ifd.h"
#include "netwan/ls/ls_mfr_ifd.h"
#include "netwan/ls/ls_pathmap.h"
#include "netwan/ls/lsx_bid.h"
#include "netwan/ls/lsx_ifd.h"
#include "netwan/ls/ls_stat_store.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum : uint32_t { KEY_IFD = 1, KEY_IFL = 2 };

} // namespace

// Both modules answer the same subtypes, each under its own names.
const if_pfe_msg_entry if_pfe_ls_msg_block[LS_MSG_BLOCK_LEN] = {
	{84, KEY_IFL, "LinkService get info"},
	{85, KEY_IFL, "LinkService get err"},
	{161, KEY_IFL, "LinkService get class stat"},
	{173, KEY_IFL, "LinkService get detailed stat"},
	{86, KEY_IFD, "LinkService global err"},
	{0, 0, nullptr},
};
const if_pfe_msg_entry if_pfe_ml_msg_block[LS_MSG_BLOCK_LEN] = {
	{84, KEY_IFL, "Multilink get info"},
	{85, KEY_IFL, "Multilink get err"},
	{161, KEY_IFL, "Multilink get class stat"},
	{173, KEY_IFL, "Multilink get detailed stat"},
	{86, KEY_IFD, "Multilink global err"},
	{0, 0, nullptr},
};

namespace {

ifd_creator ifd_add_if_pfe_ls, ifd_add_if_pfe_lsq, ifd_add_if_pfe_ml;

// A device made answers the multilink statistics.
int
ls_stat_ifd_added(int error, ifd **out)
{
	if (error == 0 && out != nullptr)
		ls_stat_ifd_attach(*out);
	return error;
}

} // namespace

int
if_pfe_ls_ifd_add(ifd *parent, int op, int namelen, const char *name, const void *rq, ifd **out)
{
	// The extended module, when enabled, binds the devices the WAN layer
	// builds to its own bundle-id blocks; either way the device answers
	// the bundle statistics.
	kern_log(LOG_INFO, "LSX: LS/LSQ IFD LSX_ENABLED=%d\n", lsx_kernel_module_enabled);
	if (lsx_kernel_module_enabled)
		return ls_stat_ifd_added(if_pfe_lsx_ifd_add(parent, op, namelen, name, rq, out), out);
	if (if_pfe_ls_is_mfr_ifd(name, namelen))
		return ls_stat_ifd_added(if_pfe_ls_mfr_ifd_add(parent, op, namelen, name, rq, out), out);
	const int e = if_wan_ifd_add(parent, op, namelen, name, rq, out);
	if (e == 0)
		(*out)->ifd_m.iflconfig = if_pfe_ls_mlppp_ifl_config;
	return ls_stat_ifd_added(e, out);
}

int
if_pfe_ml_ifd_add(ifd *parent, int op, int namelen, const char *name, const void *rq, ifd **out)
{
	return ls_stat_ifd_added(if_wan_ifd_add(parent, op, namelen, name, rq, out), out);
}

int
if_pfe_ls_attach()
{
	if (int e = ls_bdl_cb_attach(); e != 0 || (e = lsq_pathmap_attach()) != 0)
		return e;
	if (int e = ifd_creator_register(&ifd_add_if_pfe_ls, "ls", if_pfe_ls_ifd_add))
		return e;
	// A load that fails leaves no name of this module behind.
	if (int e = ifd_creator_register(&ifd_add_if_pfe_lsq, "lsq", if_pfe_ls_ifd_add)) {
		ifd_creator_unregister(&ifd_add_if_pfe_ls);
		return e;
	}
	if_pfe_msg_register(if_pfe_ls_msg_block);
	return 0;
}

int
if_pfe_ml_attach()
{
	if (int e = ifd_creator_register(&ifd_add_if_pfe_ml, "ml-", if_pfe_ml_ifd_add))
		return e;
	if_pfe_msg_register(if_pfe_ml_msg_block);
	return 0;
}

int
if_pfe_ls_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_ls", event, if_pfe_ls_attach);
}

int
if_pfe_ml_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_ml", event, if_pfe_ml_attach);
}

namespace {

moduledata_t if_pfe_ls_mod = {"if_pfe_ls", if_pfe_ls_modevent, nullptr};
moduledata_t if_pfe_ml_mod = {"if_pfe_ml", if_pfe_ml_modevent, nullptr};

} // namespace

} // namespace kernel

// The multilink module loads first: the link-services names of the
// subtypes both answer are the ones kept.
DECLARE_MODULE(if_pfe_ml, ::kernel::if_pfe_ml_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_MIDDLE);
MODULE_VERSION(if_pfe_ml, 1);
DECLARE_MODULE(if_pfe_ls, ::kernel::if_pfe_ls_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_ls, 1);
