#pragma once
// The default operation of every descriptor slot: what a board without
// the feature answers.

#include "vlx/vlx_re.h"

namespace kernel {

struct smb_handle;

void unsupported_init_re_serialid();
int unsupported_scb_restart();
void unsupported_set_reboot_reason();
void unsupported_set_bootdevs(int mask);
int unsupported_get_bootdevs();
void unsupported_set_nextboot(int index);
int unsupported_get_nextboot();
int unsupported_set_boot_success(int value);
int unsupported_determine_currbootdev(int *maskp);
void unsupported_dog_drvinit();
int unsupported_panic_on_wdog_timeout(int *fired);
int unsupported_gpio_init();
int unsupported_mmopen(void **lockmap, void **window);
int unsupported_mmclose(void **lockmap);
void unsupported_enable_fpga_int15(int *slot, int on);
void unsupported_write_cmos_reboot_reason(int reason);
int unsupported_set_group(int group);
int unsupported_smb_error_recovery(const smb_handle *h, uint8_t cmd, int len, uint8_t *buf,
    int is_read);

} // namespace kernel
