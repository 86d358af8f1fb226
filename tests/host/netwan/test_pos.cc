// POS ports: "so-" devices of the POS port types made by the WAN layer
// with their POS part, its options from configuration TLVs, the
// statistics and device information TLVs with the SONET records, the
// info reply's length check, the MTU rule of some PICs, the down-link
// switch, channels below a controller and the queuing ports' DLCI
// channel map.

#include <algorithm>

#include <gtest/gtest.h>

#include "../ether/ge_peer_fixture.h"
#include "../wan/sonet_fixture.h"
#include "fr_world.h"
#include "stat_tlvs.h"
#include "net/if_fr_dlci.h"
#include "net/if_gen.h"
#include "net/if_stats.h"
#include "net/net_request.h"
#include "machine/host_console.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_pfe_pos.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

using namespace frworld;

namespace {

// Every port a test makes is deleted after it.
struct Pos : ::testing::Test {
	// Devices that TearDown deletes. port() adds its own, and the module test adds the ones it
	// creates through the creator. The channel test leaves its devices out and deletes them
	// itself, because their order matters.
	std::vector<ifd *> devs;
	// Runs once for the suite, so devices, their indexes and globals such as vlx_product_type
	// carry over from test to test. That is why ports are deleted after each test and changed
	// globals are put back.
	static void SetUpTestSuite()
	{
		cninit();
		boot();
	}
	void TearDown() override
	{
		// Operation 3 is the delete and needs no request message here. EXPECT lets the loop go on
		// to the remaining devices when one deletion fails.
		for (ifd *d : devs)
			EXPECT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
	}
	// Makes a port through the WAN layer and hands it to TearDown. On failure it records a test
	// failure and returns null, so callers assert on the result before using it.
	ifd *port(uint16_t porttype, uint16_t link = WAN_IFE_PPP)
	{
		// The counter is shared by all tests of the suite, so a name is not used twice: so-0/3/0,
		// so-0/3/1 and so on.
		static int n;
		const std::string name = "so-0/3/" + std::to_string(n++);
		ifd *d = make_dev(name.c_str(), 0, 4470, link, porttype);
		EXPECT_NE(d, nullptr);
		if (d != nullptr)
			devs.push_back(d);
		return d;
	}
	// Wraps value in one TLV and gives it straight to the driver's TLV method, without a
	// configuration message around it. Type and length are in host order.
	static int tlv(ifd *d, uint16_t type, const bytes &value)
	{
		bytes b(4 + value.size());
		// The length counts the 4 header bytes too: an 11-byte option record goes out with length
		// 15.
		const uint16_t len = uint16_t(b.size());
		memcpy(b.data(), &type, 2);
		memcpy(b.data() + 2, &len, 2);
		memcpy(b.data() + 4, value.data(), value.size());
		return if_pfe_ctx(d)->pc_driver->ifdconfig_tlv(d,
		    reinterpret_cast<const if_tlv *>(b.data()));
	}
	// Reduces a TLV buffer to its types and value sizes in order. Comparing shapes therefore
	// checks order and sizes, not contents.
	static std::vector<std::pair<uint16_t, size_t>> shape(const void *p, uint32_t len)
	{
		std::vector<std::pair<uint16_t, size_t>> v;
		for (const tlv_item &t : tlvs_in(p, len))
			v.emplace_back(t.type, t.value.size());
		return v;
	}
};

TEST_F(Pos, PortTypesGiveSpeedBufferAndPosPart)
{
	// The speeds are multiples of 155520000: 4 times for type 2, 16 for type 4, 64 for type 15 and
	// 256 for type 69. Types 39 and 40 repeat two of the speeds but need the larger statistics
	// buffer; they are the queuing types of the later tests.
	struct {
		uint16_t porttype;
		uint64_t speed;
		uint32_t buffer;
	} const cases[] = {
	    {1, 155520000, 10172}, {2, 622080000, 10172}, {4, 2488320000, 10172},
	    {15, 9953280000, 10172}, {39, 622080000, 17388}, {40, 155520000, 17388},
	    {69, 39813120000, 10172},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.porttype);
		ifd *d = port(c.porttype);
		ASSERT_NE(d, nullptr);
		ASSERT_NE(if_pfe_pos_of(d), nullptr);
		EXPECT_EQ(if_pfe_ifd_speed(d), c.speed);
		EXPECT_EQ(if_pfe_ctx(d)->pc_stat_tlv_len, c.buffer);
		EXPECT_EQ(if_pfe_ctx(d)->pc_driver, &if_pfe_pos_driver);
	}
	// Type 13 still makes a device, only without the POS part, so code that is handed an "so-"
	// device must check if_pfe_pos_of() for null.
	ifd *serial = port(13);
	ASSERT_NE(serial, nullptr);
	EXPECT_EQ(if_pfe_pos_of(serial), nullptr) << "no POS port type";
}

TEST_F(Pos, ConfigurationTlvsFillTheOptionRecord)
{
	ifd *d = port(2);
	ASSERT_NE(d, nullptr);
	pos_device *p = if_pfe_pos_of(d);
	// {option, value} pairs, host order; 999 is no POS option.
	auto pair = [](uint16_t o, uint16_t v) {
		bytes b(4);
		memcpy(b.data(), &o, 2);
		memcpy(b.data() + 2, &v, 2);
		return b;
	};
	bytes list;
	// 0x1205 does not fit the one-byte field of option 101, and only its low byte 0x05 is kept.
	// The unknown option 999 is skipped without failing the call.
	for (auto [o, v] : {std::pair<uint16_t, uint16_t>{1, 1}, {101, 0x1205}, {104, 9}, {7, 1},
	         {999, 3}}) {
		bytes b = pair(o, v);
		list.insert(list.end(), b.begin(), b.end());
	}
	ASSERT_EQ(tlv(d, POS_TLV_OPTIONS, list), 0);
	// Options 1 and 7 land in bytes 0 and 6, options 101 and 104 in bytes 7 and 10. The bytes of
	// options not in the list stay 0.
	const bytes want = {1, 0, 0, 0, 0, 0, 1, 0x05, 0, 0, 9};
	EXPECT_EQ(bytes(p->pd_media.pm_pos.po_bytes, p->pd_media.pm_pos.po_bytes + 11), want);

	// The whole record: only at its length.
	ASSERT_EQ(tlv(d, POS_TLV_RECORD, bytes(10, 7)), 0);
	// Byte 1 was still 0 after the option list, so a 7 here would mean the 10-byte record had been
	// copied. The short record is dropped although the call returns 0.
	EXPECT_EQ(p->pd_media.pm_pos.po_bytes[1], 0) << "short record ignored";
	ASSERT_EQ(tlv(d, POS_TLV_RECORD, bytes(11, 7)), 0);
	EXPECT_EQ(p->pd_media.pm_pos.po_bytes[1], 7);
	ASSERT_EQ(tlv(d, POS_TLV_BUNDLE, {4}), 0);
	EXPECT_EQ(p->pd_bundle, 4);
	// 8 falls in the gap between options 7 and 101, so it has no field, and an update for it is
	// refused even without a peer.
	EXPECT_EQ(pos_option_field(&p->pd_media.pm_pos, 8), nullptr);
	EXPECT_EQ(if_pfe_pos_update_parm(d, &p->pd_media.pm_pos, 8, nullptr), EINVAL);
}

TEST_F(Pos, StatisticsAndDeviceInformationTlvs)
{
	// Both links give the same six TLVs; frame relay appends types 31 and 144 at the end.
	struct {
		uint16_t link;
		std::vector<std::pair<uint16_t, size_t>> stats;
	} const cases[] = {
	    {WAN_IFE_PPP, {{12, 1540}, {17, 72}, {6, 336}, {13, 1540}, {18, 72}, {7, 336}}},
	    {WAN_IFE_FR,
	     {{12, 1540}, {17, 72}, {6, 336}, {13, 1540}, {18, 72}, {7, 336}, {31, 24}, {144, 176}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.link);
		ifd *d = port(2, c.link);
		ASSERT_NE(d, nullptr);
		pos_device *p = if_pfe_pos_of(d);
		// A recognizable value for the second info word, looked for below at offset 4 of the type
		// 16 TLV.
		p->pd_state.ps_info[1] = 0xabcd;
		if_stats_desc desc{};
		ASSERT_EQ(d->ifd_m.stat(d, RTM_GET, nullptr, IFSTAT_KIND_MEDIA, &desc), 0);
		EXPECT_EQ(shape(desc.a, desc.a_len), c.stats);
		const std::vector<std::pair<uint16_t, size_t>> state = {{5, 6}, {11, 1668}, {16, 8}};
		EXPECT_EQ(shape(desc.b, desc.b_len), state);
		// With their 4-byte headers the three TLVs take 10, 1672 and 12 bytes, 1694 in all. The
		// other 2 bytes pad the first one to 12, so walking the buffer has to round lengths up to
		// a multiple of 4.
		EXPECT_EQ(desc.b_len, 1696u);
		EXPECT_EQ(tlv_word(tlv_value(desc.b, desc.b_len, 16), 4), 0xabcdu);

		// A clear takes the current counters as the baseline.
		p->pd_state.ps_cur[0] = 77;
		p->pd_state.ps_stats.ss_links = 2;
		ASSERT_EQ(d->ifd_m.stat(d, RTM_CLEAR, nullptr, IFSTAT_KIND_MEDIA, &desc), 0);
		EXPECT_EQ(p->pd_state.ps_base[0], 77u);
		EXPECT_EQ(p->pd_state.ps_stats_base.ss_links, 2);
		// An unknown statistics kind gives -1, not an errno value.
		EXPECT_EQ(d->ifd_m.stat(d, RTM_GET, nullptr, 4, &desc), -1);

		uint8_t info[POS_DEVINFO_LEN + 64] = {};
		// With a null buffer the method returns the length it needs; with a buffer it fills it and
		// returns 0, unlike linfo, which returns the length both times.
		EXPECT_EQ(d->ifd_m.devinfo(d, nullptr), int(POS_DEVINFO_LEN));
		ASSERT_EQ(d->ifd_m.devinfo(d, info), 0);
		const std::vector<std::pair<uint16_t, size_t>> devinfo = {
		    {4, 40}, {10, 220}, {15, 11}, {71, 1}, {177, 13}};
		EXPECT_EQ(shape(info, POS_DEVINFO_LEN), devinfo);
	}
}

TEST_F(Pos, InfoRepliesShorterThanTheirRecordChangeNothing)
{
	ifd *d = port(2);
	ASSERT_NE(d, nullptr);
	pos_state *s = &if_pfe_pos_of(d)->pd_state;
	// A reply of len payload bytes, each fill.
	auto reply = [](uint32_t len, uint8_t fill) {
		// The fill covers the header as well. Fields not set below keep it, so the reply does not
		// name a request that anyone waits for.
		bytes m(sizeof(ipc_msg_hdr) + len, fill);
		auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
		h->type = IPC_MSG_TYPE_IFM;
		h->subtype = IF_MSG_POS_GET_INFO;
		// The header's length field counts the payload only, not the header.
		h->length = uint16_t(len);
		return m;
	};
	// A short reply is dropped with return value 0. Had any of it been stored, the 0xee fill would
	// show in words that are 0 on a new port.
	for (uint32_t len : {0u, 16u, 75u}) {
		SCOPED_TRACE(len);
		bytes m = reply(len, 0xee);
		EXPECT_EQ(if_pfe_pos_ifdstat_ipc(d, m.data(), 0), 0);
		EXPECT_EQ(s->ps_info[0], 0u);
		EXPECT_EQ(s->ps_cur[0], 0u);
	}
	// A full-length reply naming no waiting request changes nothing either.
	bytes m = reply(POS_INFO_REPLY_LEN, 0x11);
	EXPECT_EQ(if_pfe_pos_ifdstat_ipc(d, m.data(), 0), 0);
	EXPECT_EQ(s->ps_cur[0], 0u);
	// The same message on a port without a POS part is an error instead of a silent drop.
	EXPECT_EQ(if_pfe_pos_ifdstat_ipc(port(13), m.data(), 0), EINVAL);
}

TEST_F(Pos, MtuAbove4500RefusedOnSomePics)
{
	// The rule depends on product type, PIC type and name together. PIC type 513 is limited on
	// product 6 but not on 9 or 5, and 537 is limited on 9. For 514 on product 6 only the channel
	// name with ":1" is limited. 4500 itself passes; only more is refused.
	struct {
		int product;
		uint16_t pictype;
		const char *name;
		uint32_t mtu;
		bool valid;
	} const cases[] = {
	    {6, 513, "so-1/0/0", 9000, false}, {9, 513, "so-1/0/0", 9000, true},
	    {9, 537, "so-1/0/0", 9000, false}, {6, 513, "so-1/0/0", 4500, true},
	    {6, 514, "so-1/0/0:1", 9000, false}, {6, 514, "so-1/0/0", 9000, true},
	    {6, 700, "so-1/0/0", 9000, true}, {5, 513, "so-1/0/0", 9000, true},
	};
	const int saved = vlx_product_type;
	// A zeroed record on the stack is enough: the check needs only the PIC type and name set here,
	// besides the global product type.
	ifd d{};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		vlx_product_type = c.product;
		d.ifd_pictype = c.pictype;
		kernel::strlcpy(d.ifd_name, c.name, sizeof d.ifd_name);
		// EXPECT and not ASSERT: an ASSERT would return from the test before the product type is
		// restored and so change the tests that follow.
		EXPECT_EQ(if_pfe_pos_valid_mtu(&d, c.mtu), c.valid) << c.product << " " << c.pictype;
	}
	vlx_product_type = saved;
}

TEST_F(Pos, DownLinkOnlyWhenEnabled)
{
	ifd *d = port(2);
	ASSERT_NE(d, nullptr);
	// The enable option is 0 on a new port, so the request is refused before a peer matters.
	EXPECT_EQ(d->ifd_m.down_link(d, nullptr, 1, 0), EINVAL);
	*sonet_option_field(&if_pfe_pos_of(d)->pd_media.pm_sonet, SONET_OPT_DOWN_LINK_ENABLE) = 1;
	EXPECT_EQ(d->ifd_m.down_link(d, nullptr, 1, 0), 0) << "no peer: nothing sent";
}

TEST_F(Pos, FullUpdateSendsThePosOptionsInOrderWhileOptionsAreSent)
{
	pfe_peer *peer = gepeer::online_peer();
	ASSERT_NE(peer, nullptr);
	ifd *d = port(2);
	ASSERT_NE(d, nullptr);
	// A fixed index, which every POS message must carry as its first word.
	d->ifd_index = 55;
	pos_options *o = &if_pfe_pos_of(d)->pd_media.pm_pos;
	*pos_option_field(o, 1) = 1;	// with it 101 and 102 go
	*pos_option_field(o, 101) = 9;
	*pos_option_field(o, 4) = 1;
	// 103 is 0: 103 and 104 stay home.
	auto pos_messages = [&] {
		std::vector<std::vector<uint32_t>> v;	// subtype, option, value
		for (const auto &m : pfetest::flushed_from(peer)) {
			// A full update sends other messages too, so only the two POS option subtypes are
			// collected.
			if (m.subtype != IF_MSG_POS_SET_BOOLEAN && m.subtype != IF_MSG_POS_SET_UINT8)
				continue;
			EXPECT_EQ(m.payload.size(), POS_MSG_SET_LEN);
			EXPECT_EQ(gepeer::be32(&m.payload[0]), 55u);
			EXPECT_EQ(gepeer::be32(&m.payload[4]), 0u) << "identifier";
			// The payload holds the device index at byte 0, an identifier at 4, the option at 8
			// and a single value byte at 12.
			v.push_back({m.subtype, gepeer::be32(&m.payload[8]), m.payload[12]});
		}
		return v;
	};
	(void)pfetest::flushed_from(peer);
	// Bit 0x4000 of the interface flags decides whether options are sent at all; with it clear the
	// update still succeeds.
	d->ifd_ifflags &= ~0x4000u;
	ASSERT_EQ(d->ifd_m.ifdupdate(d, peer, 0), 0);
	EXPECT_TRUE(pos_messages().empty()) << "options are not sent";

	d->ifd_ifflags |= 0x4000;
	ASSERT_EQ(d->ifd_m.ifdupdate(d, peer, 0), 0);
	// The order is fixed and not numeric. Options 1 to 7 go as subtype 43 even when 0, the others
	// as 42. Option 102 goes with value 0 because option 1 switches it on, not its own value.
	const std::vector<std::vector<uint32_t>> want = {
	    {43, 3, 0}, {43, 1, 1}, {42, 101, 9}, {42, 102, 0}, {43, 6, 0}, {43, 5, 0},
	    {43, 7, 0}, {43, 4, 1}, {43, 2, 0}};
	EXPECT_EQ(pos_messages(), want);
	d->ifd_ifflags &= ~0x4000u;
}

TEST_F(Pos, ChannelsTakeTheirRootsIndexesAndQueuingPortsMapDlcis)
{
	// The request must live to the end of the test, since deleting the root takes its message
	// again.
	sonet::ctlr_request rq;
	int made_error = 0;
	ifd *root = rq.add("coc12-0/2/0", 46, &made_error);
	ASSERT_NE(root, nullptr) << made_error;
	const uint16_t ri = uint16_t(root->ifd_index);
	// The root keeps its families off across APS: so do its new channels.
	root->ifd_ifflags |= IFD_PFE_APS_DISABLE;
	// Parent 0 makes a port of its own, and any other value must be the index of an existing
	// controller. The POS type 2 is fine alone but refused as a channel.
	struct {
		const char *name;
		uint16_t porttype, parent;
		int error;
		int channel;	// -1: none
		bool map;	// a DLCI channel map
	} const cases[] = {
		{"so-0/2/0:1", 39, ri, 0, 0, true},
		{"so-0/2/0:2", 40, ri, 0, 1, true},
		{"so-0/2/0:3", 2, ri, EINVAL, -1, false},	// no channel port type
		{"so-0/2/0:4", 39, 999, EINVAL, -1, false},	// no such parent
		{"so-0/2/1", 39, 0, 0, -1, true},
		{"so-0/2/2", 2, 0, 0, -1, false},
	};
	std::vector<ifd *> made;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Starts at -1 so that a call which leaves the error unset cannot pass for success.
		int error = -1;
		ifd *d = make_dev(c.name, 0, 4470, WAN_IFE_FR, c.porttype, c.parent, &error);
		EXPECT_EQ(error, c.error);
		if (c.error != 0) {
			EXPECT_EQ(d, nullptr);
			EXPECT_EQ(ifd_find(c.name, int(std::strlen(c.name))), nullptr);
			continue;
		}
		ASSERT_NE(d, nullptr);
		made.push_back(d);
		if_pfe_context *ctx = if_pfe_ctx(d);
		EXPECT_EQ(if_pfe_ifc_of(d) != nullptr, c.map);
		EXPECT_EQ((d->ifd_ifflags & IFD_PFE_APS_DISABLE) != 0, c.channel >= 0);
		if (c.channel < 0) {
			// A queuing port without a controller has its DLCI map, yet pc_ifc is null. Use
			// if_pfe_ifc_of() and not pc_ifc to ask whether a port has a map.
			EXPECT_EQ(ctx->pc_ifc, nullptr);
			EXPECT_EQ(ctx->pc_misc, nullptr);
			continue;
		}
		EXPECT_EQ(d->ifd_controller, root);
		EXPECT_EQ(if_pfe_ifd_ifc_channel(d), c.channel);
		EXPECT_EQ(ctx->pc_misc, &if_pfe_ctlr_misc_handler);
		// The address record carries the channel as the engines read it.
		EXPECT_EQ(ctx->pc_addr[0], uint8_t(c.channel >> 2));
		// The channel is split across two bytes, its low two bits at the top of the second:
		// channel 1 gives 0x00 0x40, and channel 5 would give 0x01 0x40.
		EXPECT_EQ(ctx->pc_addr[1], uint8_t(c.channel << 6));
		EXPECT_EQ(ctx->pc_addr[2], 4);
	}
	EXPECT_EQ(if_pfe_ctx(root)->pc_ctlr->ifds_in_use, 2) << "refused channels hold nothing";
	// A DLCI of a queuing port takes an index of its map.
	ASSERT_EQ(made.size(), 4u);
	// Refused rows were not added, so index 2 is so-0/2/1, the queuing port without a controller.
	ifd *q = made[2];
	ifl *l = nullptr;
	ASSERT_EQ(make_unit(q, 1, q922(100), 0, 0, &l), 0);
	EXPECT_EQ(if_pfe_ifc_of(q)->ifc_nchans, 1);
	EXPECT_EQ(delete_unit(l), 0);
	// Counts down from the last device to 0 with an unsigned index. The channels are gone before
	// the root is deleted below.
	for (size_t i = made.size(); i-- > 0;)
		EXPECT_EQ(made[i]->ifd_m.ifdconfig(made[i], 3, nullptr), 0) << made[i]->ifd_name;
	EXPECT_EQ(root->ifd_m.ifdconfig(root, 3, &rq.msg), 0);
}

// The unit information of a queuing port's frame-relay unit names the
// channel its DLCI was given (object item {4, 2, channel}); other ports,
// other encapsulations and units without a DLCI of their own add none.
TEST_F(Pos, QueuingPortsUnitInformationNamesTheDlciChannel)
{
	struct {
		const char *what;
		uint16_t porttype, link;
		uint32_t dlci, flags;	// dlci 0: the unit has none of its own
		bool entry;
	} const cases[] = {
		{"a multipoint unit of a queuing SONET port", 39, WAN_IFE_FR, 100, 0, true},
		{"a point-to-point unit of a queuing SDH port", 40, WAN_IFE_FR, 977, 0x10, true},
		{"a port that does not queue", 2, WAN_IFE_FR, 100, 0, false},
		{"a unit without a DLCI of its own", 39, WAN_IFE_FR, 0, 0x40, false},
		{"a PPP unit", 39, WAN_IFE_PPP, 0, 0, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ifd *d = port(c.porttype, c.link);
		ASSERT_NE(d, nullptr);
		ifl *l = nullptr;
		// A row with DLCI 0 passes an empty address, not the address of DLCI 0.
		ASSERT_EQ(make_unit(d, 0, c.dlci != 0 ? q922(c.dlci) : bytes{}, c.flags, 0, &l), 0);
		ASSERT_NE(l, nullptr);
		const int need = d->ifd_m.linfo(l, nullptr, 1);
		// The 0xEE bytes behind the requested length are a guard: the first of them must survive
		// the call.
		bytes buf(size_t(need) + 64, 0xEE);
		ASSERT_EQ(d->ifd_m.linfo(l, buf.data(), 1), need);
		EXPECT_EQ(buf[size_t(need)], 0xEE) << "written past the length it asked for";
		std::vector<if_obj_entry> items;
		// TLVs of type 104 hold arrays of 12-byte entries. The loop condition skips other types
		// and a cut entry at the end.
		for (const tlv_item &t : tlvs_in(buf.data(), uint32_t(need)))
			for (size_t off = 0; t.type == 104 && off + 12 <= t.value.size(); off += 12) {
				if_obj_entry e;
				memcpy(&e, t.value.data() + off, 12);
				items.push_back(e);
			}
		const auto it = std::find_if(items.begin(), items.end(),
		    [](const if_obj_entry &e) { return e.kind == 4 && e.slot == 2; });
		ASSERT_EQ(it != items.end(), c.entry);
		if (c.entry) {
			// The channel the port's DLCI map gave the unit's DLCI.
			const bytes a = q922(c.dlci);
			// The map's key is the two address bytes in the upper half of a word: 0x18 0x41, the
			// usual Q.922 form of DLCI 100, gives 0x18410000.
			const uint32_t key = uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16;
			const uint32_t chan = fr_dlci_service->get_chan(d, key);
			// 0xFFFF means no channel. Without this check an entry and a lookup that both failed
			// would compare equal.
			EXPECT_NE(chan, 0xFFFFu);
			EXPECT_EQ(it->value, chan);
		}
		EXPECT_EQ(delete_unit(l), 0);
	}
}

// The module owns the "so-" prefix: its creator checks the slots of the
// name before the WAN layer makes the device, and the device method is
// the module's.
TEST_F(Pos, TheModuleOwnsThePrefixAndChecksTheSlots)
{
	// Once loaded the module stays: unload is refused with EINVAL, and an unknown event gets
	// EOPNOTSUPP.
	EXPECT_EQ(if_pfe_pos_modevent(nullptr, MOD_LOAD, nullptr), 0);
	EXPECT_EQ(if_pfe_pos_modevent(nullptr, MOD_UNLOAD, nullptr), EINVAL);
	EXPECT_EQ(if_pfe_pos_modevent(nullptr, 7, nullptr), EOPNOTSUPP);
	ifd_creator *c = ifd_add_find(8, "so-0/1/0");
	ASSERT_EQ(c, &ifd_add_if_pfe_pos);
	EXPECT_STREQ(c->ifc_name, "so-");
	const int fpcs = vlx_router_max_fpc_slots;
	// With 12 slots the valid numbers are 0 to 11, so so-12/0/0 is the first one refused.
	vlx_router_max_fpc_slots = 12;
	// A requested MTU of 0 selects the default 4474. Port type 13 passes the slot check and is
	// made, but has no POS part.
	struct {
		const char *name;
		uint16_t porttype;
		uint32_t mtu, mtu_made;
		int error;
		bool pos;
		const char *log;
	} const cases[] = {
		{"so-12/0/0", 2, 4470, 0, EINVAL, false, "if_pfe_pos: Add attempted with bad nic 12"},
		{"so-0/4/0", 2, 4470, 0, EINVAL, false, "if_pfe_pos: Add attempted with bad pic 4"},
		{"so-0/1/0", 2, 4470, 4470, 0, true, nullptr},
		{"so-0/1/1", 40, 0, 4474, 0, true, nullptr},
		// Not a POS port type: the WAN layer's plain SONET-framed port.
		{"so-0/1/2", 13, 4470, 4470, 0, false, nullptr},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		wantest::dev_rq rq(k.name, k.porttype, uint8_t(WAN_IFE_PPP), k.mtu);
		// Cleared for each row, so a log line found below comes from this row's create call.
		host_console_clear();
		ifd *d = nullptr;
		const int n = int(std::strlen(k.name));
		ASSERT_EQ(c->ifc_create(nullptr, 1, n, k.name, &rq.msg, &d), k.error);
		if (k.log != nullptr)
			EXPECT_NE(std::string(host_console_text()).find(k.log), std::string::npos)
			    << host_console_text();
		if (k.error != 0) {
			EXPECT_EQ(d, nullptr);
			EXPECT_EQ(ifd_find(k.name, n), nullptr);
			continue;
		}
		ASSERT_NE(d, nullptr);
		// Registered before the remaining checks, so the port is deleted even if one of them ends
		// the test early.
		devs.push_back(d);
		EXPECT_EQ(if_pfe_pos_of(d) != nullptr, k.pos);
		const auto *media = reinterpret_cast<const if_pfe_media *>(d->ifd_media_rec);
		EXPECT_EQ(media->pm_mtu, k.mtu_made);
		if (!k.pos)
			continue;
		// A new port is SONET media, point-to-point and down.
		EXPECT_EQ(media->pm_class, 6);
		EXPECT_EQ(d->ifd_ifflags & 0x13u, 0x13u);
		EXPECT_EQ(d->ifd_m.ifdconfig, if_pfe_pos_ifdconfig);
		EXPECT_EQ(d->ifd_m.pfe_iflconfig, if_pfe_pos_iflconfig);
		// On an existing device the add operation 1 is refused, 2 changes it and 4 is accepted. An
		// operation the method does not know gives EOPNOTSUPP.
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 1, &rq.msg), EINVAL);
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 4, &rq.msg), 0);
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 9, &rq.msg), EOPNOTSUPP);
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 2, &rq.msg), 0);
		EXPECT_EQ(if_pfe_ctx(d)->pc_driver->iflstat_ipc(d, nullptr, nullptr, 0), 0);
	}
	vlx_router_max_fpc_slots = fpcs;
}

// The device method refuses an MTU the PIC cannot carry and keeps the
// device as it was.
TEST_F(Pos, TheDeviceMethodRefusesAnMtuThePicCannotCarry)
{
	ifd *d = port(2);
	ASSERT_NE(d, nullptr);
	const int saved = vlx_product_type;
	vlx_product_type = 6;
	d->ifd_pictype = 537;
	// Points into the device's own record, so reading pm_mtu after the refused change shows what
	// the device really holds.
	const auto *media = reinterpret_cast<const if_pfe_media *>(d->ifd_media_rec);
	const uint32_t mtu = media->pm_mtu;
	wantest::dev_rq big(d->ifd_name, 2, uint8_t(WAN_IFE_PPP), 9192);
	host_console_clear();
	// The change is refused with EOPNOTSUPP, while a bad slot at creation gives EINVAL.
	EXPECT_EQ(d->ifd_m.ifdconfig(d, 2, &big.msg), EOPNOTSUPP);
	EXPECT_NE(std::string(host_console_text()).find("Illegal media change. MTU invalid: 9192"),
	    std::string::npos);
	EXPECT_EQ(media->pm_mtu, mtu) << "the device keeps its configuration";
	// An MTU within the limit is then accepted on the same device, so the refusal did not leave it
	// unusable.
	wantest::dev_rq small(d->ifd_name, 2, uint8_t(WAN_IFE_PPP), 4470);
	EXPECT_EQ(d->ifd_m.ifdconfig(d, 2, &small.msg), 0);
	vlx_product_type = saved;
}

} // namespace
