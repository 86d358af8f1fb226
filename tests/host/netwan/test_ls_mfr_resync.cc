// MFR bundle units toward the forwarding engines: an engine that learns a
// unit hears the bundle's add, each member of the device's table and the
// bundle up; members' link requests carry their own unit's fields; on a
// backup engine the links take the next hops the master gave them.

#include <gtest/gtest.h>

#include "../ether/ge_peer_fixture.h"
#include "ls_packets.h"
#include "mfr_link_world.h"
#include "net/if_gen.h"
#include "net/net_request.h"
#include "net/rnh/rnh.h"
#include "netwan/fr/mfr_bundle.h"
#include "netwan/ls/ls_ioctl_req.h"
#include "netwan/ls/ls_mfr.h"
#include "netwan/ls/ls_mfr_cfg.h"
#include "netwan/ls/ls_mfr_mb.h"
#include "netwan/ls/ls_mfr_resync.h"
#include "netwan/ls/ls_module.h"
#include "netwan/ls/ls_sendmsg.h"
#include "vlx/vlx_prodinfo.h"

namespace {

using namespace kernel;
using bytes = std::vector<uint8_t>;
using mfrlink::bundle_addr;
using mfrlink::family;
using mfrlink::make_unit;
using pfetest::rd16;
using pfetest::rd32;

// An MFR bundle device with its unit 0 known to one engine, and member
// devices that join it on demand.
struct LsMfrResync : ::testing::Test {
	wantest::dev_rq rq{"ls-3/2/0:1", LS_PT_LS, uint8_t(IFML_MFR)};
	// Made by the link-services module, as the routing socket makes it.
	int add_device()
	{
		return if_pfe_ls_ifd_add(nullptr, 1, int(strlen(rq.name)), rq.name, &rq.msg, &b);
	}
	ifd *b = nullptr;
	ifl *u = nullptr;
	pfe_peer *p = nullptr;
	gepeer::unit_journal j;
	ifd *mdev[2] = {};
	ifl *member[2] = {};

	void SetUp() override
	{
		frworld::boot();
		host_mbuf_boot();
		gepeer::unit_journal::init_registry();
		ASSERT_EQ(add_device(), 0);
		ASSERT_EQ(wantest::unit_rq(0, 48).add(b, &u), 0);
		p = gepeer::online_peer();
		ASSERT_NE(p, nullptr);
		j.attach(u, p);
		gepeer::wires.clear();
	}
	void TearDown() override
	{
		if (b == nullptr || u == nullptr || p == nullptr)
			return;
		for (int i = 0; i < 2; i++) {
			if (member[i] == nullptr)
				continue;
			if (member[i]->ifl_families != nullptr)
				(void)family(member[i], 3, {});
			(void)mdev[i]->ifd_m.iflconfig(mdev[i], member[i], 3, nullptr, nullptr);
			(void)mdev[i]->ifd_m.ifdconfig(mdev[i], 3, nullptr);
		}
		j.detach(u);
		(void)b->ifd_m.iflconfig(b, u, 3, nullptr, nullptr);
		(void)b->ifd_m.ifdconfig(b, 3, nullptr);
		while (mfr_q.ifq_head != nullptr)
			m_freem(ifq_dequeue(&mfr_q));
		pfe_peer_free(p);
		pfe_listener_init();
		gepeer::wires.clear();
	}
	// Member i: its device and unit, joined to the bundle when join is set.
	ifl *make_member(int i, bool join = true)
	{
		static const char *names[] = {"so-3/2/0", "so-3/2/1"};
		int e = -1;
		mdev[i] = frworld::make_dev(names[i], 0, 1500, IFML_MFR);
		member[i] = mdev[i] != nullptr ? make_unit(mdev[i], 0, &e) : nullptr;
		if (member[i] != nullptr && join)
			EXPECT_EQ(family(member[i], 1, bundle_addr("ls-3/2/0:1")), 0);
		return member[i];
	}
	ml_bundle *area() { return ls_bundle_area(u); }
	// The IFD-ioctl payloads the engine got since the last look.
	std::vector<bytes> got()
	{
		EXPECT_EQ(peer_flush(p), 0);
		std::vector<bytes> out;
		for (const gepeer::wire &w : gepeer::wires)
			if (w.type == IPC_MSG_TYPE_IFM && w.subtype == IF_PFE_IFD_IOCTL)
				out.push_back(w.payload);
		gepeer::wires.clear();
		return out;
	}
	// What the engine was offered of the unit's queue, which then settles.
	std::vector<bytes> deliver()
	{
		EXPECT_EQ(if_pfe_ml_ioctl_offer(u, IFS_OP_CHG, p), 0);
		std::vector<bytes> w = got();
		j.settle(u);
		return w;
	}
	static std::vector<uint8_t> codes(const std::vector<bytes> &w)
	{
		std::vector<uint8_t> c;
		for (const bytes &m : w)
			c.push_back(m[4]);
		return c;
	}
};

// A member joining reaches the engine as a link add carrying the member's
// unit and the link's next hop.
TEST_F(LsMfrResync, AJoiningMemberIsAddedAtTheEngine)
{
	(void)deliver();
	ifl *m = make_member(0);
	ASSERT_NE(m, nullptr);
	const std::vector<bytes> w = deliver();
	ASSERT_EQ(codes(w), (std::vector<uint8_t>{IOCTL_ML_LINK_ADD}));
	const uint8_t *body = w[0].data() + 8;
	EXPECT_EQ(rd32(body + 0), u->ifl_index);
	EXPECT_EQ(rd32(body + 4), m->ifl_index);
	EXPECT_EQ(rd16(body + 8), ls_bundle_bid(u));
	EXPECT_EQ(body[10], 0) << "link id 0";
	EXPECT_EQ(rd32(body + 16), area()->mb_slots[0].mls_nhidx);
	EXPECT_NE(area()->mb_slots[0].mls_nhidx, 0u);
}

// An engine learning the unit is told the whole bundle through the
// device's method, and nothing of what was queued before; links go up,
// and the bundle with them, only while enough are up.
TEST_F(LsMfrResync, AnEngineLearningTheUnitHearsTheWholeBundle)
{
	ifl *m[2] = {make_member(0), make_member(1)};
	ASSERT_NE(m[0], nullptr);
	ASSERT_NE(m[1], nullptr);
	struct row {
		bool links_up;
		std::vector<uint8_t> codes;
	};
	const row rows[] = {
	    {false, {IOCTL_MFR_BUNDLE_ADD, IOCTL_ML_LINK_ADD, IOCTL_ML_LINK_ADD}},
	    {true, {IOCTL_MFR_BUNDLE_ADD, IOCTL_ML_LINK_ADD, IOCTL_ML_LINK_UP, IOCTL_ML_LINK_ADD,
		IOCTL_ML_LINK_UP, IOCTL_ML_BUNDLE_UP}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.links_up);
		for (ifl *l : m) {
			mfr_bl &bl = mfr_link_of(l)->ml_bl;
			bl.bl_lflags = r.links_up ? bl.bl_lflags | MFR_BL_UP : bl.bl_lflags & ~MFR_BL_UP;
			l->ifl_flags = r.links_up ? l->ifl_flags & ~0x1u : l->ifl_flags | 0x1u;
		}
		ASSERT_EQ(b->ifd_m.iflupdate(u, IFS_OP_ADD, p), 0);
		const std::vector<bytes> w = got();
		EXPECT_EQ(codes(w), r.codes);
		ASSERT_FALSE(w.empty());
		EXPECT_EQ(rd16(w[0].data() + 8 + 6), ls_bundle_bid(u)) << "the add names the bid";
		for (const bytes &msg : w) {
			if (msg[4] != IOCTL_ML_LINK_ADD && msg[4] != IOCTL_ML_LINK_UP)
				continue;
			const uint8_t lid = msg[8 + 10];
			ASSERT_LT(lid, 2);
			EXPECT_EQ(rd32(msg.data() + 8 + 4), m[lid]->ifl_index);
			EXPECT_EQ(rd32(msg.data() + 8 + 16), area()->mb_slots[lid].mls_nhidx);
		}
		// What was queued was only marked taken.
		ASSERT_EQ(b->ifd_m.iflupdate(u, IFS_OP_CHG, p), 0);
		EXPECT_TRUE(got().empty());
		j.settle(u);
	}
	// The resynchronisation takes no second reference to a link next hop.
	EXPECT_EQ(rnh_lookup(area()->mb_slots[0].mls_nhidx)->rnh_refcnt, 1u);
}

// On a backup engine a unit takes the link next hops its master named in
// the replicated unit request: a link is added under the master's index,
// and a link the master named none for is not added.
TEST_F(LsMfrResync, ABackupAddsLinksUnderTheMastersNextHops)
{
	ifl *m[2] = {make_member(0, false), make_member(1, false)};
	ASSERT_NE(m[0], nullptr);
	ASSERT_NE(m[1], nullptr);
	(void)deliver();
	uint8_t type = IF_OBJ_IFL, flags = 0;
	void *addi = nullptr;
	net_request req = {};
	req.type = &type;
	req.flags = &flags;
	req.addi = &addi;
	if_obj_entry entries[IF_OBJ_IFL_SLOTS] = {};
	entries[LS_IFL_OBJ_MFR_NH + 0] = {IF_OBJ_IFL, LS_IFL_OBJ_MFR_NH + 0, 0x7A01};
	net_req_set_addi(&req, entries);
	net_serving_scope serving(&req);

	EXPECT_FALSE(if_pfe_ls_mfr_fill_link_nhs_from_rtcb(u)) << "a master takes none";
	EXPECT_EQ(area()->mb_slots[0].mls_nhidx, 0u);
	static vlx_kernel_caps caps;
	vlx_kernel_caps *old = vlx_cap_p;
	vlx_cap_p = &caps;
	caps.is_state_replica = 1;
	type = IF_OBJ_IFF;
	EXPECT_FALSE(if_pfe_ls_mfr_fill_link_nhs_from_rtcb(u)) << "not a unit request";
	type = IF_OBJ_IFL;
	ASSERT_TRUE(if_pfe_ls_mfr_fill_link_nhs_from_rtcb(u));
	EXPECT_EQ(area()->mb_slots[0].mls_nhidx, 0x7A01u);
	EXPECT_EQ(area()->mb_slots[1].mls_nhidx, 0u);
	for (int lid = 0; lid < 2; lid++) {
		area()->mb_slots[lid].mls_ifl = m[lid]->ifl_index;
		EXPECT_EQ(if_pfe_ls_mfr_sendmsg_link(u, ML_LINK_ADD, lid), 0) << lid;
	}
	const std::vector<bytes> w = deliver();
	vlx_cap_p = old;
	ASSERT_EQ(codes(w), (std::vector<uint8_t>{IOCTL_ML_LINK_ADD}));
	EXPECT_EQ(w[0][8 + 10], 0);
	EXPECT_EQ(rd32(w[0].data() + 8 + 16), 0x7A01u);
	ASSERT_NE(area()->mb_link_nh[0], nullptr);
	EXPECT_EQ(area()->mb_link_nh[0]->rnh_index, 0x7A01u);
	EXPECT_EQ(area()->mb_link_nh[1], nullptr) << "no next hop named, no link";
	for (int lid = 0; lid < 2; lid++)
		area()->mb_slots[lid].mls_ifl = 0;
	(void)if_pfe_ls_mfr_sendmsg_link_child_ifd(u, u, ML_LINK_DELETE, 0);
	j.settle(u);
}

} // namespace

namespace {

// The bundle device's LMI frames leave over its lowest member that is
// neither down nor disabled, each with the bundle's next LMI sequence
// number; without such a member the frame is dropped, and a backup
// sends nothing.
TEST_F(LsMfrResync, TheBundlesLmiLeavesOverAnOpenMember)
{
	ifl *m[2] = {make_member(0), make_member(1)};
	ASSERT_NE(m[0], nullptr);
	ASSERT_NE(m[1], nullptr);
	mfr_mb *mb = mfr_mb_of(b);
	ASSERT_NE(mb, nullptr);
	const u_int mbufs = mbstat.m_mbufs;
	auto lmi = [] { return lstest::ls_test_packet({0x00, 0x01, 0x03, 0x08, 0x00, 0x75}, 8); };
	for (ifl *l : m)
		l->ifl_flags |= 0x1;
	const uint16_t seq = mb->lmi_seq;
	EXPECT_EQ(b->ifd_m.output(b, lmi()), EIO) << "every member down";
	EXPECT_EQ(mb->lmi_seq, seq);
	m[1]->ifl_flags &= ~0x3u;
	EXPECT_EQ(b->ifd_m.output(b, lmi()), 0);
	EXPECT_EQ(mb->lmi_seq, seq + 1) << "a frame sent";
	static vlx_kernel_caps caps;
	vlx_kernel_caps *old = vlx_cap_p;
	vlx_cap_p = &caps;
	caps.is_state_replica = 1;
	EXPECT_EQ(b->ifd_m.output(b, lmi()), 0);
	vlx_cap_p = old;
	EXPECT_EQ(mb->lmi_seq, seq + 1) << "a backup sends none";
	EXPECT_EQ(mbstat.m_mbufs, mbufs) << "every frame consumed";
}

} // namespace

namespace {

// An MFR bundle unit is a frame-relay unit of its device: its address is
// its DLCI, which its bundle add carries; an address of another kind is
// refused and leaves no unit.
TEST_F(LsMfrResync, AnMfrUnitsAddressIsItsDlci)
{
	struct {
		const char *what;
		bytes addr;
		int error;
		uint16_t dlci;
	} rows[] = {
		{"DLCI 100", frworld::sdl(frworld::q922(100)), 0, 100},
		{"DLCI 1007", frworld::sdl(frworld::q922(1007)), 0, 1007},
		{"no address", {}, 0, 0},
		{"an ATM address", {16, 18, 0, 0, 0, 0, 0, 0, 7, 0, 4, 0, 0, 1, 0, 32}, EINVAL, 0},
		{"a DLCI of a length its bytes do not give", frworld::sdl({0x18, 0x40, 0x00}),
		    EINVAL, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		wantest::unit_rq rq(1, 48, r.addr);
		ifl *l = nullptr;
		ASSERT_EQ(rq.add(b, &l), r.error);
		if (r.error != 0) {
			EXPECT_EQ(ifl_find(b, 1), nullptr);
			continue;
		}
		ASSERT_NE(l, nullptr);
		EXPECT_EQ(ls_mfr_dlci(l), r.dlci);
		EXPECT_NE(ls_bundle_bid(l), LS_BID_NONE) << "a bundle at its PIC";
		ASSERT_EQ(b->ifd_m.iflconfig(b, l, 3, nullptr, nullptr), 0);
	}
}

} // namespace
