// Frame-relay units as MLFR member links: joining through their member
// family, waiting for their bundle, their state in it following their
// device and its LMI, and switchover to a redundant partner.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "../net/net_fixture.h"
#include "fr_world.h"
#include "net/if_alias.h"
#include "net/if_gen.h"
#include "net/ml/if_mlops.h"
#include "netinet/media/in_frame.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_input.h"
#include "netwan/fr/fr_var.h"
#include "net/netisr.h"
#include "netiso/esis.h"
#include "netinet/media/in_ml_member.h"
#include "netwan/fr/mlfr_link.h"
#include "netpfe/if/if_pfe_chan.h"
#include "net/if_fr_dlci.h"
#include "sys/errno.h"

namespace mlfr_t {

using namespace frworld;

constexpr uint8_t ENC_MLFR_LINK = 10;
std::vector<std::string> msgs;

int
bundle_msg(ifl *, int op)
{
	msgs.push_back("bundle " + std::to_string(op));
	return 0;
}
int
link_msg(ifl *, int op, int lindex)
{
	msgs.push_back("link " + std::to_string(op) + " " + std::to_string(lindex));
	return 0;
}
const ml_dev_ops dev_ops = {bundle_msg, link_msg, nullptr, nullptr};

struct bundle_unit {
	ifl *l = nullptr;
	ml_bundle b = {};
};
std::vector<bundle_unit *> bundles;

ml_bundle *
area_of(const ifl *l)
{
	for (bundle_unit *u : bundles)
		if (u->l == l)
			return &u->b;
	return nullptr;
}

const fr_unit &
fu(const ifl *l)
{
	return wan_unit_of(l)->wu_fr;
}

class Mlfr : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		frworld::boot();
		ml_bundle_of = area_of;
		ASSERT_EQ(iff_binding_register(IFF_LINK_FRAME, AF_ML_FR, ml_fr_iffconfig), 0);
	}
	void SetUp() override
	{
		msgs.clear();
		ls = make_dev(("ls-7/0/" + std::to_string(seq)).c_str(), 0, 1500, WAN_IFE_MLFR,
		    LS_PT_LS);
		dev = make_dev(("so-4/0/" + std::to_string(seq)).c_str());
		seq++;
		ASSERT_NE(ls, nullptr);
		ASSERT_NE(dev, nullptr);
	}
	void TearDown() override
	{
		for (ifl *l : units) {
			if (l->ifl_families != nullptr)
				(void)family(l, 3);
			(void)delete_unit(l);
		}
		for (bundle_unit *u : bundles) {
			ml_bundle_release(&u->b);
			(void)delete_unit(u->l);
			delete u;
		}
		bundles.clear();
		units.clear();
	}
	// A bundle unit of the link-services device, known to the multilink
	// layer.
	bundle_unit *make_bundle(uint32_t unit)
	{
		auto *u = new bundle_unit;
		EXPECT_EQ(make_unit(ls, unit, {}, 0, 0, &u->l), 0);
		EXPECT_EQ(ml_bundle_init(&u->b, u->l, 51), 0);
		u->b.mb_kind = MLFR_BUNDLE_KIND;
		u->b.mb_dev = &dev_ops;
		bundles.push_back(u);
		return u;
	}
	ifl *member(uint32_t unit, uint32_t dlci, ifd *d = nullptr, uint8_t encaps = ENC_MLFR_LINK)
	{
		ifl *l = nullptr;
		EXPECT_EQ(make_unit(d != nullptr ? d : dev, unit, q922(dlci), FR_IFL_P2P, encaps, &l), 0);
		if (l != nullptr)
			units.push_back(l);
		return l;
	}
	// The member family, naming the bundle unit of this test's device.
	int family(ifl *l, int op, uint32_t bundle_unit = 1)
	{
		const std::string name = std::string(ls->ifd_name) + "." + std::to_string(bundle_unit);
		bytes a(12 + 16, 0);
		a[0] = uint8_t(a.size());
		a[8] = 108;
		a[10] = 16;
		memcpy(&a[12], name.data(), name.size());
		a[12 + 15] = uint8_t(name.size());
		iff_req r = {};
		r.af = AF_ML_FR;
		r.lladdr = a.data();
		r.lladdr_len = uint16_t(a.size());
		iff *f = nullptr;
		return l->ifl_ifd->ifd_m.iffconfig(l, op == 1 ? nullptr : l->ifl_families, op, &r, &f,
		    nullptr);
	}
	static inline int seq;
	ifd *ls = nullptr, *dev = nullptr;
	std::vector<ifl *> units;
};

TEST_F(Mlfr, TheMemberFamilyJoinsTheBundleAndBringsTheLinkUp)
{
	bundle_unit *b = make_bundle(1);
	ifl *l = member(0, 100);
	ASSERT_EQ(family(l, 1), 0);
	EXPECT_EQ(fu(l).fu_lflags, MLFR_JOINED | MLFR_UP);
	EXPECT_EQ(fu(l).fu_lindex, 0);
	EXPECT_EQ(b->b.mb_slots[0].mls_ifl, l->ifl_index);
	EXPECT_EQ(fr_nbundled(dev), 1);
	EXPECT_TRUE(fr_dev_of(dev)->fd_flags & FR_FD_MLFR);
	// Up again changes nothing.
	msgs.clear();
	mlfr_linkstate_op(l, 0);
	EXPECT_TRUE(msgs.empty());
	EXPECT_EQ(mlfr_link_op(l, ML_OP_ADD), EEXIST);
	// The unit's down flag takes it down in the bundle.
	ASSERT_EQ(change_unit(l, {}, FR_IFL_P2P | FR_IFL_DOWN), 0);
	EXPECT_EQ(fu(l).fu_lflags, MLFR_JOINED);
	ASSERT_EQ(family(l, 3), 0);
	EXPECT_EQ(fu(l).fu_lflags, 0);
	EXPECT_EQ(b->b.mb_slots[0].mls_ifl, 0u);
	EXPECT_FALSE(fr_dev_of(dev)->fd_flags & FR_FD_MLFR);
}

// A member device of encapsulation 18: its signalling and the frames of a
// link not joined are frame relay's, a joined link's the bundle's.
TEST_F(Mlfr, AMemberDeviceHandsItsJoinedLinksFramesToTheBundle)
{
	if (netisrs[NETISR_ISO].queue == nullptr)
		esis_init();
	ifd *d = make_dev(("so-5/0/" + std::to_string(seq)).c_str(), 0, 1500, WAN_IFE_MLFR_LINK);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->ifd_input, if_pfe_ls_mlfr_bl_input);
	EXPECT_EQ(dev->ifd_input, fr_input) << "plain frame relay keeps its input";
	bundle_unit *b = make_bundle(1);
	iff iso = {};
	iso.iff_af = 7;
	iso.iff_ifl = b->l;
	b->l->ifl_families = &iso;
	ifl *l = member(0, 100, d);
	ASSERT_NE(l, nullptr);
	auto rx = [&](const bytes &f, uint32_t index) {
		mbuf *m = packet(f);
		m_pkthdr(m).rcv_ifl_index = index;
		return d->ifd_input(d, m);
	};
	auto drain = [] {
		while (mbuf *m = ifq_dequeue(netisrs[NETISR_ISO].queue))
			m_freem(m);
	};
	bytes clnp = q922(100);
	clnp.insert(clnp.end(), {0x03, 0x81, 1, 2, 3});
	// Not joined yet: frame relay's input, where the unit has no ISO.
	drain();
	EXPECT_EQ(rx(clnp, l->ifl_index), EPROTONOSUPPORT);
	EXPECT_EQ(netisrs[NETISR_ISO].queue->ifq_head, nullptr);
	// Joined: the address goes and the bundle receives the rest.
	ASSERT_EQ(family(l, 1), 0);
	ASSERT_TRUE(fu(l).fu_lflags & MLFR_JOINED);
	EXPECT_EQ(rx(clnp, l->ifl_index), 0);
	mbuf *got = netisrs[NETISR_ISO].queue->ifq_head;
	ASSERT_NE(got, nullptr);
	EXPECT_EQ(m_pkthdr(got).rcv_ifl_index, b->l->ifl_index);
	EXPECT_EQ(m_pkthdr(got).len, int(clnp.size()) - 3);
	EXPECT_EQ(uint8_t(got->data[0]), 0x81);
	drain();
	// DLCI 0 is the link's LMI, joined or not.
	const int lmiq = fr_lmi_q.ifq_count;
	EXPECT_EQ(rx({0x00, 0x01, 0x03, 0x08, 0x00, 0x75, 0x51, 0x01, 0x00}, l->ifl_index), 0);
	EXPECT_EQ(fr_lmi_q.ifq_count, lmiq + 1);
	EXPECT_EQ(netisrs[NETISR_ISO].queue->ifq_head, nullptr);
	// A frame without its member unit is dropped.
	EXPECT_EQ(rx(clnp, 0x3fff), ENOENT);
	EXPECT_EQ(netisrs[NETISR_ISO].queue->ifq_head, nullptr);
	// Nor one whose joined member unit lies on another device.
	ifl *elsewhere = member(1, 101, dev);
	ASSERT_NE(elsewhere, nullptr);
	ASSERT_EQ(family(elsewhere, 1), 0);
	ASSERT_TRUE(fu(elsewhere).fu_lflags & MLFR_JOINED);
	EXPECT_EQ(rx(clnp, elsewhere->ifl_index), ENOENT);
	EXPECT_EQ(netisrs[NETISR_ISO].queue->ifq_head, nullptr);
	ASSERT_EQ(family(elsewhere, 3), 0);
	ASSERT_EQ(family(l, 3), 0);
	b->l->ifl_families = nullptr;
	// A PPP member device takes the multilink PPP member input.
	ifd *p = make_dev(("so-6/0/" + std::to_string(seq)).c_str(), 0, 1500, WAN_IFE_MLPPP);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->ifd_input, if_pfe_ls_mlppp_bl_input);
}

// The channel context of the member's device hears that the member's DLCI
// now serves the bundle (its queue-tree update), after the DLCI's map.
std::vector<std::pair<int, uint32_t>> chan_ops;
int
record_chan_op(ifl *, int op, void *, void *request)
{
	chan_ops.emplace_back(op, static_cast<dlci_request *>(request)->addr);
	return 0;
}

TEST_F(Mlfr, TheMembersDlciQueuesFollowTheMember)
{
	ASSERT_EQ(if_pfe_alloc_ifc(dev, 0, record_chan_op), 0);
	chan_ops.clear();
	bundle_unit *b = make_bundle(1);
	ifl *l = member(0, 100);
	ASSERT_NE(l, nullptr);
	ASSERT_EQ(family(l, 1), 0);
	const uint32_t key = fr_dlci_key_of(100);
	EXPECT_EQ(chan_ops, (std::vector<std::pair<int, uint32_t>>{{DLCI_IOCTL_ADD, key},
			       {DLCI_IOCTL_UPDATE, key}}));
	EXPECT_EQ(fr_dlci_update_qtree_result(l), 0);
	EXPECT_EQ(dlci_node_from_dlci_tree(l, wan_unit_field(l, &wan_unit::wu_addr))->dn.dn_dlci, key);
	// A unit without a DLCI in its device's tree is refused, not stopped.
	EXPECT_EQ(fr_dlci_update_qtree_result(b->l), EINVAL);
	ASSERT_EQ(family(l, 3), 0);
	(void)if_pfe_free_ifc(dev);
}

// Waiting members are taken only from frame-relay units; a redundant
// pair's members are told by their redundancy record.
TEST_F(Mlfr, FrameRelayUnitsAndRedundantLinks)
{
	ifl *l = member(0, 100);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(is_fr_ifl(l), 1);
	EXPECT_EQ(is_fr_ifl(nullptr), 0);
	ifd *ppp = make_dev(("so-9/0/" + std::to_string(seq++)).c_str(), 0, 1500, WAN_IFE_PPP);
	ASSERT_NE(ppp, nullptr);
	ifl *p = nullptr;
	ASSERT_EQ(make_unit(ppp, 0, {}, 0, 0, &p), 0);
	EXPECT_EQ(is_fr_ifl(p), 0);
	EXPECT_FALSE(is_mlfr_lsrha_link(l));
	EXPECT_FALSE(is_mlfr_lsrha_link(nullptr));
	(void)delete_unit(p);
}

TEST_F(Mlfr, JoinRefusals)
{
	ifl *plain = member(0, 101, nullptr, 0);
	ifl *m = member(1, 102);
	EXPECT_EQ(mlfr_link_op(m, ML_OP_ADD), ENXIO);	// no bundle name
	ASSERT_EQ(mlfr_set_bundle(m, "ls-9/9/9.1", 10), 0);
	EXPECT_EQ(mlfr_link_op(m, ML_OP_ADD), ENXIO);	// no such bundle unit
	make_bundle(1);
	const std::string name = std::string(ls->ifd_name) + ".1";
	ASSERT_EQ(mlfr_set_bundle(plain, name.data(), uint8_t(name.size())), 0);
	EXPECT_EQ(mlfr_link_op(plain, ML_OP_ADD), EINVAL);	// not a member encapsulation
	EXPECT_EQ(mlfr_set_bundle(m, "ls-0/0/0.123456", 16), EINVAL);
	bundles.back()->b.mb_kind = 15;	// an MLPPP bundle
	ASSERT_EQ(mlfr_set_bundle(m, name.data(), uint8_t(name.size())), 0);
	EXPECT_EQ(mlfr_link_op(m, ML_OP_ADD), EINVAL);
	(void)mlfr_set_bundle(m, "", 0);
	(void)mlfr_set_bundle(plain, "", 0);
}

TEST_F(Mlfr, AMemberOnAHardDownDeviceStaysDownAndMarksTheDevice)
{
	make_bundle(1);
	ifl *l = member(0, 103);
	dev->ifd_ifflags |= FR_IFD_HARDDOWN;
	ASSERT_EQ(family(l, 1), 0);
	EXPECT_EQ(fu(l).fu_lflags, MLFR_JOINED);
	EXPECT_TRUE(dev->ifd_ifflags & FR_IFD_LMIDOWN);
	// Up asked while the device is down: the bundle is told down.
	dev->ifd_ifflags &= ~(FR_IFD_HARDDOWN | FR_IFD_LMIDOWN);
	dev->ifd_ifflags |= FR_IFD_DOWN;
	mlfr_linkstate_op(l, 0);
	EXPECT_EQ(fu(l).fu_lflags, MLFR_JOINED);
	dev->ifd_ifflags &= ~FR_IFD_DOWN;
	mlfr_linkstate_op(l, 0);
	EXPECT_EQ(fu(l).fu_lflags, MLFR_JOINED | MLFR_UP);
}

TEST_F(Mlfr, TheDevicesLmiStateReachesEveryMember)
{
	make_bundle(1);
	ifl *a = member(0, 110), *b = member(1, 111);
	member(2, 112);
	ASSERT_EQ(family(a, 1), 0);
	ASSERT_EQ(family(b, 1), 0);
	EXPECT_EQ(fr_nbundled(dev), 2);
	fr_inform_mlfr(dev, MLFR_STATE_LMIDOWN);
	EXPECT_EQ(fu(a).fu_lflags, MLFR_JOINED);
	EXPECT_EQ(fu(b).fu_lflags, MLFR_JOINED);
	fr_inform_mlfr(dev, MLFR_STATE_UP);
	EXPECT_EQ(fu(a).fu_lflags, MLFR_JOINED | MLFR_UP);
	// A member the bundle holds down is reported inactive in full status.
	mlfr_sympathetic_change(a, false);
	EXPECT_EQ(fu(a).fu_lflags & MLFR_HELD, MLFR_HELD);
	fr_lmi_env e = fr_lmi_env_of(dev);
	fr_dlci *n = nullptr;
	ASSERT_EQ(fr_dlci_find(dev, wan_unit_of(a)->wu_addr, &n), a);
	EXPECT_EQ(e.dlci_status(e.dev, n), 0x80);
	mlfr_sympathetic_change(a, true);
	EXPECT_EQ(e.dlci_status(e.dev, n), 0x82);
}

TEST_F(Mlfr, TheKeepaliveResetLiftsLmiDownAndTellsTheMembers)
{
	make_bundle(1);
	ifl *l = member(0, 140);
	ASSERT_EQ(family(l, 1), 0);
	fr_dev *fd = fr_dev_of(dev);
	fd->fd_lmi.dte_hist = 0x7;
	fd->fd_lmi.stats.full_recv = 9;
	dev->ifd_ifflags |= FR_IFD_LMIDOWN;
	EXPECT_EQ(fr_reset_ka(dev, FR_KA_MOD_HARDDOWN), FR_KA_RESULT_CHANGED);
	EXPECT_FALSE(dev->ifd_ifflags & FR_IFD_LMIDOWN);
	EXPECT_EQ(fd->fd_lmi.dte_hist, 0);
	EXPECT_EQ(fd->fd_lmi.stats.full_recv, 9u);
	// The device going down takes its members down in their bundles.
	EXPECT_EQ(fr_reset_ka(dev, FR_KA_MOD_DOWN), 0u);
	EXPECT_EQ(fu(l).fu_lflags, MLFR_JOINED);
	EXPECT_EQ(fr_reset_ka(dev, FR_KA_MOD_CLEAR), 0u);
	EXPECT_EQ(fu(l).fu_lflags, MLFR_JOINED | MLFR_UP);
	EXPECT_EQ(fd->fd_lmi.stats.full_recv, 0u);
	// A user side without keepalives has every DLCI active again.
	dev->ifd_linkflags = FR_LF_NOKA;
	fr_set_all_dlcis(dev, false);
	fr_dlci *n = nullptr;
	ASSERT_EQ(fr_dlci_find(dev, wan_unit_of(l)->wu_addr, &n), l);
	EXPECT_FALSE(n->dn_flags & FR_DLCI_ACTIVE);
	EXPECT_EQ(fr_reset_ka(dev, FR_KA_MOD_HARDDOWN), 0u);
	EXPECT_TRUE(n->dn_flags & FR_DLCI_ACTIVE);
	dev->ifd_linkflags = 0;
}

TEST_F(Mlfr, AMemberWaitsForItsBundleUnit)
{
	ifl *l = member(0, 120);
	ASSERT_EQ(family(l, 1, 2), 0);
	EXPECT_EQ(fu(l).fu_lflags, 0);
	bundle_unit *b = make_bundle(2);
	mlfr_add_links_to_bundle(ls, b->l, ML_OP_ADD);
	EXPECT_EQ(fu(l).fu_lflags, MLFR_JOINED | MLFR_UP);
	EXPECT_EQ(b->b.mb_slots[0].mls_ifl, l->ifl_index);
	mlfr_add_links_to_bundle(ls, b->l, ML_OP_DELETE);
	EXPECT_EQ(fu(l).fu_lflags, 0);
	EXPECT_EQ(b->b.mb_slots[0].mls_ifl, 0u);
}

TEST_F(Mlfr, SwitchoverRules)
{
	ifd *other = make_dev(("so-5/0/" + std::to_string(seq)).c_str());
	ifl *local = member(0, 130), *red = member(0, 130, other);
	ASSERT_EQ(ifl_alloc_redundancy_state(red), 0);
	auto *rs = static_cast<ifl_redundancy_state *>(red->ifl_redundancy);
	const struct {
		uint32_t red_state, red_flags;
		int linksw;
		bool ok;
	} cases[] = {
	    {IFL_RED_STANDBY, FR_IFD_KAOFF, 0, true},
	    {IFL_RED_STANDBY, 0, 1, true},
	    {IFL_RED_STANDBY, 0, 0, false},
	    {IFL_RED_STANDBY, FR_IFD_HARDDOWN | FR_IFD_KAOFF, 1, false},
	    {1, FR_IFD_KAOFF, 1, false},
	};
	for (const auto &c : cases) {
		rs->irs_state = c.red_state;
		other->ifd_ifflags = c.red_flags;
		EXPECT_EQ(mlfr_ifl_can_switchover(local, red, c.linksw), c.ok)
		    << c.red_state << " " << c.red_flags << " " << c.linksw;
	}
	other->ifd_ifflags = 0;
	// The active-wait time-out with a partner present changes nothing.
	ASSERT_EQ(ifl_alloc_redundancy_state(local), 0);
	auto *ls_ = static_cast<ifl_redundancy_state *>(local->ifl_redundancy);
	ls_->irs_state = IFL_RED_STANDBY;
	strcpy(ls_->irs_ifd_name, other->ifd_name);
	mlfr_ifl_active_wait_timeout(local);
	EXPECT_EQ(ls_->irs_state, IFL_RED_STANDBY);
	ls_->irs_ifd_name[0] = 0;
	mlfr_ifl_active_wait_timeout(local);
	EXPECT_EQ(ls_->irs_state, 1u);
	EXPECT_EQ(ls_->irs_working, 3u);
	// A switchover carries the LMI state to the partner's device.
	fr_dev_of(dev)->fd_lmi.stats.full_recv = 7;
	fr_dev_of(dev)->fd_lmi.dte_seq = 42;
	ASSERT_EQ(mlfr_ifl_perform_switchover(local, red), 0);
	EXPECT_EQ(fr_dev_of(other)->fd_lmi.stats.full_recv, 7u);
	EXPECT_EQ(fr_dev_of(other)->fd_lmi.dte_seq, 42);
	EXPECT_EQ(fr_dev_of(dev)->fd_lmi.stats.full_recv, 0u);
	EXPECT_EQ(ls_->irs_state, IFL_RED_STANDBY);
	EXPECT_EQ(rs->irs_state, 1u);
	EXPECT_EQ(rs->irs_working, 1u);
	ifl_free_redundancy_state(local);
	ifl_free_redundancy_state(red);
	for (ifl *l : units)
		(void)delete_unit(l);
	units.clear();
	(void)other->ifd_m.ifdconfig(other, 3, nullptr);
}

} // namespace mlfr_t

namespace mlfr_t {

// The unit's multilink information items: the object-index entries of
// its info area, in order.
using triple = std::tuple<uint32_t, uint32_t, uint32_t>;
std::vector<triple>
info_entries(ifl *l)
{
	std::vector<uint8_t> buf(size_t(l->ifl_ifd->ifd_m.linfo(l, nullptr, 1)));
	std::vector<triple> out;
	if (buf.empty())
		return out;
	EXPECT_EQ(l->ifl_ifd->ifd_m.linfo(l, buf.data(), 1), int(buf.size()));
	const if_info info = {buf.data(), uint16_t(buf.size()), IFINFO_TLVS};
	EXPECT_EQ(if_process_obj_index(&info, [](uint32_t kind, uint32_t slot, uint32_t value,
	    void *v, uint32_t) {
		static_cast<std::vector<triple> *>(v)->emplace_back(kind, slot, value);
	}, &out, 0), 0);
	return out;
}


// A master's member tells its link index in the unit's and the family's
// information, and nothing once it has left; a backup's member takes the
// index and next hop of the master's family request, marks the index in
// its bundle and joins; a family request that names no next hop leaves
// the member waiting, and a unit request with one brings it in.
TEST_F(Mlfr, TheMastersLinkIndexReachesTheBackupsMember)
{
	bundle_unit *b = make_bundle(1);
	ifl *first = member(0, 100), *second = member(1, 101), *third = member(2, 102);
	ASSERT_EQ(family(first, 1), 0);
	const std::vector<triple> master = {{4, ML_IFL_OBJ_LINDEX, 0}};
	EXPECT_EQ(info_entries(first), master);
	if_obj_entry fam[2] = {};
	ASSERT_EQ(ml_iffinfo(1, first->ifl_families, fam, 2), 1);
	EXPECT_EQ(triple(fam[0].kind, fam[0].slot, fam[0].value), triple(5, ML_IFF_OBJ_LINDEX, 0));
	EXPECT_EQ(ml_iffinfo(3, first->ifl_families, fam, 2), 0) << "nothing on delete";
	EXPECT_TRUE(info_entries(second).empty()) << "no member";

	nettest::as_backup backup;
	{
		nettest::replica_request rq(IF_OBJ_IFF, {{5, ML_IFF_OBJ_LINDEX, 5},
		    {5, ML_IFF_OBJ_NH, 700}});
		ASSERT_EQ(family(second, 1), 0);
	}
	EXPECT_EQ(fu(second).fu_lindex, 5);
	EXPECT_EQ(fu(second).fu_nhidx, 700u);
	EXPECT_EQ(fu(second).fu_lflags, MLFR_JOINED | MLFR_UP);
	EXPECT_EQ(b->b.mb_slots[5].mls_ifl, second->ifl_index);
	EXPECT_EQ(b->b.mb_lids[0], (1 << 0) | (1 << 5));
	{
		nettest::replica_request rq(IF_OBJ_IFF, {{5, ML_IFF_OBJ_LINDEX, 3}});
		ASSERT_EQ(family(third, 1), 0);
	}
	EXPECT_EQ(fu(third).fu_lflags, 0) << "waits for the next hop";
	EXPECT_EQ(b->b.mb_lids[0], (1 << 0) | (1 << 5));
	{
		nettest::replica_request rq(IF_OBJ_IFL, {{4, ML_IFL_OBJ_LINDEX, 3},
		    {4, ML_IFL_OBJ_NH, 701}});
		ASSERT_EQ(change_unit(third, q922(102), FR_IFL_P2P), 0);
	}
	EXPECT_EQ(fu(third).fu_lflags, MLFR_JOINED | MLFR_UP);
	EXPECT_EQ(b->b.mb_slots[3].mls_ifl, third->ifl_index);
	EXPECT_EQ(b->b.mb_lids[0], (1 << 0) | (1 << 3) | (1 << 5));
	// Leaving gives the index back on the backup too.
	ASSERT_EQ(family(third, 3), 0);
	EXPECT_EQ(b->b.mb_lids[0], (1 << 0) | (1 << 5));
}

// A backup's member whose next hop the master changed leaves its bundle
// and joins again with the new one; the same next hop, or a request
// naming none, leaves it where it is.
TEST_F(Mlfr, ABackupMemberFollowsTheMastersNextHop)
{
	bundle_unit *b = make_bundle(1);
	ifl *l = member(0, 100);
	nettest::as_backup backup;
	{
		nettest::replica_request rq(IF_OBJ_IFF, {{5, ML_IFF_OBJ_LINDEX, 2},
		    {5, ML_IFF_OBJ_NH, 700}});
		ASSERT_EQ(family(l, 1), 0);
	}
	ASSERT_EQ(b->b.mb_slots[2].mls_ifl, l->ifl_index);
	const struct {
		const char *what;
		uint32_t nh;
		bool leaves;
	} cases[] = {
		{"the same next hop", 700, false},
		{"no next hop named", 0, false},
		{"another next hop", 800, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		msgs.clear();
		{
			nettest::replica_request rq(IF_OBJ_IFL, {{4, ML_IFL_OBJ_LINDEX, 2},
			    {4, ML_IFL_OBJ_NH, c.nh}});
			EXPECT_EQ(ml_handle_link_nh_changes(l), c.leaves);
			EXPECT_EQ(b->b.mb_slots[2].mls_ifl, c.leaves ? 0u : l->ifl_index);
			ASSERT_EQ(change_unit(l, q922(100), FR_IFL_P2P), 0);
		}
		EXPECT_EQ(fu(l).fu_nhidx, c.nh != 0 ? c.nh : 700u);
		EXPECT_EQ(fu(l).fu_lflags, MLFR_JOINED | MLFR_UP);
		EXPECT_EQ(b->b.mb_slots[2].mls_ifl, l->ifl_index);
	}
	nettest::replica_request rq(IF_OBJ_IFL, {{4, ML_IFL_OBJ_LINDEX, 2}, {4, ML_IFL_OBJ_NH, 900}});
	ASSERT_EQ(change_unit(l, q922(100), FR_IFL_P2P), 0);
	EXPECT_EQ(fu(l).fu_nhidx, 900u) << "through the unit change itself";
	EXPECT_EQ(fu(l).fu_lflags, MLFR_JOINED | MLFR_UP);
}

} // namespace mlfr_t
