// The DS2432's start-up registration on the I2C bus.

#include "dev/iicbus/ds2432.h"
#include "sys/kernel.h"

namespace kernel {

void
iic_ds2432_platform_init(void *)
{
}

SYSINIT(iic_ds2432, SI_SUB_CONFIGURE, SI_ORDER_ANY, iic_ds2432_platform_init, nullptr);

} // namespace kernel
