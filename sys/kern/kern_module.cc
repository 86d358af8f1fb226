// Module registration, least form: the load event of every module declared
// into the kernel image, sent in start-up order, and the shutdown event
// sent to the same modules when the system goes down.

#include "sys/eventhandler.h"
#include "sys/module.h"
#include "sys/reboot.h"
#include "sys/systm.h"

namespace kernel {

void
module_register_init(const void *arg)
{
	const auto *data = static_cast<const moduledata_t *>(arg);
	int error = data->evhand(nullptr, MOD_LOAD, data->priv);
	if (error != 0)
		printf("module_register_init: MOD_LOAD (%s, %p, %p) error %d\n",
		    data->name, reinterpret_cast<void *>(data->evhand), data->priv, error);
}

// The declared modules are the start-up registrations that load one; the
// sorted registration list gives them in load order.
void
module_shutdown(void *, int howto)
{
	if (howto & RB_NOSYNC)
		return;
	for (struct sysinit **sipp = sysinit; sipp != nullptr && sipp < sysinit_end; sipp++) {
		if ((*sipp)->func != module_register_init)
			continue;
		const auto *data = static_cast<const moduledata_t *>((*sipp)->udata);
		(void)data->evhand(nullptr, MOD_SHUTDOWN, data->priv);
	}
}

static void
module_init(void *)
{
	EVENTHANDLER_REGISTER(shutdown_final, module_shutdown, static_cast<void *>(nullptr),
	    10000);
}
SYSINIT(module, SI_SUB_KLD, SI_ORDER_FIRST, module_init, nullptr);

} // namespace kernel
