// A B channel owned by a dialer: the dialer named in the channel's
// options is found, the channel's unit sets up the dialer's channel, and
// PPP on the dialer unit follows the channel's down bits, after the
// channel's change was taken.

#include <gtest/gtest.h>

#include "dialer_world.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netwan/isdn/if_isdn.h"

namespace isdndialer {

using namespace kernel;
using namespace dialerworld;

struct BChannel : ::testing::Test {
	world *w = nullptr;
	ifd *(*was_hook)(ifd *, ifl **) = nullptr;
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	ifdev_msg msg = {};
	ifd *bc = nullptr;
	ifl *dl_unit = nullptr, *bc_unit = nullptr;

	void SetUp() override
	{
		w = new world;
		was_hook = if_isdn_get_dialer;
		if_isdn_get_dialer = if_pfe_isdn_get_dialer;
		auto *m = reinterpret_cast<if_pfe_media *>(media);
		m->pm_porttype = ISDN_BC_PORTTYPE;
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof media;
		const char name[] = "bc-0/3/0";
		ASSERT_EQ(if_pfe_isdn_ifd_add(nullptr, 1, int(sizeof name - 1), name, &msg, &bc), 0);
		dl_unit = w->unit(lladdr());
		ASSERT_NE(dl_unit, nullptr);
	}
	void TearDown() override
	{
		if (bc_unit != nullptr)
			EXPECT_EQ(bc->ifd_m.iflconfig(bc, bc_unit, 3, nullptr, nullptr), 0);
		if (bc != nullptr)
			EXPECT_EQ(bc->ifd_m.ifdconfig(bc, 3, nullptr), 0);
		if (dl_unit != nullptr)
			EXPECT_EQ(w->config(3, dl_unit, {}), 0);
		if_isdn_get_dialer = was_hook;
		delete w;
	}
	int owner_tlv(const char *name)
	{
		uint8_t b[4 + sizeof(isdn_dialer_options)] = {};
		const uint16_t type = IFTLV_TYPE_SUB_IFD_DIALER_OPTIONS_T, len = sizeof b;
		memcpy(b, &type, 2);
		memcpy(b + 2, &len, 2);
		auto *o = reinterpret_cast<isdn_dialer_options *>(b + 4);
		snprintf(o->ido_name, sizeof o->ido_name, "%s", name);
		o->ido_name_len = uint8_t(strlen(name));
		return if_pfe_ctx(bc)->pc_driver->ifdconfig_tlv(bc, reinterpret_cast<if_tlv *>(b));
	}
	int channel_flags(uint32_t flags)
	{
		ifdev_msg m = {};
		m.ifdm_state = flags;
		return bc->ifd_m.ifdconfig(bc, 2, &m);
	}
};

TEST_F(BChannel, PppFollowsTheChannelOfItsDialer)
{
	ASSERT_EQ(owner_tlv("dl0.0"), 0);
	ifl *unit = nullptr;
	EXPECT_EQ(if_pfe_isdn_get_dialer(bc, &unit), w->dl);
	EXPECT_EQ(unit, dl_unit);
	// The dialer names the channel; the channel's unit completes it.
	ASSERT_EQ(w->set_options(dl_unit, options("bc-0/3/0", 30)), 0);
	wantest::unit_rq rq(0);
	ASSERT_EQ(bc->ifd_m.iflconfig(bc, nullptr, 1, &rq.msg, &bc_unit), 0);
	ASSERT_NE(bc_unit, nullptr);
	EXPECT_EQ(bc_unit->ifl_encaps, 64);
	dialer_ifl *u = dialer_ifl_of(dl_unit);
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(u->dl_chan_added, 1u);
	EXPECT_EQ(u->dl_connected, 0u);	// the channel is still down
	// The engine reported the media up (bit 0); the configuration's
	// change clears the rest: PPP starts on the dialer unit.
	bc->ifd_ifflags &= ~0x1u;
	ASSERT_NE(bc->ifd_ifflags & 0xf, 0u);
	EXPECT_EQ(channel_flags(0), 0);
	EXPECT_EQ(bc->ifd_ifflags & 0xf, 0u);
	EXPECT_EQ(u->dl_connected, 1u);
	EXPECT_GT(armed_seconds, 0u);
	// Down again by configuration: PPP stops.
	EXPECT_EQ(channel_flags(0x2), 0);
	EXPECT_EQ(u->dl_connected, 0u);
	// A unit number other than 0 and a second unit are refused.
	wantest::unit_rq one(1);
	ifl *other = nullptr;
	EXPECT_EQ(bc->ifd_m.iflconfig(bc, nullptr, 1, &one.msg, &other), EEXIST);
	EXPECT_EQ(other, nullptr);
}

TEST_F(BChannel, NoDialerWithoutAParsableName)
{
	ifl *unit = nullptr;
	EXPECT_EQ(if_pfe_isdn_get_dialer(bc, &unit), nullptr);
	ASSERT_EQ(owner_tlv("dl7.0"), 0);
	EXPECT_EQ(if_pfe_isdn_get_dialer(bc, &unit), nullptr);
	ASSERT_EQ(owner_tlv("dl0.x"), 0);
	EXPECT_EQ(if_pfe_isdn_get_dialer(bc, &unit), nullptr);
	// Nobody's channel, so its coming up starts nothing.
	bc->ifd_ifflags &= ~0x1u;
	EXPECT_EQ(channel_flags(0), 0);
	EXPECT_EQ(dialer_ifl_of(dl_unit)->dl_connected, 0u);
}

} // namespace isdndialer
