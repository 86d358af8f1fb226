/*
 * Tests the exec step that gives a process the ids of a set-id file: first the decision, then the
 * change of credential. Each table row becomes a caller credential whose answer from
 * exec_wants_setid must match the row. The second test copies a credential and lets
 * exec_setid_apply change the copy, while the original must keep its ids.
 */
#include "exec_fixture.h"

#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

// A caller whose real, effective and saved uid are 1001 (gid 1001), or
// whose effective uid is e.
ucred *
caller(uid_t e = 1001, gid_t eg = 1001)
{
	ucred *cr = crget();
	cr->cr_ruid = 1001;
	cr->cr_uid = e;
	cr->cr_svuid = 1001;
	cr->cr_ruidinfo = uifind(1001);
	cr->cr_uidinfo = uifind(e);
	cr->cr_ngroups = 1;
	// Entry 0 of the group list is the effective gid, so the apply test reads it back from there.
	cr->cr_groups[0] = eg;
	cr->cr_rgid = 1001;
	cr->cr_svgid = 1001;
	return cr;
}

struct setid_case {
	const char *what;
	uid_t euid;
	gid_t egid;
	u_int mode;
	uid_t file_uid;
	gid_t file_gid;
	int mnt_flag;
	int p_flag;
	bool setid;
};

// The file's id is compared with the caller's effective id, not the real one: in the second row
// euid is 2002 and the real uid is still 1001, yet the answer is false. The nosuid and traced rows
// have both bits and two foreign ids, so nothing but the flag can make them false.
const setid_case setid_cases[] = {
	{"set-uid file of another user", 1001, 1001, 04555, 2002, 0, 0, 0, true},
	{"set-uid file of the caller's own euid", 2002, 1001, 04555, 2002, 0, 0, 0, false},
	{"set-gid file of another group", 1001, 1001, 02555, 0, 3003, 0, 0, true},
	{"set-gid file of the caller's own egid", 1001, 3003, 02555, 0, 3003, 0, 0, false},
	{"both bits, only the group differs", 2002, 1001, 06555, 2002, 3003, 0, 0, true},
	{"no set-id bit", 1001, 1001, 0555, 2002, 3003, 0, 0, false},
	{"nosuid mount", 1001, 1001, 06555, 2002, 3003, MNT_NOSUID, 0, false},
	{"other mount flags", 1001, 1001, 04555, 2002, 0, MNT_NOEXEC | MNT_RDONLY, 0, true},
	{"traced by a debugger", 1001, 1001, 06555, 2002, 3003, 0, P_TRACED, false},
	{"other process flags", 1001, 1001, 04555, 2002, 0, 0, P_SUGID | P_HADTHREADS, true},
};

class ExecSetidTest : public ExecTest,
		      public ::testing::WithParamInterface<setid_case> {};

TEST_P(ExecSetidTest, Decision)
{
	const setid_case &c = GetParam();
	ucred *cr = caller(c.euid, c.egid);
	EXPECT_EQ(exec_wants_setid(cr, c.mode, c.file_uid, c.file_gid, uint64_t(c.mnt_flag),
		      c.p_flag), c.setid) << c.what;
	crfree(cr);
}

INSTANTIATE_TEST_SUITE_P(Table, ExecSetidTest, ::testing::ValuesIn(setid_cases));

// The new credential takes the file's ids for the bits set, keeps the
// real ids and saves the new effective ones.
TEST_F(ExecTest, SetidApplyChangesEffectiveAndSaved)
{
	struct {
		u_int mode;
		uid_t euid, svuid;
		gid_t egid, svgid;
	} cases[] = {
		{04555, 2002, 2002, 1001, 1001},
		{02555, 1001, 1001, 3003, 3003},
		{06555, 2002, 2002, 3003, 3003},
	};
	for (auto &c : cases) {
		ucred *old = caller();
		ucred *cr = crget();
		crcopy(cr, old);
		// Uid 2002 and gid 3003 are passed for every mode. With 04555 the gid must therefore be
		// ignored and stay 1001.
		uidinfo *uip = uifind(2002);
		exec_setid_apply(cr, c.mode, uip, 3003);
		EXPECT_EQ(cr->cr_ruid, 1001u);
		EXPECT_EQ(cr->cr_uid, c.euid);
		EXPECT_EQ(cr->cr_svuid, c.svuid);
		EXPECT_EQ(cr->cr_rgid, 1001u);
		EXPECT_EQ(cr->cr_groups[0], c.egid);
		EXPECT_EQ(cr->cr_svgid, c.svgid);
		// The per-user record has to follow the effective uid, or resource use would be charged to
		// the wrong user.
		EXPECT_EQ(cr->cr_uidinfo->ui_uid, c.euid);
		// The old record is untouched: other holders may still see it.
		EXPECT_EQ(old->cr_uid, 1001u);
		EXPECT_EQ(old->cr_svuid, 1001u);
		uifree(uip);
		crfree(cr);
		crfree(old);
	}
}

} // namespace

} // namespace kernel
