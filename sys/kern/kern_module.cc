// Module registration, least form: the load event of every module declared
// into the kernel image, sent in start-up order.

#include "sys/module.h"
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

} // namespace kernel
