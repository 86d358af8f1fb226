// The slot locks. Everything here runs under the kernel's global lock;
// sleepers wait on the slot's record and test again when woken.

#include "dev/ixp/pfpc_card.h"
#include "dev/ixp/pfpc_lock.h"
#include "sys/malloc.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

pfpc_slot_lock *pfpc_locks;
uint32_t *pfpc_info;
int pfpc_nslots;
proc *pfpc_cleanup_proc;
int pfpc_locking = 1;

namespace {

// Not interruptible by signals and without a time-out.
constexpr int PFPC_SLEEP_PRI = 80;

int32_t
my_pid()
{
	thread *td = curthread;
	return td != nullptr && td->td_proc != nullptr ? td->td_proc->p_pid : 0;
}

const char *
my_comm()
{
	thread *td = curthread;
	return td != nullptr && td->td_proc != nullptr ? td->td_proc->p_comm : "";
}

pfpc_slot_lock *
rec(int slot)
{
	return slot >= 0 && slot < pfpc_nslots ? &pfpc_locks[slot] : nullptr;
}

int
reader_index(const pfpc_slot_lock *l, int32_t pid)
{
	for (int i = 0; i < PFPC_READERS; i++)
		if (l->readers[i] == pid)
			return i;
	return -1;
}

bool
too_many_readers(const pfpc_slot_lock *l)
{
	return reader_index(l, 0) < 0;
}

bool
any_reader(const pfpc_slot_lock *l)
{
	for (int32_t r : l->readers)
		if (r != 0)
			return true;
	return false;
}

void
wait_on(pfpc_slot_lock *l, const char *wmesg)
{
	(void)tsleep(l, PFPC_SLEEP_PRI, wmesg, 0);
}

} // namespace

int
pfpc_locks_init(int nslots)
{
	auto *locks = static_cast<pfpc_slot_lock *>(
	    malloc(sizeof(pfpc_slot_lock) * size_t(nslots), M_DEVBUF, M_NOWAIT | M_ZERO));
	auto *info = static_cast<uint32_t *>(
	    malloc(sizeof(uint32_t) * size_t(nslots), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (locks == nullptr || info == nullptr) {
		free(locks, M_DEVBUF);
		free(info, M_DEVBUF);
		return locks == nullptr ? PFPC_NO_LOCKS : PFPC_NO_INFO;
	}
	for (int i = 0; i < nslots; i++)
		locks[i].need_reload = 1;
	pfpc_locks = locks;
	pfpc_info = info;
	pfpc_nslots = nslots;
	return 0;
}

int
pfpc_r_lock(int slot)
{
	pfpc_slot_lock *l = rec(slot);
	if (l == nullptr)
		return 0;
	int32_t me = my_pid();
	if (reader_index(l, me) >= 0)
		return 1;
	while (l->writer != 0 || too_many_readers(l) || l->need_reload)
		wait_on(l, "pfpcrd");
	l->readers[reader_index(l, 0)] = me;
	return 0;
}

int
pfpc_w_lock(int slot, int *already)
{
	*already = 0;
	pfpc_slot_lock *l = rec(slot);
	if (l == nullptr)
		return 0;
	int32_t me = my_pid();
	if (l->writer == me) {
		*already = 1;
		return 0;
	}
	while (any_reader(l) || l->writer != 0) {
		l->unlock_requests++;
		wait_on(l, "pfpcwr");
	}
	l->writer = me;
	return 0;
}

int
pfpc_cond_read_lock(int slot)
{
	pfpc_slot_lock *l = rec(slot);
	if (l == nullptr || l->writer != 0 || l->need_reload)
		return 0;
	(void)pfpc_r_lock(slot);
	return 1;
}

void
do_release_lock(int slot, int32_t pid)
{
	pfpc_slot_lock *l = rec(slot);
	if (l == nullptr || pid == 0)
		return;
	bool cleared = false;
	for (int32_t &r : l->readers)
		if (r == pid) {
			r = 0;
			cleared = true;
		}
	if (l->writer == pid) {
		l->writer = 0;
		cleared = true;
	}
	if (cleared)
		wakeup(l);
	if (!any_reader(l) && l->writer == 0)
		l->unlock_requests = 0;
}

int
pfpc_release_lock(int slot)
{
	do_release_lock(slot, my_pid());
	return 0;
}

void
pfpc_set_need_reload(int slot)
{
	if (pfpc_slot_lock *l = rec(slot))
		l->need_reload = 1;
}

void
pfpc_clr_need_reload_flag(int slot)
{
	pfpc_slot_lock *l = rec(slot);
	if (l == nullptr)
		return;
	if (l->writer != my_pid())
		printf("Not write locked! %s pid=%d\n", my_comm(), int(my_pid()));
	l->need_reload = 0;
}

void
pfpc_req_unlock(int slot)
{
	if (pfpc_slot_lock *l = rec(slot))
		l->unlock_requests++;
}

int
pfpc_get_unlock_req(int slot)
{
	pfpc_slot_lock *l = rec(slot);
	return l != nullptr ? l->unlock_requests : 0;
}

bool
pfpc_pid_reads(int slot, int32_t pid)
{
	pfpc_slot_lock *l = rec(slot);
	return l != nullptr && pid != 0 && reader_index(l, pid) >= 0;
}

int
pfpc_read_locked(int slot)
{
	return pfpc_pid_reads(slot, my_pid()) ? 1 : 0;
}

int
pfpc_write_locked(int slot)
{
	pfpc_slot_lock *l = rec(slot);
	int32_t me = my_pid();
	return l != nullptr && me != 0 && l->writer == me ? 1 : 0;
}

void
pfpc_cleanup_register()
{
	thread *td = curthread;
	proc *p = td != nullptr ? td->td_proc : nullptr;
	if (p == nullptr)
		return;
	if (p == pfpc_cleanup_proc) {
		printf("%s IXP at exit is already registered!\n", "pfpc_cleanup_register");
		return;
	}
	pfpc_cleanup_proc = p;
}

void
at_exit_locks(proc *p)
{
	thread *td = curthread;
	if (td == nullptr || td->td_proc != p)
		printf("Not in current process context?\n");
	for (int slot = 0; slot < pfpc_nslots; slot++)
		do_release_lock(slot, p->p_pid);
}

void
clean_up_pfpcs(void *, proc *p)
{
	if (p == pfpc_cleanup_proc) {
		pfpc_walk(pfpc_check_and_clean, p->p_pid);
		pfpc_cleanup_proc = nullptr;
	}
	at_exit_locks(p);
}

} // namespace kernel
