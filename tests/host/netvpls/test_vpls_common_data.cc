// The steps every VPLS family add, change and delete share, and the
// families each spanning-tree index keeps.

#include <vector>

#include "learn_fixture.h"

#include "net/if_fambind.h"
#include "net/if_stp.h"
#include "netvpls/vpls_common_data.h"
#include "netvpls/vpls_stp.h"
#include "netvpls/vpls_tlv.h"
#include "netvpls/vpls_token.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace vplstest {
namespace {

// One TLV in host order, padded to 4.
std::vector<uint8_t>
tlv(uint16_t type, std::vector<uint8_t> value)
{
	uint16_t len = uint16_t(4 + value.size());
	std::vector<uint8_t> b(4);
	std::memcpy(&b[0], &type, 2);
	std::memcpy(&b[2], &len, 2);
	b.insert(b.end(), value.begin(), value.end());
	while (b.size() % 4)
		b.push_back(0);
	return b;
}

struct replica_scope {
	vlx_kernel_caps caps = {};
	vlx_kernel_caps *saved = vlx_cap_p;
	replica_scope()
	{
		caps.is_state_replica = 1;
		vlx_cap_p = &caps;
	}
	~replica_scope() { vlx_cap_p = saved; }
};

bool
in_list(vrtb *t, vpls_iff_aux *aux)
{
	for (vpls_iff_aux *a = t->vrtb_instance_list.head; a != nullptr;
	     a = a->viff_instance_link.next)
		if (a == aux)
			return true;
	return false;
}

struct CommonData : ::testing::TestWithParam<bool> {
	instance in{5000, GetParam()};
	learning_unit u{"ge-4/0/0", in.index()};
	int changed = 0;
	int add(std::vector<uint8_t> b, uint32_t given = 0)
	{
		vpls_tlv_block blk = {b.data(), uint16_t(b.size()), 1};
		changed = 0;
		return vpls_iff_aux_add_common_data(&u.fam, b.empty() ? nullptr : &blk, &changed,
		    given);
	}
};

TEST_P(CommonData, AddJoinsAndDeleteLeaves)
{
	ASSERT_EQ(add(tlv(IFTLV_VPLS_MAX_LEARN, {3, 0, 0, 0})), 0);
	EXPECT_NE(changed, 0);
	EXPECT_TRUE(in_list(in.t, u.aux()));
	EXPECT_EQ(u.aux()->viff_max_learn, 3u);
	const bool tokens = GetParam();
	EXPECT_EQ((u.fam.iff_flags & VPLS_IFF_TOKEN) != 0, tokens);
	EXPECT_EQ(u.aux()->viff_token != 0, tokens);
	uint32_t token = u.aux()->viff_token;
	ASSERT_EQ(learn(u, mac(1)), 0);
	ASSERT_EQ(learn(u, mac(2)), 0);
	vpls_iff_aux_delete_common_data(&u.fam);
	EXPECT_FALSE(in_list(in.t, u.aux()));
	EXPECT_EQ(u.learnt(), 0u);
	EXPECT_EQ(u.aux()->viff_token_rt, nullptr);
	if (tokens) {
		// Kept taken but invalid until the family's record is released.
		EXPECT_EQ(itable32_lookup(vpls_tokens, token), nullptr);
		vpls_token_free(token);
	}
}

TEST_P(CommonData, FailedTlvsLeaveNothing)
{
	struct row {
		std::vector<uint8_t> block;
	};
	// Status 2 is refused; so is a family marked down then given a bad flag.
	std::vector<uint8_t> down_then_bad = tlv(IFTLV_VPLS_STATUS_DOWN, {1, 0});
	std::vector<uint8_t> bad = tlv(IFTLV_VPLS_FLAG_0X80000000, {2});
	down_then_bad.insert(down_then_bad.end(), bad.begin(), bad.end());
	const row rows[] = {{tlv(IFTLV_VPLS_STATUS_DOWN, {2, 0})}, {down_then_bad},
	    {tlv(IFTLV_VPLS_MAX_LEARN, {1})}};
	for (const row &r : rows) {
		EXPECT_EQ(add(r.block), EINVAL);
		EXPECT_EQ(changed, 0);
		EXPECT_FALSE(in_list(in.t, u.aux()));
		EXPECT_EQ(u.fam.iff_flags & VPLS_IFF_TOKEN, 0u);
		EXPECT_EQ(u.aux()->viff_token, 0u);
		EXPECT_EQ(u.aux()->viff_token_rt, nullptr);
		u.aux()->viff_status_down = 0;
	}
	// And a clean add still works after them.
	EXPECT_EQ(add({}), 0);
	vpls_iff_aux_delete_common_data(&u.fam);
	if (GetParam())
		vpls_token_free(u.aux()->viff_token);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTokens, CommonData, ::testing::Bool());

TEST(CommonDataReplica, TakesTheMastersToken)
{
	instance in{5000, true};
	learning_unit u{"ge-4/0/1", in.index()};
	int changed = 0;
	// The family's next hop is made first: a replica numbers none itself.
	rnh *nh = nullptr;
	ASSERT_EQ(u.fam.iff_proc->nh_request(&u.fam, 1, RNH_UNICAST, u.index(), nullptr, nullptr,
	    &nh), 0);
	replica_scope r;
	EXPECT_EQ(vpls_iff_aux_add_common_data(&u.fam, nullptr, &changed), EINVAL);
	EXPECT_FALSE(in_list(in.t, u.aux()));
	EXPECT_EQ(vpls_iff_aux_add_common_data(&u.fam, nullptr, &changed, 70001), 0);
	EXPECT_EQ(u.aux()->viff_token, 70001u);
	EXPECT_EQ(vpls_get_ucast_token(&u.fam), 70001u);
	// The family-add engine message carries it in its 19th word, and
	// nothing else of the message changes.
	uint32_t ipc[24];
	std::memset(ipc, 0xab, sizeof ipc);
	vpls_msg_token_add(ipc, &u.fam);
	for (int i = 0; i < 24; i++)
		EXPECT_EQ(ipc[i], i == 18 ? 70001u : 0xababababu) << i;
	u.fam.iff_flags &= ~VPLS_IFF_TOKEN;
	vpls_msg_token_add(ipc, &u.fam);
	EXPECT_EQ(ipc[18], 0u);
	u.fam.iff_flags |= VPLS_IFF_TOKEN;
	vpls_iff_aux_delete_common_data(&u.fam);
	vpls_token_free(70001);
}

TEST(CommonDataChange, FlagChangesCountAFlush)
{
	instance in;
	learning_unit u{"ge-4/0/2", in.index()};
	struct row {
		uint64_t family, requested;
		bool replica;
		int flushes;
	};
	const row rows[] = {
		{0x0, 0x4, false, 1},
		{0x0, 0x2, false, 0},	// bits 0xc equal
		{0x0, 0x8, false, 0},	// neither 0x2 nor 0x4
		{0x8, 0x6, false, 1},
		{0x4, 0x4, false, 0},
		{0x0, 0x4, true, 0},
	};
	for (const row &r : rows) {
		u.fam.iff_flags = r.family;
		u.aux()->viff_flush_count = 0;
		iff_config_req rq = {};
		rq.flags = r.requested;
		int changed = 0;
		if (r.replica) {
			replica_scope s;
			EXPECT_EQ(vpls_iff_aux_change_common_data(&u.fam, &rq, &changed), 0);
		} else {
			EXPECT_EQ(vpls_iff_aux_change_common_data(&u.fam, &rq, &changed), 0);
		}
		EXPECT_EQ(u.aux()->viff_flush_count, r.flushes) << r.family << " " << r.requested;
		EXPECT_EQ(changed != 0, r.flushes != 0);
	}
	// The request's TLVs are applied too.
	std::vector<uint8_t> b = tlv(IFTLV_VPLS_MAX_LEARN, {8, 0, 0, 0});
	iff_config_req rq = {};
	rq.opt = {b.data(), uint16_t(b.size()), 1};
	int changed = 0;
	EXPECT_EQ(vpls_iff_aux_change_common_data(&u.fam, &rq, &changed), 0);
	EXPECT_NE(changed, 0);
	EXPECT_EQ(u.aux()->viff_max_learn, 8u);
}

struct StpFamilies : ::testing::Test {
	int saved = vlx_product_type;
	instance in;
	learning_unit a{"ge-4/1/0", in.index()};
	learning_unit b{"ge-4/1/1", in.index()};
	stp_forw_state *r1 = nullptr, *r2 = nullptr;
	void SetUp() override
	{
		vlx_product_type = 21;	// a product with line cards
		ASSERT_EQ(stp_alloc_idx("ge-4/1/0", 0, false, {}, 0, &r1), 0);
		ASSERT_EQ(stp_alloc_idx("ge-4/1/1", 0, false, {}, 0, &r2), 0);
	}
	void TearDown() override
	{
		vpls_iff_stp_detach(&a.fam, a.aux());
		vpls_iff_stp_detach(&b.fam, b.aux());
		stp_destroy(true);
		for (uint16_t i = 0; i <= STP_MAX_INDEX; i++)
			stp_remove_idx(i);
		vlx_product_type = saved;
	}
	std::vector<vpls_iff_aux *> list(uint16_t index)
	{
		std::vector<vpls_iff_aux *> v;
		for (vpls_iff_aux *x = vpls_stp_families(index); x != nullptr; x = x->viff_stp_link.next)
			v.push_back(x);
		return v;
	}
};

TEST_F(StpFamilies, TlvMovesAndDetachLeaves)
{
	std::vector<uint8_t> t1 = tlv(IFTLV_VPLS_STP_INDEX, {uint8_t(r1->index), 0});
	vpls_tlv_block blk = {t1.data(), uint16_t(t1.size()), 1};
	bool changed = false;
	ASSERT_EQ(vpls_set_iff_tlv_info(&a.fam, &blk, &changed), 0);
	EXPECT_TRUE(changed);
	ASSERT_EQ(vpls_set_iff_tlv_info(&b.fam, &blk, &changed), 0);
	EXPECT_EQ(list(r1->index), (std::vector<vpls_iff_aux *>{b.aux(), a.aux()}));
	// Moving a to the second index; the same index again changes nothing.
	uint16_t i2 = r2->index;
	changed = false;
	EXPECT_EQ(vpls_iff_stp_update(&a.fam, a.aux(), &i2, &changed), 0);
	EXPECT_TRUE(changed);
	changed = false;
	EXPECT_EQ(vpls_iff_stp_update(&a.fam, a.aux(), &i2, &changed), 0);
	EXPECT_FALSE(changed);
	EXPECT_EQ(list(r1->index), (std::vector<vpls_iff_aux *>{b.aux()}));
	EXPECT_EQ(list(i2), (std::vector<vpls_iff_aux *>{a.aux()}));
	EXPECT_EQ(a.aux()->viff_stp_index, i2);
	// An index with no record is refused and a stays where it was.
	uint16_t none = STP_MAX_INDEX;
	EXPECT_EQ(vpls_iff_stp_update(&a.fam, a.aux(), &none, &changed), ENOENT);
	EXPECT_EQ(a.aux()->viff_stp_index, i2);
	EXPECT_EQ(list(i2), (std::vector<vpls_iff_aux *>{a.aux()}));
	vpls_iff_stp_detach(&b.fam, b.aux());
	EXPECT_TRUE(list(r1->index).empty());
}

TEST_F(StpFamilies, AttachByTheFamilysIndex)
{
	EXPECT_EQ(vpls_iff_stp_attach(&a.fam, a.aux(), nullptr), 0);	// index 0: none
	EXPECT_TRUE(list(0).empty());
	a.aux()->viff_stp_index = r2->index;
	EXPECT_EQ(vpls_iff_stp_attach(&a.fam, a.aux(), nullptr), 0);
	EXPECT_EQ(list(r2->index), (std::vector<vpls_iff_aux *>{a.aux()}));
	b.aux()->viff_stp_index = STP_MAX_INDEX;
	EXPECT_EQ(vpls_iff_stp_attach(&b.fam, b.aux(), nullptr), ENOENT);
	{
		replica_scope r;	// a replica leaves it to its master
		EXPECT_EQ(vpls_iff_stp_attach(&b.fam, b.aux(), nullptr), 0);
	}
}

std::vector<iff *> changed_families;

TEST_F(StpFamilies, ARecordsFamiliesFollowAnotherOrLetGoWhenItIsDeleted)
{
	if_report_hooks hooks = {};
	hooks.iff = [](int op, iff *f) {
		if (op == 2)
			changed_families.push_back(f);
	};
	struct restore {
		const if_report_hooks *saved = if_reports;
		~restore() { if_reports = saved; }
	} guard;
	if_reports = &hooks;
	struct row {
		const char *what;
		bool reassign;
		bool to_r2;	// the given index is r2's, else the deleted record's own
		bool follow;	// the families end on r2's list
		bool reported;
	};
	const row rows[] = {
	    {"reassigned to a record that stands", true, true, true, true},
	    {"reassigned to the record being deleted", true, false, false, true},
	    {"not reassigned", false, true, false, false},
	};
	for (const row &r : rows) {
		a.aux()->viff_stp_index = b.aux()->viff_stp_index = r1->index;
		ASSERT_EQ(vpls_iff_stp_attach(&a.fam, a.aux(), nullptr), 0);
		ASSERT_EQ(vpls_iff_stp_attach(&b.fam, b.aux(), nullptr), 0);
		changed_families.clear();
		const uint16_t target = r.to_r2 ? r2->index : r1->index;
		vpls_iff_stp_cleanup(r1, r.reassign, target);
		EXPECT_TRUE(list(r1->index).empty()) << r.what;
		const uint16_t want = r.follow ? r2->index : 0;
		for (learning_unit *u : {&a, &b})
			EXPECT_EQ(u->aux()->viff_stp_index, want) << r.what;
		EXPECT_EQ(changed_families.size(), r.reported ? 2u : 0u) << r.what;
		EXPECT_EQ(list(r2->index).size(), r.follow ? 2u : 0u) << r.what;
		vpls_iff_stp_detach(&a.fam, a.aux());
		vpls_iff_stp_detach(&b.fam, b.aux());
	}
	// A record no family follows: nothing to do.
	changed_families.clear();
	vpls_iff_stp_cleanup(r2, true, r1->index);
	EXPECT_TRUE(list(r1->index).empty());
	EXPECT_TRUE(changed_families.empty());
}

TEST_F(StpFamilies, DeletingARecordLetsItsFamiliesGo)
{
	struct restore {
		void (*saved)(const stp_forw_state *, bool) = stp_families_release;
		~restore() { stp_families_release = saved; }
	} guard;
	stp_families_release = vpls_stp_record_going;
	const uint16_t i1 = r1->index;
	a.aux()->viff_stp_index = b.aux()->viff_stp_index = i1;
	ASSERT_EQ(vpls_iff_stp_attach(&a.fam, a.aux(), nullptr), 0);
	ASSERT_EQ(vpls_iff_stp_attach(&b.fam, b.aux(), nullptr), 0);
	ASSERT_EQ(stp_delete_idx(i1), 0);
	r1 = nullptr;
	// No family is left on the index's list or naming the gone record.
	EXPECT_TRUE(list(i1).empty());
	EXPECT_EQ(a.aux()->viff_stp_index, 0);
	EXPECT_EQ(b.aux()->viff_stp_index, 0);
	EXPECT_EQ(stp_delete_idx(i1), ENOENT);
}

} // namespace
} // namespace vplstest
