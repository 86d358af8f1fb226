// The reason of the last reset as each board's BIOS leaves it, RE-Kasso's
// boot success, and the boot-list flag of the branch-router boards.

#include "vlx/vlx_bootstore.h"
#include "vlx/vlx_cmos.h"
#include "machine/cpufunc.h"
#include "sys/sysctl.h"

namespace kernel {

int32_t vlx_reboot_reason;
int32_t cpv5000_altroot;

SYSCTL_DECL(_hw_re);
SYSCTL_INT(_hw_re, OID_AUTO, reboot_reason, CTLFLAG_RD, &vlx_reboot_reason, 0,
    "Reason of the last reboot");

namespace {

// The first set bit of the high nibble, in the boards' order of meaning.
int32_t
nibble_reason(uint8_t v)
{
	if (v & 0x80)
		return 1;
	if (v & 0x40)
		return 8;
	if (v & 0x20)
		return 2;
	if (v & 0x10)
		return 0x10;
	return 0;
}

constexpr int BOOTLIST_REG = 0x71;

} // namespace

void
re_varne_set_reboot_reason()
{
	vlx_reboot_reason = re_varne_cmos_in(0x70) & 0x07;
}

void
re_morvel_set_reboot_reason()
{
	uint8_t req = re_varne_cmos_in(0x6d);
	int32_t r = 0;
	if (req & 0x01)
		r |= 0x80;
	if (req & 0x02)
		r |= 0x100;
	// The kernel's own request holds for one start only.
	re_varne_cmos_out(0x6d, 0x03, 0);
	if (r == 0)
		r = re_varne_cmos_in(0x6e) & 0x3f;
	vlx_reboot_reason = r;
}

void
re_sellow_set_reboot_reason()
{
	vlx_reboot_reason = nibble_reason(re_lumet_cmos_in(0x70));
}

void
re_dunmel_set_reboot_reason()
{
	re_sellow_set_reboot_reason();
}

void
re_rk570_set_reboot_reason()
{
	re_sellow_set_reboot_reason();
}

void
re_nuvet_set_reboot_reason()
{
	uint8_t v = vlx_biosinfo_get(1) & 0x1f;
	if (v & 0x10)
		vlx_reboot_reason = 1;
	else if (v & 0x08)
		vlx_reboot_reason = 8;
	else if (v & 0x04)
		vlx_reboot_reason = 2;
	else if (v & 0x03)
		vlx_reboot_reason = 0x10;
	else
		vlx_reboot_reason = 0;
}

void
re_morvel_write_cmos_reboot_reason(int code)
{
	if (code == 1 || code == 2)
		re_varne_cmos_out(0x6d, 0x03, uint8_t(code));
}

int
re_kasso_set_boot_success(int value)
{
	if (value == 2)
		cpv5000_altroot = 0;
	if (cpv5000_altroot)
		return 0;
	outb(0x5d, 0x0d);
	outb(0x5f, 4);
	return 1;
}

int
re_dunmel_get_bootlist()
{
	return re_varne_cmos_in(BOOTLIST_REG) & 1;
}

void
re_dunmel_set_bootlist(int on)
{
	re_varne_cmos_out(BOOTLIST_REG, 0x01, on ? 1 : 0);
}

int
re_rk570_get_bootlist()
{
	return re_dunmel_get_bootlist();
}

void
re_rk570_set_bootlist(int on)
{
	re_dunmel_set_bootlist(on);
}

void
re_dunmel_set_tarvo_bios_config()
{
	if (re_dunmel_get_bootlist() != 0)
		return;
	re_dunmel_set_bootlist(1);
	re_dunmel_set_bootdevs(0x38);
	re_dunmel_set_nextboot(0);
}

int
re_rk570_set_tarvo_bootlist()
{
	if (re_rk570_get_bootlist() == 0) {
		re_rk570_set_bootlist(1);
		re_rk570_set_bootdevs(0x1e);
		re_rk570_set_nextboot(0);
	}
	return 0;
}

} // namespace kernel
