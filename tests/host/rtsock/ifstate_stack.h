// One device with a unit, an IPv4 family and an address, built through
// the model's own attach calls, for the cases that read the interface
// model from the ifstate queue.
#pragma once

#include <cstdio>
#include <cstring>

#include "net/if_var.h"

#include <gtest/gtest.h>

namespace kernel {

struct Stack {
	ifd dev{};
	ifl unit{};
	iff fam{};
	ifa addr{};

	void attach(const char *name, uint32_t unitno)
	{
		snprintf(dev.ifd_name, sizeof dev.ifd_name, "%s", name);
		dev.ifd_fpc = 1;
		ASSERT_EQ(ifd_attach(&dev), 0);
		unit.ifl_unit = unitno;
		ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fam.iff_af = 2;
		ASSERT_EQ(iff_attach(&unit, &fam), 0);
		addr.ifa_iff = &fam;
		addr.ifa_plen = 24;
		const uint8_t a[4] = {192, 0, 2, 1};
		memcpy(addr.ifa_addr, a, 4);
		memcpy(addr.ifa_dest, a, 3);
		ifa_attached(&addr);
	}

	void detach()
	{
		ifa_detaching(&addr);
		iff_detach(&fam);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
};

} // namespace kernel
