// The POSIX.1e access decision: owner, named users under the mask, the
// best-matching group entry (never a union of groups), other, and what
// privilege adds.

#include <gtest/gtest.h>

#include "acl_build.h"
#include "sys/errno.h"
#include "sys/ucred.h"
#include "sys/vnode.h"

namespace kernel {
namespace {

// The file: owner uid 100, group 20.
constexpr uid_t OWNER = 100;
// Also listed in a caller's groups, which is how a row of the table makes its caller a member of
// the owning group.
constexpr gid_t GROUP = 20;

// A caller in short form. Only the first ngroups slots of groups count, because the rest are
// zero-filled and would otherwise read as membership of group 0.
struct who {
	uid_t uid;
	gid_t groups[3];
	int ngroups;
};

// One row: the caller w asks for mode on a file carrying ACL a. The decision must return error and
// report through its last argument whether privilege was needed.
struct access_case {
	const char *what;
	acl a;
	who w;
	int mode;
	int error;
	int privused;
};

// Reads as mode 0640, the plain case with no named entries and so no mask.
const acl base = make_acl({{ACL_USER_OBJ, 0, R | W}, {ACL_GROUP_OBJ, 0, R}, {ACL_OTHER, 0, 0}});
// User 200 is granted all three bits but the mask holds only R, so R | W | X cut by R leaves R:
// the read passes and the write fails.
const acl named = make_acl({{ACL_USER_OBJ, 0, R | W}, {ACL_USER, 200, R | W | X},
    {ACL_GROUP_OBJ, 0, R}, {ACL_MASK, 0, R}, {ACL_OTHER, 0, 0}});
// Group 30 grants read, group 40 write: each alone.
const acl groups = make_acl({{ACL_USER_OBJ, 0, 0}, {ACL_GROUP_OBJ, 0, 0}, {ACL_GROUP, 30, R},
    {ACL_GROUP, 40, W}, {ACL_MASK, 0, R | W | X}, {ACL_OTHER, 0, 0}});
// A caller who is neither the owner nor in the group runs out of entries here, which the last row
// expects as EPERM and not EACCES.
const acl no_other = make_acl({{ACL_USER_OBJ, 0, R}, {ACL_GROUP_OBJ, 0, R}});

// Uid 300 and group 1 match no entry in any of these ACLs, so a caller with just those falls
// through to other. Uid 0 is the privileged caller.
const access_case access_cases[] = {
	{"owner reads", base, {OWNER, {1}, 1}, VREAD, 0, 0},
	{"owner writes and appends", base, {OWNER, {1}, 1}, VWRITE | VAPPEND, 0, 0},
	{"owner administers", base, {OWNER, {1}, 1}, VADMIN, 0, 0},
	{"owner cannot execute", base, {OWNER, {1}, 1}, VEXEC, EACCES, 0},
	{"group member reads", base, {300, {GROUP}, 1}, VREAD, 0, 0},
	{"group member cannot write", base, {300, {GROUP}, 1}, VWRITE, EACCES, 0},
	{"other cannot read", base, {300, {1}, 1}, VREAD, EACCES, 0},
	{"non-owner cannot administer", base, {300, {GROUP}, 1}, VADMIN, EPERM, 0},
	{"named user reads through the mask", named, {200, {1}, 1}, VREAD, 0, 0},
	{"mask refuses the named user's write", named, {200, {1}, 1}, VWRITE, EACCES, 0},
	{"superuser writes by privilege", named, {0, {1}, 1}, VWRITE, 0, 1},
	{"superuser administers by privilege", named, {0, {1}, 1}, VADMIN, 0, 1},
	{"read through the first group", groups, {300, {30, 40}, 2}, VREAD, 0, 0},
	{"write through the second group", groups, {300, {30, 40}, 2}, VWRITE, 0, 0},
	{"read and write need one group granting both", groups, {300, {30, 40}, 2},
	    VREAD | VWRITE, EACCES, 0},
	{"superuser in a group gets the rest by privilege", groups, {0, {30}, 1},
	    VREAD | VWRITE, 0, 1},
	{"a matching group stops the other entry", make_acl({{ACL_USER_OBJ, 0, 0},
	    {ACL_GROUP_OBJ, 0, 0}, {ACL_OTHER, 0, R}}), {300, {GROUP}, 1}, VREAD, EACCES, 0},
	{"other is not masked", make_acl({{ACL_USER_OBJ, 0, 0}, {ACL_GROUP_OBJ, 0, 0},
	    {ACL_MASK, 0, 0}, {ACL_OTHER, 0, R}}), {300, {1}, 1}, VREAD, 0, 0},
	{"missing other entry", no_other, {300, {1}, 1}, VREAD, EPERM, 0},
};

class AclAccess : public ::testing::TestWithParam<access_case> {};

TEST_P(AclAccess, Table)
{
	const access_case &c = GetParam();
	ucred cred{};
	// All three uids are set alike, so the result doesn't depend on which of them the decision
	// reads.
	cred.cr_uid = cred.cr_ruid = cred.cr_svuid = c.w.uid;
	cred.cr_ngroups = short(c.w.ngroups);
	for (int i = 0; i < c.w.ngroups; i++)
		cred.cr_groups[i] = c.w.groups[i];
	// Neither expected value is -1, so a decision that returns without storing privused fails the
	// row even where 0 is wanted.
	int privused = -1;
	EXPECT_EQ(vaccess_acl_posix1e(VREG, OWNER, GROUP, &c.a, c.mode, &cred, &privused), c.error)
	    << c.what;
	EXPECT_EQ(privused, c.privused) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, AclAccess, ::testing::ValuesIn(access_cases));

} // namespace
} // namespace kernel
