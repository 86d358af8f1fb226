// The SONET/SDH layer: the defect hierarchy and its log lines, alarm
// messages for one link and for several, the configuration TLVs into the
// option record and the links' APS state, and the messages to the PIC.

#include "sonet_fixture.h"

namespace sonet {

using namespace kernel;

// Each row gives a raw defect set and what may be shown of it. Rows mix a hiding defect with ones
// it hides and ones it does not, so both sides of the hierarchy are checked.
TEST(SonetHierarchy, FilterTable)
{
	struct {
		uint32_t raw, filtered;
	} const cases[] = {
		// LOS hides everything but LOL, LOS and PLL.
		{SONET_ALM_LOS | SONET_ALM_AIS_P | SONET_ALM_PLL, SONET_ALM_LOS | SONET_ALM_PLL},
		{SONET_ALM_LOL | SONET_ALM_LOF | SONET_ALM_BERR_SD, SONET_ALM_LOL},
		{SONET_ALM_LOF | SONET_ALM_AIS_L | SONET_ALM_RDI_L, SONET_ALM_LOF},
		{SONET_ALM_AIS_L | SONET_ALM_BERR_SF, SONET_ALM_AIS_L},
		// Path level: AIS-P hides LOP and the lower path defects.
		{SONET_ALM_AIS_P | SONET_ALM_LOP | SONET_ALM_RDI_P | SONET_ALM_BERR_SD,
		    SONET_ALM_AIS_P | SONET_ALM_BERR_SD},
		{SONET_ALM_LOP | SONET_ALM_UNEQ | SONET_ALM_RDI_L, SONET_ALM_LOP | SONET_ALM_RDI_L},
		// Virtual tributaries.
		{SONET_ALM_LOP_V | SONET_ALM_RDI_V | SONET_ALM_PMIS, SONET_ALM_LOP_V | SONET_ALM_PMIS},
		{SONET_ALM_RDI_V | SONET_ALM_MIS_V, SONET_ALM_RDI_V},
		{SONET_ALM_RDI_P | SONET_ALM_UNEQ_V, SONET_ALM_RDI_P},
		{SONET_ALM_UNEQ_V | SONET_ALM_LOC_V | SONET_ALM_21,
		    SONET_ALM_UNEQ_V | SONET_ALM_LOC_V | SONET_ALM_21},
		// SEF and REI never pass.
		{SONET_ALM_SEF | SONET_ALM_REI, 0},
		{SONET_ALM_SEF | SONET_ALM_REI | SONET_ALM_LOS, SONET_ALM_LOS},
	};
	for (auto c : cases) {
		// The junk start value proves the filter writes the whole word, even where the result is
		// 0.
		uint32_t f = 0xdeadbeef;
		if_pfe_sonet_filter_alarms(c.raw, &f);
		EXPECT_EQ(f, c.filtered) << std::hex << c.raw;
	}
}

using SonetAlarms = fixture;

// The link keeps two words: the raw set of defects as reported, and the filtered set that is
// logged and passed on. Remembering the raw set is what lets AIS-P surface when LOS clears, though
// the clearing message names only LOS.
TEST_F(SonetAlarms, LosHidesPathAlarmsUntilItClears)
{
	if_pfe_sonet_adjust_alarms(d, &info, SONET_ALM_LOS | SONET_ALM_AIS_P, 1, "test");
	EXPECT_EQ(info.si_link[0].sl_raw_alarms, SONET_ALM_LOS | SONET_ALM_AIS_P);
	EXPECT_EQ(info.si_link[0].sl_alarms, SONET_ALM_LOS);
	EXPECT_TRUE(console_has("ge-0/1/0 link 0: Asserting SONET alarm(s) LOS \n"));
	EXPECT_FALSE(console_has("AIS-P"));
	EXPECT_EQ(seen, (std::vector<alarm_seen>{{IFD_ALARM_SONET, 0x8, 0x8}}));
	// Emptying the console makes sure the next matches come from the clear and not from the lines
	// above.
	host_console_clear();
	if_pfe_sonet_adjust_alarms(d, &info, SONET_ALM_LOS, 0, "test");
	EXPECT_TRUE(console_has("ge-0/1/0 link 0: Asserting SONET alarm(s) AIS-P \n"));
	EXPECT_TRUE(console_has("ge-0/1/0 link 0: Clearing SONET alarm(s) LOS \n"));
	// The filtered set went from 0x8 to 0x40, so the report carries the new state 0x40 and the
	// changed bits 0x8 ^ 0x40 = 0x48.
	EXPECT_EQ(seen.back(), (alarm_seen{IFD_ALARM_SONET, 0x40, 0x48}));
	// The same clear again changes nothing and reports nothing.
	if_pfe_sonet_adjust_alarms(d, &info, SONET_ALM_LOS, 0, "test");
	EXPECT_EQ(seen.size(), 2u);
}

// Same mechanism between two layers: a path defect hides a virtual tributary defect, which is
// asserted once its cover is gone.
TEST_F(SonetAlarms, RdiPathKeepsUneqVirtualTributaryOut)
{
	if_pfe_sonet_adjust_alarms(d, &info, SONET_ALM_RDI_P | SONET_ALM_UNEQ_V, 1, "test");
	EXPECT_EQ(info.si_link[0].sl_alarms, SONET_ALM_RDI_P);
	if_pfe_sonet_adjust_alarms(d, &info, SONET_ALM_RDI_P, 0, "test");
	EXPECT_EQ(info.si_link[0].sl_alarms, SONET_ALM_UNEQ_V);
	EXPECT_TRUE(console_has("Asserting SONET alarm(s) UNEQ-V \n"));
}

TEST_F(SonetAlarms, SefAndReiNeverShow)
{
	// The two are dropped at different stages. REI never enters the raw set, while SEF is stored
	// there and removed by the filter; the filtered set stays 0, so nothing is logged or reported.
	if_pfe_sonet_adjust_alarms(d, &info, SONET_ALM_SEF | SONET_ALM_REI, 1, "test");
	EXPECT_EQ(info.si_link[0].sl_raw_alarms, SONET_ALM_SEF);	// REI is never taken
	EXPECT_EQ(info.si_link[0].sl_alarms, 0u);
	EXPECT_TRUE(seen.empty());
	EXPECT_FALSE(console_has("SEF"));
}

TEST_F(SonetAlarms, SdhLinksUseTheSdhNames)
{
	// A framing byte of 0 switches the link to SDH wording, so the bit printed as AIS-L elsewhere
	// reads MS-AIS.
	sonet_link_byte(info.si_link[0], SONET_LINK_FRAMING) = 0;
	if_pfe_sonet_adjust_alarms(d, &info, SONET_ALM_AIS_L, 1, "test");
	EXPECT_TRUE(console_has("ge-0/1/0 link 0: Asserting SDH alarm(s) MS-AIS \n"));
}

TEST_F(SonetAlarms, WanPhyPortIgnoresTheHighBits)
{
	// On port type 86 the virtual tributary bit is discarded before the raw set is updated, not
	// just filtered for display. The remaining bit is logged as LCD-PAIS-V.
	d->ifd_type = 86;
	if_pfe_sonet_adjust_alarms(d, &info, SONET_ALM_LOP_V | SONET_ALM_15, 1, "test");
	EXPECT_EQ(info.si_link[0].sl_raw_alarms, SONET_ALM_15);
	EXPECT_TRUE(console_has("Asserting SONET alarm(s) LCD-PAIS-V \n"));
}

TEST_F(SonetAlarms, SeveralLinksReportOnceForTheDevice)
{
	info.si_links = 3;
	for (int i = 0; i < 3; i++)
		sonet_link_byte(info.si_link[i], SONET_LINK_FRAMING) = 1;
	// Entries: link 2 with LOF, link 0 with RDI-L; link 1 has none.
	uint8_t entry[40] = {};
	// 0xff marks a key slot as unused. Slot 0 then names link 2 with its word at offset 12, and
	// slot 1 names link 0 with its word at 16, so slot order and link order differ on purpose.
	// Seven keys and seven words end at 12 + 7 * 4 = 40, the full entry.
	memset(entry + 4, 0xff, 7);
	entry[4] = 2;
	entry[5] = 0;
	const uint32_t w0 = SONET_ALM_LOF, w1 = SONET_ALM_RDI_L | SONET_ALM_LOP_V;
	memcpy(entry + 12, &w0, 4);
	memcpy(entry + 16, &w1, 4);
	if_pfe_agg_ports_sonet_adjust_alarms(d, &info, entry, sizeof(entry), 1, "test");
	EXPECT_EQ(info.si_link[2].sl_alarms, SONET_ALM_LOF);
	EXPECT_EQ(info.si_link[0].sl_alarms, SONET_ALM_RDI_L | SONET_ALM_LOP_V);
	EXPECT_EQ(info.si_link[1].sl_raw_alarms, 0u);
	EXPECT_TRUE(console_has("ge-0/1/0 link 2: Asserting SONET alarm(s) LOF \n"));
	EXPECT_TRUE(console_has("ge-0/1/0 link 0: Asserting SONET alarm(s) RDI-L LOP-V \n"));
	// Filtering and logging are done per link, but the device gets one report holding the union of
	// the links' filtered alarms.
	const uint32_t all = SONET_ALM_LOF | SONET_ALM_RDI_L | SONET_ALM_LOP_V;
	EXPECT_EQ(seen, (std::vector<alarm_seen>{{IFD_ALARM_SONET, all, all}}));
	// A short entry is refused whole.
	if_pfe_agg_ports_sonet_adjust_alarms(d, &info, entry, 39, 0, "test");
	EXPECT_EQ(info.si_link[2].sl_alarms, SONET_ALM_LOF);
	EXPECT_EQ(seen.size(), 1u);
}

using SonetOptions = fixture;

// Options 6 and 18 share byte 23, so setting one overwrites the other. Options 19, 28 and 29 are
// within the numbering but have no byte, and 0, 35, 100 and 116 lie just beyond the ends of the
// two ranges.
TEST_F(SonetOptions, OptionFieldsAndTheOnesWithout)
{
	struct {
		uint32_t option;
		int byte;	// -1: none
	} const cases[] = {
		{1, 21}, {4, 0}, {6, 23}, {18, 23}, {19, -1}, {28, -1}, {29, -1}, {30, 216},
		{34, 16}, {101, 135}, {110, 140}, {115, 147}, {0, -1}, {35, -1}, {100, -1}, {116, -1},
	};
	for (auto c : cases) {
		uint8_t *f = sonet_option_field(&o, c.option);
		if (c.byte < 0)
			EXPECT_EQ(f, nullptr) << c.option;
		else
			EXPECT_EQ(f - reinterpret_cast<uint8_t *>(&o), c.byte) << c.option;
	}
}

// On an ordinary PIC the requested thresholds are replaced, 114 by 6 and 115 by 3, with a log line
// showing both figures as exponents. The call still returns 0, and 101 in the same list is stored
// as given. PIC type 666 keeps the requested 5.
TEST_F(SonetOptions, BerThresholdsAreFixedOnOrdinaryPics)
{
	EXPECT_EQ(options({{114, 5}, {115, 4}, {101, 9}}), 0);
	EXPECT_EQ(opt(114), 6);
	EXPECT_EQ(opt(115), 3);
	EXPECT_EQ(opt(101), 9);
	EXPECT_TRUE(console_has("ge-0/1/0: ber-sd threshold cannot set to 1e-5; set to 1e-6"));
	EXPECT_TRUE(console_has("ge-0/1/0: ber-sf threshold cannot set to 1e-4; set to 1e-3"));
	d->ifd_pictype = 666;
	EXPECT_EQ(options({{114, 5}}), 0);
	EXPECT_EQ(opt(114), 5);
	d->ifd_pictype = 0;
}

TEST_F(SonetOptions, UnknownOptionsAndTypesAreLoggedAndSkipped)
{
	// The valid option 2 stands between two that store nothing, which shows that the list is
	// walked to its end.
	EXPECT_EQ(options({{35, 1}, {2, 1}, {19, 1}}), 0);
	EXPECT_TRUE(console_has("if_pfe: Unknown SONET TLV opcode 35 (ge-0/1/0)"));
	EXPECT_EQ(opt(2), 1);
	uint8_t v[4] = {};
	EXPECT_EQ(tlv(77, v, sizeof(v)), 0);
	EXPECT_TRUE(console_has("if_pfe_sonet: Unknown TLV type 77 (ge-0/1/0)"));
	// Wrong sizes keep what is stored.
	o.so_tx_trace[0] = 'x';
	char trace[63] = "short";
	EXPECT_EQ(tlv(SONET_TLV_TX_TRACE, trace, sizeof(trace)), 0);
	EXPECT_EQ(o.so_tx_trace[0], 'x');
	// The record is one byte short of 220 and starts with 1, so even a partial copy would change
	// so_bytes[0].
	uint8_t rec[219] = {1};
	EXPECT_EQ(tlv(SONET_TLV_RECORD, rec, sizeof(rec)), 0);
	EXPECT_TRUE(console_has("if_pfe_sonet: tlv type 10: invalid len 219, expected 220"));
	EXPECT_EQ(o.so_bytes[0], 0);
	// A TLV shorter than its header carries nothing.
	uint16_t hdr[2] = {SONET_TLV_OPTIONS, 2};
	// A length of 2 is less than the four header bytes, so taking the header off would give a
	// negative payload size; the call has to return 0 without reading options.
	EXPECT_EQ(if_pfe_sonet_ifdconfig_tlv(d, &o, &info, reinterpret_cast<if_tlv *>(hdr)), 0);
}

TEST_F(SonetOptions, WholeRecordAndTriggers)
{
	sonet_options rec{};
	// Byte 21 is where option 1 lives, so a whole record replaces values that single options set
	// earlier.
	rec.so_bytes[21] = 1;
	memcpy(rec.so_tx_trace, "router-a", 8);
	EXPECT_EQ(tlv(SONET_TLV_RECORD, &rec, sizeof(rec)), 0);
	EXPECT_EQ(memcmp(&o, &rec, sizeof(rec)), 0);
	sonet_trigger t[SONET_TRIGGERS] = {};
	t[3] = {{7, 8, 9}};
	// The table is sent as one block of SONET_TRIGGERS entries with three values each; checking
	// the last value of entry 3 confirms both the entry size and the order.
	EXPECT_EQ(tlv(SONET_TLV_TRIGGERS, t, sizeof(t)), 0);
	EXPECT_EQ(o.so_triggers[3].st_value[2], 9);
}

TEST_F(SonetOptions, ClearingOption17ClearsTheStateBit)
{
	struct {
		uint16_t port_type;
		bool reported;
	} const cases[] = {{7, true}, {21, false}, {22, false}};
	for (auto c : cases) {
		d->ifd_type = c.port_type;
		// The record carries over between rounds, so option 17 goes to 1 first to make the later 0
		// a real change each time.
		EXPECT_EQ(options({{17, 1}}), 0);
		d->ifd_linkflags |= IFD_LF_SONET_17;
		// Forgets anything reported while setting up, so only the clearing is judged.
		device_changes.clear();
		EXPECT_EQ(options({{17, 0}}), 0);
		EXPECT_EQ(d->ifd_linkflags & IFD_LF_SONET_17, 0) << c.port_type;
		// The state bit is cleared for each port type here, but the device change is reported only
		// for type 7. The left side is true for exactly one entry of value 2.
		EXPECT_EQ(device_changes == std::vector<uint32_t>{2}, c.reported) << c.port_type;
	}
}

TEST_F(SonetOptions, ApsInfoOnlyOnAReplicatingEngine)
{
	// The first eleven values are distinct, so each link byte checked below identifies its source:
	// byte 13 holding 5 comes from aps[4]. The last byte is the link count, 2.
	uint8_t aps[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 2};
	EXPECT_EQ(tlv(SONET_TLV_APS_INFO, aps, sizeof(aps)), 0);
	EXPECT_EQ(sonet_link_byte(info.si_link[0], 8), 0);	// ignored
	vlx_cap_p->is_state_replica = 1;
	EXPECT_EQ(tlv(SONET_TLV_APS_INFO, aps, sizeof(aps)), 0);
	EXPECT_EQ(info.si_links, 2);
	// The same values go to each link up to the count, and link 2 stays untouched.
	for (int i = 0; i < 2; i++) {
		sonet_link_info &l = info.si_link[i];
		EXPECT_EQ(sonet_link_byte(l, 8), 1);
		EXPECT_EQ(sonet_link_byte(l, 13), 5);
		EXPECT_EQ(sonet_link_byte(l, 24), 7);
		EXPECT_EQ(sonet_link_byte(l, 52), 11);
		EXPECT_EQ(sonet_link_byte(l, SONET_LINK_SDH), 0);
		EXPECT_EQ(sonet_link_byte(l, SONET_LINK_FRAMING), 1);
	}
	EXPECT_EQ(sonet_link_byte(info.si_link[2], 8), 0);
	// A count of 5 must be refused before anything is copied; the 99 placed in aps[0] would
	// otherwise appear in byte 8 of link 0, which has to stay 1.
	aps[12] = 5;
	aps[0] = 99;
	EXPECT_EQ(tlv(SONET_TLV_APS_INFO, aps, sizeof(aps)), 0);
	EXPECT_TRUE(console_has("invalid aps_info link_count 5 (ge-0/1/0)"));
	EXPECT_EQ(sonet_link_byte(info.si_link[0], 8), 1);
	EXPECT_EQ(tlv(SONET_TLV_APS_INFO, aps, 12), 0);
	EXPECT_TRUE(console_has("type 177 invalid len 12 expected 13 (ge-0/1/0)"));
	// Undone so the replica setting does not outlast the test. EXPECT checks carry on after a
	// failure, so this line is still reached.
	vlx_cap_p->is_state_replica = 0;
}

using SonetMessages = engine_fixture;

TEST_F(SonetMessages, FullUpdateSendsTheFixedOrder)
{
	EXPECT_EQ(options({{109, 4}, {1, 1}, {114, 6}}), 0);
	// Without the device's option flag only the AIS request goes.
	d->ifd_ifflags &= ~0x4000u;
	EXPECT_EQ(if_pfe_sonet_ifdupdate(d, &o, 1, p), 0);
	auto w = sent();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, IF_MSG_SONET_SET_BOOLEAN);
	EXPECT_EQ(gepeer::be32(&w[0].payload[4]), 7u);
	// With the flag set the whole option list goes out, here through the variant called directly.
	d->ifd_ifflags |= 0x4000u;
	EXPECT_EQ(if_pfe_sonet_ifdupdate_no_ifs_subs_update(d, &o, 0, p), 0);
	w = sent();
	// 34 listed, 32 never sent.
	ASSERT_EQ(w.size(), 33u);
	ASSERT_EQ(w[0].payload.size(), 12u);
	EXPECT_EQ(w[0].subtype, IF_MSG_SONET_SET_UINT8);
	EXPECT_EQ(gepeer::be32(&w[0].payload[0]), d->ifd_index);
	// The order is fixed and not numeric: it opens with 109, 1, 2, 105, 106 and ends with 4. Each
	// payload is the device index, the option number and the value at offset 8, big-endian.
	EXPECT_EQ(gepeer::be32(&w[0].payload[4]), 109u);
	EXPECT_EQ(w[0].payload[8], 4);
	EXPECT_EQ(w[1].subtype, IF_MSG_SONET_SET_BOOLEAN);
	EXPECT_EQ(w[1].payload[8], 1);
	EXPECT_EQ(gepeer::be32(&w[4].payload[4]), 106u);	// after 109, 1, 2, 105
	EXPECT_EQ(gepeer::be32(&w.back().payload[4]), 4u);
	// ATM E3 sends nothing; an option without a byte is refused.
	d->ifd_type = 21;
	EXPECT_EQ(if_pfe_sonet_ifdupdate_no_ifs_subs_update(d, &o, 0, p), 0);
	EXPECT_TRUE(sent().empty());
	d->ifd_type = saved_type;
	// Two ways of sending nothing: 19 has no byte in the record and gives EINVAL with a log line,
	// while 32 is a known option that is held back and returns 0.
	EXPECT_EQ(if_pfe_sonet_update_parm(d, &o, 19, p), EINVAL);
	EXPECT_TRUE(console_has(
	    "if_pfe_sonet_update_parm: Invalid SONET TLV for ifd ge-0/1/0, ignored 19"));
	EXPECT_EQ(if_pfe_sonet_update_parm(d, &o, 32, p), 0);
	EXPECT_TRUE(sent().empty());
}

TEST_F(SonetMessages, SingleChangesTravelAsPassThroughs)
{
	// Clearing the flag keeps the full update out of the way, so what is captured comes from the
	// individual changes alone.
	d->ifd_ifflags &= ~0x4000u;
	// 8 and 103 change; 9 set to what it holds already does not.
	EXPECT_EQ(options({{8, 1}, {103, 3}, {9, 0}}), 0);
	EXPECT_EQ(if_pfe_sonet_ifdupdate(d, &o, 0, p), 0);
	auto w = sent();
	ASSERT_EQ(w.size(), 2u);
	EXPECT_EQ(w[0].subtype, IF_MSG_SONET_SET_BOOLEAN);
	EXPECT_EQ(gepeer::be32(&w[0].payload[4]), 8u);
	EXPECT_EQ(w[1].subtype, IF_MSG_SONET_SET_UINT8);
	EXPECT_EQ(gepeer::be32(&w[1].payload[4]), 103u);
	EXPECT_EQ(w[1].payload[8], 3);
	// Handed once: the next update sends them no more.
	journal.settle(d);
	// The record still holds 8 = 1 and 103 = 3, so an empty result shows that the update sends
	// recorded changes and not the stored values.
	EXPECT_EQ(if_pfe_sonet_ifdupdate(d, &o, 0, p), 0);
	EXPECT_TRUE(sent().empty());
	// A WAN-PHY port keeps its booleans to the full update.
	d->ifd_type = 86;
	// Option 8 held 1, so this is a real change. The record takes the 0, yet no message of its own
	// is queued on port type 86.
	EXPECT_EQ(options({{8, 0}}), 0);
	EXPECT_EQ(o.so_bytes[8], 0);
	EXPECT_EQ(if_pfe_sonet_ifdupdate(d, &o, 0, p), 0);
	EXPECT_TRUE(sent().empty());
}

TEST_F(SonetMessages, DownLinkForcesTriggerEleven)
{
	// Trigger 11 gets values that differ from the forced ones, and trigger 2 gets two-byte values
	// whose halves differ, so both an override and a wrong byte order would be noticed.
	o.so_triggers[11] = {{5, 6, 7}};
	o.so_triggers[2] = {{0x102, 0x304, 0x506}};
	EXPECT_EQ(if_pfe_sonet_down_link(d, p, 1, &o), 0);
	auto w = sent();
	ASSERT_EQ(w.size(), 2u);
	EXPECT_EQ(w[0].subtype, IF_MSG_SONET_SET_BOOLEAN);
	EXPECT_EQ(gepeer::be32(&w[0].payload[4]), 34u);
	EXPECT_EQ(w[0].payload[8], 1);
	EXPECT_EQ(w[1].subtype, IF_MSG_SONET_SET_TRIGGER);
	// An 8-byte prefix and 16 entries of 8 bytes make 136; the three values take the first six
	// bytes of an entry.
	ASSERT_EQ(w[1].payload.size(), 136u);
	const uint8_t *t = w[1].payload.data() + 8;
	EXPECT_EQ(gepeer::be16(t + 2 * 8), 0x102);
	EXPECT_EQ(gepeer::be16(t + 2 * 8 + 4), 0x506);
	// Taking the link down sends 1, 0 for trigger 11 in the message only. Because the stored 5 is
	// kept, the later call with 0 can send the configured value again.
	EXPECT_EQ(gepeer::be16(t + 11 * 8), 1);
	EXPECT_EQ(gepeer::be16(t + 11 * 8 + 2), 0);
	EXPECT_EQ(o.so_triggers[11].st_value[0], 5);	// the stored table is kept
	EXPECT_EQ(if_pfe_sonet_down_link(d, p, 0, &o), 0);
	w = sent();
	ASSERT_EQ(w.size(), 2u);
	EXPECT_EQ(w[0].payload[8], 0);
	EXPECT_EQ(gepeer::be16(w[1].payload.data() + 8 + 11 * 8), 5);
	// Without an option record there is no trigger table to send, so the call returns 0 and stays
	// silent.
	EXPECT_EQ(if_pfe_sonet_down_link(d, p, 1, nullptr), 0);
	EXPECT_TRUE(sent().empty());
	// The transmit trace message.
	char msg[SONET_TRACE_LEN] = "path-trace";
	EXPECT_EQ(if_msg_sonet_set_tx_j1msg(d, msg, p), 0);
	w = sent();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, IF_MSG_SONET_SET_TX_J1MSG);
	// Four bytes go before the 64-byte trace. The comparison spans the whole buffer, so the zero
	// padding after the text has to arrive too.
	ASSERT_EQ(w[0].payload.size(), 68u);
	EXPECT_EQ(memcmp(&w[0].payload[4], msg, sizeof(msg)), 0);
}

} // namespace sonet
