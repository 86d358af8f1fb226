// Self-test of the BIOS services: what the start-up scan found, and the
// SMBIOS strings the emulator was given.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "machine/pc_bios.h"

namespace kernel {

static void
bios_selftest(void *)
{
	if (!selftest_enabled("bios"))
		return;
	printf("selftest: bios bios32 %s pnp %s smbios %s structures %d\n",
	    bios32_SDCI != 0 ? "yes" : "no", PnPBIOStable_ptr != nullptr ? "yes" : "no",
	    SMBIOStable != nullptr ? "yes" : "no", SMBIOSnb_struct);
	// The BIOS32 directory answers for the PCI BIOS and refuses a service
	// it does not have; the PCI BIOS answers for its version.
	if (bios32_SDCI != 0) {
		bios32_entry none = {0x5a59582a, 0, 0, 0, 0};	// "*XYZ"
		printf("selftest: bios pcibios found %d base %#x version %#x unknown service %d\n",
		    PCIbios.ventry != 0, PCIbios.base, pcibios_get_version(),
		    bios32_SDlookup(&none));
	} else {
		printf("selftest: bios no BIOS32 directory\n");
	}
	const char *maker = smbios_whomadeit(), *version = smbios_biosversion(),
		   *date = smbios_biosdate();
	printf("selftest: bios maker \"%s\"\n", maker != nullptr ? maker : "(none)");
	printf("selftest: bios version \"%s\"\n", version != nullptr ? version : "(none)");
	printf("selftest: bios date \"%s\"\n", date != nullptr ? date : "(none)");
}
SYSINIT(bios_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, bios_selftest, nullptr);

} // namespace kernel
