#pragma once
// A unit request of an ATM device as the routing socket hands it: flags,
// encapsulation and, when given, the address record (VPCI and parameter
// block), shared by the ATM layer's and the media module's tests.

#include <cstdint>
#include <vector>

#include "idl/ifl_idl.h"
#include "netwan/atm/atm_var.h"

namespace atmtest {

struct unit_rq {
	uint8_t params[8] = {};
	std::vector<uint8_t> ll;
	kernel::ifl_msg msg = {};

	unit_rq(uint32_t unit, uint32_t flags, uint8_t encaps)
	{
		params[5] = encaps;
		msg.iflm_unit = unit;
		msg.iflm_flags = flags;
		msg.iflm_link_params = params;
		msg.iflm_link_params_len = sizeof params;
	}
	// The address: VPI, VCI and, unless null, the parameter block (its
	// 148 bytes); a record of another type, or cut to alen bytes.
	unit_rq &addr(uint16_t vpi, uint16_t vci, const uint8_t *params148 = nullptr,
	    uint8_t type = 37, uint8_t alen = 0)
	{
		std::vector<uint8_t> a = {uint8_t(vpi >> 8), uint8_t(vpi), uint8_t(vci >> 8),
		    uint8_t(vci)};
		if (params148 != nullptr)
			a.insert(a.end(), params148, params148 + kernel::VINFO_LEN);
		if (alen != 0)
			a.resize(alen);
		ll = {uint8_t(12 + a.size()), 18, 0, 0, 0, 0, 0, 0, type, 0, uint8_t(a.size()), 0};
		ll.insert(ll.end(), a.begin(), a.end());
		msg.iflm_lladdr = ll.data();
		msg.iflm_lladdr_len = uint32_t(ll.size());
		return *this;
	}
	unit_rq(const unit_rq &) = delete;
	unit_rq &operator=(const unit_rq &) = delete;
};

} // namespace atmtest
