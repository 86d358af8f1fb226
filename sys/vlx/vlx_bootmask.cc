// The boot-device mask and the removal of failed disks from it.

#include "vlx/vlx_bootmask.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

int hard_disk_only_config = 1;
SYSCTL_DECL(_hw_re);
SYSCTL_INT(_hw_re, OID_AUTO, hard_disk_only_config, CTLFLAG_RW, &hard_disk_only_config, 0,
    "boot from the hard disk only");

namespace {

constexpr int MAX_BOOT_CODE = 31;

mtx bootmask_mtx;
bool bootmask_ready;
vlhost_bootmask_state bootmask;

mtx *
lock()
{
	// First use is at device configuration, on one thread.
	if (!bootmask_ready) {
		mtx_init(&bootmask_mtx, "boot mask", nullptr, MTX_DEF);
		bootmask_ready = true;
	}
	return &bootmask_mtx;
}

uint32_t
bit(int code)
{
	return code >= 0 && code <= MAX_BOOT_CODE ? 1u << code : 0;
}

} // namespace

int
vlx_disk_boot_code(int disk)
{
	return disk >= 0 && disk <= MAX_BOOT_CODE ? disk : -1;
}

int
vlhost_is_in_bootmask(int code)
{
	mtx_guard g(lock());
	uint32_t b = bit(code);
	bootmask.seen |= b;
	if (bootmask.mask == 0 || (bootmask.mask & b) != 0)
		return 1;
	bootmask.excluded |= b;
	return 0;
}

void
vlhost_remove_from_bootmask(int code)
{
	uint32_t b = bit(code);
	bool removed;
	{
		mtx_guard g(lock());
		if (b == 0 || (bootmask.removed & b) != 0)
			return;
		bootmask.removed |= b;
		uint32_t present = (bootmask.mask != 0 ? bootmask.mask : bootmask.seen) & ~b;
		removed = hard_disk_only_config == 0 && present != 0;
		if (removed) {
			bootmask.mask = present;
			bootmask.removals++;
		}
	}
	if (removed)
		printf("ad%d removed from the boot list\n", code);
	else
		printf("ad%d not removed from the boot list as there will be no boot device "
		    "for the next boot\n", code);
}

void
vlx_set_bootdevs(uint32_t mask)
{
	mtx_guard g(lock());
	bootmask.mask = mask;
}

vlhost_bootmask_state
vlhost_bootmask_get()
{
	mtx_guard g(lock());
	return bootmask;
}

} // namespace kernel
