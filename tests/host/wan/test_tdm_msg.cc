// The time-division media's one-option senders under their names: the
// subtype, the value's width and the trace of each, the T1 channels of a
// channelised T3 the T3/E3 module sends none, and the one-shot commands
// queued by the interface modules, E3 ones included, reaching the engine.

#include "sonet_fixture.h"

#include "netwan/if_chan_ds3.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_msg.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_proxy.h"
#include <cstdio>
#include <memory>

namespace sonet {

using namespace kernel;

namespace {

uint32_t
be32(const std::vector<uint8_t> &p, size_t at)
{
	return uint32_t(p[at] << 24 | p[at + 1] << 16 | p[at + 2] << 8 | p[at + 3]);
}

struct TdmMsg : engine_fixture {};

} // namespace

TEST_F(TdmMsg, EachSenderItsSubtypeWidthAndTrace)
{
	struct {
		const char *name;
		tdm_msg_sender send;
		uint16_t subtype;
		bool wide;
		bool boolean;
	} const cases[] = {
		{"if_msg_mds3_set_byte", if_msg_mds3_set_byte, 49, false, false},
		{"if_msg_mds3_set_boolean", if_msg_mds3_set_boolean, 50, false, true},
		{"if_msg_mds3_set_short", if_msg_mds3_set_short, 122, true, false},
		{"if_msg_mds3_set_boolean", if_msg_mds3_pass_thru_bool, 50, false, true},
		{"if_msg_ds3_set_byte", if_msg_ds3_set_byte, 49, false, false},
		{"if_msg_ds3_set_boolean", if_msg_ds3_set_boolean, 50, false, true},
		{"if_msg_ds3_set_short", if_msg_ds3_set_short, 122, true, false},
		{"if_msg_ds3_set_boolean", if_msg_ds3_pass_thru_bool, 50, false, true},
		{"if_msg_me3_set_byte", if_msg_me3_set_byte, 74, false, false},
		{"if_msg_me3_set_boolean", if_msg_me3_set_boolean, 75, false, true},
		{"if_msg_e3_set_byte", if_msg_e3_set_byte, 74, false, false},
		{"if_msg_e3_set_boolean", if_msg_e3_set_boolean, 75, false, true},
		{"if_msg_e3_set_boolean", if_msg_e3_pass_thru_bool, 75, false, true},
		{"if_msg_mds1_set_byte", if_msg_mds1_set_byte, 76, false, false},
		{"if_msg_mds1_set_boolean", if_msg_mds1_set_boolean, 77, false, true},
		{"if_msg_mds1_set_byte", if_msg_mds1_pass_thru_byte, 76, false, false},
		{"if_msg_mds1_set_boolean", if_msg_mds1_pass_thru_bool, 77, false, true},
		{"if_msg_ds1_set_byte", if_msg_ds1_set_byte, 76, false, false},
		{"if_msg_ds1_set_boolean", if_msg_ds1_set_boolean, 77, false, true},
		{"if_msg_ds1_set_byte", if_msg_ds1_pass_thru_byte, 76, false, false},
		{"if_msg_ds1_set_boolean", if_msg_ds1_pass_thru_bool, 77, false, true},
		{"if_msg_mds0_set_byte", if_msg_mds0_set_byte, 93, false, false},
		{"if_msg_mds0_set_boolean", if_msg_mds0_set_boolean, 94, false, true},
		{"if_msg_mds0_set_boolean", if_msg_mds0_pass_thru_bool, 94, false, true},
		{"if_msg_ds0_set_byte", if_msg_ds0_set_byte, 93, false, false},
		{"if_msg_ds0_set_boolean", if_msg_ds0_set_boolean, 94, false, true},
		{"if_msg_ds0_set_boolean", if_msg_ds0_pass_thru_bool, 94, false, true},
	};
	if_pfe_ctx(d)->pc_opts.po_trace = 1;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		(void)sent();
		host_console_clear();
		const uint16_t value = c.wide ? 0x1234 : 0x56;
		ASSERT_EQ(c.send(d, 0x10203, value, p), 0);
		auto w = sent();
		ASSERT_EQ(w.size(), 1u);
		EXPECT_EQ(w[0].subtype, c.subtype);
		const std::vector<uint8_t> &pl = w[0].payload;
		ASSERT_EQ(pl.size(), 12u);
		EXPECT_EQ(be32(pl, 0), d->ifd_index);
		EXPECT_EQ(be32(pl, 4), 0x10203u);
		const std::vector<uint8_t> rest(pl.begin() + 8, pl.end());
		const std::vector<uint8_t> want = c.wide ? std::vector<uint8_t>{0x12, 0x34, 0, 0} :
							   std::vector<uint8_t>{0x56, 0, 0, 0};
		EXPECT_EQ(rest, want);
		char line[96];
		std::snprintf(line, sizeof line, "%s: %s%s #%d %u = %d", c.name, d->ifd_name,
		    c.boolean ? "," : "", int(d->ifd_index), 0x10203u, int(value));
		EXPECT_TRUE(console_has(line)) << line;
	}
	if_pfe_ctx(d)->pc_opts.po_trace = 0;
}

TEST_F(TdmMsg, NothingForADeviceTheEngineDoesNotHold)
{
	// The peer takes none of the subtypes: nothing is built, 0.
	for (uint8_t &r : p->pfe_rcv_info_eff.rcv_if_stypes)
		r = 0;
	(void)sent();
	EXPECT_EQ(if_msg_ds1_set_boolean(d, 101, 1, p), 0);
	EXPECT_EQ(if_msg_mds3_set_short(d, 301, 7, p), 0);
	EXPECT_TRUE(sent().empty());
}

TEST_F(TdmMsg, OnlyTheFirstT1OfAChannelisedT3TakesTheT3ModulesOptions)
{
	ctlr_request rr, r1, r2;
	int error = 0;
	ifd *root = rr.add("ct3-0/2/0", 49, &error);
	ASSERT_NE(root, nullptr) << error;
	ifd *first = r1.add("t1-0/2/0:1", 43, &error, uint16_t(root->ifd_index));
	ifd *second = r2.add("t1-0/2/0:2", 43, &error, uint16_t(root->ifd_index));
	ASSERT_TRUE(first && second) << error;
	ASSERT_EQ(if_pfe_ifd_ifc_channel(first), 0);
	ASSERT_GT(if_pfe_ifd_ifc_channel(second), 0);
	struct {
		ifd *dev;
		uint16_t type;
		bool sent;
	} const cases[] = {
		{first, 17, true}, {second, 17, false}, {second, 43, true},
	};
	for (const auto &c : cases) {
		const uint16_t was = c.dev->ifd_type;
		c.dev->ifd_type = c.type;
		(void)sent();
		EXPECT_EQ(if_msg_ds3_set_boolean(c.dev, 110, 1, p), 0);
		EXPECT_EQ(sent().size(), c.sent ? 1u : 0u) << c.dev->ifd_name << " " << c.type;
		// The media level's own sender knows no such rule.
		EXPECT_EQ(if_msg_mds3_set_boolean(c.dev, 110, 1, p), 0);
		EXPECT_EQ(sent().size(), 1u);
		c.dev->ifd_type = was;
	}
	EXPECT_EQ(second->ifd_m.ifdconfig(second, 3, &r2.msg), 0);
	EXPECT_EQ(first->ifd_m.ifdconfig(first, 3, &r1.msg), 0);
	EXPECT_EQ(root->ifd_m.ifdconfig(root, 3, &rr.msg), 0);
}

TEST_F(TdmMsg, QueuedCommandsGoByTheirModulesSender)
{
	struct {
		uint16_t word;
		bool module, media;
	} const cases[] = {
		{50, true, true}, {75, true, false}, {76, true, true}, {77, true, true},
		{94, true, true}, {93, false, false}, {19, false, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.word);
		if_pfe_pass_thru_subs s{};
		s.option = 22;
		s.value = 1;
		s.word = c.word;
		peer_substruct_args a{p, d};
		(void)sent();
		EXPECT_EQ(if_msg_send_dsx_pass_thru(&a, &s.head, 1), 0);
		auto w = sent();
		ASSERT_EQ(w.size(), c.module ? 1u : 0u);
		if (c.module) {
			EXPECT_EQ(w[0].subtype, c.word);
			EXPECT_EQ(be32(w[0].payload, 4), 22u);
			EXPECT_EQ(w[0].payload[8], 1);
		}
		EXPECT_EQ(if_msg_send_mdsx_pass_thru(&a, &s.head, 1), 0);
		EXPECT_EQ(sent().size(), c.media ? 1u : 0u);
	}
	if_pfe_pass_thru_subs s{};
	s.word = 75;
	peer_substruct_args a{p, nullptr};
	EXPECT_EQ(if_msg_send_dsx_pass_thru(&a, &s.head, 1), 0);
	EXPECT_TRUE(sent().empty()) << "no device, nothing sent";
}

// An E3 port's one-shot options (TLV 47 codes 20 and 22-24) wait on the
// device's record and go with the next update as "E3 set boolean".
TEST_F(TdmMsg, AnE3PortsOneShotCommandReachesTheEngine)
{
	ctlr_request r;
	int error = 0;
	ifd *e3 = r.add("e3-0/3/1", 9, &error, 0, if_pfe_ds3_ifd_add);
	ASSERT_NE(e3, nullptr) << error;
	gepeer::port_journal j;
	j.attach(e3, p);
	ASSERT_EQ(if_pfe_ctx(e3)->pc_driver->ifdconfig_tlv(e3,
	    reinterpret_cast<const if_tlv *>(pair_tlv(47, {{22, 1}}).data())), 0);
	e3->ifd_ifflags |= IFD_MEDIA_OPTS_SENT;
	std::vector<std::pair<uint16_t, uint32_t>> got;
	for (int round = 0; round < 2; round++) {
		(void)sent();
		ASSERT_EQ(e3->ifd_m.ifdupdate(e3, p, 2), 0);
		for (const auto &w : sent())
			if (w.subtype == 75 && w.payload.size() == 12 && be32(w.payload, 4) == 22)
				got.emplace_back(w.subtype, w.payload[8]);
	}
	EXPECT_EQ(got, (std::vector<std::pair<uint16_t, uint32_t>>{{75, 1}}))
	    << "sent once, with the next update";
	j.detach(e3);
	EXPECT_EQ(e3->ifd_m.ifdconfig(e3, 3, &r.msg), 0);
}

} // namespace sonet
