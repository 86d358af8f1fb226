// PPP units as multilink PPP members: joining and leaving the bundle they
// name, their link state raising and lowering it, links waiting for their
// bundle, and the remote MRRU the bundle takes from its members.

#include "../net/net_fixture.h"

#include <string>
#include <vector>

#include "net/if_mlops.h"
#include "netwan/if_mlppp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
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
	EXPECT_EQ(b.mb_link_mtu, 1504u);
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

} // namespace mlppp_t
