#pragma once
// What the cross-connect tests share: a unit's cross-connect route in
// the MPLS table.

#include "../nettag/tag_fixture.h"

#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netccc/ccc_var.h"

namespace ccctest {

// A route of the MPLS table for a unit's key, removed with the object.
struct xc_route {
	kernel::rtb *t = kernel::lr_get_default_rtb(0, kernel::AF_TAG_RT);
	kernel::rt *r = nullptr;
	xc_route(uint32_t ifl_index, uint16_t plen, kernel::rnh *nh)
	{
		uint8_t key[8] = {};
		kernel::ccc_route_key(ifl_index, key);
		EXPECT_NE(t, nullptr);
		r = kernel::rt_add(t, plen, key, 0, kernel::RT_DAEMON, 0, 0, nh, nullptr);
		EXPECT_NE(r, nullptr);
	}
	~xc_route()
	{
		if (r != nullptr)
			kernel::rt_delete(t, r);
	}
	xc_route(const xc_route &) = delete;
	xc_route &operator=(const xc_route &) = delete;
};

} // namespace ccctest
