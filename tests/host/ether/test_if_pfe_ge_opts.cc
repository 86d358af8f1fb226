// Ethernet device options: the configuration TLVs into the option record,
// the options sent to an engine on each device update, and the device
// information that replays the configuration through the same parser.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "idl/ifdev_idl.h"
#include "net/agg/if_802_3ad.h"
#include "net/ether/if_ether.h"
#include "netl2/if_pfe_ge.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netwan/if_pfe_sonet.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "machine/host_mbuf.h"
#include "ge_peer_fixture.h"

namespace geopts {

using namespace kernel;
using namespace gepeer;

std::vector<uint8_t> tlv(uint16_t type, const std::vector<uint8_t> &value) { return point_tlv(type, value); }
std::vector<uint8_t>
opt_pairs(std::initializer_list<std::pair<uint16_t, uint16_t>> list)
{
	return option_pairs(list);
}

int
apply_tlv(ifd *d, const std::vector<uint8_t> &t)
{
	return if_pfe_ge_ifdconfig_tlv(d, reinterpret_cast<const if_tlv *>(t.data()));
}

struct GeOptions : ::testing::Test {
	pfe_peer *p = nullptr;
	ifd *d = nullptr;
	port_request req;

	static void SetUpTestSuite()
	{
		host_mbuf_boot();
		malloc_init(M_PFEIPC);
		malloc_init(M_PFEPEER);
	}

	ifd *make(const char *name, uint16_t porttype)
	{
		ifd *n = req.add(name, porttype);
		EXPECT_NE(n, nullptr) << name;
		return n;
	}

	void SetUp() override
	{
		p = online_peer();
		ASSERT_NE(p, nullptr);
		d = make("ge-0/1/0", 7);
		ASSERT_NE(d, nullptr);
		wires.clear();
	}

	void TearDown() override
	{
		if (d != nullptr)
			EXPECT_EQ(req.remove(d), 0);
		pfe_peer_free(p);
		pfe_listener_init();
		wires.clear();
	}

	std::vector<wire> update(int mode)
	{
		EXPECT_EQ(if_pfe_ge_ifdupdate(d, p, mode), 0);
		EXPECT_EQ(peer_flush(p), 0);
		std::vector<wire> w = wires;
		wires.clear();
		return w;
	}
};

TEST_F(GeOptions, ParserStoresFlapsAndRefuses)
{
	ge_options *o = ge_options_of(d);
	ASSERT_NE(o, nullptr);
	// Option 101 from 0 to 5 flaps once; 5 to 7 does not.
	const uint16_t flags = d->ifd_linkflags;
	EXPECT_EQ(apply_tlv(d, tlv(32, opt_pairs({{101, 5}, {102, 9}, {302, 0x1234}}))), 0);
	EXPECT_EQ(o->go_bytes[GE_OPT_ENABLE], 5);
	EXPECT_EQ(o->go_bytes[GE_OPT_102], 9);
	EXPECT_EQ(o->go_opt302, 0x1234);
	EXPECT_EQ(d->ifd_linkflags, uint16_t(flags | 0x2000));
	EXPECT_EQ(apply_tlv(d, tlv(32, opt_pairs({{101, 7}}))), 0);
	EXPECT_EQ(d->ifd_linkflags, uint16_t(flags | 0x2000));
	EXPECT_EQ(apply_tlv(d, tlv(32, opt_pairs({{101, 0}}))), 0);
	EXPECT_EQ(d->ifd_linkflags, flags);
	// TLV 33 of another length changes nothing.
	std::vector<uint8_t> block(52, 0x11);
	std::vector<uint8_t> longer(56, 0x22);
	EXPECT_EQ(apply_tlv(d, tlv(33, longer)), 0);
	EXPECT_EQ(o->go_bytes[GE_OPT_102], 9);
	EXPECT_EQ(apply_tlv(d, tlv(33, block)), 0);
	EXPECT_EQ(o->go_bytes[GE_OPT_102], 0x11);
	EXPECT_EQ(o->go_bytes[GE_OPT_112], 0) << "offset 13 is not taken";
	EXPECT_EQ(o->go_tpid[0], 0x1111);
	// The TPID table of 0x8100s on port type 7 is stored.
	std::vector<uint8_t> tpids(32, 0);
	for (int i = 0; i < 16; i++) {
		tpids[size_t(2 * i)] = 0x00;
		tpids[size_t(2 * i + 1)] = 0x81;
	}
	EXPECT_EQ(apply_tlv(d, tlv(106, tpids)), 0);
	EXPECT_EQ(o->go_tpid[3], 0x8100);
	// Unknown TLVs are logged and go by; a short record is refused.
	EXPECT_EQ(apply_tlv(d, tlv(250, {1, 2, 3, 4})), 0);
	EXPECT_EQ(apply_tlv(d, tlv(203, {1, 2, 3})), EINVAL);
	// The Ethernet-address list only on a replicating engine.
	EXPECT_EQ(apply_tlv(d, tlv(109, {0, 0})), EINVAL);
	EXPECT_EQ(apply_tlv(d, tlv(37, {0, 0})), 0);
}

TEST_F(GeOptions, UpdateSendsTheWholeOptionSet)
{
	ASSERT_EQ(apply_tlv(d, tlv(32, opt_pairs({{101, 1}, {103, 2}, {201, 3}, {204, 4}, {109, 5}}))), 0);
	// Without device flag 0x4000 only the speed and mode.
	std::vector<wire> w = update(0);
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, IF_MSG_GE_SPEED_MODE);
	ASSERT_EQ(w[0].payload.size(), 16u);
	EXPECT_EQ(uint64_t(be32(&w[0].payload[0])) << 32 | be32(&w[0].payload[4]), 1000000000ull);
	EXPECT_EQ(be32(&w[0].payload[8]), d->ifd_index);
	EXPECT_EQ(w[0].payload[12], 4);
	EXPECT_EQ(w[0].payload[13], 5);
	EXPECT_EQ(w[0].payload[14], 2);
	EXPECT_EQ(w[0].payload[15], 2) << "the GE mode";
	// With it, every option again on each update: booleans 101-103, the
	// ingress rate, then speed and mode.
	d->ifd_ifflags |= 0x4000;
	for (int round = 0; round < 2; round++) {
		w = update(0);
		std::vector<uint16_t> subtypes;
		for (const wire &x : w)
			subtypes.push_back(x.subtype);
		ASSERT_EQ(subtypes, (std::vector<uint16_t>{55, 55, 55, 54, 163})) << round;
		const uint32_t codes[] = {101, 102, 103, 201};
		const uint8_t values[] = {1, 0, 2, 3};
		for (int i = 0; i < 4; i++) {
			ASSERT_EQ(w[size_t(i)].payload.size(), 12u);
			EXPECT_EQ(be32(&w[size_t(i)].payload[0]), d->ifd_index);
			EXPECT_EQ(be32(&w[size_t(i)].payload[4]), codes[i]);
			EXPECT_EQ(w[size_t(i)].payload[8], values[i]);
		}
	}
	d->ifd_ifflags &= ~0x4000u;
}

// The switch options as configured (TLV 201, host order) reach a peer
// with the device index in the sender's order and each value big-endian;
// a peer that does not take the subtype is sent nothing.
TEST_F(GeOptions, SwitchOptionsMessage)
{
	std::vector<uint8_t> sw(GE_SWITCH_LEN);
	for (uint32_t e = 0; e < GE_SWITCH_ENTRIES; e++) {
		const uint32_t word = 0xa0b0c000u + e;
		const uint64_t value = 0x0102030405060708ull * (e + 1);
		memcpy(&sw[e * GE_SWITCH_ENTRY_LEN], &word, 4);
		memcpy(&sw[e * GE_SWITCH_ENTRY_LEN + 4], &value, 8);
	}
	ASSERT_EQ(apply_tlv(d, tlv(201, sw)), 0);
	ASSERT_EQ(if_msg_ge_set_vswitch_options(d, ge_options_of(d)->go_switch, p), 0);
	ASSERT_EQ(peer_flush(p), 0);
	ASSERT_EQ(wires.size(), 1u);
	EXPECT_EQ(wires[0].subtype, IF_MSG_GE_SWITCH_OPTIONS);
	const std::vector<uint8_t> &pl = wires[0].payload;
	ASSERT_EQ(pl.size(), 196u);
	EXPECT_EQ(uint32_t(pl[0] | pl[1] << 8 | pl[2] << 16 | uint32_t(pl[3]) << 24), d->ifd_index);
	for (uint32_t e = 0; e < GE_SWITCH_ENTRIES; e++) {
		const uint8_t *x = &pl[4 + e * GE_SWITCH_ENTRY_LEN];
		EXPECT_EQ(memcmp(x, &sw[e * GE_SWITCH_ENTRY_LEN], 4), 0) << e;
		EXPECT_EQ(uint64_t(be32(x + 4)) << 32 | be32(x + 8), 0x0102030405060708ull * (e + 1))
		    << e;
	}
	wires.clear();
	p->pfe_rcv_info_eff.rcv_if_stypes[IF_MSG_GE_SWITCH_OPTIONS] = 0;
	EXPECT_EQ(if_msg_ge_set_vswitch_options(d, ge_options_of(d)->go_switch, p), 0);
	ASSERT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(wires.empty());
}

TEST_F(GeOptions, DeviceInformationReplaysTheConfiguration)
{
	ASSERT_EQ(apply_tlv(d, tlv(32, opt_pairs({{101, 1}, {102, 6}, {303, 0x77}}))), 0);
	std::vector<uint8_t> sw(192);
	for (size_t i = 0; i < sw.size(); i++)
		sw[i] = uint8_t(i);
	ASSERT_EQ(apply_tlv(d, tlv(201, sw)), 0);
	ASSERT_EQ(apply_tlv(d, tlv(71, {3})), 0);
	int len = if_pfe_ge_devinfo(d, nullptr);
	EXPECT_EQ(len, 452);
	std::vector<uint8_t> info(size_t(len), 0xee);
	EXPECT_EQ(if_pfe_ge_devinfo(d, info.data()), 1);
	// Replayed onto a second port through the parser, TLV by TLV.
	ifd *copy = make("ge-0/1/1", 7);
	ASSERT_NE(copy, nullptr);
	std::vector<uint16_t> types;
	for (size_t off = 0; off + 4 <= info.size();) {
		uint16_t type, tlen;
		memcpy(&type, &info[off], 2);
		memcpy(&tlen, &info[off + 2], 2);
		ASSERT_GE(tlen, 4);
		ASSERT_LE(off + tlen, info.size());
		types.push_back(type);
		EXPECT_EQ(if_pfe_ge_ifdconfig_tlv(copy, reinterpret_cast<const if_tlv *>(&info[off])), 0)
		    << type;
		off += (tlen + 3u) & ~3u;
	}
	EXPECT_EQ(types, (std::vector<uint16_t>{4, 33, 37, 71, 112, 201, 203}));
	EXPECT_EQ(memcmp(ge_options_of(copy), ge_options_of(d), GE_OPTIONS_TLV_LEN), 0);
	EXPECT_EQ(memcmp(ge_options_of(copy)->go_switch, sw.data(), sw.size()), 0);
	EXPECT_EQ(ge_state_of(copy)->gs_bundle_no, 3);
	EXPECT_EQ(req.remove(copy), 0);
}

// A WAN-PHY port keeps SONET blocks: its SONET TLVs reach them, its
// updates carry the SONET options its PIC takes, its device information
// holds them, and its alarm messages move the SONET alarms as well.
TEST_F(GeOptions, WanPhyPortsCarryTheirSonetBlocks)
{
	ifd *x = make("xe-0/2/0", 86);
	ASSERT_NE(x, nullptr);
	ge_options *o = ge_options_of(x);
	ge_state *st = ge_state_of(x);
	ASSERT_NE(o->go_sonet, nullptr);
	ASSERT_NE(st->gs_sonet, nullptr);
	EXPECT_EQ(ge_options_of(d)->go_sonet, nullptr);
	// SONET option pairs and the trace; an ordinary port refuses them.
	ASSERT_EQ(apply_tlv(x, tlv(8, opt_pairs({{17, 1}, {18, 1}, {7, 1}}))), 0);
	EXPECT_EQ(*sonet_option_field(o->go_sonet, 17), 1);
	std::vector<uint8_t> trace(64, 0);
	memcpy(trace.data(), "xe-path", 7);
	ASSERT_EQ(apply_tlv(x, tlv(9, trace)), 0);
	EXPECT_EQ(memcmp(o->go_sonet->so_tx_trace, "xe-path", 7), 0);
	ASSERT_EQ(apply_tlv(d, tlv(8, opt_pairs({{17, 1}}))), 0);
	// The update: the booleans, then SONET 17 and 18 (7 only on PIC type
	// 676), the trace and the triggers, then the rest.
	x->ifd_ifflags |= 0x4000;
	wires.clear();
	for (uint16_t pictype : {uint16_t(0), uint16_t(676)}) {
		x->ifd_pictype = pictype;
		EXPECT_EQ(if_pfe_ge_ifdupdate(x, p, 0), 0);
		EXPECT_EQ(peer_flush(p), 0);
		std::vector<uint32_t> sonet;
		for (const wire &w : wires)
			if (w.subtype == IF_MSG_SONET_SET_BOOLEAN || w.subtype == IF_MSG_SONET_SET_UINT8)
				sonet.push_back(be32(&w.payload[4]));
			else if (w.subtype == IF_MSG_SONET_SET_TX_J1MSG ||
			    w.subtype == IF_MSG_SONET_SET_TRIGGER)
				sonet.push_back(1000u + w.subtype);
		if (pictype == 676)
			EXPECT_EQ(sonet, (std::vector<uint32_t>{7, 9, 11, 10, 12, 17, 18, 1021, 1135}));
		else
			EXPECT_EQ(sonet, (std::vector<uint32_t>{17, 18, 1021, 1135}));
		wires.clear();
	}
	x->ifd_pictype = 0;
	// Device information: the two SONET blocks after TLV 33.
	const int len = if_pfe_ge_devinfo(x, nullptr);
	EXPECT_EQ(len, if_pfe_ge_devinfo(d, nullptr) + 224 + 1672);
	std::vector<uint8_t> info(size_t(len), 0xee);
	EXPECT_EQ(if_pfe_ge_devinfo(x, info.data()), 1);
	std::vector<uint16_t> types;
	for (size_t off = 0; off + 4 <= info.size();) {
		uint16_t type, tlen;
		memcpy(&type, &info[off], 2);
		memcpy(&tlen, &info[off + 2], 2);
		ASSERT_GE(tlen, 4);
		types.push_back(type);
		if (type == 10)
			EXPECT_EQ(memcmp(&info[off + 4], o->go_sonet, sizeof(sonet_options)), 0);
		off += (tlen + 3u) & ~3u;
	}
	EXPECT_EQ(types, (std::vector<uint16_t>{4, 33, 10, 11, 37, 71, 112, 201, 203}));
	// An alarm entry: kind 0 is the SONET word.
	std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + IF_PFE_ALARM_ENTRY_LEN, 0);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
	h->type = IPC_MSG_TYPE_IFM;
	h->subtype = IF_MSG_IFD_ALARM_ASSERT;
	h->length = IF_PFE_ALARM_ENTRY_LEN;
	uint8_t *e = m.data() + sizeof(ipc_msg_hdr);
	memset(e + 4, 0xff, 7);
	e[4] = 0;
	const uint32_t lof = SONET_ALM_LOF;
	memcpy(e + 12, &lof, 4);
	EXPECT_EQ(if_pfe_ge_ifdstat_ipc(x, m.data(), 0), 0);
	EXPECT_EQ(st->gs_sonet->ss_info.si_link[0].sl_alarms, SONET_ALM_LOF);
	EXPECT_EQ(st->gs_alarms, 0u);
	x->ifd_ifflags &= ~0x4000u;
	EXPECT_EQ(req.remove(x), 0);
}

// Who runs LACP is the daemon's by default and set through the tree.
TEST(LacpSwitch, TheDaemonsByDefaultAndSetThroughTheTree)
{
	sysctl_register_all(nullptr);
	int v = -1;
	size_t len = sizeof(v);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.link.ether.lacp.enable_userspace", &v, &len,
	    nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(v, 1);
	int off = 0;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.link.ether.lacp.enable_userspace", nullptr,
	    nullptr, &off, sizeof(off), nullptr, 0), 0);
	EXPECT_EQ(lacp_in_userspace, 0);
	lacp_in_userspace = 1;
}

} // namespace geopts
