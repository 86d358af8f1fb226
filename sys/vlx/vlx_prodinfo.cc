// Product identification from the chassis EEPROM, and the late routing-
// engine properties set once devices are configured.

#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"
#include "dev/smbus/smb_ctlr.h"
#include "sys/errno.h"
#include "sys/kernel.h"

namespace kernel {

int vlx_product_type;

int
vlx_chassis_eeprom_read(uint8_t *buf, int off, int len)
{
	if (off < 0 || len < 0 || off + len > 256)
		return EINVAL;
	return smb_ctlr_read(CHASSIS_EEPROM_ADDR, uint8_t(off), SMB_F_QUIET, len, buf);
}

// The board's late hook (its boot list, its PCIe work) runs once here.
void
vlx_set_re_misc_properties(void *)
{
	if (this_re != nullptr && this_re->set_misc != nullptr)
		(void)this_re->set_misc();
}
SYSINIT(vlx_re_misc, SI_SUB_LATE_ATTACH, SI_ORDER_FIRST, vlx_set_re_misc_properties, nullptr);

} // namespace kernel
