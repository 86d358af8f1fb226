// DLCI channels of frame-relay devices to an engine: the Q.922 address
// forms, the channel ioctl's substructures and the IFD ioctl messages they
// become, the two-phase release of a deleted DLCI's channel, the queued
// layout with the unit's unit channel, the full update, and DLCI 0's
// group handed back to the root only after the peers were told.

#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../ether/ge_peer_fixture.h"
#include "machine/host_console.h"
#include "machine/host_mbuf.h"
#include "net/if_fr_dlci.h"
#include "netpfe/if_pfe_chan.h"
#include "netpfe/if_pfe_ctlr.h"
#include "netpfe/if_pfe_ctx.h"
#include "netpfe/if_pfe_dlci.h"
#include "netpfe/if_pfe_ifd.h"
#include "netpfe/if_pfe_ifd_ioctl.h"
#include "netpfe/pfe_proxy.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "vlx/vlx_caps.h"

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
				out.push_back(w.pl);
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

} // namespace
} // namespace kernel
