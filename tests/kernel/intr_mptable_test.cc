// Self-test of the MP table parser on the firmware's own table: the
// emulator's BIOS provides one in low memory.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "machine/mptable.h"
#include "machine/param.h"

namespace kernel {

namespace {

// Looks for the MP floating pointer in the BIOS area and then in the extended BIOS data area,
// validates the table it leads to, and walks the entries, tallying them by their leading type
// byte. A missing or bad table ends the boot as failed; otherwise the counts are only printed.
void
count_entry(const uint8_t *e, void *arg)
{
	static_cast<int *>(arg)[*e]++;
}

void
mptable_selftest(void *)
{
	if (!selftest_enabled("mptable"))
		return;
	phys_window w{reinterpret_cast<const uint8_t *>(uintptr_t(KERNBASE)), 0, 0x100000};
	uint32_t pa = mptable_search(w, 0xf0000, 0x10000);
	if (pa == 0) {
		uint16_t ebda = *static_cast<const uint16_t *>(w.at(0x40e, 2));
		// The word at 0x40e is a real-mode segment, hence the shift: 0x9fc0 gives physical
		// 0x9fc00.
		pa = mptable_search(w, uint32_t(ebda) << 4, 1024);
	}
	printf("selftest: mptable floating pointer %s\n", pa ? "found" : "missing");
	if (pa == 0)
		selftest_exit(false);
	auto *fps = static_cast<const mpfps *>(w.at(pa, sizeof(mpfps)));
	const mpct_header *hdr;
	int err = mptable_check(w, fps, &hdr);
	printf("selftest: mptable check %d\n", err);
	// A null header is refused even with MPT_OK, because the walk and the prints below read
	// through it.
	if (err != MPT_OK || hdr == nullptr)
		selftest_exit(false);
	int counts[5] = {};
	int n = mptable_walk_table(hdr, count_entry, counts);
	printf("selftest: mptable entries %d of %d: cpu %d bus %d ioapic %d int %d lint %d\n", n,
	    hdr->entry_count, counts[0], counts[1], counts[2], counts[3], counts[4]);
	printf("selftest: mptable local apic 0x%08x\n", hdr->apic_address);
}
SYSINIT(mptable_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, mptable_selftest, nullptr);

} // namespace

} // namespace kernel
