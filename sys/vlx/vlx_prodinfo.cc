// Product identification from the chassis EEPROM, and the late routing-
// engine properties set once devices are configured.

#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"
#include "dev/smbus/smb_ctlr.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_iri.h"

namespace kernel {

int vlx_product_type;
int vlx_product_simulation;
int vlx_ore_present = -1;
int32_t vlx_chassis_max_fpc_slots = 8;
int32_t vlx_router_max_pfe_per_fpc = 2;
int32_t vlx_router_max_lcc_slots;

SYSCTL_NODE(_hw, OID_AUTO, product, CTLFLAG_RD, nullptr, "PFE subsystem");
SYSCTL_INT(_hw_product, OID_AUTO, simulation, CTLFLAG_RD, &vlx_product_simulation, 0, "");
SYSCTL_INT(_hw_product, OID_AUTO, chassis_max_fpc_slots, CTLFLAG_RD, &vlx_chassis_max_fpc_slots, 0, "");
SYSCTL_INT(_hw_product, OID_AUTO, router_max_pfe_per_fpc, CTLFLAG_RD, &vlx_router_max_pfe_per_fpc, 0,
    "");
SYSCTL_INT(_hw_product, OID_AUTO, router_max_lcc_slots, CTLFLAG_RD, &vlx_router_max_lcc_slots, 0, "");

int
vlx_chassis_eeprom_read(uint8_t *buf, int off, int len)
{
	if (off < 0 || len < 0 || off + len > 256)
		return EINVAL;
	return smb_ctlr_read(CHASSIS_EEPROM_ADDR, uint8_t(off), SMB_F_QUIET, len, buf);
}

// The board's late hook (its boot list, its PCIe work) runs once here.
// Whether the product pairs two routing engines on the internal network.
static int
product_dual()
{
	switch (vlx_product_type) {
	case 6: case 7: case 8: case 9: case 10: case 12: case 20: case 21: case 33: case 34:
		return 1;
	case 0: case 11: case 13:
		kern_log(LOG_WARNING, "Could not determine TARVO product type for setting local ifd names\n");
		return 0;
	default:
		return 0;
	}
}

void
vlx_set_re_misc_properties(void *)
{
	if (this_re != nullptr && this_re->set_etherinfo != nullptr)
		this_re->set_etherinfo(7, 3, 2, product_dual());
	if (vlx_sethostname(vlx_re_chassis(), uint32_t(vlx_re_slotid)) != 0)
		kern_log(LOG_ERR, "Unable to set TARVO hostname for chassis %d, RE %d\n",
		    int(vlx_re_chassis()), int(vlx_re_slotid));
	if (this_re != nullptr && this_re->set_misc != nullptr)
		(void)this_re->set_misc();
}
SYSINIT(vlx_re_misc, SI_SUB_LATE_ATTACH, SI_ORDER_FIRST, vlx_set_re_misc_properties, nullptr);

} // namespace kernel
