#pragma once
// The rk570 boards' CPLD: 32-bit registers reached through the task-file
// ports of the secondary ATA channel while a board line routes the channel
// to the CPLD.

#include "sys/types.h"

namespace kernel {

struct cpld_request {
	uint32_t address;
	uint32_t data;
};
static_assert(sizeof(cpld_request) == 8);
static_assert(offsetof(cpld_request, data) == 4);

// Routes the channel to the CPLD (flag 1) or back to the disk (0).
void rk570_access_cpld(int flag);
void rk570_select_ide_device(int on);

// Each answers 0, EAGAIN (refused: may be repeated) or EIO (no answer).
int rk570_pelkor_write_address_for_read32(uint32_t address);
int rk570_pelkor_read_data_for_read32();
int rk570_pelkor_write_address_for_write32(uint32_t address);
int rk570_pelkor_write_data_for_write32(uint32_t data);

// The transfers: 0, EFAULT for a null request, EIO for a failed one.
int rk570_pelkor_cpld_read32(void *request);
int rk570_pelkor_cpld_write32(void *request);

// The rk570 descriptors' GPIO start-up: the board handler, then the CPLD
// operations for the ATA control device.
int re_rk570_gpio_init();

} // namespace kernel
