// The module "peer_pic": loading it registers the PIC class's update
// vector, without which a PIC peer would be offered no record at all.
// It stays for the system's life.

#include "netpfe/peer/pfe_update.h"
#include "netpfe/pic/pic_module.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/systm.h"

namespace kernel {

int
peer_pic_modevent(module *, int event, void *)
{
	switch (event) {
	case MOD_LOAD:
		peer_update_pic_register();
		return 0;
	case MOD_UNLOAD:
		printf("peer_pic module unload - not possible for this module type\n");
		return EINVAL;
	default:
		return EOPNOTSUPP;
	}
}

namespace {
moduledata_t peer_pic_mod = {"peer_pic", peer_pic_modevent, nullptr};
} // namespace
DECLARE_MODULE(peer_pic, peer_pic_mod, SI_SUB_DRIVERS, SI_ORDER_ANY);

} // namespace kernel
