#pragma once
// The boards' boot-device storage and reboot reasons: the backends of the
// descriptor's boot operations.

#include "sys/types.h"

namespace kernel {

void re_lumet_set_bootdevs(int mask);
int re_lumet_get_bootdevs();
void re_lumet_set_nextboot(int index);
int re_lumet_get_nextboot();
int re_lumet_set_boot_success(int value);
int re_lumet_determine_currbootdev(int *maskp);

void re_varne_set_bootdevs(int mask);
int re_varne_get_bootdevs();
void re_varne_set_nextboot(int index);
int re_varne_get_nextboot();
int re_varne_set_boot_success(int value);
int re_varne_determine_currbootdev(int *maskp);

void re_dossa_set_bootdevs(int mask);
int re_dossa_get_bootdevs();
void re_dossa_set_nextboot(int index);
int re_dossa_get_nextboot();
int re_dossa_set_boot_success(int value);
int re_dossa_determine_currbootdev(int *maskp);

void re_morvel_set_bootdevs(int mask);
int re_morvel_get_bootdevs();
void re_morvel_set_nextboot(int index);
int re_morvel_get_nextboot();
int re_morvel_set_boot_success(int value);
int re_morvel_determine_currbootdev(int *maskp);

void re_sellow_set_bootdevs(int mask);
int re_sellow_get_bootdevs();
void re_sellow_set_nextboot(int index);
int re_sellow_get_nextboot();
int re_sellow_set_boot_success(int value);
int re_sellow_determine_currbootdev(int *maskp);

void re_nuvet_set_bootdevs(int mask);
int re_nuvet_get_bootdevs();
void re_nuvet_set_nextboot(int index);
int re_nuvet_get_nextboot();
int re_nuvet_set_boot_success(int value);
int re_nuvet_determine_currbootdev(int *maskp);

void re_rk570_set_bootdevs(int mask);
int re_rk570_get_bootdevs();
void re_rk570_set_nextboot(int index);
int re_rk570_get_nextboot();
int re_rk570_set_boot_success(int value);
int re_rk570_determine_currbootdev(int *maskp);

void re_dunmel_set_bootdevs(int mask);
int re_dunmel_get_bootdevs();
void re_dunmel_set_nextboot(int index);
int re_dunmel_get_nextboot();
int re_dunmel_set_boot_success(int value);
int re_dunmel_determine_currbootdev(int *maskp);

// RE-Kasso: board register 0x0d (index 0x5d, data 0x5f) unless it booted
// from its alternate root; a value of 2 clears that.
int re_kasso_set_boot_success(int value);
extern int32_t cpv5000_altroot;

// The reason of the last reset (hw.re.reboot_reason), read once by the
// model's set_reboot_reason; 0 when the board keeps none.
extern int32_t vlx_reboot_reason;
void re_varne_set_reboot_reason();
void re_morvel_set_reboot_reason();
void re_sellow_set_reboot_reason();
void re_nuvet_set_reboot_reason();
void re_dunmel_set_reboot_reason();
void re_rk570_set_reboot_reason();
// Code 1 or 2 into bits 0-1 of CMOS 0x6d, read back at the next start.
void re_morvel_write_cmos_reboot_reason(int code);

// The operating system's boot-list flag (bit 0 of CMOS 0x71) and the late
// hooks that install the boot list once.
int re_dunmel_get_bootlist();
void re_dunmel_set_bootlist(int on);
int re_rk570_get_bootlist();
void re_rk570_set_bootlist(int on);
void re_dunmel_set_tarvo_bios_config();
int re_rk570_set_tarvo_bootlist();

} // namespace kernel
