// The permission check of every System V object: owner, group and other
// classes, control access, and the super-user's override.

#include "sysv_fixture.h"
#include "sys/errno.h"

namespace kernel {

namespace {

struct perm_case {
	const char *what;
	uid_t uid;
	gid_t gid, extra;
	uint16_t mode;	// the object's permission bits
	int asked;	// IPC_R, IPC_W, IPC_M or a get call's 0700 bits
	int error;
};

// The object: created by uid 100 gid 20, owned by uid 200 gid 30.
const perm_case perm_cases[] = {
	{"creator reads its 0600 object", 100, 50, 50, 0600, IPC_R, 0},
	{"owner writes its 0600 object", 200, 50, 50, 0600, IPC_W, 0},
	{"owner refused what its bits lack", 200, 50, 50, 0400, IPC_W, EACCES},
	{"owner controls whatever the bits", 200, 50, 50, 0, IPC_M, 0},
	{"group member by owner's gid reads 0640", 300, 30, 50, 0640, IPC_R, 0},
	{"group member by creator's gid, extra group", 300, 50, 20, 0640, IPC_R, 0},
	{"group member refused write of 0640", 300, 30, 50, 0640, IPC_W, EACCES},
	{"other reads 0604", 300, 50, 50, 0604, IPC_R, 0},
	{"other refused 0640", 300, 50, 50, 0640, IPC_R, EACCES},
	{"other refused control", 300, 50, 50, 0777, IPC_M, EPERM},
	{"get call's owner bits for an owner", 100, 50, 50, 0600, 0600, 0},
	{"get call's owner bits for others", 300, 50, 50, 0644, 0600, EACCES},
	{"super-user reads a 0 object", 0, 0, 0, 0, IPC_R, 0},
	{"super-user controls another's object", 0, 0, 0, 0, IPC_M, 0},
};

class IpcPermTest : public SysvTest, public ::testing::WithParamInterface<perm_case> {};

TEST_P(IpcPermTest, Table)
{
	const perm_case &c = GetParam();
	ipc_perm perm = {100, 20, 200, 30, c.mode, 0, 0x1234};
	become(c.uid, c.gid, c.extra);
	EXPECT_EQ(ipcperm(&thread0, &perm, c.asked), c.error) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, IpcPermTest, ::testing::ValuesIn(perm_cases));

TEST_F(SysvTest, NewObjectsTakeTheCallersIdsAndAdvanceTheSequence)
{
	become(7, 8, 9);
	ipc_perm perm = {};
	perm.seq = 0x7fff;
	ipc_perm_create(&perm, proc0.p_ucred, 42, 0640);
	EXPECT_EQ(perm.cuid, 7);
	EXPECT_EQ(perm.uid, 7);
	EXPECT_EQ(perm.cgid, 8);
	EXPECT_EQ(perm.gid, 8);
	EXPECT_EQ(perm.mode, 0640);
	EXPECT_EQ(perm.key, 42);
	EXPECT_EQ(perm.seq, 0) << "the sequence wraps at 15 bits";
	EXPECT_EQ(ixseq_to_ipcid(3, perm), 3);
	perm.seq = 5;
	EXPECT_EQ(ipcid_to_ix(ixseq_to_ipcid(3, perm)), 3);
	EXPECT_EQ(ipcid_to_seq(ixseq_to_ipcid(3, perm)), 5);
}

} // namespace

} // namespace kernel
