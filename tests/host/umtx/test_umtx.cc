// User mutexes on the host kernel: a user window over a test buffer, an
// address space whose entries back it, process 0's thread as the caller
// and kernel threads as waiters that contend for the same word.

#include <gtest/gtest.h>
#include <cstring>

#include "sys/errno.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/uaccess.h"
#include "sys/umtx.h"
#include "machine/host_sched.h"
#include "machine/host_uaccess.h"
#include "vm_map_fixture.h"

namespace kernel {
namespace {

// User addresses double as offsets into mem, which covers 0 up to WINDOW. WINDOW itself is thus
// the first address outside and serves as the faulting one, while 0x8000 lies inside the window
// but has no map entry.
constexpr vm_offset_t PRIV = 0x10000;	// private mapping
constexpr vm_offset_t SHARED = 0x20000;	// shared mapping of obj at offset 0
constexpr vm_offset_t ALIAS = 0x30000;	// the same object at offset 0x1000
constexpr vm_offset_t WINDOW = 0x40000;

// Sets up one private mapping and two shared mappings of one object, with thread0 as the calling
// thread. The keys come from the map entries and the word values from mem, so a test needs both in
// place.
class Umtx : public VmMapTest {
protected:
	void SetUp() override
	{
		VmMapTest::SetUp();
		umtxq_init_chains(nullptr);
		obj = vm_object_allocate(OBJT_DEFAULT, 4);
		ASSERT_EQ(insert(PRIV, PRIV + 0x2000), KERN_SUCCESS);
		// Each shared mapping is given an object reference of its own; the one from
		// vm_object_allocate stays with the fixture until TearDown.
		vm_object_reference(obj);
		ASSERT_EQ(insert(SHARED, SHARED + 0x2000, VM_PROT_ALL, VM_PROT_ALL, 0, nullptr, obj, 0),
		    KERN_SUCCESS);
		vm_object_reference(obj);
		ASSERT_EQ(insert(ALIAS, ALIAS + 0x1000, VM_PROT_ALL, VM_PROT_ALL, 0, nullptr, obj,
		    0x1000), KERN_SUCCESS);
		// One call covers both shared mappings and the gap between them. Share inheritance is what
		// makes their keys go by object; PRIV is left out and keeps private keys.
		ASSERT_EQ(vm_map_inherit(map, SHARED, ALIAS + 0x1000, VM_INHERIT_SHARE), KERN_SUCCESS);
		host_set_user_window(mem, sizeof(mem));
		proc0.p_vmspace = vm;
		if (thread0.td_umtxq == nullptr)
			thread0.td_umtxq = umtxq_alloc();
		// An id of 0 would look like an unowned word, so a thread without a tid gets a stand-by
		// number.
		id = uint32_t(thread0.td_tid != 0 ? thread0.td_tid : 100000);
	}
	void TearDown() override
	{
		// Threads still runnable finish first, while the window, the address space and the object
		// they use are in place.
		host_run_threads();
		host_clear_user_window();
		proc0.p_vmspace = nullptr;
		vm_object_deallocate(obj);
		VmMapTest::TearDown();
	}
	uint32_t &word(vm_offset_t va) { return *reinterpret_cast<uint32_t *>(mem + va); }
	uint32_t *uaddr(vm_offset_t va) { return reinterpret_cast<uint32_t *>(va); }

	// Static, so contents carry over from test to test and a test stores the words it depends on.
	// The bytes behind SHARED and ALIAS are separate here, even where their keys match.
	alignas(4096) static inline char mem[WINDOW];
	vm_object *obj = nullptr;
	uint32_t id = 0;
};

TEST_F(Umtx, ChainIndexIsTheHashedKeyInSevenBits)
{
	EXPECT_EQ(umtxq_hash(0, 0), 0u);
	// The shift by 25 keeps the top 7 of 32 bits: here the index is 79, and for the sum 0x1005
	// below it is 67.
	EXPECT_EQ(umtxq_hash(1, 0), 0x9E370001u >> 25);
	EXPECT_EQ(umtxq_hash(0x1000, 5), (uint32_t(0x1005) * 0x9E370001u) >> 25);
	for (uintptr_t a = 0; a < 100000; a += 997)
		EXPECT_LT(umtxq_hash(a, long(a * 3)), 128u);
}

TEST_F(Umtx, KeysArePrivateOrByObjectAndPosition)
{
	umtx_key a, b, c;
	ASSERT_EQ(umtx_key_get(&thread0, uaddr(PRIV + 8), &a), 0);
	EXPECT_EQ(a.type, UMTX_PRIVATE);
	EXPECT_EQ(a.info.private_.umtx, PRIV + 8);
	EXPECT_EQ(a.info.private_.pid, proc0.p_pid);
	// The same object word through two mappings at different offsets.
	ASSERT_EQ(umtx_key_get(&thread0, uaddr(SHARED + 0x1010), &b), 0);
	// ALIAS starts at object offset 0x1000, so 0x10 into it is offset 0x1010, the same position as
	// SHARED + 0x1010.
	ASSERT_EQ(umtx_key_get(&thread0, uaddr(ALIAS + 0x10), &c), 0);
	EXPECT_EQ(b.type, UMTX_SHARED);
	EXPECT_EQ(b.info.shared.offset, 0x1010);
	EXPECT_TRUE(umtx_key_match(&b, &c));
	EXPECT_FALSE(umtx_key_match(&a, &b));
	// Taken while both shared keys are held; each holds one reference to the object, so releasing
	// them must lower the count by 2.
	int refs = obj->ref_count;
	umtx_key_release(&b);
	umtx_key_release(&c);
	EXPECT_EQ(obj->ref_count, refs - 2);
	umtx_key d;
	EXPECT_EQ(umtx_key_get(&thread0, uaddr(0x8000), &d), EFAULT);
}

TEST_F(Umtx, LockAndUnlockRulesOnOneThread)
{
	uint32_t *u = uaddr(PRIV);
	word(PRIV) = 0;
	EXPECT_EQ(do_lock(&thread0, host_user_ptr(u), id, nullptr), 0);
	EXPECT_EQ(word(PRIV), id);
	EXPECT_EQ(do_unlock(&thread0, host_user_ptr(u), id), EINVAL) << "uncontested: released in user space";
	EXPECT_EQ(do_unlock(&thread0, host_user_ptr(u), id + 1), EPERM);
	// Contested with no owner, the state an unlock leaves when several threads wait. Taking the
	// lock must keep the bit, or the remaining waiters would be forgotten.
	word(PRIV) = UMTX_CONTESTED;
	EXPECT_EQ(do_lock(&thread0, host_user_ptr(u), id, nullptr), 0);
	EXPECT_EQ(word(PRIV), id | UMTX_CONTESTED);
	EXPECT_EQ(do_unlock(&thread0, host_user_ptr(u), id), 0);
	EXPECT_EQ(word(PRIV), 0u) << "no waiters: unowned";
	// Every word is legal: 0xffffffff is owner 0x7fffffff, contested.
	word(PRIV) = 0xffffffffu;
	EXPECT_EQ(do_unlock(&thread0, host_user_ptr(u), 0x7fffffff), 0);
	EXPECT_EQ(word(PRIV), 0u);
	EXPECT_EQ(do_lock(&thread0, host_user_ptr(uaddr(WINDOW)), id, nullptr), EFAULT);
	EXPECT_EQ(do_unlock(&thread0, host_user_ptr(uaddr(WINDOW)), id), EFAULT);
}

TEST_F(Umtx, WaitOnAChangedWordReturnsAtOnce)
{
	// The word holds 5 and the caller expects 6, so the wait must not sleep: no other thread is
	// there to wake it. The flag check shows that the thread is off the queue as well.
	word(PRIV) = 5;
	EXPECT_EQ(do_wait(&thread0, host_user_ptr(uaddr(PRIV)), 6, nullptr), 0);
	EXPECT_FALSE(thread0.td_flags & TDF_UMTXQ);
	EXPECT_EQ(do_wait(&thread0, host_user_ptr(uaddr(WINDOW)), 0, nullptr), EFAULT);
}

TEST_F(Umtx, OpChecksItsTimeoutAndOperation)
{
	struct {
		int32_t sec, nsec;
	} *ts = reinterpret_cast<decltype(ts)>(mem + PRIV + 0x100);
	ts->sec = 0;
	// The first value out of range: nanoseconds run from 0 to 999999999.
	ts->nsec = 1000000000;
	_umtx_op_args a = {host_user_ptr(uaddr(PRIV)), UMTX_OP_LOCK, long(id), nullptr,
	    user_ptr<void>::from_addr(PRIV + 0x100)};
	EXPECT_EQ(_umtx_op(&thread0, &a), EINVAL);
	ts->nsec = -1;
	a.op = UMTX_OP_WAIT;
	EXPECT_EQ(_umtx_op(&thread0, &a), EINVAL);
	a.uaddr2 = user_ptr<void>::from_addr(WINDOW);
	EXPECT_EQ(_umtx_op(&thread0, &a), EFAULT);
	// The timeout pointer still faults, so EINVAL instead of EFAULT shows that the operation is
	// rejected before the timeout is read.
	a.op = 4;
	EXPECT_EQ(_umtx_op(&thread0, &a), EINVAL);
	a.op = UMTX_OP_WAKE;
	a.uaddr2 = nullptr;
	EXPECT_EQ(_umtx_op(&thread0, &a), 0);
}

// A waiter: locks the shared word, counts, and releases it the way a
// threads library does (in user space unless contested).
struct waiter_state {
	uint32_t *u;
	vmspace *vm;
	int locked;
	int error;
	int *counter;
};

void
waiter(void *arg)
{
	auto *w = static_cast<waiter_state *>(arg);
	thread *td = curthread;
	// The thread borrows the test's address space so that the user word and its key resolve there,
	// and puts its own back before it exits.
	vmspace *own = td->td_proc->p_vmspace;
	td->td_proc->p_vmspace = w->vm;
	uint32_t me = uint32_t(td->td_tid);
	w->error = do_lock(td, host_user_ptr(w->u), me, nullptr);
	if (w->error == 0) {
		w->locked = 1;
		++*w->counter;
		uint32_t old;
		// Tries to swap its own id for 0. If old differs, the contested bit has been set and the
		// kernel must do the release so that a waiter is woken.
		if (casueword32(host_user_ptr(w->u), me, &old, 0) == 0 && old != me)
			w->error = do_unlock(td, host_user_ptr(w->u), me);
	}
	td->td_proc->p_vmspace = own;
	kthread_exit(0);
}

TEST_F(Umtx, UnlockWithTwoWaitersKeepsTheWordContestedAndWakesOne)
{
	uint32_t *u = uaddr(SHARED + 0x40);
	word(SHARED + 0x40) = id;
	int counter = 0;
	// The error starts at -1, so a waiter that never ran can't pass for one that succeeded.
	waiter_state w[2] = {{u, vm, 0, -1, &counter}, {u, vm, 0, -1, &counter}};
	proc *p;
	ASSERT_EQ(kthread_create(waiter, &w[0], &p, 0, 0, "umtxw0"), 0);
	ASSERT_EQ(kthread_create(waiter, &w[1], &p, 0, 0, "umtxw1"), 0);
	// Lets both waiters run until they sleep; on the way they set the contested bit in the word
	// thread0 owns.
	host_yield();
	EXPECT_EQ(word(SHARED + 0x40), id | UMTX_CONTESTED);
	umtx_key key;
	ASSERT_EQ(umtx_key_get(&thread0, u, &key), 0);
	EXPECT_EQ(umtxq_count(&key), 2);

	EXPECT_EQ(do_unlock(&thread0, host_user_ptr(u), id), 0);
	EXPECT_EQ(word(SHARED + 0x40), UMTX_CONTESTED) << "two waiters: still contested";
	EXPECT_EQ(umtxq_count(&key), 1) << "exactly one woken";
	EXPECT_EQ(w[0].locked + w[1].locked, 0) << "the woken one has not run yet";

	// The first waiter takes the word with the contested bit kept, so its own swap fails and
	// do_unlock wakes the second. With one waiter left that unlock writes 0, and the second then
	// locks and releases without contention.
	host_run_threads();
	EXPECT_EQ(w[0].locked + w[1].locked, 2);
	EXPECT_EQ(w[0].error, 0);
	EXPECT_EQ(w[1].error, 0);
	EXPECT_EQ(counter, 2);
	EXPECT_EQ(word(SHARED + 0x40), 0u);
	EXPECT_EQ(umtxq_count(&key), 0);
	umtx_key_release(&key);
}

TEST_F(Umtx, OneWaiterUnlockLeavesTheWordUnowned)
{
	uint32_t *u = uaddr(SHARED + 0x80);
	word(SHARED + 0x80) = id;
	int counter = 0;
	waiter_state w = {u, vm, 0, -1, &counter};
	proc *p;
	ASSERT_EQ(kthread_create(waiter, &w, &p, 0, 0, "umtxw"), 0);
	host_yield();
	EXPECT_EQ(word(SHARED + 0x80), id | UMTX_CONTESTED);
	EXPECT_EQ(do_unlock(&thread0, host_user_ptr(u), id), 0);
	// With a single waiter nobody is left to wake later, so the contested bit is dropped before
	// the woken thread has even run.
	EXPECT_EQ(word(SHARED + 0x80), 0u);
	host_run_threads();
	EXPECT_EQ(w.error, 0);
	EXPECT_EQ(counter, 1);
}

struct cond_waiter {
	uint32_t *u;
	vmspace *vm;
	int error;
	bool done;
};

void
cond_wait(void *arg)
{
	auto *w = static_cast<cond_waiter *>(arg);
	thread *td = curthread;
	vmspace *own = td->td_proc->p_vmspace;
	td->td_proc->p_vmspace = w->vm;
	// The expected value 5 must match what the test stores in the word, otherwise do_wait returns
	// at once and the test has no sleeper.
	w->error = do_wait(td, host_user_ptr(w->u), 5, nullptr);
	w->done = true;
	td->td_proc->p_vmspace = own;
	kthread_exit(0);
}

TEST_F(Umtx, WaitSleepsUntilWokenOnTheSameWord)
{
	uint32_t *u = uaddr(SHARED + 0xc0);
	word(SHARED + 0xc0) = 5;
	cond_waiter w = {u, vm, -1, false};
	proc *p;
	ASSERT_EQ(kthread_create(cond_wait, &w, &p, 0, 0, "ucondw"), 0);
	host_yield();
	EXPECT_FALSE(w.done);
	umtx_key key;
	ASSERT_EQ(umtx_key_get(&thread0, u, &key), 0);
	EXPECT_EQ(umtxq_count(&key), 1);
	// A wake on another word leaves it asleep.
	EXPECT_EQ(kern_umtx_wake(&thread0, uaddr(SHARED + 0xc4), 1), 0);
	EXPECT_EQ(umtxq_count(&key), 1);
	EXPECT_EQ(kern_umtx_wake(&thread0, u, 0), 0) << "a count of 0 still wakes one";
	// The waker takes the thread off the queue itself, so the count is 0 before the sleeper runs.
	// The word still holds 5: the wake alone ends the wait.
	EXPECT_EQ(umtxq_count(&key), 0);
	host_run_threads();
	EXPECT_TRUE(w.done);
	EXPECT_EQ(w.error, 0);
	umtx_key_release(&key);
}

} // namespace
} // namespace kernel
