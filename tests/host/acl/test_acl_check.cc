// The ACL validity check and the conversions between ACLs and modes.

#include <gtest/gtest.h>

#include "acl_build.h"
#include "sys/errno.h"

namespace kernel {
namespace {

// One row: the list a and the result the validity check must give for it, 0 or EINVAL.
struct check_case {
	const char *what;
	acl a;
	int error;
};

// Ids in the base entries are 0 throughout because they don't matter to validity; an id matters
// only in a named entry, where ACL_UNDEFINED_ID is refused. A mask is optional until the first
// named entry appears and is then required.
const check_case check_cases[] = {
	{"three base entries", make_acl({{ACL_USER_OBJ, 0, R | W}, {ACL_GROUP_OBJ, 0, R},
	    {ACL_OTHER, 0, 0}}), 0},
	{"named user and group with a mask", make_acl({{ACL_USER_OBJ, 0, R}, {ACL_USER, 7, R | W | X},
	    {ACL_GROUP_OBJ, 0, R}, {ACL_GROUP, 9, R}, {ACL_MASK, 0, R}, {ACL_OTHER, 0, 0}}), 0},
	{"a mask without named entries", make_acl({{ACL_USER_OBJ, 0, R}, {ACL_GROUP_OBJ, 0, R},
	    {ACL_MASK, 0, R}, {ACL_OTHER, 0, 0}}), 0},
	{"two owner entries", make_acl({{ACL_USER_OBJ, 0, R}, {ACL_USER_OBJ, 0, R},
	    {ACL_GROUP_OBJ, 0, R}, {ACL_OTHER, 0, 0}}), EINVAL},
	{"no other entry", make_acl({{ACL_USER_OBJ, 0, R}, {ACL_GROUP_OBJ, 0, R}}), EINVAL},
	{"no owning-group entry", make_acl({{ACL_USER_OBJ, 0, R}, {ACL_OTHER, 0, R}}), EINVAL},
	{"two masks", make_acl({{ACL_USER_OBJ, 0, R}, {ACL_GROUP_OBJ, 0, R}, {ACL_MASK, 0, R},
	    {ACL_MASK, 0, R}, {ACL_OTHER, 0, 0}}), EINVAL},
	{"named user without a mask", make_acl({{ACL_USER_OBJ, 0, R}, {ACL_USER, 7, R},
	    {ACL_GROUP_OBJ, 0, R}, {ACL_OTHER, 0, 0}}), EINVAL},
	{"named group without a mask", make_acl({{ACL_USER_OBJ, 0, R}, {ACL_GROUP, 7, R},
	    {ACL_GROUP_OBJ, 0, R}, {ACL_OTHER, 0, 0}}), EINVAL},
	{"named user with the undefined id", make_acl({{ACL_USER_OBJ, 0, R},
	    {ACL_USER, ACL_UNDEFINED_ID, R}, {ACL_GROUP_OBJ, 0, R}, {ACL_MASK, 0, R},
	    {ACL_OTHER, 0, 0}}), EINVAL},
	{"permission 0x8", make_acl({{ACL_USER_OBJ, 0, 0x8}, {ACL_GROUP_OBJ, 0, R},
	    {ACL_OTHER, 0, 0}}), EINVAL},
	{"unknown tag", make_acl({{ACL_USER_OBJ, 0, R}, {0x40, 0, R}, {ACL_GROUP_OBJ, 0, R},
	    {ACL_OTHER, 0, 0}}), EINVAL},
	{"empty list", make_acl({}), EINVAL},
};

class AclCheck : public ::testing::TestWithParam<check_case> {};

TEST_P(AclCheck, Table)
{
	// Taken by value, unlike the access test's reference: the check writes to the ACL it is given,
	// replacing the ids of base entries, and the table is const.
	check_case c = GetParam();
	EXPECT_EQ(acl_posix1e_check(&c.a), c.error) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, AclCheck, ::testing::ValuesIn(check_cases));

// The three entries stay valid and only acl_cnt is changed, so a refusal can come from the count
// alone. The -1 guards the signed side, where a test against the upper limit alone would let it
// pass.
TEST(AclCheckCount, OutOfRangeCountsAreRefused)
{
	acl a = make_acl({{ACL_USER_OBJ, 0, R}, {ACL_GROUP_OBJ, 0, R}, {ACL_OTHER, 0, 0}});
	a.acl_cnt = 33;
	EXPECT_EQ(acl_posix1e_check(&a), EINVAL);
	a.acl_cnt = -1;
	EXPECT_EQ(acl_posix1e_check(&a), EINVAL);
}

TEST(AclCheckCount, BaseEntriesGetTheUndefinedIdNamedOnesKeepTheirs)
{
	// The base entries and the mask start with ids other than ACL_UNDEFINED_ID so that the rewrite
	// shows: 1000, 20, 3 and 4 are replaced, while the named user's 7 must survive because it says
	// whom the entry is for.
	acl a = make_acl({{ACL_USER_OBJ, 1000, R}, {ACL_USER, 7, R}, {ACL_GROUP_OBJ, 20, R},
	    {ACL_MASK, 3, R}, {ACL_OTHER, 4, 0}});
	ASSERT_EQ(acl_posix1e_check(&a), 0);
	EXPECT_EQ(a.acl_entry[0].ae_id, ACL_UNDEFINED_ID);
	EXPECT_EQ(a.acl_entry[1].ae_id, 7u);
	EXPECT_EQ(a.acl_entry[2].ae_id, ACL_UNDEFINED_ID);
	EXPECT_EQ(a.acl_entry[3].ae_id, ACL_UNDEFINED_ID);
	EXPECT_EQ(a.acl_entry[4].ae_id, ACL_UNDEFINED_ID);
}

// Octal 0751 splits into 7, 5 and 1, giving R | W | X for the owner, R | X for the group and X for
// other. The owner entry takes the uid argument 10 as its id, the group entry the gid 20, and
// other has no id to take. Joining the three entries must give 0751 again.
TEST(AclMode, ModeToEntryAndBack)
{
	acl_entry u = acl_posix1e_mode_to_entry(ACL_USER_OBJ, 10, 20, 0751);
	acl_entry g = acl_posix1e_mode_to_entry(ACL_GROUP_OBJ, 10, 20, 0751);
	acl_entry o = acl_posix1e_mode_to_entry(ACL_OTHER, 10, 20, 0751);
	EXPECT_EQ(u.ae_perm, R | W | X);
	EXPECT_EQ(u.ae_id, 10u);
	EXPECT_EQ(g.ae_perm, R | X);
	EXPECT_EQ(g.ae_id, 20u);
	EXPECT_EQ(o.ae_perm, X);
	EXPECT_EQ(o.ae_id, ACL_UNDEFINED_ID);
	EXPECT_EQ(acl_posix1e_perms_to_mode(&u, &g, &o), 0751);
	// Mode bits exist just for owner, group and other, so a mask tag gets no permissions even from
	// 0777, and a named-user tag gets no id from the uid passed in.
	EXPECT_EQ(acl_posix1e_mode_to_perm(ACL_MASK, 0777), 0);
	EXPECT_EQ(acl_posix1e_mode_to_entry(ACL_USER, 1, 2, 0777).ae_id, ACL_UNDEFINED_ID);
}

TEST(AclMode, TheMaskStandsForTheGroupBits)
{
	// The group digit comes from the mask R, not from the group entry's R | W: 6 for the owner, 4
	// for the mask and 1 for other make 0641. The named user's R | W | X shows up nowhere in the
	// mode.
	acl a = make_acl({{ACL_USER_OBJ, 0, R | W}, {ACL_USER, 7, R | W | X}, {ACL_GROUP_OBJ, 0, R | W},
	    {ACL_MASK, 0, R}, {ACL_OTHER, 0, X}});
	EXPECT_EQ(acl_posix1e_acl_to_mode(&a), 0641);
	// With no mask the group entry supplies the middle digit itself, so R, R | W and nothing give
	// 0460.
	acl b = make_acl({{ACL_USER_OBJ, 0, R}, {ACL_GROUP_OBJ, 0, R | W}, {ACL_OTHER, 0, 0}});
	EXPECT_EQ(acl_posix1e_acl_to_mode(&b), 0460);
}

TEST(AclMode, NewFileModeKeepsHighBitsAndIntersectsPermissions)
{
	// As a mode this ACL is 0754, the 5 coming from the mask. 02666 cut by it leaves 0644, and the
	// set-group-ID bit 02000 is carried over untouched, hence 02644. 0700 lies wholly inside 0754
	// and comes back unchanged.
	acl dacl = make_acl({{ACL_USER_OBJ, 0, R | W | X}, {ACL_GROUP_OBJ, 0, R | W | X},
	    {ACL_MASK, 0, R | X}, {ACL_OTHER, 0, R}});
	EXPECT_EQ(acl_posix1e_newfilemode(02666, &dacl), 02644);
	EXPECT_EQ(acl_posix1e_newfilemode(0700, &dacl), 0700);
}

} // namespace
} // namespace kernel
