// Semaphore undo records: what a process's adjustments leave behind when it
// exits, as a table of operation sequences.

#include "sysv_fixture.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/sem.h"
#include "machine/host_uaccess.h"

namespace kernel {

namespace {

struct step {
	int num;	// semaphore; -1 ends the list
	int op;
	int flags;
	int error;	// what semop returns
};

struct undo_case {
	const char *what;
	step steps[12];
	int setval;	// set semaphore 0 to this after the steps, or -1
	int value0;	// semaphore 0 after the process exits
	int value10;	// semaphore 10 after the process exits
};

constexpr int U = SEM_UNDO;

const undo_case undo_cases[] = {
	{"exit takes back what it added, never below zero",
	    {{0, 3, U, 0}, {0, -2, 0, 0}, {-1}}, -1, 0, 0},
	{"adjustments add up", {{0, 2, U, 0}, {0, 1, U, 0}, {0, 4, 0, 0}, {-1}}, -1, 4, 0},
	{"a take with undo is given back", {{0, 5, 0, 0}, {0, -2, U, 0}, {-1}}, -1, 5, 0},
	{"opposite adjustments cancel", {{0, 2, U, 0}, {0, -2, U, 0}, {0, 1, 0, 0}, {-1}}, -1, 1, 0},
	{"an adjustment beyond the limit is refused and the call undone",
	    {{0, 16385, U, ERANGE}, {0, 1, 0, 0}, {-1}}, -1, 1, 0},
	{"setting the value drops the semaphore's adjustments",
	    {{0, 3, U, 0}, {-1}}, 10, 10, 0},
	{"a process holds at most ten adjustments",
	    {{0, 1, U, 0}, {1, 1, U, 0}, {2, 1, U, 0}, {3, 1, U, 0}, {4, 1, U, 0}, {5, 1, U, 0},
		{6, 1, U, 0}, {7, 1, U, 0}, {8, 1, U, 0}, {9, 1, U, 0}, {10, 1, U, EINVAL}, {-1}},
	    -1, 0, 0},
};

void
load_sem()
{
	static bool loaded;
	if (!loaded) {
		if (!eventhandler_lists_initted)
			eventhandler_init(nullptr);
		seminit();
		loaded = true;
	}
}

class SemUndoTest : public SysvTest, public ::testing::WithParamInterface<undo_case> {
protected:
	void SetUp() override
	{
		SysvTest::SetUp();
		load_sem();
		semget_args g = {IPC_PRIVATE, 11, 0600};
		ASSERT_EQ(semget(&thread0, &g), 0);
		id = thread0.td_retval[0];
	}
	void TearDown() override
	{
		int unused = 0;
		__semctl_args rm = {id, 0, IPC_RMID, host_user_ptr(&unused)};
		EXPECT_EQ(__semctl(&thread0, &rm), 0);
		SysvTest::TearDown();
	}
	int value(int num)
	{
		int unused = 0;
		__semctl_args a = {id, num, GETVAL, host_user_ptr(&unused)};
		EXPECT_EQ(__semctl(&thread0, &a), 0);
		return thread0.td_retval[0];
	}

	int id = -1;
};

TEST_P(SemUndoTest, Table)
{
	const undo_case &c = GetParam();
	for (const step *s = c.steps; s->num >= 0; s++) {
		sembuf op = {uint16_t(s->num), int16_t(s->op), int16_t(s->flags | IPC_NOWAIT)};
		semop_args a = {id, host_user_ptr(&op), 1};
		EXPECT_EQ(semop(&thread0, &a), s->error) << c.what << ": step " << (s - c.steps);
	}
	if (c.setval >= 0) {
		int v = c.setval;
		__semctl_args a = {id, 0, SETVAL, host_user_ptr(&v)};
		EXPECT_EQ(__semctl(&thread0, &a), 0);
	}
	semexit_myhook(nullptr, &proc0);
	EXPECT_EQ(value(0), c.value0) << c.what;
	EXPECT_EQ(value(10), c.value10) << c.what;
	// The record is free again: a second exit changes nothing.
	semexit_myhook(nullptr, &proc0);
	EXPECT_EQ(value(0), c.value0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, SemUndoTest, ::testing::ValuesIn(undo_cases));

// The record keeps 16-bit ids: a caller whose uid or group does not fit
// would leave an object that another user (uid 65536 + N: user N; 65536:
// root) owns, so it may make none.
TEST_F(SysvTest, IdsBeyondSixteenBitsMakeNoObject)
{
	load_sem();
	const struct {
		uid_t uid;
		gid_t gid;
		int error;
	} cases[] = {
		{65535, 65535, 0},
		{65536, 20, EOVERFLOW},
		{65536 + 7, 20, EOVERFLOW},
		{100, 65536, EOVERFLOW},
		{0xffffffff, 20, EOVERFLOW},
	};
	for (const auto &c : cases) {
		become(c.uid, c.gid, 0);
		semget_args g = {IPC_PRIVATE, 1, 0600};
		EXPECT_EQ(semget(&thread0, &g), c.error) << c.uid << " " << c.gid;
		if (c.error == 0) {
			int id = thread0.td_retval[0];
			int unused = 0;
			__semctl_args rm = {id, 0, IPC_RMID, host_user_ptr(&unused)};
			EXPECT_EQ(__semctl(&thread0, &rm), 0);
		}
	}
}

} // namespace

} // namespace kernel
