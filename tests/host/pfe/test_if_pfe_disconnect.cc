// The router system call's command 1 on a booted interface model: every
// engine-backed device leaves its engine, and the device types the
// unforced removal keeps (here 29) stay.

#include <gtest/gtest.h>

#include <cstring>

#include "../net/net_core_boot.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "sys/proc.h"
#include "sys/vlrnsys.h"

namespace kernel {
namespace {

struct attached_device {
	ifd d = {};
	attached_device(const char *name, uint16_t type)
	{
		std::strcpy(d.ifd_name, name);
		d.ifd_type = type;
		d.ifd_hwstate = IFD_HW_PRESENT;
		EXPECT_EQ(ifd_attach(&d), 0);
	}
	~attached_device() { ifd_detach(&d); }
	bool on_engine() const { return (d.ifd_hwstate & IFD_HW_PRESENT) != 0; }
};

TEST(PfeDisconnect, TheRouterCallTakesEveryDeviceOffItsEngine)
{
	static const bool booted = (nettest::net_core_boot(), true);
	(void)booted;
	if_pfe_disconnect_hook_init(nullptr);
	attached_device ge("ge-0/0/0", 1), so("so-1/0/0", 2), kept("kt0", 29);
	ASSERT_NE(ge.d.ifd_index, 0);
	vlrnsys_args a{VLRN_PFE_DISCONNECT, 0};
	EXPECT_EQ(vlrnsys(&thread0, &a), 0);
	EXPECT_FALSE(ge.on_engine());
	EXPECT_FALSE(so.on_engine());
	EXPECT_NE(ge.d.ifd_ifflags & 0x0001, 0);
	EXPECT_TRUE(kept.on_engine());
}

} // namespace
} // namespace kernel
