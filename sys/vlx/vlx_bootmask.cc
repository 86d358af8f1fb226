// The disks in the boot-device mask, and what a failed disk does: it
// leaves the mask (while another boot disk remains), and may hand
// mastership to the other engine and reboot this one.

#include "vlx/vlx_bootmask.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_mastership.h"
#include "vlx/vlx_re.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/userret_work.h"

namespace kernel {

int hard_disk_only_config = 1;
int32_t vlx_re_bdevstatus;
int failover_on_diskfail;
int reboot_on_diskfail;
int vlx_diskfail_reboot_asked;
callout diskfail_reboot_callout;

SYSCTL_DECL(_hw_re);
SYSCTL_INT(_hw_re, OID_AUTO, hard_disk_only_config, CTLFLAG_RW, &hard_disk_only_config, 0,
    "boot from the hard disk only");
SYSCTL_INT(_hw_re, OID_AUTO, bdevstatus, CTLFLAG_RD, &vlx_re_bdevstatus, 0, "");
SYSCTL_INT(_hw_re, OID_AUTO, reboot_on_diskfail, CTLFLAG_RW, &reboot_on_diskfail, 0,
    "Enable reboot on hard disk failure");
SYSCTL_INT(_hw_re, OID_AUTO, failover_on_diskfail, CTLFLAG_RW, &failover_on_diskfail, 0,
    "Enable failover on hard disk failure");

namespace {

// Two disks may fail at once: the once-only marks are taken under this
// lock, the board's storage and the messages outside it.
mtx bootmask_mtx;
bool bootmask_ready;

mtx *
lock()
{
	// First use is at device configuration, on one thread.
	if (!bootmask_ready) {
		mtx_init(&bootmask_mtx, "boot mask", nullptr, MTX_DEF);
		callout_init(&diskfail_reboot_callout, CALLOUT_MPSAFE);
		bootmask_ready = true;
	}
	return &bootmask_mtx;
}

bool
valid_pos(int pos)
{
	return pos >= 0 && pos < VLX_BOOTPOS_COUNT;
}

uint8_t
pos_bit(int pos)
{
	if (this_re == nullptr || !valid_pos(pos) || this_re->bootpos_bit[pos] > 7)
		return 0;
	return uint8_t(1u << this_re->bootpos_bit[pos]);
}

// The ATA slot whose boot position is pos, 4 when none is.
int
slot_of(int pos)
{
	if (this_re != nullptr)
		for (int n = 0; n < 4; n++)
			if (this_re->ata_bootpos[n] == pos)
				return n;
	return 4;
}

} // namespace

int
vlx_disk_boot_code(int disk)
{
	if (this_re == nullptr || disk < 0 || disk > 3)
		return VLX_BOOTPOS_NONE;
	int pos = this_re->ata_bootpos[disk];
	return valid_pos(pos) ? pos : VLX_BOOTPOS_NONE;
}

int
platform_is_in_bootmask(int pos, uint8_t *bit, int32_t *status)
{
	*bit = pos_bit(pos);
	*status = valid_pos(pos) ? int32_t((1u << pos) << 8) : 0;
	return 0;
}

int
vlhost_is_in_bootmask(int pos)
{
	if (this_re == nullptr || !valid_pos(pos))
		return 1;
	uint8_t mask = uint8_t(this_re->get_bootdevs());
	if (mask == 0)
		return 1;
	uint8_t bit;
	int32_t status;
	(void)platform_is_in_bootmask(pos, &bit, &status);
	if ((mask & bit) != 0)
		return 1;
	mtx_guard g(lock());
	vlx_re_bdevstatus |= status;
	return 0;
}

void
vlhost_remove_from_bootmask(int pos)
{
	if (!re_has_feature(RE_F_BOOTDEV_FAILOVER) || !valid_pos(pos))
		return;
	{
		mtx_guard g(lock());
		if (vlx_re_bdevstatus & (1 << pos))
			return;
		vlx_re_bdevstatus |= 1 << pos;
	}
	uint8_t mask = uint8_t(this_re->get_bootdevs() & ~pos_bit(pos));
	int n = slot_of(pos);
	// The board must keep a disk to boot from: its flash (position 6) or
	// its hard disk (position 10).
	uint8_t keep = pos_bit(6) | pos_bit(10);
	if (hard_disk_only_config == 0 && (mask & keep) != 0) {
		this_re->set_bootdevs(mask);
		printf("ad%d removed from the boot list\n", n);
	} else {
		printf("ad%d not removed from the boot list as there will be no boot device "
		    "for the next boot\n", n);
	}
	request_switchover_on_diskfail();
	request_reboot_on_diskfail();
}

void
request_switchover_on_diskfail()
{
	{
		mtx_guard g(lock());
		if (vlx_switchover_on_failure || !failover_on_diskfail || vlx_cap_p == nullptr ||
		    !vlx_cap_p->is_master)
			return;
		vlx_switchover_on_failure = 1;
	}
	mastership_relinquish(0);
	printf("Switchover requested due to disk failure\n");
}

void
request_reboot_on_diskfail()
{
	bool delayed;
	{
		mtx_guard g(lock());
		if (vlx_diskfail_reboot_asked || !reboot_on_diskfail)
			return;
		vlx_diskfail_reboot_asked = 1;
		delayed = vlx_switchover_on_failure != 0;
		if (delayed)
			callout_reset(&diskfail_reboot_callout, 60 * hz, delayed_reboot_on_diskfail,
			    nullptr);
	}
	if (delayed)
		return;
	vlx_reboot_on_disk_failure = 1;
	printf("Reboot requested due to disk failure\n");
}

void
delayed_reboot_on_diskfail(void *)
{
	if (vlx_reboot_on_disk_failure)
		panic("%s: A reboot request was already made ?\n", "delayed_reboot_on_diskfail");
	vlx_reboot_on_disk_failure = 1;
	printf("Delayed reboot requested due to disk failure\n");
}

} // namespace kernel
