// DLCI channels of frame-relay devices to an engine: the Q.922 address
// forms, the channel ioctl's substructures and the IFD ioctl messages they
// become, the two-phase release of a deleted DLCI's channel, the queued
// layout with the unit's unit channel, the full update, DLCI 0's group
// handed back to the root only after the peers were told, and the unit
// channels of E3 ports from their PIC's global channel map, on a master
// and on a replica that follows the master's choice.

#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../ether/ge_peer_fixture.h"
#include "machine/host_console.h"
#include "machine/host_mbuf.h"
#include "net/if_fr_dlci.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_dlci.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_ifd_ioctl.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/if/pic_pfe_qpic.h"
#include "net/if_gen.h"
#include "net/pic.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "vlx/vlx_caps.h"
#include "unit_object_request.h"

namespace kernel {
namespace {

using gepeer::be16;
using gepeer::be32;

// Q.922 address words (octet 1 most significant) of each form.
TEST(DlciAddress, FormsOfTheQ922Address)
{
	struct {
		uint32_t word, dlci;
	} const cases[] = {
		{0x04010000, 16},		// 2 octets
		{0xfcf10000, 1023},
		{0xfef90000, 1023},		// C/R, FECN and DE set
		{0xa8f03500, 0xabcd},		// 3 octets: 16 bits
		{0xb450e679, 0xbcde},		// 4 octets: the low 16 of 0x5abcde
	};
	for (const auto &c : cases) {
		uint32_t cell = 0, dlci = 0, addr = 0, *chan = nullptr;
		const dlci_request rq = {c.word, &cell, nullptr};
		if_pfe_ds0_dlci_index(&rq, &dlci, &addr, &chan);
		EXPECT_EQ(dlci, c.dlci) << std::hex << c.word;
		EXPECT_EQ(addr, c.word);
		EXPECT_EQ(chan, &cell);
	}
}

uint32_t
q922(uint32_t dlci)
{
	return (((dlci >> 4) & 0x3f) << 2) << 24 | (((dlci & 0xf) << 4) | 1) << 16;
}

struct Dlci : ::testing::Test {
	pfe_peer *p = nullptr;
	gepeer::port_journal j;
	std::vector<std::unique_ptr<ifd>> made;
	std::vector<std::unique_ptr<ifl>> units;

	static void SetUpTestSuite()
	{
		host_mbuf_boot();
		malloc_init(M_PFEIPC);
		malloc_init(M_PFEPEER);
		gepeer::port_journal::init_registry();
	}
	void SetUp() override
	{
		cninit();
		ifinit(nullptr);
		vlx_cap_p->is_state_replica = 0;
		p = gepeer::online_peer();
		ASSERT_NE(p, nullptr);
	}
	void TearDown() override
	{
		fr_dlci_service = nullptr;
		for (auto it = made.rbegin(); it != made.rend(); ++it) {
			ifd *d = it->get();
			j.detach(d);
			(void)if_pfe_free_ifc(d);
			ifd_detach(d);
			if_pfe_context_free(d);
		}
		pfe_peer_free(p);
		pfe_listener_init();
		gepeer::wires.clear();
	}
	ifd *device(const char *name, uint16_t type, uint16_t encaps, ifd *parent = nullptr)
	{
		made.push_back(std::make_unique<ifd>());
		ifd *d = made.back().get();
		strcpy(d->ifd_name, name);
		d->ifd_type = type;
		d->ifd_encaps = encaps;
		d->ifd_hwstate = IFD_HW_PRESENT;
		d->ifd_fpc = 1;
		EXPECT_EQ(if_pfe_context_alloc(d, nullptr, 0), 0);
		if (parent != nullptr) {
			uint8_t hdr[3];
			EXPECT_EQ(if_pfe_ifh_setup(d, hdr, parent->ifd_index), 0);
		}
		EXPECT_EQ(ifd_attach(d), 0) << name;
		return d;
	}
	ifl *unit(ifd *d, uint32_t u, uint32_t index)
	{
		units.push_back(std::make_unique<ifl>());
		ifl *l = units.back().get();
		l->ifl_unit = u;
		l->ifl_index = index;
		l->ifl_ifd = d;
		l->ifl_state = 3;
		return l;
	}
	// The IFD ioctl messages of one DLCI update to the engine.
	std::vector<std::vector<uint8_t>> sent(ifd *d, int resync = 0)
	{
		gepeer::wires.clear();
		EXPECT_EQ(if_msg_dlci_map_ifdupdate(d, p, resync), 0);
		EXPECT_EQ(peer_flush(p), 0);
		std::vector<std::vector<uint8_t>> out;
		for (const auto &w : gepeer::wires)
			if (w.subtype == IF_MSG_IFD_IOCTL_SUBTYPE)
				out.push_back(w.payload);
		gepeer::wires.clear();
		return out;
	}
};

// A DLCI added and deleted: each queued for the engine as its message;
// the deleted DLCI's channel index is not given to a new DLCI until the
// delete was handed to every client.
TEST_F(Dlci, ChannelFreedOnlyAfterTheEnginesHeardTheDelete)
{
	ifd *d = device("t1-0/0/1", 43, IFML_FRAMERELAY);
	ASSERT_EQ(if_pfe_alloc_ifc(d, IFC_ALLOC_MAP, if_msg_dlci_ioctl), 0);
	j.attach(d, p);
	ifl *l = unit(d, 100, 700);
	dlci_node n1 = {q922(100), l, 0, nullptr}, n2 = {q922(200), l, 0, nullptr};
	dlci_request r1 = {n1.dn_dlci, &n1.dn_chan, &n1}, r2 = {n2.dn_dlci, &n2.dn_chan, &n2};
	ASSERT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_ADD, nullptr, &r1), 0);
	EXPECT_EQ(n1.dn_chan, 0u);
	ASSERT_NE(n1.dn_subs, nullptr);
	auto msgs = sent(d);
	ASSERT_EQ(msgs.size(), 1u);
	const uint8_t *m = msgs[0].data();
	ASSERT_EQ(msgs[0].size(), IF_MSG_IFD_IOCTL_BYTES);
	EXPECT_EQ(be32(m), d->ifd_index);
	EXPECT_EQ(m[4], 1);
	EXPECT_EQ(m[5], 4);
	EXPECT_EQ(be16(m + 8), 100);
	EXPECT_EQ(be16(m + 14), 3) << "the unit's state";
	EXPECT_EQ(be32(m + 16), 0u) << "channel index";
	EXPECT_EQ(be32(m + 24), 0u) << "short layout";
	j.settle(d);
	ASSERT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_DELETE, nullptr, &r1), 0);
	ASSERT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_ADD, nullptr, &r2), 0);
	EXPECT_EQ(n2.dn_chan, 1u) << "channel 0 waits for the delete's completion";
	msgs = sent(d);
	ASSERT_EQ(msgs.size(), 2u);
	EXPECT_EQ(msgs[0][4], 2);
	EXPECT_EQ(be16(msgs[0].data() + 8), 100);
	EXPECT_EQ(msgs[1][4], 1);
	EXPECT_EQ(be16(msgs[1].data() + 8), 200);
	j.settle(d);
	dlci_node n3 = {q922(300), l, 0, nullptr};
	dlci_request r3 = {n3.dn_dlci, &n3.dn_chan, &n3};
	ASSERT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_ADD, nullptr, &r3), 0);
	EXPECT_EQ(n3.dn_chan, 0u) << "free once the engine was told";
	// Refusals keep the maps as they were.
	dlci_node stale = {q922(400), l, 40, nullptr};
	dlci_request rs = {stale.dn_dlci, &stale.dn_chan, &stale};
	EXPECT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_DELETE, nullptr, &rs), ENOENT) << "never taken";
	EXPECT_EQ(if_msg_dlci_ioctl(l, 9, nullptr, &r1), EINVAL);
	EXPECT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_ADD, nullptr, nullptr), EINVAL);
	EXPECT_EQ(if_pfe_ifc_of(d)->ifc_nchans, 2);
}

// The limit of a 63-channel port: the 64th DLCI is refused with 28; with
// a released channel not yet cleared, fewer are counted than the limit
// but none is free: 12.
TEST_F(Dlci, LimitAndReleasedChannels)
{
	ifd *d = device("t1-0/0/2", 43, IFML_FRAMERELAY);
	ASSERT_EQ(if_pfe_alloc_ifc(d, IFC_ALLOC_MAP, if_msg_dlci_ioctl), 0);
	j.attach(d, p);
	ifl *l = unit(d, 1, 701);
	std::vector<dlci_node> nodes(64);
	for (uint32_t i = 0; i < 64; i++) {
		nodes[i] = {q922(16 + i), l, 0, nullptr};
		dlci_request rq = {nodes[i].dn_dlci, &nodes[i].dn_chan, &nodes[i]};
		EXPECT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_ADD, nullptr, &rq), i < 63 ? 0 : ENOSPC) << i;
	}
	EXPECT_NE(std::string(host_console_text()).find("t1-0/0/2: limit of 63 vlans/dlcis exceeded"),
	    std::string::npos);
	dlci_request rq = {nodes[5].dn_dlci, &nodes[5].dn_chan, &nodes[5]};
	ASSERT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_DELETE, nullptr, &rq), 0);
	rq = {nodes[63].dn_dlci, &nodes[63].dn_chan, &nodes[63]};
	EXPECT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_ADD, nullptr, &rq), ENOMEM);
	(void)sent(d);
	j.settle(d);
	EXPECT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_ADD, nullptr, &rq), 0);
	EXPECT_EQ(nodes[63].dn_chan, 5u);
}

// On a device that schedules per unit the message takes the queued
// layout: the unit channel's global index, the channel index and the
// unit's index; the delete's completion frees the unit channel too.
TEST_F(Dlci, QueuedDeviceSendsTheUnitsChannel)
{
	ifd *root = device("ct3-0/1/0", 59, IFD_ENCAPS_CONTROLLER);
	ASSERT_EQ(if_pfe_ctlr_root_maps_alloc(root), 0);
	ifd *ch = device("t1-0/1/0:1", 40, IFML_FRAMERELAY, root);
	ASSERT_EQ(if_pfe_alloc_ifc(ch, IFC_ALLOC_MAP, if_msg_dlci_ioctl), 0);
	ASSERT_EQ(if_pfe_change_scheduler(ch, IFD_LF_UNIT_SCHED, false), 0);
	ch->ifd_linkflags |= IFD_LF_UNIT_SCHED;
	j.attach(ch, p);
	ifl *l = unit(ch, 2, 702);
	dlci_node n = {q922(50), l, 0, nullptr};
	dlci_request rq = {n.dn_dlci, &n.dn_chan, &n};
	ASSERT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_ADD, nullptr, &rq), 0);
	EXPECT_EQ(l->ifl_unit_chan, 1) << "DLCI 0 holds unit channel 0";
	ifc *rec = if_pfe_ifc_of(ch);
	const uint32_t g = if_pfe_get_global_index(ch, 1);
	EXPECT_EQ(if_get_dlcivlan_l1index(l), g);
	EXPECT_EQ(g, uint32_t(rec->ifc_groups[0].grp) * 16 + 1);
	auto msgs = sent(ch);
	ASSERT_EQ(msgs.size(), 1u);
	const uint8_t *m = msgs[0].data();
	EXPECT_EQ(m[4], 3) << "queued add";
	EXPECT_EQ(be16(m + 8), 50);
	EXPECT_EQ(be32(m + 16), g);
	EXPECT_EQ(be32(m + 20), n.dn_chan);
	EXPECT_EQ(be32(m + 24), 702u);
	j.settle(ch);
	ASSERT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_DELETE, nullptr, &rq), 0);
	EXPECT_EQ(rec->ifc_units, 1) << "released at once";
	uint32_t n_units = if_pfe_max_chan(ch) + 1;
	EXPECT_EQ(if_pfe_get_set_bits_count(rec->ifc_unit_bitstr, n_units), 2u);
	msgs = sent(ch);
	ASSERT_EQ(msgs.size(), 1u);
	EXPECT_EQ(msgs[0][4], 4) << "queued delete";
	j.settle(ch);
	EXPECT_EQ(if_pfe_get_set_bits_count(rec->ifc_unit_bitstr, n_units), 1u)
	    << "cleared in the completion";
	ch->ifd_linkflags &= uint16_t(~IFD_LF_UNIT_SCHED);
	ASSERT_EQ(if_pfe_change_scheduler(ch, 0, true), 0);
}

// A full update with resync sends every DLCI the frame-relay layer keeps
// and only passes the queued ioctls; without that layer nothing is sent.
TEST_F(Dlci, ResyncSendsTheFrameRelayLayersDlcis)
{
	ifd *d = device("t1-0/0/3", 43, IFML_FRAMERELAY);
	ASSERT_EQ(if_pfe_alloc_ifc(d, IFC_ALLOC_MAP, if_msg_dlci_ioctl), 0);
	j.attach(d, p);
	ifl *l = unit(d, 7, 703);
	static dlci_node kept;
	kept = {q922(77), l, 9, nullptr};
	dlci_request rq = {kept.dn_dlci, &kept.dn_chan, &kept};
	ASSERT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_UPDATE, nullptr, &rq), 0);
	EXPECT_TRUE(sent(d, 1).empty()) << "no frame-relay layer";
	static const fr_dlci_ops fr = {
	    [](ifd *, uint32_t addr) { return addr == kept.dn_dlci ? kept.dn_chan : 0xFFFFu; },
	    [](ifd *dev, pfe_peer *peer, fr_dlci_sender s) { return s(dev, peer, &kept, 1); },
	};
	fr_dlci_service = &fr;
	auto msgs = sent(d, 1);
	ASSERT_EQ(msgs.size(), 1u);
	EXPECT_EQ(msgs[0][4], 1);
	EXPECT_EQ(be16(msgs[0].data() + 8), 77);
	EXPECT_EQ(be32(msgs[0].data() + 16), 9u);
	uint32_t cell = 0;
	dlci_request get = {kept.dn_dlci, &cell, nullptr};
	ASSERT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_GET_CHAN, nullptr, &get), 0);
	EXPECT_EQ(cell, 9u);
	get.addr = q922(78);
	ASSERT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_GET_CHAN, nullptr, &get), 0);
	EXPECT_EQ(cell, 0xFFFFu);
}

// Per-unit scheduling off: DLCI 0's group goes back to the root only once
// every peer was handed its release, and the peer owes an acknowledgement.
TEST_F(Dlci, DlciZeroGroupBackAfterThePeersWereTold)
{
	ifd *root = device("ct3-0/2/0", 59, IFD_ENCAPS_CONTROLLER);
	ASSERT_EQ(if_pfe_ctlr_root_maps_alloc(root), 0);
	ifd *ch = device("t1-0/2/0:1", 40, IFML_FRAMERELAY, root);
	ASSERT_EQ(if_pfe_alloc_ifc(ch, IFC_ALLOC_MAP, if_msg_dlci_ioctl), 0);
	j.attach(ch, p);
	ASSERT_EQ(if_pfe_change_scheduler(ch, IFD_LF_UNIT_SCHED, false), 0);
	ifc *rec = if_pfe_ifc_of(ch);
	const uint8_t grp = rec->ifc_groups[0].grp;
	ASSERT_NE(grp, IFC_NO_GROUP);
	if_pfe_ctlr_media *m = if_pfe_ctx(root)->pc_ctlr;
	auto word = [&]() {
		uint16_t w;
		memcpy(&w, m->ctlr_chan_bitstr + 2 * grp, 2);
		return w;
	};
	ASSERT_EQ(word(), 0xFFFF);
	ASSERT_EQ(if_pfe_change_scheduler(ch, 0, false), 0);
	EXPECT_EQ(rec->ifc_unit_bitstr, nullptr);
	EXPECT_EQ(rec->ifc_groups[0].grp, IFC_NO_GROUP);
	EXPECT_EQ(word(), 0xFFFF) << "kept until the peers were told";
	const int saved = pfe_platform_ack_required;
	pfe_platform_ack_required = 1;
	p->pfe_ack_required = 0;
	EXPECT_TRUE(sent(ch).empty());
	EXPECT_NE(p->pfe_ack_required, 0);
	pfe_platform_ack_required = saved;
	j.settle(ch);
	EXPECT_EQ(word(), 0) << "back in the root";
}


// The queuing card's global channel map: 768 channels in 96 bytes, the
// card's own group 0 taken; other cards have neither map nor limits.
TEST(PicChannelMap, OnlyTheQueuingCardHasOne)
{
	pic_table_init(nullptr);
	pic *p = pic_alloc(2, 1, sizeof(pic));
	ASSERT_NE(p, nullptr);
	p->pic_type = 634;
	EXPECT_EQ(pic_pfe_max_channels(p), -1);
	EXPECT_EQ(pic_pfe_max_channel_groups(p), -1);
	EXPECT_EQ(pic_pfe_glob_chan_map(p), nullptr);
	EXPECT_EQ(pic_pfe_qpic_chan_map_alloc(p), EINVAL);
	EXPECT_EQ(pic_pfe_glob_chan_map(nullptr), nullptr);
	EXPECT_EQ(pic_pfe_max_channels(nullptr), -1);
	p->pic_type = PIC_TYPE_QPIC_E3;
	EXPECT_EQ(pic_pfe_glob_chan_map(p), nullptr) << "not made yet";
	ASSERT_EQ(pic_pfe_qpic_chan_map_alloc(p), 0);
	EXPECT_EQ(pic_pfe_qpic_chan_map_alloc(p), EINVAL) << "one map a card";
	EXPECT_EQ(pic_pfe_max_channels(p), 768);
	EXPECT_EQ(pic_pfe_max_channel_groups(p), 48);
	const uint8_t *map = pic_pfe_glob_chan_map(p);
	ASSERT_NE(map, nullptr);
	EXPECT_EQ(map[0], 0xff);
	EXPECT_EQ(map[1], 0xff);
	EXPECT_EQ(if_pfe_get_set_bits_count(map, 768), 16u);
	pic_pfe_qpic_chan_map_free(p);
	EXPECT_EQ(p->pic_serv_options, nullptr);
	EXPECT_EQ(pic_dealloc(p), 0);
}

// An E3 port on a queuing card.
struct E3 : Dlci {
	pic *card = nullptr;
	void SetUp() override
	{
		Dlci::SetUp();
		pic_table_init(nullptr);
		card = pic_alloc(1, 3, sizeof(pic));
		ASSERT_NE(card, nullptr);
		card->pic_type = PIC_TYPE_QPIC_E3;
		ASSERT_EQ(pic_pfe_qpic_chan_map_alloc(card), 0);
	}
	void TearDown() override
	{
		vlx_cap_p->is_state_replica = 0;
		Dlci::TearDown();
		pic_pfe_qpic_chan_map_free(card);
		EXPECT_EQ(pic_dealloc(card), 0);
	}
	uint8_t *map() { return pic_pfe_glob_chan_map(card); }
	bool group_taken(uint32_t g) { return map()[2 * g] == 0xff && map()[2 * g + 1] == 0xff; }
	// A queued E3 port: DLCI 0 holds unit channel 0 of the PIC's first
	// free group.
	ifd *port(const char *name)
	{
		ifd *d = device(name, IFD_PORT_QE3, IFML_FRAMERELAY);
		d->ifd_pic = card;
		EXPECT_EQ(if_pfe_alloc_ifc(d, IFC_ALLOC_MAP, if_msg_dlci_ioctl), 0);
		EXPECT_EQ(if_pfe_change_scheduler(d, IFD_LF_UNIT_SCHED, false), 0);
		d->ifd_linkflags |= IFD_LF_UNIT_SCHED;
		return d;
	}
};

// DLCIs of a queued E3 port get unit channels whose groups come from the
// PIC: the queued message carries the global index of that group, and a
// deleted unit's group goes back to the PIC only once the engines were
// told and its slot is empty.
TEST_F(E3, UnitChannelsFromThePicsGlobalMap)
{
	ifd *d = port("e3-1/3/0");
	ifc *rec = if_pfe_ifc_of(d);
	EXPECT_EQ(rec->ifc_groups[0].grp, 1) << "group 0 is the card's";
	EXPECT_TRUE(group_taken(1));
	j.attach(d, p);
	ifl *l = unit(d, 5, 905);
	dlci_node n = {q922(100), l, 0, nullptr};
	dlci_request rq = {n.dn_dlci, &n.dn_chan, &n};
	ASSERT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_ADD, nullptr, &rq), 0);
	EXPECT_EQ(l->ifl_unit_chan, 1);
	EXPECT_EQ(if_get_dlcivlan_l1index(l), 17u);
	auto msgs = sent(d);
	ASSERT_EQ(msgs.size(), 1u);
	EXPECT_EQ(msgs[0][4], 3) << "queued add";
	EXPECT_EQ(be32(msgs[0].data() + 16), 17u);
	EXPECT_EQ(be32(msgs[0].data() + 24), 905u);
	j.settle(d);

	// A second port takes the next group of the same card.
	ifd *d2 = port("e3-1/3/1");
	EXPECT_EQ(if_pfe_ifc_of(d2)->ifc_groups[0].grp, 2);

	ASSERT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_DELETE, nullptr, &rq), 0);
	EXPECT_EQ(rec->ifc_units, 1);
	msgs = sent(d);
	ASSERT_EQ(msgs.size(), 1u);
	EXPECT_EQ(msgs[0][4], 4) << "queued delete";
	j.settle(d);
	const uint32_t n_units = if_pfe_max_chan(d) + 1;
	EXPECT_EQ(if_pfe_get_set_bits_count(rec->ifc_unit_bitstr, n_units), 1u);
	EXPECT_TRUE(group_taken(1)) << "DLCI 0 still holds the slot";

	// Switching scheduling off gives DLCI 0's group back at once: no root
	// waits for the peers.
	d->ifd_linkflags &= uint16_t(~IFD_LF_UNIT_SCHED);
	ASSERT_EQ(if_pfe_change_scheduler(d, 0, false), 0);
	EXPECT_FALSE(group_taken(1));
	EXPECT_TRUE(group_taken(2));
	d2->ifd_linkflags &= uint16_t(~IFD_LF_UNIT_SCHED);
	ASSERT_EQ(if_pfe_change_scheduler(d2, 0, true), 0);
	EXPECT_EQ(if_pfe_get_set_bits_count(map(), 768), 16u);
}

// The refusals of the E3 kind: the PIC's groups run out, a port without
// a map or its limits; the unit map is left as it was.
TEST_F(E3, RefusalsLeaveTheMapsAsTheyWere)
{
	ifd *d = port("e3-1/3/2");
	ifc *rec = if_pfe_ifc_of(d);
	const uint32_t n = if_pfe_max_chan(d) + 1;
	uint32_t uc = 0;
	for (uint32_t u = 1; u < 16; u++)
		ASSERT_EQ(if_pfe_non_ctlr_chan_op(d, IFC_CHAN_ALLOC, &uc), 0) << u;
	uint8_t saved[PIC_QPIC_MAP_BYTES];
	memcpy(saved, map(), sizeof(saved));
	memset(map(), 0xff, PIC_QPIC_MAP_BYTES);
	EXPECT_EQ(if_pfe_non_ctlr_chan_op(d, IFC_CHAN_ALLOC, &uc), ENOSPC) << "slot 1 finds no group";
	EXPECT_EQ(if_pfe_get_set_bits_count(rec->ifc_unit_bitstr, n), 16u);
	EXPECT_EQ(rec->ifc_units, 16);
	memcpy(map(), saved, sizeof(saved));
	ASSERT_EQ(if_pfe_non_ctlr_chan_op(d, IFC_CHAN_ALLOC, &uc), 0);
	EXPECT_EQ(uc, 16u);
	EXPECT_EQ(rec->ifc_groups[1].grp, 2);
	// Release counts out; clear frees the slot's group.
	EXPECT_EQ(if_pfe_non_ctlr_chan_op(d, IFC_CHAN_RELEASE, &uc), 0);
	EXPECT_TRUE(group_taken(2));
	EXPECT_EQ(if_pfe_non_ctlr_chan_op(d, IFC_CHAN_CLEAR, &uc), 0);
	EXPECT_FALSE(group_taken(2));
	EXPECT_EQ(if_pfe_non_ctlr_chan_op(d, IFC_CHAN_CLEAR, &uc), ENOENT);
	uc = 768;
	EXPECT_EQ(if_pfe_non_ctlr_chan_op(d, IFC_CHAN_CLEAR, &uc), EINVAL);

	struct {
		const char *what;
		uint16_t type;
		bool map;
		int error;
	} const cards[] = {
		{"a card of another type", 634, false, ENOENT},
		{"a queuing card without its map", PIC_TYPE_QPIC_E3, false, ENOENT},
	};
	for (const auto &c : cards) {
		pic other = {};
		other.pic_type = c.type;
		d->ifd_pic = &other;
		EXPECT_EQ(if_pfe_non_ctlr_chan_op(d, IFC_CHAN_ALLOC, &uc), c.error) << c.what;
	}
	d->ifd_pic = nullptr;
	EXPECT_EQ(if_pfe_non_ctlr_chan_op(d, IFC_CHAN_ALLOC, &uc), ENOENT) << "no PIC";
	d->ifd_pic = card;
	EXPECT_EQ(if_pfe_get_set_bits_count(rec->ifc_unit_bitstr, n), 16u);

	// A DLCI whose unit channel cannot be had goes on without one, and
	// its delete releases nothing.
	d->ifd_pic = nullptr;
	ifl *l = unit(d, 7, 907);
	dlci_node dn = {q922(200), l, 0, nullptr};
	dlci_request rq = {dn.dn_dlci, &dn.dn_chan, &dn};
	ASSERT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_ADD, nullptr, &rq), 0);
	EXPECT_EQ(l->ifl_unit_chan, IFL_NO_UNIT_CHAN);
	EXPECT_EQ(rec->ifc_units, 16);
	EXPECT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_DELETE, nullptr, &rq), 0);
	EXPECT_EQ(rec->ifc_units, 16);
	d->ifd_pic = card;
	d->ifd_linkflags &= uint16_t(~IFD_LF_UNIT_SCHED);
	ASSERT_EQ(if_pfe_change_scheduler(d, 0, true), 0);
	EXPECT_EQ(if_pfe_get_set_bits_count(map(), 768), 16u) << "forced off: every group back";
}

// A replica takes the unit channel and group the master chose, from the
// replication information of the unit request it serves, and refuses a
// choice its own maps cannot follow without changing them.
TEST_F(E3, ReplicaFollowsTheMastersChoice)
{
	ifd *d = port("e3-1/3/3");	// as master: DLCI 0 on unit 0, group 1
	ifc *rec = if_pfe_ifc_of(d);
	const uint32_t n = if_pfe_max_chan(d) + 1;
	vlx_cap_p->is_state_replica = 1;
	unit_object_request uo;
	if_obj_entry *entries = uo.entries;
	auto choose = [&](uint32_t u, uint32_t g) {
		entries[0] = {IF_OBJ_SCHED_DLCI, 0, u};
		entries[1] = {IF_OBJ_SCHED_DLCI, 1, g};
		uo.publish();
	};
	net_serving_scope serving(&uo.req);
	struct {
		const char *what;
		uint32_t unit, grp;
		int error;
	} const refused[] = {
		{"no group chosen", 20, 255, ENOMEM},
		{"a group past the card's", 20, 48, EINVAL},
		{"a group another port holds", 20, 0, EINVAL},
		{"a group other than its slot's", 3, 5, EINVAL},
		{"a unit channel already taken", 0, 1, ENOMEM},
		{"a unit channel past the map", 2000, 4, EINVAL},
	};
	uint8_t saved[PIC_QPIC_MAP_BYTES];
	memcpy(saved, map(), sizeof(saved));
	for (const auto &c : refused) {
		choose(c.unit, c.grp);
		uint32_t unit = 0;
		EXPECT_EQ(if_pfe_non_ctlr_chan_op(d, IFC_CHAN_ALLOC, &unit), c.error) << c.what;
		EXPECT_EQ(if_pfe_get_set_bits_count(rec->ifc_unit_bitstr, n), 1u) << c.what;
		EXPECT_EQ(memcmp(saved, map(), sizeof(saved)), 0) << c.what;
	}
	EXPECT_EQ(rec->ifc_units, 1);
	// The master's choices, in a slot of their own and in DLCI 0's.
	choose(37, 6);
	uint32_t unit = 0;
	ASSERT_EQ(if_pfe_non_ctlr_chan_op(d, IFC_CHAN_ALLOC, &unit), 0);
	EXPECT_EQ(unit, 37u);
	EXPECT_EQ(rec->ifc_groups[2].grp, 6);
	EXPECT_TRUE(group_taken(6));
	EXPECT_EQ(if_pfe_get_global_index(d, 37), 6 * 16 + 5);
	choose(3, 1);
	ASSERT_EQ(if_pfe_non_ctlr_chan_op(d, IFC_CHAN_ALLOC, &unit), 0);
	EXPECT_EQ(unit, 3u);
	EXPECT_EQ(rec->ifc_units, 3);

	// Information marked present but not installed, and a request of a
	// kind that carries none, are refused (and logged), not trusted.
	uo.addi = nullptr;
	uint32_t chan = 0;
	uint8_t grp = 0;
	EXPECT_EQ(if_pfe_queued_ifl_rep_info(&chan, &grp), EINVAL);
	uo.type = IF_OBJ_IFF;
	uo.publish();
	EXPECT_EQ(if_pfe_queued_ifl_rep_info(&chan, &grp), EINVAL);
	// A device request names the group of unit channel 0.
	uo.type = IF_OBJ_IFD;
	if_obj_entry dev[IF_OBJ_IFD_SLOTS] = {};
	dev[0] = {IF_OBJ_SCHED_IFD, 0, 9};
	net_req_set_addi(&uo.req, dev);
	ASSERT_EQ(if_pfe_queued_ifl_rep_info(&chan, &grp), 0);
	EXPECT_EQ(chan, 0u);
	EXPECT_EQ(grp, 9);
	// A unit request without the entries: 0 and 0.
	uo.type = IF_OBJ_IFL;
	net_req_set_addi(&uo.req, nullptr);
	ASSERT_EQ(if_pfe_queued_ifl_rep_info(&chan, &grp), 0);
	EXPECT_EQ(grp, 0);
	// No request served: nothing chosen.
	{
		net_serving_scope none(nullptr);
		ASSERT_EQ(if_pfe_queued_ifl_rep_info(&chan, &grp), 0);
		EXPECT_EQ(grp, 255);
	}
	vlx_cap_p->is_state_replica = 0;
	d->ifd_linkflags &= uint16_t(~IFD_LF_UNIT_SCHED);
	ASSERT_EQ(if_pfe_change_scheduler(d, 0, true), 0);
}

// The same on a channel below a root controller: a replica no longer
// refuses its queued units.
TEST_F(Dlci, ReplicaTakesTheMastersUnitChannelBelowARoot)
{
	ifd *root = device("ct3-0/2/0", 59, IFD_ENCAPS_CONTROLLER);
	ASSERT_EQ(if_pfe_ctlr_root_maps_alloc(root), 0);
	ifd *ch = device("t1-0/2/0:1", 40, IFML_FRAMERELAY, root);
	ASSERT_EQ(if_pfe_alloc_ifc(ch, IFC_ALLOC_MAP, if_msg_dlci_ioctl), 0);
	ASSERT_EQ(if_pfe_change_scheduler(ch, IFD_LF_UNIT_SCHED, false), 0);
	ch->ifd_linkflags |= IFD_LF_UNIT_SCHED;
	if_pfe_ctlr_media *m = if_pfe_ctx(root)->pc_ctlr;
	const uint16_t in_use = m->num_channels_in_use;
	vlx_cap_p->is_state_replica = 1;
	unit_object_request uo;
	if_obj_entry *entries = uo.entries;
	entries[0] = {IF_OBJ_SCHED_DLCI, 0, 18};
	entries[1] = {IF_OBJ_SCHED_DLCI, 1, 7};
	uo.publish();
	net_serving_scope serving(&uo.req);
	ifl *l = unit(ch, 3, 703);
	dlci_node n = {q922(60), l, 5, nullptr};	// the master's channel index
	dlci_request rq = {n.dn_dlci, &n.dn_chan, &n};
	ASSERT_EQ(if_msg_dlci_ioctl(l, DLCI_IOCTL_ADD, nullptr, &rq), 0);
	EXPECT_EQ(l->ifl_unit_chan, 18);
	EXPECT_EQ(if_get_dlcivlan_l1index(l), 7u * 16 + 2);
	EXPECT_EQ(m->num_channels_in_use, in_use + 16) << "the root counts the group";
	vlx_cap_p->is_state_replica = 0;
	ch->ifd_linkflags &= uint16_t(~IFD_LF_UNIT_SCHED);
	ASSERT_EQ(if_pfe_change_scheduler(ch, 0, true), 0);
}

} // namespace
} // namespace kernel
