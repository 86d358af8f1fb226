// The test image attaches the "iic" device when the loader variable
// debug.iic_attach is set, as a platform component would, but with no
// controller hooks: every transfer then answers ENOENT.

#include "dev/iicbus/iic_dev.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
iic_attach_standin(void *)
{
	char v[8];
	if (getenv_string("debug.iic_attach", v, sizeof(v)) != 0 && v[0] == '1')
		(void)iic_attach();
}

} // namespace

SYSINIT(iic_attach_standin, SI_SUB_DRIVERS, SI_ORDER_ANY, iic_attach_standin, nullptr);

} // namespace kernel
