// The internal Ethernet device names taken from the boards' MAC maps, and
// the addresses formed for them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host_console.h"
#include "sys/cons.h"
#include "machine/md_shutdown.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re_board.h"
#include "vlx/vlx_re_mac.h"

using namespace kernel;

namespace {

// Puts the maps and names back after each case.
class ReMac : public ::testing::Test {
protected:
	re_slot_map kasso[3], lumet[4], dossa[4];
	void SetUp() override
	{
		std::memcpy(kasso, re_kasso_fxp_map, sizeof(kasso));
		std::memcpy(lumet, re_lumet_fxp_map, sizeof(lumet));
		std::memcpy(dossa, re_dossa_fxp_map, sizeof(dossa));
		cninit();
		host_console_clear();
	}
	void TearDown() override
	{
		std::memcpy(re_kasso_fxp_map, kasso, sizeof(kasso));
		std::memcpy(re_lumet_fxp_map, lumet, sizeof(lumet));
		std::memcpy(re_dossa_fxp_map, dossa, sizeof(dossa));
		vlx_re_to_pfe_ifd_name[0] = vlx_re_to_ore_ifd_name[0] = '\0';
		this_re = nullptr;
		vlx_re_slotid = 0;
	}
};

} // namespace

TEST_F(ReMac, KassoSingleChassis)
{
	this_re = &re_kasso_data;
	re_kasso_data.set_etherinfo(7, 3, 2, 0);
	EXPECT_STREQ(vlx_re_to_pfe_ifd_name, "fxp1");
	host_console_clear();
	vlx_re_set_ifd_mac(1, 0, 0);
	EXPECT_EQ(std::string(host_console_text()), "Error: Could not find entry for MAC loc 1 in fxp map \n"
				       "Error: Could not set RE's IFD MAC for cplane 0 \n");
	host_console_clear();
	re_kasso_data.set_etherinfo(7, 3, 2, 1);
	EXPECT_NE(std::string(host_console_text()).find("unsupported chassis"), std::string::npos);
}

TEST_F(ReMac, LumetDualAndTheMissingMap)
{
	this_re = &re_lumet_data;
	re_lumet_set_etherinfo(2, 0, 0, 1);
	EXPECT_STREQ(vlx_re_to_pfe_ifd_name, "fxp1");
	EXPECT_STREQ(vlx_re_to_ore_ifd_name, "fxp2") << "location 1's unit moved up one";
	host_console_clear();
	vlx_re_set_ifd_mac(1, 2, 0);
	EXPECT_NE(std::string(host_console_text()).find("Error: RE does not have MAC map for mac type 2 (em)"),
	    std::string::npos);
}

TEST_F(ReMac, TheFormedAddresses)
{
	this_re = &re_kasso_data;
	std::strcpy(vlx_re_to_pfe_ifd_name, "fxp1");
	std::strcpy(vlx_re_to_ore_ifd_name, "fxp2");
	vlx_re_slotid = 1;
	uint8_t mac[6];
	ASSERT_EQ(vlx_form_re_mac_addr("fxp2", mac), 1);
	const uint8_t want[6] = {0x02, 0x01, 0x01, 0x00, 0x00, 0x05};
	EXPECT_EQ(std::memcmp(mac, want, 6), 0);
	EXPECT_EQ(vlx_form_re_mac_addr("fxp0", mac), 0);
	// A name both devices prefix is a fault of the board's set-up.
	std::strcpy(vlx_re_to_ore_ifd_name, "fxp");
	EXPECT_THROW(vlx_form_re_mac_addr("fxp1", mac), host_panic);
}
