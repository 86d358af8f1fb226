// The end of device configuration, least form: interrupts on and the
// system no longer cold, so that sleeps really sleep from here on.

#include "sys/kernel.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"

namespace kernel {

static void
configure_final(void *)
{
	enable_intr();
	cold = 0;
}
SYSINIT(configure3, SI_SUB_CONFIGURE, SI_ORDER_ANY, configure_final, nullptr);

} // namespace kernel
