// The default operations of the descriptor slots. Each is harmless: it
// stores nothing and answers as a board without the feature.

#include "vlx/vlx_re_default.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_serialid.h"
#include "vlx/vlx_firmware.h"
#include "vlx/vlx_vlmem.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

void
unsupported_init_re_serialid()
{
	re_serialid_str[0] = '\0';
}

int
unsupported_scb_restart()
{
	return 0;
}

void
unsupported_set_reboot_reason()
{
}

void
unsupported_set_bootdevs(int)
{
}

int
unsupported_get_bootdevs()
{
	return 0;
}

void
unsupported_set_nextboot(int)
{
}

int
unsupported_get_nextboot()
{
	return 255;
}

int
unsupported_set_boot_success(int)
{
	return 0;
}

int
unsupported_determine_currbootdev(int *)
{
	strlcpy(currbootdev, "unknown", sizeof(currbootdev));
	return 255;
}

void
unsupported_dog_drvinit()
{
}

int
unsupported_panic_on_wdog_timeout(int *)
{
	return 0;
}

int
unsupported_gpio_init()
{
	return 0;
}

// The caller mapped the flash window before asking; a board without a
// window of its own gives it back.
int
unsupported_mmopen(void **, void **window)
{
	vlmem_release_window(window);
	return 0;
}

int
unsupported_mmclose(void **)
{
	return 0;
}

void
unsupported_enable_fpga_int15(int *, int)
{
}

void
unsupported_write_cmos_reboot_reason(int)
{
}

int
unsupported_set_group(int)
{
	return 0;
}

int
unsupported_smb_error_recovery(const smb_handle *, uint8_t, int, uint8_t *, int)
{
	return 0;
}

} // namespace kernel
