// Which devices are private to the routing engine: its own devices (FPC
// slot 255), never the shared pseudo devices, and only once the platform
// names a routing-engine type or a chassis identifier.

#include "net_fixture.h"
#include "nettnp/tnp_var.h"
#include "vlx/vlx_re.h"

namespace nettest {
namespace {

TEST(PrivateDevices, EngineDevicesOnceTheEngineIsKnown)
{
	struct {
		const char *what;
		uint32_t re_type, chassis;
		uint8_t fpc;
		uint16_t type;
		const char *name;
		bool want;
	} cases[] = {
		{"nothing known", 0, 0, 255, 1, "fxp0", false},
		{"an engine type", 3, 0, 255, 1, "fxp0", true},
		{"a chassis identifier alone", 0, 16, 255, 1, "fxp0", true},
		{"a device on a card", 3, 0, 2, 1, "ge-2/0/0", false},
		{"an IRB device", 3, 0, 255, 80, "irb", false},
		{"the loopback", 3, 0, 255, 1, "lo0", false},
		{"the discard device", 0, 16, 255, 1, "dsc", false},
	};
	uint32_t saved_type = vlx_re_type, saved_chassis = tnp_chassis_id;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		vlx_re_type = c.re_type;
		tnp_chassis_id = c.chassis;
		ifd d{};
		d.ifd_fpc = c.fpc;
		d.ifd_type = c.type;
		std::strcpy(d.ifd_name, c.name);
		EXPECT_EQ(ifd_check_if_private(&d), c.want);
	}
	vlx_re_type = saved_type;
	tnp_chassis_id = saved_chassis;
}

} // namespace
} // namespace nettest
