#pragma once
// An "at-" port for the ATM media module's tests: a device with the ATM
// context and area, at a given FPC, PIC and port.

#include <gtest/gtest.h>

#include <cstring>

#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_var.h"

namespace atmpfetest {

using namespace kernel;

struct atm_port {
	ifd dev = {};
	atm_port(const char *name, uint16_t porttype, uint8_t fpc, uint8_t pic, uint16_t port)
	{
		std::strcpy(dev.ifd_name, name);
		dev.ifd_type = porttype;
		dev.ifd_fpc = fpc;
		dev.ifd_picslot = pic;
		dev.ifd_port = port;
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(if_pfe_context_alloc(&dev, &if_pfe_atm_driver, sizeof(atm_pfe_device)), 0);
	}
	~atm_port()
	{
		if_pfe_atm_free_cookiedb(&dev);
		if_pfe_atm_free_red(&dev);
		if_pfe_context_free(&dev);
		ifd_detach(&dev);
	}
	atm_pfe_area *area() { return if_pfe_atm_area(&dev); }
	int init() { return if_pfe_atm_init_cookiedb(&dev, area()); }
	uint16_t get()
	{
		uint16_t i = 0;
		EXPECT_EQ(atm_get_vcifindex(&dev, &i), 0);
		return i;
	}
	atm_port(const atm_port &) = delete;
	atm_port &operator=(const atm_port &) = delete;
};

} // namespace atmpfetest
