#pragma once
// The two-member bundle world of lacp_fixture.h with its bundle device
// made a device of the aggregated Ethernet module, and its configuration
// TLVs as the routing socket hands them over.

#include <initializer_list>

#include "lacp_fixture.h"
#include "netl2/if_agg_ae_dev.h"
#include "netl2/if_agg_ae_lp.h"
#include "netpfe/if/if_pfe_ctx.h"

namespace lacptest {

// The bundle world with its bundle device made by the module.
// Members are told of link protection as the module's loading arranges.
struct ae_dev_world : bundle_world {
	ae_device dev;
	const ae_protect_ops *saved_protect = ae_protect;
	explicit ae_dev_world(uint16_t port = 0) : bundle_world(1, LACP_MODE_OFF, LACP_PERIODIC_FAST, false)
	{
		ae.ifd_port = port;
		ae.ifd_media[0] = IFM_ETHER;
		EXPECT_EQ(ae_device_init(&ae, &dev), 0);
		ae_protect = &ae_lp_ops;
	}
	~ae_dev_world()
	{
		ae_device_fini(&ae, &dev);
		ae_protect = saved_protect;
	}

	int tlv(uint16_t type, std::vector<uint8_t> value)
	{
		std::vector<uint8_t> b(4 + value.size());
		const uint16_t h[2] = {type, uint16_t(b.size())};
		memcpy(b.data(), h, 4);
		if (!value.empty())
			memcpy(b.data() + 4, value.data(), value.size());
		return if_pfe_ae_ifdconfig_tlv(&ae, reinterpret_cast<const if_tlv *>(b.data()));
	}
	int speed(uint64_t bps)
	{
		std::vector<uint8_t> v(AE_DEVOPT_LEN);
		memcpy(v.data(), &bps, 8);
		return tlv(70, v);
	}
};

inline std::vector<uint8_t>
u16s(std::initializer_list<uint16_t> l)
{
	std::vector<uint8_t> v;
	for (uint16_t x : l) {
		v.push_back(uint8_t(x));
		v.push_back(uint8_t(x >> 8));
	}
	return v;
}

} // namespace lacptest
