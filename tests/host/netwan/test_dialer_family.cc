// An IPv4 family on a dialer unit stays up between calls (its traffic is
// what asks for one), where a family on a PPP port waits for IPCP.

#include <gtest/gtest.h>

#include "dialer_world.h"
#include "wan_dev_rq.h"

#include "netinet/in_procs.h"
#include "netinet/media/in_ppp.h"
#include "netinet/media/in_pppoe.h"

namespace {

using namespace kernel;
using dialerworld::world;

TEST(DialerFamily, AnInetFamilyOfADialerUnitIsNotHeldDown)
{
	world w;
	in_wan_layers_attach(nullptr);
	ifd *port = frworld::make_dev("so-0/0/7", 0, 4474, WAN_IFE_PPP, 13);
	ASSERT_NE(port, nullptr);
	ifl *serial = nullptr;
	wantest::unit_rq unit_rq(0);
	ASSERT_EQ(unit_rq.add(port, &serial), 0);
	ifl *dialer = w.unit();
	ASSERT_NE(dialer, nullptr);
	const struct {
		const char *what;
		ifl *l;
		bool held;
	} cases[] = {
		{"dialer unit", dialer, false},
		{"PPP port", serial, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		iff_config_req rq = {};
		iff *f = nullptr;
		ASSERT_EQ(in_sppp_iffconfig(c.l, nullptr, 1, &rq, &f, nullptr), 0);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ((f->iff_flags & IFFF_HARDDOWN) != 0, c.held);
		EXPECT_EQ(in_sppp_iffconfig(c.l, f, 3, &rq, nullptr, nullptr), 0);
	}
	wantest::unit_rq del(0);
	EXPECT_EQ(port->ifd_m.iflconfig(port, serial, 3, &del.msg, nullptr), 0);
	frworld::delete_dev(port);
}

} // namespace
