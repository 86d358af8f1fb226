// The "MPTable" APIC enumerator: finds the firmware's MP floating pointer
// and configuration table in low memory (reached at KERNBASE + physical)
// and checks them. Creating APIC records from the table waits for the
// local and I/O APIC drivers.

#include "sys/kernel.h"
#include "sys/systm.h"
#include "machine/apicvar.h"
#include "machine/mptable.h"
#include "machine/param.h"

namespace kernel {

namespace {

constexpr uint32_t ONE_MB = 0x100000;

const mpfps *mpfps_found;
const mpct_header *mpct;

phys_window
low_memory()
{
	return phys_window{reinterpret_cast<const uint8_t *>(uintptr_t(KERNBASE)), 0, ONE_MB};
}

int
mptable_probe()
{
	phys_window w = low_memory();
	uint32_t pa = 0;
	uint16_t ebda_seg = *static_cast<const uint16_t *>(w.at(0x40e, 2));
	if (ebda_seg != 0)
		pa = mptable_search(w, uint32_t(ebda_seg) << 4, 1024);
	else {
		uint16_t basemem_kb = *static_cast<const uint16_t *>(w.at(0x413, 2));
		pa = mptable_search(w, uint32_t(basemem_kb) * 1024 - 1024, 1024);
	}
	if (pa == 0)
		pa = mptable_search(w, 0xf0000, 0x10000);
	if (pa == 0)
		return ENXIO;
	mpfps_found = static_cast<const mpfps *>(w.at(pa, sizeof(mpfps)));
	if (mpfps_found->config_type != 0) {
		if (bootverbose)
			printf("MP Table version 1.%d found using Default Configuration %d\n",
			    mpfps_found->spec_rev, mpfps_found->config_type);
		if (mpfps_found->config_type != 5 && mpfps_found->config_type != 6) {
			printf("MP Table Default Configuration %d is unsupported\n",
			    mpfps_found->config_type);
			return ENXIO;
		}
		mpct = nullptr;
		return -100;
	}
	const mpct_header *hdr;
	switch (mptable_check(w, mpfps_found, &hdr)) {
	case MPT_OK:
		break;
	case MPT_NOT_MAPPED:
		printf("%s: Unable to map MP Configuration Table\n", __func__);
		return ENXIO;
	case MPT_END_NOT_MAPPED:
		printf("%s: Unable to map end of MP Config Table\n", __func__);
		return ENXIO;
	case MPT_BAD_SIGNATURE: {
		auto *sig = static_cast<const char *>(w.at(mpfps_found->pap, 4));
		printf("%s: MP Config Table has bad signature: %c%c%c%c\n", __func__, sig[0],
		    sig[1], sig[2], sig[3]);
		return ENXIO;
	}
	case MPT_BAD_CHECKSUM:
		printf("%s: MP Config Table has a bad checksum\n", __func__);
		return ENXIO;
	default:
		printf("%s: MP Config Table entries run past its length\n", __func__);
		return ENXIO;
	}
	mpct = hdr;
	if (bootverbose)
		printf("MP Configuration Table version 1.%d found at %p\n", mpct->spec_rev,
		    static_cast<const void *>(mpct));
	return -100;
}

// The local APIC driver does not exist yet: nothing to create.
int
mptable_probe_cpus()
{
	return 0;
}

int
mptable_setup_local()
{
	printf("MPTable: <");
	if (mpct == nullptr)
		printf("Default Configuration %d", mpfps_found->config_type);
	else
		printf("%.*s %.*s", int(sizeof(mpct->oem_id)), mpct->oem_id,
		    int(sizeof(mpct->product_id)), mpct->product_id);
	printf(">\n");
	return 0;
}

int
mptable_setup_io()
{
	return 0;
}

apic_enumerator mptable_enumerator = {
	"MPTable", mptable_probe, mptable_probe_cpus, mptable_setup_local, mptable_setup_io, nullptr,
};

void
mptable_register(void *)
{
	apic_register_enumerator(&mptable_enumerator);
}
SYSINIT(mptable_register, SI_SUB_MPTABLE, SI_ORDER_FIRST, mptable_register, nullptr);

} // namespace

} // namespace kernel
