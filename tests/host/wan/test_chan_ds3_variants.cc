// The T3/E3 module's devices by what they are: T3 and E3 ports and the
// DS3 channels of an OC-12 line, with their drivers, the line's SONET
// records, device information, update order, engine messages and
// statistics kinds.

#include "tdm_fixture.h"

#include "netwan/if_chan_ds3.h"
#include "net/if_stats.h"

namespace sonet {

using namespace kernel;

TEST_F(TdmMedia, T3E3VariantsTakeTheirDrivers)
{
	using misc_fn = int (*)(ifd *, int);
	struct {
		const char *name;
		uint16_t type;
		const if_pfe_driver *driver;
		misc_fn misc;
		int info;
	} const cases[] = {
		{"t3-0/3/0", 8, &if_pfe_ds3_driver, nullptr, 76},
		{"e3-0/3/1", 9, &if_pfe_e3_driver, nullptr, 72},
		{"e3-0/1/5", 42, &if_pfe_e3_driver, if_pfe_ctlr_misc_handler, 72},
		{"t3-0/2/0:7", 14, &if_pfe_coc12_driver, if_pfe_coc12ds3_misc_handler, 320},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ifd *t = add(c.name, c.type, nullptr, if_pfe_ds3_ifd_add);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(if_pfe_ctx(t)->pc_driver, c.driver);
		EXPECT_EQ(if_pfe_ctx(t)->pc_misc, c.misc);
		EXPECT_EQ(t->ifd_m.ifdconfig, &if_pfe_ds3_ifdconfig);
		EXPECT_EQ(t->ifd_m.devinfo(t, nullptr), c.info);
	}
	// The OC-12 channel's information: its line's options first, the APS
	// state last.
	ifd *coc = made.back();
	std::vector<uint8_t> buf(320, 0);
	EXPECT_EQ(coc->ifd_m.devinfo(coc, buf.data()), 1);
	for (auto [at, type] : std::vector<std::pair<size_t, uint16_t>>{
	    {0, 10}, {224, 4}, {268, 27}, {300, 177}}) {
		uint16_t v;
		memcpy(&v, buf.data() + at, 2);
		EXPECT_EQ(v, type) << at;
	}
	EXPECT_EQ(if_pfe_coc12ds3_misc_handler(coc, 1), EINVAL);
	EXPECT_EQ(if_pfe_coc12ds3_misc_handler(coc, 0), 0);
}

TEST_F(TdmMedia, Oc12ChannelTakesItsLinesTlvsAlarmsAndSendsThemFirst)
{
	ifd *coc = add("t3-0/2/0:1", 14, nullptr, if_pfe_ds3_ifd_add);
	ifd *t3 = add("t3-0/3/0", 8, nullptr, if_pfe_ds3_ifd_add);
	ASSERT_TRUE(coc && t3);
	host_console_clear();
	EXPECT_EQ(config(coc, pair_tlv(26, {{110, 1}})), 0);
	EXPECT_EQ(config(coc, pair_tlv(43, {{1, 1}})), 0);
	EXPECT_FALSE(console_has("Unknown"));
	EXPECT_EQ(config(coc, pair_tlv(99, {{1, 1}})), 0);
	EXPECT_TRUE(console_has("if_pfe_coc12: Unknown TLV type 99 (t3-0/2/0:1)"));
	if_ctlr_media_rec *m = if_pfe_get_media(coc);
	ASSERT_NE(m->media_sonet, nullptr);
	EXPECT_EQ(*mds3_option_field(&m->media_ds3->md_parms, 110), 1);
	// The line's SONET alarm and the channel's DS3 word, only nine bits.
	auto al = alarm(IF_MSG_IFD_ALARM_ASSERT, {{4, 0x3ff}, {0, 0x1}});
	EXPECT_EQ(if_pfe_ctx(coc)->pc_driver->ifdstat_ipc(coc, al.data(), 0), 0);
	uint32_t w;
	memcpy(&w, m->media_ds3->md_state.ds_bytes, 4);
	EXPECT_EQ(w, 0x1ffu);
	EXPECT_EQ(if_pfe_coc12_ifdstat_ipc(t3, al.data(), 0), EINVAL);
	EXPECT_EQ(if_pfe_ds3_ifdstat_ipc(t3, al.data(), 0), 0);
	memcpy(&w, if_pfe_get_media(t3)->media_ds3->md_state.ds_bytes, 4);
	EXPECT_EQ(w, 0x1ffu);
	// The update: SONET options and the transmit trace, then DS3.
	const auto u = update(coc);
	auto is_ds3 = [](const std::pair<uint16_t, uint32_t> &e) {
		return e.first == 49 || e.first == 50 || e.first == 122;
	};
	const auto first_ds3 = std::find_if(u.begin(), u.end(), is_ds3);
	ASSERT_NE(first_ds3, u.end());
	ASSERT_NE(first_ds3, u.begin());
	EXPECT_TRUE(u.front().first == 18 || u.front().first == 19) << u.front().first;
	EXPECT_TRUE(std::any_of(u.begin(), first_ds3, [](auto &e) { return e.first == 21; }));
	EXPECT_EQ(first_ds3->second, 110u);
}

TEST_F(TdmMedia, T3E3StatisticsKindsByVariant)
{
	ifd *t3 = add("t3-0/3/0", 8, nullptr, if_pfe_ds3_ifd_add);
	ifd *coc = add("t3-0/2/0:1", 14, nullptr, if_pfe_ds3_ifd_add);
	ASSERT_TRUE(t3 && coc);
	EXPECT_EQ(t3->ifd_m.stat, &if_pfe_ds3e3_stat);
	EXPECT_EQ(coc->ifd_m.stat, &if_pfe_coc12_stat);
	if_stats_desc desc{};
	for (auto [dev, kind] : std::vector<std::pair<ifd *, int>>{{t3, 1}, {t3, 4}, {coc, 4}})
		EXPECT_EQ(dev->ifd_m.stat(dev, 4, nullptr, kind, &desc), -1) << kind;
	EXPECT_EQ(if_pfe_coc12_ifdstat(t3, 4, 0, &desc), -1);
}

} // namespace sonet
