// The DS2432's start-up registration on the SMBus.

#include "dev/smbus/ds2432_smb.h"
#include "sys/kernel.h"

namespace kernel {

void
smb_ds2432_platform_init(void *)
{
}

SYSINIT(smb_ds2432, SI_SUB_CONFIGURE, SI_ORDER_ANY, smb_ds2432_platform_init, nullptr);

} // namespace kernel
