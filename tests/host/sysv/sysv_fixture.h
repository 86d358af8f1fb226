#pragma once
// System V IPC tests run as process 0 with a credential of their choosing.

#include <gtest/gtest.h>

#include "../sched/sched_fixture.h"
#include "sys/ipc.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/ucred.h"

namespace kernel {

class SysvTest : public SchedTest {
protected:
	void SetUp() override
	{
		SchedTest::SetUp();
		root = proc0.p_ucred;
		crhold(root);
	}
	void TearDown() override
	{
		install(root);
		crfree(root);
		SchedTest::TearDown();
	}
	static void install(ucred *cr)
	{
		ucred *old = proc0.p_ucred;
		proc0.p_ucred = crhold(cr);
		crfree(old);
		cred_update_thread(&thread0);
	}
	// Makes the test run as uid with effective gid and one more group.
	static void become(uid_t uid, gid_t gid, gid_t extra)
	{
		ucred *cr = crget();
		cr->cr_ruid = cr->cr_uid = cr->cr_svuid = uid;
		cr->cr_ruidinfo = uifind(uid);
		cr->cr_uidinfo = uifind(uid);
		cr->cr_ngroups = 2;
		cr->cr_groups[0] = gid;
		cr->cr_groups[1] = extra;
		cr->cr_rgid = cr->cr_svgid = gid;
		install(cr);
		crfree(cr);
	}

	ucred *root = nullptr;
};

} // namespace kernel
