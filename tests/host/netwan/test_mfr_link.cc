// MFR member devices: their unit and family, joining the bundle, the
// control-frame queue and its netisr, frame-relay frames to the bundle,
// and the device's flags reaching the bundle.

#include <gtest/gtest.h>

#include <algorithm>

#include "../net/net_fixture.h"
#include "mfr_link_world.h"
#include "mfr_world.h"
#include "net/if_gen.h"
#include "net/ml/if_mlsubr.h"
#include "net/netisr.h"
#include "netwan/fr/fr_var.h"
#include "netwan/ls/ls_mfr_ifd.h"
#include "sys/errno.h"

namespace {

using namespace mfrlink;
using mfrtest::world;

bytes
lip(const bytes &frame)
{
	bytes b = {MFRLIP_HDR0, MFRLIP_HDR1};
	b.insert(b.end(), frame.begin(), frame.end());
	return b;
}

bool
asked(const engine_op &o)
{
	return std::find(ops.begin(), ops.end(), o) != ops.end();
}

int
slot_of(const ifl *l)
{
	for (int i = 0; i < int(MFR_MB_LINKS); i++)
		if (bundle.slots[i].ifl_index == l->ifl_index)
			return i;
	return -1;
}

struct sent_frame {
	bytes b;
	int32_t flags;
	uint32_t index;
};
std::vector<sent_frame> out;

int
keep(ifd *, mbuf *m)
{
	sent_frame s{bytes(size_t(m_pkthdr(m).len)), m->flags, m_pkthdr(m).lookup_ifl_index};
	m_copydata(m, 0, int(s.b.size()), s.b.data());
	out.push_back(s);
	m_freem(m);
	return 0;
}

TEST(MfrLink, TheDeviceHasOneUnitZero)
{
	boot();
	ifd *d = frworld::make_dev("so-1/0/1", 0, 1500, IFML_MFR);
	ASSERT_NE(d, nullptr);
	int e = 0;
	EXPECT_EQ(make_unit(d, 1, &e), nullptr);
	EXPECT_EQ(e, EINVAL);
	ifl *l = make_unit(d, 0, &e);
	ASSERT_EQ(e, 0);
	// Down until the link protocol says up; point to point.
	EXPECT_EQ(l->ifl_flags & 0x11, 0x11u);
	EXPECT_EQ(l->ifl_encaps, MFR_IFL_ENCAPS);
	EXPECT_EQ(make_unit(d, 0, &e), nullptr);
	EXPECT_EQ(e, EEXIST);
	// A frame-relay device is refused.
	ifd *fr = frworld::make_dev("so-1/0/2");
	ifl_msg m = {};
	ifl *x = nullptr;
	EXPECT_EQ(mfr_bl_iflconfig(fr, nullptr, 1, &m, &x), EINVAL);
	EXPECT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
	EXPECT_EQ(ifl_find(d, 0), nullptr);
	EXPECT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
	EXPECT_EQ(fr->ifd_m.ifdconfig(fr, 3, nullptr), 0);
}

TEST(MfrLink, TheFamilyNeedsABundleAddress)
{
	boot();
	ifd *d = frworld::make_dev("so-1/0/3", 0, 1500, IFML_MFR);
	int e = 0;
	ifl *l = make_unit(d, 0, &e);
	ASSERT_EQ(e, 0);
	const struct {
		bytes addr;
		uint8_t af;
		int error;
	} cases[] = {
	    {bundle_addr("ls-0/0/0"), 2, EPFNOSUPPORT},
	    {{}, MFR_AF, EINVAL},
	    {bundle_addr("ls-0/0/0", 0x20), MFR_AF, EINVAL},
	    {bundle_addr("ls-0/0/0", MFR_SDL_TYPE, 13), MFR_AF, EINVAL},	// 16 bytes
	};
	for (const auto &c : cases) {
		iff *f = nullptr;
		EXPECT_EQ(family(l, 1, c.addr, &f, c.af), c.error);
		EXPECT_EQ(l->ifl_families, nullptr);
	}
	ASSERT_EQ(family(l, 1, bundle_addr("ls-0/0/0")), 0);
	EXPECT_STREQ(mfr_link_of(l)->ml_bl.bid, "ls-0/0/0");
	EXPECT_STREQ(mfr_link_of(l)->ml_bl.lid, "so-1/0/3");
	// A unit with its family stays.
	EXPECT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), EISCONN);
	EXPECT_EQ(family(l, 3, {}), 0);
	EXPECT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
	(void)d->ifd_m.ifdconfig(d, 3, nullptr);
}

TEST(MfrLink, TheFamilyJoinsTheBundleAndSendsAddLink)
{
	boot();
	ops.clear();
	out.clear();
	ifd *d = frworld::make_dev("so-1/0/4", 0, 1500, IFML_MFR);
	d->ifd_m.output = keep;
	int e = 0;
	ifl *l = make_unit(d, 0, &e);
	ASSERT_EQ(family(l, 1, bundle_addr("ls-0/0/0")), 0);
	const int lid = slot_of(l);
	ASSERT_GE(lid, 0);
	EXPECT_TRUE(asked({MFR_PFE_LINK_ADD, uint8_t(lid)}));
	EXPECT_TRUE(mfr_link_of(l)->ml_bl.bl_lflags & MFR_BL_JOINED);
	EXPECT_EQ(mfr_link_of(l)->ml_bl.t_hello_len, bundle.opt.hello);
	ASSERT_FALSE(out.empty());
	const sent_frame &f = out.back();
	ASSERT_GE(f.b.size(), 5u);
	EXPECT_EQ(f.b[0], 0xE1);
	EXPECT_EQ(f.b[2], MFRLIP_ADD_LINK);
	EXPECT_EQ(f.b[3], MFRLIP_IE_BID);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f.b[5])), "ls-0/0/0");
	EXPECT_TRUE(f.flags & M_MFR_KEEPALIVE);
	EXPECT_EQ(f.index, l->ifl_index);
	mbuf *m = frworld::packet(f.b);
	m->flags |= M_MFR_KEEPALIVE;
	mfr_update_keepalive(m);
	EXPECT_FALSE(m->flags & M_MFR_KEEPALIVE);
	m_freem(m);
	// Its information names its slot as link index.
	if_obj_entry o = {};
	ASSERT_EQ(mfr_fill_link_iftlv_obj(1, l, true, &o), 1);
	EXPECT_EQ(o.kind, 4u);
	EXPECT_EQ(o.slot, 19u);
	EXPECT_EQ(o.value, uint32_t(lid));
	ASSERT_EQ(mfr_fill_link_iftlv_obj(2, l, false, &o), 1);
	EXPECT_EQ(o.kind, 5u);
	EXPECT_EQ(o.slot, 8u);
	EXPECT_EQ(mfr_fill_link_iftlv_obj(3, l, true, &o), 0);
	const int need = d->ifd_m.linfo(l, nullptr, 0);
	EXPECT_GT(need, 0);
	bytes info(static_cast<size_t>(need), 0);
	ASSERT_EQ(d->ifd_m.linfo(l, info.data(), 0), need);
	ASSERT_EQ(need, 16);
	EXPECT_EQ(info[0] | info[1] << 8, 104);	// the object-index TLV
	EXPECT_EQ(info[12], lid);
	// Deleting the family takes it out; the unit's delete clears the
	// loop mark of its device.
	ASSERT_EQ(family(l, 3, {}), 0);
	EXPECT_TRUE(asked({MFR_PFE_LINK_DELETE, uint8_t(lid)}));
	EXPECT_EQ(slot_of(l), -1);
	d->ifd_ifflags |= MFR_IFD_LOOPED;
	ASSERT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
	EXPECT_FALSE(d->ifd_ifflags & MFR_IFD_LOOPED);
	(void)d->ifd_m.ifdconfig(d, 3, nullptr);
}

TEST(MfrLink, ControlFramesReachTheProtocolThroughTheNetisr)
{
	member k("so-1/0/5");
	ASSERT_TRUE(k.ok);
	ops.clear();
	ASSERT_EQ(k.rx(lip(world::frame(MFRLIP_ADD_LINK_ACK, 0x1234))), 0);
	ASSERT_EQ(k.rx(lip(world::frame(MFRLIP_ADD_LINK, 0x1235, true))), 0);
	// Nothing happens before the netisr runs.
	EXPECT_EQ(mfr_q.ifq_count, 2);
	EXPECT_EQ(k.bl().state, uint32_t(MFRLIP_ADD_SENT));
	mfr_softintr(nullptr);
	EXPECT_EQ(mfr_q.ifq_count, 0);
	EXPECT_EQ(k.bl().state, uint32_t(MFRLIP_UP));
	EXPECT_FALSE(k.l->ifl_flags & MFR_IFL_HARDDOWN);
	EXPECT_TRUE(k.bl().bl_lflags & MFR_BL_UP);
	EXPECT_TRUE(asked({MFR_PFE_LINK_UP, uint8_t(slot_of(k.l))}));
	EXPECT_EQ(k.bl().counters[MFRC_ACK_RX], 1u);
	// A HELLO_ACK carries its receive time to the round trip.
	ASSERT_EQ(k.rx(lip(world::frame(MFRLIP_HELLO_ACK, 0x1236))), 0);
	ASSERT_NE(mfr_q.ifq_head, nullptr);
	EXPECT_NE(m_tag_locate(mfr_q.ifq_head, 0, MFR_TAG_RXTIME, nullptr), nullptr);
	mfr_softintr(nullptr);
	EXPECT_EQ(k.bl().counters[MFRC_HACK_RX], 1u);
	// The device disabled: the link goes down in its bundle.
	ops.clear();
	k.d->ifd_ifflags |= MFR_IFD_DOWN;
	mfr_bl_linkstate_ifd_change(k.d);
	EXPECT_FALSE(k.bl().bl_lflags & MFR_BL_UP);
	EXPECT_TRUE(asked({MFR_PFE_LINK_DOWN, uint8_t(slot_of(k.l))}));
	EXPECT_EQ(k.bl().last_flags & MFR_IFD_DOWN, MFR_IFD_DOWN);
}

TEST(MfrLink, ItsLinkFollowsTheDevicesFamiliesAndOnlyTheirChange)
{
	member k("so-1/0/9");
	ASSERT_TRUE(k.ok);
	ASSERT_EQ(k.rx(lip(world::frame(MFRLIP_ADD_LINK_ACK, 0x2234))), 0);
	ASSERT_EQ(k.rx(lip(world::frame(MFRLIP_ADD_LINK, 0x2235, true))), 0);
	mfr_softintr(nullptr);
	ASSERT_TRUE(k.bl().bl_lflags & MFR_BL_UP);
	const uint8_t lid = uint8_t(slot_of(k.l));
	// Families down: the link leaves the bundle's up links.
	ops.clear();
	if_pfe_ifd_iffdown(k.d, 0);
	EXPECT_FALSE(k.bl().bl_lflags & MFR_BL_UP);
	EXPECT_TRUE(asked({MFR_PFE_LINK_DOWN, lid}));
	// Flags that did not change in their down bits tell the link nothing.
	ops.clear();
	if_pfe_ls_mfr_link_ifd_change(k.d, k.d->ifd_ifflags, k.d->ifd_ifflags);
	EXPECT_TRUE(ops.empty());
	// Nor does a device of another encapsulation or a PIC's own device.
	if_pfe_ls_mfr_link_ifd_change(bundle_dev, 0, MFR_IFD_DOWN);
	if_pfe_ls_mfr_link_ifd_change(nullptr, 0, MFR_IFD_DOWN);
	EXPECT_TRUE(ops.empty());
	// Families up again: the protocol starts the link afresh.
	if_pfe_ifd_iffdown(k.d, 1);
	EXPECT_EQ(k.bl().last_flags & MFR_IFD_DOWN, 0u);
}

TEST(MfrLink, TheQueueHolds200FramesOr10000Bytes)
{
	member k("so-1/0/6");
	ASSERT_TRUE(k.ok);
	const bytes hello = lip(world::frame(MFRLIP_HELLO, 7));
	for (int i = 0; i < 200; i++)
		ASSERT_EQ(k.rx(hello), 0) << i;
	const int drops = mfr_q.ifq_drops;
	EXPECT_EQ(k.rx(hello), ENOBUFS);
	EXPECT_EQ(mfr_q.ifq_drops, drops + 1);
	mfr_softintr(nullptr);	// 51 a run
	EXPECT_EQ(mfr_q.ifq_count, 149);
	while (mfr_q.ifq_count != 0)
		mfr_softintr(nullptr);
	bytes big = lip(world::frame(MFRLIP_HELLO, 7, false, bytes(192, 0)));
	big.resize(200);
	for (int i = 0; i < 50; i++)
		ASSERT_EQ(k.rx(big), 0) << i;
	EXPECT_EQ(mfr_q.ifq_len, 10000);
	EXPECT_EQ(k.rx(hello), ENOBUFS);
}

TEST(MfrLink, OtherControlFramesAndRuntsAreDropped)
{
	member k("so-1/0/7");
	ASSERT_TRUE(k.ok);
	uint32_t before[MFRC_N];
	memcpy(before, k.bl().counters, sizeof before);
	bytes b = lip(world::frame(MFRLIP_HELLO, 9));
	b[0] = 0xA1;	// B and C without E
	ASSERT_EQ(k.rx(b), 0);
	EXPECT_EQ(k.rx({0xE1, 0x00, MFRLIP_HELLO, 0}), 0);	// 4 bytes: never queued
	EXPECT_EQ(mfr_q.ifq_count, 1);
	mfr_softintr(nullptr);
	EXPECT_EQ(mfr_q.ifq_count, 0);
	EXPECT_EQ(memcmp(before, k.bl().counters, sizeof before), 0);
}

TEST(MfrLink, FrameRelayFramesGoToTheBundleDevice)
{
	member k("so-1/0/8");
	ASSERT_TRUE(k.ok);
	fr_lmi_q_init();
	const int lmi = fr_lmi_q.ifq_count;
	// B, E, bit 0, sequence 0x123; then DLCI 0, UI, the LMI's discriminator.
	ASSERT_EQ(k.rx({0xC3, 0x23, 0x00, 0x01, 0x03, 0x08, 0x00, 0x75}), 0);
	EXPECT_EQ(mfr_q.ifq_count, 0);
	ASSERT_EQ(fr_lmi_q.ifq_count, lmi + 1);
	mbuf *m = fr_lmi_q.ifq_tail;
	EXPECT_EQ(m_pkthdr(m).proto_word1, bundle_dev->ifd_index);
	uint8_t first[2];
	m_copydata(m, 0, 2, first);
	EXPECT_EQ(first[0], 0x00);
	EXPECT_EQ(first[1], 0x01);
	// A fragment of an LMI frame (no E) is dropped.
	ASSERT_EQ(k.rx({0x81, 0x23, 0x00, 0x01, 0x03, 0x08, 0x00, 0x75}), 0);
	EXPECT_EQ(fr_lmi_q.ifq_count, lmi + 1);
	while (fr_lmi_q.ifq_count > lmi)
		m_freem(ifq_dequeue(&fr_lmi_q));
}

TEST(MfrLink, ALinkWhoseBundleIsMissingWaitsUnjoined)
{
	boot();
	ifd *d = frworld::make_dev("so-1/0/9", 0, 1500, IFML_MFR);
	int e = 0;
	ifl *l = make_unit(d, 0, &e);
	ASSERT_EQ(family(l, 1, bundle_addr("ls-9/0/0")), 0);
	mfr_link *k = mfr_link_of(l);
	EXPECT_FALSE(k->ml_bl.bl_lflags & MFR_BL_JOINED);
	EXPECT_EQ(mfr_bl_link_op(k, MFR_LINK_ADD), ENOENT);
	ml_pending *p = ml_get_bundle_from_name("ls-9/0/0");
	ASSERT_NE(p, nullptr);
	EXPECT_NE(std::find(std::begin(p->mp_links), std::end(p->mp_links), l), std::end(p->mp_links));
	// A bundle device not yet ready takes no link either.
	bundle_dev->ifd_devflags &= ~MFR_BUNDLE_READY;
	member w("so-1/0/10");
	EXPECT_FALSE(w.bl().bl_lflags & MFR_BL_JOINED);
	// The link protocol coming up cannot join it either: it stays out of
	// the bundle, neither joined nor up there.
	ASSERT_FALSE(w.l->ifl_flags & MFR_IFL_DOWN);
	mfrlip_is_up(&w.bl());
	EXPECT_EQ(w.bl().bl_lflags & (MFR_BL_JOINED | MFR_BL_UP), 0);
	bundle_dev->ifd_devflags |= MFR_BUNDLE_READY;
	EXPECT_EQ(mfr_bl_link_op(mfr_link_of(w.l), MFR_LINK_ADD), 0);
	EXPECT_TRUE(w.bl().bl_lflags & MFR_BL_JOINED);
	ASSERT_EQ(family(l, 3, {}), 0);
	EXPECT_EQ(std::find(std::begin(p->mp_links), std::end(p->mp_links), l), std::end(p->mp_links));
	(void)d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr);
	(void)d->ifd_m.ifdconfig(d, 3, nullptr);
}

} // namespace

namespace mfrlink {

// A standby's link takes the slot its master gave it, as the family or
// unit request served carries it: none known, it holds none; a slot another
// link holds is refused; a new index moves it there; its information
// names the slot it holds.
TEST(MfrLink, AStandbysLinkTakesTheSlotItsMasterGaveIt)
{
	nettest::as_backup backup;
	member a("so-5/0/0"), b("so-5/0/1");
	ASSERT_TRUE(a.ok);
	ASSERT_TRUE(b.ok);
	auto slot_of = [](const member &m) {
		for (int i = 0; i < int(MFR_MB_LINKS); i++)
			if (bundle.slots[i].ifl_index == m.l->ifl_index)
				return i;
		return -1;
	};
	EXPECT_EQ(slot_of(a), -1) << "no index yet";
	ops.clear();
	{
		nettest::replica_request rq(IF_OBJ_IFF, {{5, ML_IFF_OBJ_LINDEX, 3}});
		ASSERT_EQ(family(a.l, 2, bundle_addr("ls-0/0/0")), 0);
	}
	EXPECT_EQ(a.bl().link_index, 3);
	EXPECT_EQ(slot_of(a), 3);
	EXPECT_NE(std::find(ops.begin(), ops.end(), engine_op{MFR_PFE_LINK_ADD, 3}), ops.end());
	{
		nettest::replica_request rq(IF_OBJ_IFF, {{5, ML_IFF_OBJ_LINDEX, 3}});
		ASSERT_EQ(family(b.l, 2, bundle_addr("ls-0/0/0")), 0);
	}
	EXPECT_EQ(slot_of(b), -1) << "the slot is a's";
	EXPECT_EQ(slot_of(a), 3);
	{
		nettest::replica_request rq(IF_OBJ_IFL, {{4, ML_IFL_OBJ_LINDEX, 6}});
		ASSERT_EQ(change_unit(a.l, 0), 0);
	}
	EXPECT_EQ(bundle.slots[3].ifl_index, 0u);
	EXPECT_EQ(slot_of(a), 6);
	EXPECT_EQ(a.bl().link_index, 6);
	if_obj_entry e = {};
	ASSERT_EQ(mfr_fill_link_iftlv_obj(1, a.l, true, &e), 1);
	EXPECT_EQ(e.slot, ML_IFL_OBJ_LINDEX);
	EXPECT_EQ(e.value, 6u);
}

} // namespace mfrlink
