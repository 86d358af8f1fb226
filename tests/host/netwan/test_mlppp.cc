// PPP units as multilink PPP members: joining and leaving the bundle they
// name, their link state raising and lowering it, links waiting for their
// bundle, and the remote MRRU the bundle takes from its members.

#include "../net/net_fixture.h"

#include <string>
#include <vector>

#include "net/ml/if_mlops.h"
#include <cstring>
#include <algorithm>
#include "net/ml/if_mlsubr.h"
#include "netinet/media/in_ml_member.h"
#include "netinet/media/in_ppp.h"
#include "netwan/if_mlppp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "netwan/if_uppp_switch.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netwan/if_sppp_keepalive.h"
#include "net/if_alias.h"
#include "net/if_gen.h"
#include "net/netisr.h"
#include "netiso/esis.h"
#include "netwan/ls/ls_input.h"
#include "sys/mbuf.h"
#include "net/rnh/rnh.h"
#include "vlx/vlx_caps.h"
#include "sys/errno.h"

namespace mlppp_t {

using namespace kernel;
using strs = std::vector<std::string>;

strs msgs;
int fail_bundle = -1;

int
bundle_msg(ifl *, int op)
{
	msgs.push_back("bundle " + std::to_string(op));
	return op == fail_bundle ? EIO : 0;
}
int
link_msg(ifl *, int op, int lindex)
{
	msgs.push_back("link " + std::to_string(op) + " " + std::to_string(lindex));
	return 0;
}
const ml_dev_ops dev_ops = {bundle_msg, link_msg, nullptr, nullptr};

ifl *the_bundle;
ml_bundle *the_area;
ml_bundle *
area_of(const ifl *l)
{
	return l == the_bundle ? the_area : nullptr;
}

struct MlpppTest : ::testing::Test {
	ifd mldev = {}, ser = {};
	ifl bundle = {}, other = {};
	ifl links[3] = {};
	ml_bundle b = {}, fr = {};
	ml_bundle_name name = {};
	void SetUp() override
	{
		strcpy(mldev.ifd_name, "ml-0/0/0");
		strcpy(ser.ifd_name, "se-0/0/0");
		ASSERT_EQ(ifd_attach(&mldev), 0);
		ASSERT_EQ(ifd_attach(&ser), 0);
		bundle.ifl_unit = 5;
		other.ifl_unit = 6;
		ASSERT_EQ(ifl_attach(&mldev, &bundle, 0), 0);
		ASSERT_EQ(ifl_attach(&mldev, &other, 0), 0);
		for (int i = 0; i < 3; i++) {
			links[i].ifl_unit = uint32_t(i);
			ASSERT_EQ(ifl_attach(&ser, &links[i], 0), 0);
			ASSERT_EQ(sppp_attach(&links[i], false), 0);
		}
		ASSERT_EQ(ml_bundle_init(&b, &bundle, 23), 0);
		b.mb_kind = 15;
		b.mb_dev = &dev_ops;
		the_bundle = &bundle;
		the_area = &b;
		ml_bundle_of = area_of;
		ml_member_of = mlppp_member_of;
		memcpy(name.mbn_name, "ml-0/0/0.5", 10);
		name.mbn_len = 10;
		msgs.clear();
		fail_bundle = -1;
	}
	void TearDown() override
	{
		ml_bundle_of = nullptr;
		ml_member_of = nullptr;
		for (auto &l : links) {
			sp(l)->pp_bundle_name = nullptr;
			sppp_detach(&l);
			ifl_detach(&l);
		}
		ifl_detach(&bundle);
		ifl_detach(&other);
		ifd_detach(&mldev);
		ifd_detach(&ser);
		ml_bundle_release(&b);
	}
	static sppp *sp(ifl &l) { return sppp_of(l.ifl_index); }
	// A member named and indexed as the bundle's creation leaves it.
	void name_and_index(ifl &l)
	{
		sp(l)->pp_bundle_name = &name;
		ASSERT_EQ(ml_link_bitstring_op(&b, l.ifl_index, ML_OP_ADD, &sp(l)->pp_linkidx, 0), 0);
	}
};

TEST_F(MlpppTest, JoinAndLeaveNeedANamedMlpppBundle)
{
	static ml_bundle_name none = {}, missing = {}, wrong = {};
	memcpy(missing.mbn_name, "ml-0/0/0.9", 10);
	missing.mbn_len = 10;
	memcpy(wrong.mbn_name, "ml-0/0/0.6", 10);
	wrong.mbn_len = 10;
	struct {
		const char *what;
		ml_bundle_name *n;
		int error;
	} cases[] = {
	    {"no name record", nullptr, ENXIO},
	    {"an empty name", &none, ENXIO},
	    {"no such bundle", &missing, ENOENT},
	    {"a unit that is no MLPPP bundle", &wrong, EINVAL},
	};
	for (auto &c : cases) {
		sp(links[0])->pp_bundle_name = c.n;
		EXPECT_EQ(uppp_link_op(&links[0], ML_OP_ADD), c.error) << c.what;
		EXPECT_EQ(uppp_link_op(&links[0], ML_OP_DELETE), c.error) << c.what;
		EXPECT_FALSE(sp(links[0])->pp_lflags & PP_BUNDLED) << c.what;
	}
	name_and_index(links[0]);
	ASSERT_EQ(uppp_link_op(&links[0], ML_OP_ADD), 0);
	EXPECT_TRUE(sp(links[0])->pp_lflags & PP_BUNDLED);
	EXPECT_EQ(b.mb_slots[sp(links[0])->pp_linkidx].mls_ifl, links[0].ifl_index);
	EXPECT_EQ(uppp_link_op(&links[0], ML_OP_ADD), EEXIST);
	ASSERT_EQ(uppp_link_op(&links[0], ML_OP_DELETE), 0);
	EXPECT_FALSE(sp(links[0])->pp_lflags & PP_BUNDLED);
	EXPECT_FALSE(ml_link_present(&b));
	EXPECT_EQ(uppp_link_op(&links[0], 2), EOPNOTSUPP);
}

// The dialer's multilink state follows the bundle's members: told before
// the first member joins and after the last one has left, never between.
// The packets a member device hands up: control protocols and a link
// that has not joined stay with PPP; a joined link's network packets are
// the bundle's.
TEST_F(MlpppTest, AMemberDeviceHandsItsJoinedLinksPacketsToTheBundle)
{
	if (netisrs[NETISR_ISO].queue == nullptr)
		esis_init();
	if (netisrs[NETISR_PPP].queue == nullptr)
		sppp_init();
	iff iso = {};
	iso.iff_af = 7;
	iso.iff_ifl = &bundle;
	bundle.ifl_families = &iso;
	name_and_index(links[0]);
	ASSERT_EQ(uppp_link_op(&links[0], ML_OP_ADD), 0);
	sp(links[1])->pp_bundle_name = &name;	// named, not joined
	using bytes = std::vector<uint8_t>;
	const struct {
		const char *what;
		ifl *link;
		bytes frame;
		bool to_bundle, to_ppp;
		size_t strip;
	} cases[] = {
	    {"address, control and a full protocol", &links[0], {0xff, 0x03, 0x00, 0x23, 0x81, 1, 2}, true,
		false, 4},
	    {"a full protocol alone", &links[0], {0x00, 0x23, 0x81, 1, 2}, true, false, 2},
	    {"a compressed protocol", &links[0], {0x23, 0x81, 1, 2}, true, false, 1},
	    {"LCP stays with the link", &links[0], {0xff, 0x03, 0xc0, 0x21, 1, 2}, false, true, 0},
	    {"IPCP stays with the link", &links[0], {0x80, 0x21, 1, 2}, false, true, 0},
	    {"a link not joined", &links[1], {0xff, 0x03, 0x00, 0x23, 0x81, 1, 2}, false, false, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		while (mbuf *m = ifq_dequeue(netisrs[NETISR_ISO].queue))
			m_freem(m);
		const int pppq = netisrs[NETISR_PPP].queue->ifq_count;
		mbuf *m = m_devget(reinterpret_cast<const char *>(c.frame.data()), int(c.frame.size()),
		    0, 0, nullptr);
		m_pkthdr(m).rcv_ifl_index = c.link->ifl_index;
		(void)if_pfe_ls_mlppp_bl_input(&ser, m);
		mbuf *got = netisrs[NETISR_ISO].queue->ifq_head;
		if (c.to_bundle) {
			ASSERT_NE(got, nullptr);
			EXPECT_EQ(m_pkthdr(got).rcv_ifl_index, bundle.ifl_index);
			EXPECT_EQ(m_pkthdr(got).len, int(c.frame.size() - c.strip));
			EXPECT_EQ(uint8_t(got->data[0]), 0x81);
		} else {
			for (; got != nullptr; got = got->nextpkt)
				EXPECT_NE(m_pkthdr(got).rcv_ifl_index, bundle.ifl_index);
		}
		EXPECT_EQ(netisrs[NETISR_PPP].queue->ifq_count, pppq + (c.to_ppp ? 1 : 0));
	}
	while (mbuf *m = ifq_dequeue(netisrs[NETISR_ISO].queue))
		m_freem(m);
	while (mbuf *m = ifq_dequeue(netisrs[NETISR_PPP].queue))
		m_freem(m);
	// A packet whose member unit is gone is dropped.
	const bytes f = {0x00, 0x21, 0x45};
	mbuf *m = m_devget(reinterpret_cast<const char *>(f.data()), int(f.size()), 0, 0, nullptr);
	m_pkthdr(m).rcv_ifl_index = 0x3fff;
	EXPECT_EQ(if_pfe_ls_mlppp_bl_input(&ser, m), ENOENT);
	// A joined link's packet handed up on a device the link is not on
	// reaches no bundle: the engine's unit index alone is no proof.
	ifd other = {};
	strcpy(other.ifd_name, "se-0/0/1");
	const bytes iso_pkt = {0x00, 0x23, 0x81, 1, 2};
	m = m_devget(reinterpret_cast<const char *>(iso_pkt.data()), int(iso_pkt.size()), 0, 0,
	    nullptr);
	m_pkthdr(m).rcv_ifl_index = links[0].ifl_index;
	EXPECT_EQ(if_pfe_ls_mlppp_bl_input(&other, m), ENOENT);
	EXPECT_EQ(netisrs[NETISR_ISO].queue->ifq_head, nullptr);
	ASSERT_EQ(uppp_link_op(&links[0], ML_OP_DELETE), 0);
	bundle.ifl_families = nullptr;
}

TEST_F(MlpppTest, TheDialerHearsTheFirstJoinAndTheLastLeave)
{
	static std::vector<std::pair<ifl *, int>> told;
	static bool present_when_told;
	static ml_bundle *seen;
	told.clear();
	seen = &b;
	auto *was = ml_dialer_state_hook;
	ml_dialer_state_hook = [](ifl *bundle, int op) {
		told.push_back({bundle, op});
		present_when_told = ml_link_present(seen);
	};
	name_and_index(links[0]);
	name_and_index(links[1]);
	ASSERT_EQ(uppp_link_op(&links[0], ML_OP_ADD), 0);
	ASSERT_EQ(told.size(), 1u);
	EXPECT_EQ(told[0], std::make_pair(&bundle, 1));
	EXPECT_FALSE(present_when_told) << "told before the member took its slot";
	ASSERT_EQ(uppp_link_op(&links[1], ML_OP_ADD), 0);
	ASSERT_EQ(uppp_link_op(&links[0], ML_OP_DELETE), 0);
	EXPECT_EQ(told.size(), 1u) << "a second member and a leave with one left say nothing";
	ASSERT_EQ(uppp_link_op(&links[1], ML_OP_DELETE), 0);
	ASSERT_EQ(told.size(), 2u);
	EXPECT_EQ(told[1], std::make_pair(&bundle, 2));
	EXPECT_FALSE(present_when_told);
	// A leave that finds no slot resets nothing.
	EXPECT_NE(uppp_link_op(&links[1], ML_OP_DELETE), 0);
	EXPECT_EQ(told.size(), 2u);
	ml_dialer_state_hook = was;
}

TEST_F(MlpppTest, LinkStateRaisesAndLowersTheBundle)
{
	name_and_index(links[0]);
	name_and_index(links[1]);
	EXPECT_EQ(uppp_linkstate_op(&links[0], 0), 0) << "not bundled: nothing";
	EXPECT_TRUE(msgs.empty());
	ASSERT_EQ(uppp_link_op(&links[0], ML_OP_ADD), 0);
	ASSERT_EQ(uppp_link_op(&links[1], ML_OP_ADD), 0);
	msgs.clear();
	// A refused bundle-up message leaves the link's flags as they were.
	fail_bundle = ML_BUNDLE_UP;
	EXPECT_EQ(uppp_linkstate_op(&links[0], 0), EIO);
	EXPECT_EQ(sp(links[0])->pp_lflags, PP_BUNDLED);
	EXPECT_EQ(b.mb_up, 0u);
	fail_bundle = -1;
	msgs.clear();
	ASSERT_EQ(uppp_linkstate_op(&links[0], 0), 0);
	EXPECT_EQ(sp(links[0])->pp_lflags, PP_BUNDLED | PP_BUNDLE_UP);
	EXPECT_EQ(b.mb_up, 1u);
	EXPECT_EQ(msgs, (strs{"bundle 3"}));
	EXPECT_EQ(mlppp_linkup_count(&b), 1);
	msgs.clear();
	ASSERT_EQ(uppp_linkstate_op(&links[1], 0), 0);
	EXPECT_EQ(msgs, (strs{"link 10 1"}));
	EXPECT_EQ(mlppp_linkup_count(&b), 2);
	// Down twice: the second changes nothing.
	ASSERT_EQ(uppp_linkstate_op(&links[1], 1), 0);
	msgs.clear();
	ASSERT_EQ(uppp_linkstate_op(&links[1], 1), 0);
	EXPECT_TRUE(msgs.empty());
	ASSERT_EQ(uppp_linkstate_op(&links[0], 1), 0);
	EXPECT_EQ(b.mb_up, 0u);
	EXPECT_EQ(msgs, (strs{"link 11 0", "bundle 4"}));
}

TEST_F(MlpppTest, RemoteMrruFromTheFirstMember)
{
	name_and_index(links[0]);
	name_and_index(links[1]);
	ASSERT_EQ(uppp_link_op(&links[0], ML_OP_ADD), 0);
	ASSERT_EQ(uppp_link_op(&links[1], ML_OP_ADD), 0);
	ASSERT_EQ(uppp_linkstate_op(&links[0], 0), 0);
	sp(links[0])->pp_mrru = 1500;
	sp(links[1])->pp_mrru = 1600;
	EXPECT_EQ(mlppp_update_remote_mrru(&b), 0);
	EXPECT_EQ(b.mb_remote_mrru, 1500);
	// Applied to a bundle without families: its own MRRU option + 4.
	EXPECT_EQ(b.mb_link_mtu, uint32_t(mlppp_getmrru(&b)) + 4);
	EXPECT_EQ(mlppp_set_remote_mrru(&b, 1600), 1) << "a second member disagreeing";
	EXPECT_EQ(b.mb_remote_mrru, 1500);
	EXPECT_EQ(mlppp_set_remote_mrru(&b, 1500), 0);
	// Both gone: the bundle forgets it, and a new member's is taken.
	ASSERT_EQ(uppp_link_op(&links[0], ML_OP_DELETE), 0);
	EXPECT_EQ(b.mb_remote_mrru, 0);
	ASSERT_EQ(uppp_link_op(&links[1], ML_OP_DELETE), 0);
	EXPECT_EQ(mlppp_set_remote_mrru(&b, 1600), 0);
	EXPECT_EQ(b.mb_remote_mrru, 1600);
}

TEST_F(MlpppTest, LinksWaitingForTheBundleTakeIndexes)
{
	for (int i = 0; i < 2; i++) {
		sp(links[i])->pp_bundle_name = &name;
		ASSERT_EQ(ml_handle_bundle_ifl_patricia_op("ml-0/0/0.5", &links[i], ML_OP_ADD), 1);
	}
	// A listed unit without a name record takes none.
	ASSERT_EQ(ml_handle_bundle_ifl_patricia_op("ml-0/0/0.5", &links[2], ML_OP_ADD), 1);
	EXPECT_EQ(mlppp_add_links_to_bundle(&mldev, &bundle, &b, ML_OP_ADD), 2);
	EXPECT_EQ(b.mb_inuse, 2);
	EXPECT_NE(sp(links[0])->pp_linkidx, sp(links[1])->pp_linkidx);
	EXPECT_EQ(mlppp_add_links_to_bundle(&mldev, &other, &b, ML_OP_ADD), 0) << "another bundle's name";
	ASSERT_EQ(uppp_link_op(&links[0], ML_OP_ADD), 0);
	ASSERT_EQ(uppp_link_op(&links[1], ML_OP_ADD), 0);
	EXPECT_EQ(mlppp_add_links_to_bundle(&mldev, &bundle, &b, ML_OP_ADD), 0) << "members keep theirs";
	EXPECT_EQ(b.mb_inuse, 2);
	EXPECT_EQ(ml_bundle_pending_tree_op("ml-0/0/0.5", ML_OP_DELETE), 1);
}

// A link index by the bundle's name: refused without a name or for
// another op, nothing without a bundle of that name, else the bundle's
// next free index, given back by the delete.
TEST_F(MlpppTest, LinkIndexesByTheBundlesName)
{
	int16_t idx = -1;
	const struct {
		const char *what;
		const char *name;
		int op;
		int error;
		bool indexed;
	} rows[] = {
		{"no name", nullptr, ML_OP_ADD, EINVAL, false},
		{"another op", "ml-0/0/0.5", 2, EOPNOTSUPP, false},
		{"no unit of that name", "ml-0/0/0.9", ML_OP_ADD, 0, false},
		{"a unit that is no bundle", "se-0/0/0.0", ML_OP_ADD, 0, false},
		{"the bundle", "ml-0/0/0.5", ML_OP_ADD, 0, true},
		{"given back", "ml-0/0/0.5", ML_OP_DELETE, 0, false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		EXPECT_EQ(ml_iff_link_bitstring_op(r.name, r.name != nullptr ? int(strlen(r.name)) : 0,
		    links[2].ifl_index, r.op, &idx, 0), r.error);
		EXPECT_EQ(idx >= 0, r.indexed);
	}
}

// The member's link-level address record: type 108, a name, then the
// 17-byte bundle key (the bundle's name, its length in byte 15, the
// compression-device byte).
std::vector<uint8_t>
member_record(const char *bundle_name, size_t key_bytes = sizeof(ml_bundle_name), int name_len = -1)
{
	const char dev[] = "se-0/0/0";
	std::vector<uint8_t> r = {0, 18, 0, 0, 0, 0, 0, 0, 108, uint8_t(strlen(dev)), 0, 0};
	r.insert(r.end(), dev, dev + strlen(dev));
	ml_bundle_name k = {};
	memcpy(k.mbn_name, bundle_name, strlen(bundle_name));
	k.mbn_len = uint8_t(name_len >= 0 ? name_len : int(strlen(bundle_name)));
	const auto *kb = reinterpret_cast<const uint8_t *>(&k);
	r.insert(r.end(), kb, kb + key_bytes);
	r[0] = uint8_t(r.size());
	return r;
}

// The member family (43) names the unit's bundle in its PPP record: a
// bundle made already gives it its link index and the daemon's join puts
// it in the member table; a missing bundle leaves it waiting in the
// pending tree; the family's delete takes it out of all of it; a record
// without a whole key makes no family.
TEST_F(MlpppTest, TheMemberFamilyNamesTheBundleAndJoinsIt)
{
	ml_ppp_member_hook = mlppp_member_family;
	const struct {
		const char *what;
		const char *bundle;
		size_t key_bytes;
		int error;
		bool indexed;
		int name_len = -1;
	} rows[] = {
		{"a bundle made already", "ml-0/0/0.5", sizeof(ml_bundle_name), 0, true},
		{"a bundle not made yet", "ml-0/0/0.9", sizeof(ml_bundle_name), 0, false},
		{"a record cut in its key", "ml-0/0/0.5", sizeof(ml_bundle_name) - 1, EINVAL, false},
		{"a name with a NUL inside its length", "ml-0/0/0.5", sizeof(ml_bundle_name), EINVAL,
		    false, 12},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		ifl &l = links[1];
		const std::vector<uint8_t> rec = member_record(r.bundle, r.key_bytes, r.name_len);
		iff_config_req rq = {};
		rq.lladdr = rec.data();
		rq.lladdr_len = uint16_t(rec.size());
		rq.af = 43;
		iff *f = nullptr;
		ASSERT_EQ(ml_sppp_iffconfig(&l, nullptr, 1, &rq, &f, nullptr), r.error);
		if (r.error != 0) {
			EXPECT_EQ(f, nullptr);
			EXPECT_EQ(iff_find(&l, 43), nullptr);
			EXPECT_EQ(sp(l)->pp_bundle_name, nullptr);
			continue;
		}
		ASSERT_NE(f, nullptr);
		const auto *n = static_cast<const ml_bundle_name *>(sp(l)->pp_bundle_name);
		ASSERT_NE(n, nullptr);
		EXPECT_EQ(std::string(n->mbn_name, n->mbn_len), r.bundle);
		ml_pending *p = ml_get_bundle_from_name(r.bundle);
		ASSERT_NE(p, nullptr);
		EXPECT_NE(std::find(std::begin(p->mp_links), std::end(p->mp_links), &l),
		    std::end(p->mp_links));
		EXPECT_EQ(sp(l)->pp_linkidx >= 0, r.indexed);
		EXPECT_EQ(uppp_link_op(&l, ML_OP_ADD), r.indexed ? 0 : ENOENT);
		EXPECT_EQ((sp(l)->pp_lflags & PP_BUNDLED) != 0, r.indexed);
		if (r.indexed)
			EXPECT_EQ(b.mb_slots[sp(l)->pp_linkidx].mls_ifl, l.ifl_index);
		ASSERT_EQ(ml_sppp_iffconfig(&l, f, 3, nullptr, nullptr, nullptr), 0);
		EXPECT_EQ(iff_find(&l, 43), nullptr);
		EXPECT_EQ(sp(l)->pp_bundle_name, nullptr);
		EXPECT_FALSE(sp(l)->pp_lflags & PP_BUNDLED);
		EXPECT_EQ(std::find(std::begin(p->mp_links), std::end(p->mp_links), &l),
		    std::end(p->mp_links));
		for (const ml_link_slot &s : b.mb_slots)
			EXPECT_NE(s.mls_ifl, l.ifl_index);
	}
	// A unit without a PPP record of its own (PPP over ATM) keeps its
	// family; its medium names its bundle.
	ifl plain = {};
	plain.ifl_unit = 7;
	ASSERT_EQ(ifl_attach(&ser, &plain, 0), 0);
	const std::vector<uint8_t> rec = member_record("ml-0/0/0.5");
	iff_config_req rq = {};
	rq.lladdr = rec.data();
	rq.lladdr_len = uint16_t(rec.size());
	rq.af = 43;
	iff *f = nullptr;
	EXPECT_EQ(ml_sppp_iffconfig(&plain, nullptr, 1, &rq, &f, nullptr), 0);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(ml_sppp_iffconfig(&plain, f, 3, nullptr, nullptr, nullptr), 0);
	ifl_detach(&plain);
	ml_ppp_member_hook = nullptr;
}

} // namespace mlppp_t

namespace mlppp_t {

// A redundant pair on se-0/0/0: unit 0 active with an open session, unit 1
// standby waiting. The session moves when the Part's conditions hold,
// carrying its magic number and LCP state, and the partner starts
// keepalives; the bundle membership stays with each unit.
struct PppSwitchTest : MlpppTest {
	void pair()
	{
		for (int i = 0; i < 2; i++) {
			ASSERT_EQ(ifl_alloc_redundancy_state(&links[i]), 0);
			auto *r = static_cast<ifl_redundancy_state *>(links[i].ifl_redundancy);
			strcpy(r->irs_ifd_name, "se-0/0/0");
			r->irs_unit = uint32_t(1 - i);
			r->irs_state = i == 0 ? 1 : IFL_RED_STANDBY;
		}
		sp(links[0])->pp_lcp = UPPP_ST_OPEN;
		sp(links[0])->pp_magic = 0x5eed1e55;
		sp(links[0])->pp_mru = 1500;
		sp(links[1])->pp_lcp = UPPP_ST_INITIAL;
	}
	void TearDown() override
	{
		for (auto &l : links)
			if (l.ifl_redundancy != nullptr)
				ifl_free_redundancy_state(&l);
		MlpppTest::TearDown();
	}
};

TEST_F(PppSwitchTest, WhenTheSessionMayMove)
{
	struct {
		const char *what;
		void (*spoil)(PppSwitchTest *);
		bool can;
	} rows[] = {
	    {"active to standby", [](PppSwitchTest *) {}, true},
	    {"the link hard down", [](PppSwitchTest *t) { t->links[0].ifl_flags |= 0x1; }, false},
	    {"the link down by keepalives",
	     [](PppSwitchTest *t) { t->ser.ifd_ifflags |= UPPP_IFL_LINKDOWN; }, false},
	    {"the partner active", [](PppSwitchTest *t) {
		 static_cast<ifl_redundancy_state *>(t->links[1].ifl_redundancy)->irs_state = 1; },
	     false},
	    {"the partner's LCP not initial",
	     [](PppSwitchTest *t) { t->sp(t->links[1])->pp_lcp = 3; }, false},
	    {"the partner up in a bundle",
	     [](PppSwitchTest *t) { t->sp(t->links[1])->pp_lflags |= PP_BUNDLE_UP; }, false},
	    {"no redundancy record", [](PppSwitchTest *t) { ifl_free_redundancy_state(&t->links[1]); },
	     false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		for (auto &l : links)
			if (l.ifl_redundancy != nullptr)
				ifl_free_redundancy_state(&l);
		links[0].ifl_flags = links[1].ifl_flags = 0;
		ser.ifd_ifflags = 0;
		sp(links[1])->pp_lflags = 0;
		pair();
		r.spoil(this);
		EXPECT_EQ(uppp_ifl_can_switchover(&links[0], &links[1]), r.can);
	}
}

TEST_F(PppSwitchTest, TheSessionMovesAndTheBundleStays)
{
	pair();
	sp(links[0])->pp_linkidx = 3;
	sp(links[1])->pp_linkidx = 4;
	links[0].ifl_flags = UPPP_IFL_ACFC;
	links[1].ifl_flags = UPPP_IFL_HARDDOWN;
	sppp_addifl_to_list(sp(links[0]), 100);
	ASSERT_EQ(uppp_ifl_perform_switchover(&links[0], &links[1]), 0);
	sppp *to = sp(links[1]), *from = sp(links[0]);
	EXPECT_EQ(to->pp_magic, 0x5eed1e55u);
	EXPECT_EQ(to->pp_lcp, UPPP_ST_OPEN);
	EXPECT_EQ(to->pp_mru, 1500);
	EXPECT_EQ(to->pp_echo_id, 255);
	EXPECT_TRUE(to->pp_lflags & PP_ADDED) << "the partner keeps alive";
	EXPECT_FALSE(from->pp_lflags & PP_ADDED);
	EXPECT_EQ(from->pp_lcp, UPPP_ST_INITIAL);
	EXPECT_EQ(to->pp_linkidx, 4) << "link indexes stay with their units";
	EXPECT_EQ(from->pp_linkidx, 3);
	EXPECT_EQ(to->pp_ifl_index, links[1].ifl_index);
	EXPECT_EQ(links[1].ifl_flags & (UPPP_IFL_HARDDOWN | UPPP_IFL_ACFC), UPPP_IFL_ACFC);
	EXPECT_EQ(links[0].ifl_flags & (UPPP_IFL_HARDDOWN | UPPP_IFL_ACFC), UPPP_IFL_HARDDOWN);
	EXPECT_FALSE(ifl_redundancy_is_active(&links[0]));
	EXPECT_TRUE(ifl_redundancy_is_active(&links[1]));
	EXPECT_EQ(sppp_of(links[1].ifl_index), to) << "the registry still finds each unit";
	sppp_delifl_from_list(to);
}

TEST_F(PppSwitchTest, DifferentKeepaliveSettingsStopIt)
{
	pair();
	sp(links[1])->ppp_mflags = SPPP_MF_NOKEEPALIVE;
	EXPECT_EQ(uppp_ifl_perform_switchover(&links[0], &links[1]), EINVAL);
	EXPECT_EQ(sp(links[0])->pp_magic, 0x5eed1e55u) << "the session stays";
	EXPECT_EQ(sp(links[1])->pp_lcp, UPPP_ST_INITIAL);
}

TEST_F(PppSwitchTest, ActiveWaitTimeoutWithoutPartner)
{
	ASSERT_EQ(ifl_alloc_redundancy_state(&links[2]), 0);
	auto *r = static_cast<ifl_redundancy_state *>(links[2].ifl_redundancy);
	r->irs_state = IFL_RED_STANDBY;
	sp(links[2])->pp_lcp = 3;
	mlppp_ifl_handle_switchover_status_update(&links[2], 3);
	EXPECT_TRUE(ifl_redundancy_is_active(&links[2]));
	EXPECT_EQ(sp(links[2])->pp_lcp, UPPP_ST_INITIAL);
	// A unit with a partner is left alone.
	pair();
	mlppp_ifl_handle_switchover_status_update(&links[1], 3);
	EXPECT_FALSE(ifl_redundancy_is_active(&links[1]));
}

// The engine's switchover status reaches the standby unit as its
// configuration TLV lands: status 1 brings the session over from the
// active partner; a unit with no redundancy record refuses the TLV.
TEST_F(PppSwitchTest, TheEnginesStatusMovesTheSession)
{
	uppp_switch_init();
	pair();
	// Members of a bundle, as the multilink layer switches them.
	name_and_index(links[0]);
	name_and_index(links[1]);
	ASSERT_EQ(if_pfe_ifl_add(&links[1]), 0);
	ASSERT_EQ(if_pfe_ifl_add(&links[2]), 0);
	auto status_tlv = [](uint32_t status) {
		std::vector<uint8_t> t(8);
		const uint16_t type = IFLTLV_SWITCHOVER, len = 8;
		memcpy(t.data(), &type, 2);
		memcpy(t.data() + 2, &len, 2);
		memcpy(t.data() + 4, &status, 4);
		return t;
	};
	const auto one = status_tlv(1);
	EXPECT_EQ(if_pfe_ifl_switchover_status_tlv(&links[2],
	    reinterpret_cast<const if_tlv *>(one.data())), EINVAL);
	ASSERT_EQ(if_pfe_ifl_switchover_status_tlv(&links[1],
	    reinterpret_cast<const if_tlv *>(one.data())), 0);
	EXPECT_EQ(sp(links[1])->pp_magic, 0x5eed1e55u);
	EXPECT_EQ(sp(links[1])->pp_lcp, UPPP_ST_OPEN);
	EXPECT_EQ(sp(links[0])->pp_lcp, UPPP_ST_INITIAL);
	EXPECT_TRUE(ifl_redundancy_is_active(&links[1]));
	sppp_delifl_from_list(sp(links[1]));
	(void)uppp_link_op(&links[1], ML_OP_DELETE);
	(void)if_pfe_iflconfig_delete(&links[1]);
	(void)if_pfe_iflconfig_delete(&links[2]);
}

} // namespace mlppp_t

namespace mlppp_t {

// The bundle's families follow the remote MRRU its members report, and
// go back to their configured MTUs when the last member goes.
TEST_F(MlpppTest, FamilyMtusFollowTheRemoteMrru)
{
	iff inet = {}, mpls = {}, other = {};
	inet.iff_af = 2;
	inet.iff_mtu = 1500;
	mpls.iff_af = 37;
	mpls.iff_mtu = 1500;
	other.iff_af = 43;
	other.iff_mtu = 1500;
	inet.iff_next = &mpls;
	mpls.iff_next = &other;
	bundle.ifl_families = &inet;
	struct {
		const char *what;
		uint16_t mrru;
		uint32_t inet_mtu, mpls_mtu;
		bool reduced;
	} rows[] = {
	    {"below the configured MTU", 1400, 1400, 1388, true},
	    {"above it", 1600, 1500, 1500, false},
	    {"MPLS alone below", 1510, 1500, 1498, false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		mlppp_reset_remote_mrru(&b);
		ASSERT_EQ(mlppp_set_remote_mrru(&b, r.mrru), 0);
		EXPECT_EQ(inet.iff_mtu, r.inet_mtu);
		EXPECT_EQ(mpls.iff_mtu, r.mpls_mtu);
		EXPECT_EQ((inet.iff_flags & ML_IFF_MTU_REDUCED) != 0, r.reduced);
		EXPECT_EQ(other.iff_mtu, 1500u) << "a family without a configured MTU is left alone";
		EXPECT_EQ(b.mb_link_mtu, uint32_t(r.mrru) + 4);
	}
	// No remote MRRU: the configured MTUs again.
	mlppp_reset_remote_mrru(&b);
	ASSERT_EQ(mlppp_set_remote_mrru(&b, 1200), 0);
	mlppp_reset_remote_mrru(&b);
	mlppp_apply_remote_mrru(&b);
	EXPECT_EQ(inet.iff_mtu, 1500u);
	EXPECT_EQ(mpls.iff_mtu, 1500u);
	EXPECT_FALSE(inet.iff_flags & ML_IFF_MTU_REDUCED);
	// A new configured MTU against the remote MRRU, by bundle kind.
	ASSERT_EQ(mlppp_set_remote_mrru(&b, 1400), 0);
	uint64_t flags = 0;
	ml_set_family_mtu(&inet, &b, 1300, &flags);
	EXPECT_EQ(inet.iff_mtu, 1300u);
	EXPECT_EQ(flags, 0u);
	ml_set_family_mtu(&inet, &b, 9000, &flags);
	EXPECT_EQ(inet.iff_mtu, 1400u);
	EXPECT_EQ(flags, ML_IFF_MTU_REDUCED);
	EXPECT_EQ(ml_family_cfg_mtu(&b, &inet), 9000u);
	b.mb_kind = 16;
	b.mb_link_mtu = 1604;
	ml_set_family_mtu(&inet, &b, 9000, &flags);
	EXPECT_EQ(inet.iff_mtu, 1600u);
	b.mb_kind = 3;
	ml_set_family_mtu(&inet, &b, 100, &flags);
	EXPECT_EQ(inet.iff_mtu, 1600u) << "no other bundle kind changes";
	b.mb_kind = 15;
	// The link MTU caps every family but the one without MTU.
	b.mb_link_mtu = 1004;
	ml_iff_mrru_update(&b);
	EXPECT_EQ(inet.iff_mtu, 1000u);
	EXPECT_EQ(other.iff_mtu, 1000u);
	EXPECT_TRUE(other.iff_flags & ML_IFF_MTU_REDUCED);
	// Without families the bundle takes its MRRU option + 4.
	bundle.ifl_families = nullptr;
	mlppp_reset_remote_mrru(&b);
	ASSERT_EQ(mlppp_set_remote_mrru(&b, 1400), 0);
	EXPECT_EQ(b.mb_link_mtu, uint32_t(mlppp_getmrru(&b)) + 4);
}

// A family MTU set on a bundle takes the smaller of what the bundle
// carries: an MLPPP bundle's remote MRRU, an MLFR bundle's link MTU - 4,
// and on either the link MTU - 4 when one is known (family 52 aside);
// the configured MTU is kept as asked.
TEST_F(MlpppTest, TheFamilyMtuTakesTheBundlesBoundAtOnce)
{
	const struct {
		const char *what;
		uint8_t kind, af;
		uint16_t remote_mrru;
		uint32_t link_mtu, mtu, want;
	} rows[] = {
	    {"MLPPP, link MTU only, above", 15, 2, 0, 1508, 4000, 1504},
	    {"MLPPP, link MTU only, below", 15, 2, 0, 1508, 1400, 1400},
	    {"MLPPP, at the bound", 15, 2, 0, 1508, 1504, 1504},
	    {"MLPPP, remote MRRU below the link MTU", 15, 2, 1200, 1508, 4000, 1200},
	    {"MLPPP, link MTU below the remote MRRU", 15, 28, 1600, 1004, 4000, 1000},
	    {"MLPPP, no bound known", 15, 2, 0, 0, 9000, 9000},
	    {"MLPPP, family 52 takes the remote MRRU only", 15, 52, 1600, 1004, 4000, 1600},
	    {"MLFR, above", 16, 2, 0, 1508, 4000, 1504},
	    {"MLFR, below", 16, 37, 0, 2004, 1500, 1500},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		b.mb_kind = r.kind;
		b.mb_remote_mrru = r.remote_mrru;
		b.mb_link_mtu = r.link_mtu;
		iff f = {};
		f.iff_af = r.af;
		f.iff_mtu = 1;
		uint64_t flags = r.want == r.mtu ? ML_IFF_MTU_REDUCED : 0;
		ml_set_family_mtu(&f, &b, r.mtu, &flags);
		EXPECT_EQ(f.iff_mtu, r.want);
		EXPECT_EQ(flags, r.want < r.mtu ? ML_IFF_MTU_REDUCED : 0u);
		if (r.af != 52)
			EXPECT_EQ(ml_family_cfg_mtu(&b, &f), r.mtu);
	}
	b.mb_kind = 15;
	b.mb_remote_mrru = 0;
}

// A member's link information: its index, and its link next hop when it
// owns its slot; none on delete or without an index.
TEST_F(MlpppTest, LinkInformationEntries)
{
	if_obj_entry e[2] = {};
	EXPECT_EQ(ml_fill_iftlv_obj(1, &links[0], true, e), 0) << "no index";
	name_and_index(links[0]);
	ASSERT_EQ(uppp_link_op(&links[0], ML_OP_ADD), 0);
	const int16_t idx = sp(links[0])->pp_linkidx;
	ASSERT_EQ(ml_fill_iftlv_obj(1, &links[0], true, e), 1);
	EXPECT_EQ(e[0].kind, 4u);
	EXPECT_EQ(e[0].slot, 19u);
	EXPECT_EQ(e[0].value, uint32_t(idx));
	b.mb_slots[idx].mls_nhidx = 77;
	ASSERT_EQ(ml_fill_iftlv_obj(1, &links[0], false, e), 2);
	EXPECT_EQ(e[0].kind, 5u);
	EXPECT_EQ(e[0].slot, 8u);
	EXPECT_EQ(e[1].slot, 9u);
	EXPECT_EQ(e[1].value, 77u);
	EXPECT_EQ(ml_fill_iftlv_obj(3, &links[0], true, e), 0);
	// The unit's information items end with them.
	std::vector<uint8_t> items(size_t(sppp_linfo(&links[0], nullptr, 1)));
	ASSERT_GE(items.size(), 28u);
	ASSERT_EQ(sppp_linfo(&links[0], items.data(), 1), int(items.size()));
	const uint8_t *t = items.data() + items.size() - 28;
	uint16_t type, len;
	memcpy(&type, t, 2);
	memcpy(&len, t + 2, 2);
	EXPECT_EQ(type, 104);
	EXPECT_EQ(len, 28);
	ASSERT_EQ(uppp_link_op(&links[0], ML_OP_DELETE), 0);
}

} // namespace mlppp_t

namespace mlppp_t {

// A backup engine's members take the link index their primary chose (as
// the member's failover parameters carry it), one not yet known waits;
// a primary picks the lowest free one.
TEST_F(MlpppTest, BackupTakesTheReplicatedLinkIndex)
{
	sp(links[0])->pp_bundle_name = &name;
	sp(links[1])->pp_bundle_name = &name;
	sp(links[0])->pp_linkidx = 5;
	sp(links[0])->pp_linknh = 900;
	uint32_t nh = 0;
	int16_t li = -7;
	EXPECT_EQ(ml_get_link_failover_params_from_ifl(links[0].ifl_index, &nh, &li), 0);
	EXPECT_EQ(li, -7) << "a primary reads none";
	vlx_cap_p->is_state_replica = 1;
	EXPECT_EQ(ml_get_link_failover_params_from_ifl(links[0].ifl_index, &nh, &li), 0);
	EXPECT_EQ(li, 5);
	EXPECT_EQ(nh, 900u);
	int16_t idx = -1;
	EXPECT_EQ(ml_link_bitstring_op(&b, links[0].ifl_index, ML_OP_ADD, &idx, 0), 0);
	EXPECT_EQ(idx, 5);
	EXPECT_EQ(b.mb_lids[0], 1 << 5);
	int16_t later = -1;
	EXPECT_EQ(ml_link_bitstring_op(&b, links[1].ifl_index, ML_OP_ADD, &later, 0), 0);
	EXPECT_EQ(later, -1) << "its index is not known yet";
	EXPECT_EQ(b.mb_lids[0], 1 << 5);
	vlx_cap_p->is_state_replica = 0;
	EXPECT_EQ(ml_link_bitstring_op(&b, links[1].ifl_index, ML_OP_ADD, &later, 0), 0);
	EXPECT_EQ(later, 0);
}

} // namespace mlppp_t

namespace mlppp_t {

// An lsq bundle's members hold its static link next hops: made by the
// first holder at the link's index, in the member table while held,
// freed with the last holder; other bundles take none.
TEST_F(MlpppTest, StaticBundlingOfLsqMembers)
{
	name_and_index(links[0]);
	const int16_t idx = sp(links[0])->pp_linkidx;
	b.mb_porttype = 23;
	ml_handle_static_bundling(&b, &links[0], ML_OP_ADD);
	EXPECT_FALSE(sp(links[0])->pp_lflags & PP_NH_HELD) << "an ml- bundle bundles nothing statically";
	b.mb_porttype = 64;
	links[0].ifl_encaps = 55;
	ml_handle_static_bundling(&b, &links[0], ML_OP_ADD);
	EXPECT_FALSE(sp(links[0])->pp_lflags & PP_NH_HELD) << "nor a PPP-over-ATM member";
	links[0].ifl_encaps = 0;
	ml_handle_static_bundling(nullptr, &links[0], ML_OP_ADD);
	ASSERT_TRUE(sp(links[0])->pp_lflags & PP_NH_HELD);
	rnh *nh = b.mb_link_nh[idx];
	ASSERT_NE(nh, nullptr);
	EXPECT_EQ(nh->rnh_refcnt, 1u);
	EXPECT_EQ(b.mb_slots[idx].mls_ifl, links[0].ifl_index);
	EXPECT_EQ(b.mb_slots[idx].mls_nhidx, nh->rnh_index);
	EXPECT_EQ(sp(links[0])->pp_linknh, nh->rnh_index);
	ml_handle_static_bundling(&b, &links[0], ML_OP_ADD);
	EXPECT_EQ(nh->rnh_refcnt, 1u) << "held once";
	EXPECT_EQ(uppp_link_op(&links[0], ML_OP_ADD), 0) << "already in the table";
	// The link's information names its next hop now.
	if_obj_entry e[2] = {};
	EXPECT_EQ(ml_fill_iftlv_obj(1, &links[0], true, e), 2);
	ml_detach_bundle_from_links(&b);
	EXPECT_EQ(b.mb_link_nh[idx], nullptr);
	EXPECT_EQ(b.mb_slots[idx].mls_ifl, 0u);
	EXPECT_FALSE(sp(links[0])->pp_lflags & PP_NH_HELD);
	EXPECT_EQ(sp(links[0])->pp_linkidx, -1);
	EXPECT_EQ(sp(links[0])->pp_linknh, 0u);
}

} // namespace mlppp_t

namespace mlppp_t {

// The daemon's hard-down flag moves a named member: cleared, it joins its
// bundle and comes up in it; set, it leaves. A unit naming no bundle
// takes the flag alone.
TEST_F(MlpppTest, HardDownFlagMovesTheMember)
{
	name_and_index(links[0]);
	ASSERT_EQ(uppp_ifl_handle_flags(&links[0], sp(links[0]), UPPP_IFL_HARDDOWN, 0), 0);
	EXPECT_TRUE(sp(links[0])->pp_lflags & PP_BUNDLED);
	EXPECT_TRUE(sp(links[0])->pp_lflags & PP_BUNDLE_UP);
	EXPECT_EQ(b.mb_slots[sp(links[0])->pp_linkidx].mls_ifl, links[0].ifl_index);
	ASSERT_EQ(uppp_ifl_handle_flags(&links[0], sp(links[0]), UPPP_IFL_HARDDOWN,
	    UPPP_IFL_HARDDOWN), 0);
	EXPECT_FALSE(sp(links[0])->pp_lflags & (PP_BUNDLED | PP_BUNDLE_UP));
	EXPECT_EQ(uppp_ifl_handle_flags(&links[1], sp(links[1]), UPPP_IFL_HARDDOWN, 0), 0);
	EXPECT_FALSE(sp(links[1])->pp_lflags & PP_BUNDLED);
}

} // namespace mlppp_t

namespace mlppp_t {

// A backup's MLPPP member takes the link index and next hop of the
// master's unit request, marks the index in its bundle and joins it; a
// request naming no next hop leaves it out; another next hop makes it
// leave and join again.
TEST_F(MlpppTest, ABackupMemberJoinsWithTheMastersIndexAndNextHop)
{
	uppp_switch_init();
	nettest::as_backup backup;
	sppp *s = sp(links[0]);
	s->pp_bundle_name = &name;
	const struct {
		const char *what;
		uint32_t nh;
		int16_t lindex;
		uint32_t want_nh;
		bool left;
	} cases[] = {
		{"no next hop named", 0, 3, 0, false},
		{"the master's", 900, 3, 900, false},
		{"the same again", 900, 3, 900, false},
		{"another next hop", 901, 3, 901, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		nettest::replica_request rq(IF_OBJ_IFL, {{4, ML_IFL_OBJ_LINDEX, uint32_t(c.lindex)},
		    {4, ML_IFL_OBJ_NH, c.nh}});
		EXPECT_EQ(ml_handle_link_nh_changes(&links[0]), c.left);
		ml_replica_join(&links[0], &s->pp_linkidx, &s->pp_linknh);
		EXPECT_EQ(s->pp_linknh, c.want_nh);
		if (c.want_nh == 0) {
			EXPECT_EQ(s->pp_linkidx, -1);
			EXPECT_FALSE(s->pp_lflags & PP_BUNDLED);
			EXPECT_EQ(b.mb_lids[0], 0);
			continue;
		}
		EXPECT_EQ(s->pp_linkidx, 3);
		EXPECT_TRUE(s->pp_lflags & PP_BUNDLED);
		EXPECT_EQ(b.mb_slots[3].mls_ifl, links[0].ifl_index);
		EXPECT_EQ(b.mb_lids[0], 1 << 3);
	}
	ASSERT_EQ(uppp_link_op(&links[0], ML_OP_DELETE), 0);
	ml_switch_mlppp = nullptr;
}

} // namespace mlppp_t
