// Self-test of the BIOS services: what the start-up scan found, the
// SMBIOS strings the emulator was given, and a 16-bit protected-mode call
// of the PnP BIOS.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "machine/pc_bios.h"
#include "machine/pmap.h"

namespace kernel {

// Two PnP BIOS functions through its 16-bit protected-mode entry, each
// with a far pointer the BIOS may write through: the emulator's firmware
// answers 0x60 (it stores a word) and refuses function 0 (the number of
// device nodes) as not supported. Then the argument errors that never
// reach the BIOS.
static void
bios16_selftest()
{
	static uint8_t far_apart[0x20010];
	bios_args args = {};
	printf("selftest: bios bios16 bad format %d pointers apart %d\n",
	    bios16(&args, "x"), bios16(&args, "pp", &far_apart[0], &far_apart[0x20008]));
	PnPBIOStable *pnp = PnPBIOStable_ptr;
	if (pnp == nullptr) {
		printf("selftest: bios bios16 no PnP BIOS\n");
		return;
	}
	args.entry = pnp->pmentryoffset;
	args.seg.code16 = {KERNBASE + pnp->pmentrybase, 0xffff};
	args.seg.data = {KERNBASE + pnp->pmdatabase, 0xffff};
	static const int functions[] = {0x60, 0x00};
	for (int fn : functions) {
		uint16_t word[2] = {0xeeee, 0xeeee};
		int carry = bios16(&args, "spD", fn, &word[0]);
		printf("selftest: bios bios16 pnp function %#x carry %d ax %#x word %#x next %#x\n",
		    fn, carry, args.r.r_eax & 0xffff, word[0], word[1]);
	}
}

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
	bios16_selftest();
}
SYSINIT(bios_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, bios_selftest, nullptr);

} // namespace kernel
