// System V semaphores: sets drawn contiguously from one system-wide array,
// operations applied all together or not at all, and per-process undo
// records applied when a process exits.

#include "sys/sem.h"

#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/syscall_register.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"

namespace kernel {

// Each set occupies one slot of sema and a slice of sems found through sem_base, and the ids
// handed to callers combine the slot index with a sequence number that semvalid checks. The system
// calls check the jail first, then work on a slot found by key in semget, or by id or index in
// semop and __semctl. semop either applies its whole list or restores the values and sleeps on the
// slot, and SETVAL, SETALL, IPC_RMID and process exit wake those sleepers to try again. SEM_UNDO
// operations are also entered in a per-process record taken from semu, which semexit_myhook plays
// back at exit. Where both mutexes are needed, the slot's mutex is taken before sem_mtx.
MALLOC_DEFINE(M_SEM, "sem", "SVID compatible semaphores");

seminfo_t seminfo = {30, 10, 60, 30, 60, 100, 10, 92, 32767, 16384};

namespace {

// sysctl_sema copies the whole array of these out as raw bytes, so the layout is visible to
// readers of the sysctl and the assertion below pins its size.
struct semid_kernel {
	semid_ds u;
	void *label;
};
static_assert(sizeof(semid_kernel) == 60);

struct undo {
	// Amount added to the semaphore at exit, the negated sum of the SEM_UNDO operations. It is
	// nonzero in a stored entry, because semundo_adjust deletes an entry that reaches zero.
	int16_t un_adjval;
	int16_t un_num;
	int32_t un_id;	// set index
};
static_assert(sizeof(undo) == 8);

// Header of a variable-length record. Entries 0 to un_cnt - 1 are in use with no gaps and in no
// particular order, since a deleted entry is overwritten by the last one.
struct sem_undo {
	sem_undo *un_next;
	proc *un_proc;	// null: free
	int16_t un_cnt;
	int16_t pad;
	undo un_ent[1];	// semume of them
};
static_assert(offsetof(sem_undo, un_ent) == 12);

sem *sems;
semid_kernel *sema;
// One mutex per slot of sema, at the same index. It is held while the set is used and is the one
// semop gives up while it sleeps.
mtx *sema_mtx;
char *semu;	// semmnu records of semusz bytes
// Records in use, linked through un_next. A record with no entries may stay here until its process
// exits or semu_alloc reclaims it.
sem_undo *semu_list;
int semtot;	// semaphores in use: the used prefix of sems
// Guards the undo list and its records. Code that also needs a slot's mutex locks that one first;
// the opposite order could deadlock against semop.
mtx sem_mtx;
eventhandler_tag semexit_tag;

// Operation lists up to this length are held on the stack in semop, which spares a malloc for
// short calls.
constexpr int SEM_STACK_OPS = 8;

// The stride is semusz bytes, not sizeof(sem_undo), because the struct declares one entry while a
// record holds semume. With ten entries a record takes 12 + 10 * 8 = 92 bytes, so record 2 starts
// at byte 184.
sem_undo *
semu_at(int i)
{
	return reinterpret_cast<sem_undo *>(semu + i * seminfo.semusz);
}

// Returns 0 for a live set whose sequence number matches the id, otherwise EINVAL. The sequence
// test rejects an id left over from an earlier set in the same slot. The caller must already have
// range-checked the index, and calls this again after any sleep.
int
semvalid(int semid, semid_kernel *s)
{
	return (s->u.sem_perm.mode & SEM_ALLOC) == 0 ||
		    s->u.sem_perm.seq != ipcid_to_seq(semid) ? EINVAL : 0;
}

// A free undo record for td's process, or null.
sem_undo *
semu_alloc(thread *td)
{
	// The first pass looks for a free record. If there is none, one empty record is reclaimed and
	// the second pass must find it, so a second failure means the list is corrupt. The caller
	// holds sem_mtx throughout.
	for (int attempt = 0; attempt < 2; attempt++) {
		for (int i = 0; i < seminfo.semmnu; i++) {
			sem_undo *u = semu_at(i);
			if (u->un_proc == nullptr) {
				u->un_next = semu_list;
				semu_list = u;
				u->un_cnt = 0;
				u->un_proc = td->td_proc;
				return u;
			}
		}
		if (attempt == 1)
			panic("semu_alloc - second attempt failed");
		// Reclaim the first record that holds no entries.
		bool reclaimed = false;
		// Walking the address of each link lets the record be unlinked without a separate previous
		// pointer, even at the head of the list.
		for (sem_undo **pp = &semu_list; *pp != nullptr; pp = &(*pp)->un_next) {
			if ((*pp)->un_cnt == 0) {
				(*pp)->un_proc = nullptr;
				*pp = (*pp)->un_next;
				reclaimed = true;
				break;
			}
		}
		// Every listed record still holds adjustments that are owed at exit, so none can be taken;
		// semundo_adjust turns the null into ENOSPC.
		if (!reclaimed)
			return nullptr;
	}
	return nullptr;
}

// Adds adjval to the process's entry for one semaphore, creating the entry or deleting it at zero.
// The record found is stored in *supptr, so a caller with several operations searches the list
// once. A failure leaves the entries as they were, which semop relies on when it backs out. The
// caller holds sem_mtx.
int
semundo_adjust(thread *td, sem_undo **supptr, int semid, int semnum, int adjval)
{
	sem_undo *su = *supptr;
	if (su == nullptr) {
		for (su = semu_list; su != nullptr && su->un_proc != td->td_proc; su = su->un_next)
			;
		if (su == nullptr) {
			// Nothing to record, so no undo record is used up for it.
			if (adjval == 0)
				return 0;
			su = semu_alloc(td);
			if (su == nullptr)
				return ENOSPC;
		}
		*supptr = su;
	}
	for (int i = 0; i < su->un_cnt; i++) {
		undo *e = &su->un_ent[i];
		if (e->un_id != semid || e->un_num != semnum)
			continue;
		if (adjval != 0) {
			// The sum is formed in int and checked before it is narrowed to 16 bits. With a limit
			// of 16384, an entry of 16000 plus 500 gives 16500 and ERANGE, and the entry stays at
			// 16000.
			int sum = e->un_adjval + adjval;
			if (sum > seminfo.semaem || sum < -seminfo.semaem)
				return ERANGE;
			e->un_adjval = int16_t(sum);
		}
		if (e->un_adjval == 0) {
			// The last entry fills the hole, which keeps the used entries contiguous. Nothing is
			// copied when the deleted entry was itself the last.
			su->un_cnt--;
			if (i < su->un_cnt)
				su->un_ent[i] = su->un_ent[su->un_cnt];
		}
		return 0;
	}
	if (adjval == 0)
		return 0;
	if (adjval > seminfo.semaem || adjval < -seminfo.semaem)
		return ERANGE;
	// The record has room for semume entries, and one more would run into the next record.
	if (su->un_cnt == seminfo.semume)
		return EINVAL;
	undo *e = &su->un_ent[su->un_cnt++];
	e->un_adjval = int16_t(adjval);
	e->un_id = semid;
	e->un_num = int16_t(semnum);
	return 0;
}

// Forgets the adjustments of all listed processes for one semaphore, or for the whole set when
// semnum is -1. semid is the slot index, not the user-visible id. The caller holds sem_mtx.
void
semundo_clear(int semid, int semnum)
{
	for (sem_undo *su = semu_list; su != nullptr; su = su->un_next) {
		for (int i = 0; i < su->un_cnt;) {
			undo *e = &su->un_ent[i];
			if (e->un_id == semid && (semnum == -1 || e->un_num == semnum)) {
				su->un_cnt--;
				if (i < su->un_cnt)
					su->un_ent[i] = su->un_ent[su->un_cnt];
				// The index stays put because the entry just moved into this position has not been
				// tested yet.
				continue;
			}
			i++;
		}
	}
}

int
sysctl_sema(sysctl_oid *, void *, int, sysctl_req *req)
{
	return SYSCTL_OUT(req, sema, sizeof(semid_kernel) * size_t(seminfo.semmni));
}

} // namespace

SYSCTL_DECL(_kern_ipc);
SYSCTL_INT(_kern_ipc, OID_AUTO, semmap, CTLFLAG_RW, &seminfo.semmap, 0,
    "Number of entries in the semaphore map");
// semmni, semmns, semmnu, semume and semusz are read-only at run time because seminit sizes its
// allocations from them once; changing them later would break the bounds of the arrays.
SYSCTL_INT(_kern_ipc, OID_AUTO, semmni, CTLFLAG_RD, &seminfo.semmni, 0,
    "Number of semaphore identifiers");
SYSCTL_INT(_kern_ipc, OID_AUTO, semmns, CTLFLAG_RD, &seminfo.semmns, 0,
    "Maximum number of semaphores in the system");
SYSCTL_INT(_kern_ipc, OID_AUTO, semmnu, CTLFLAG_RD, &seminfo.semmnu, 0,
    "Maximum number of undo structures in the system");
SYSCTL_INT(_kern_ipc, OID_AUTO, semmsl, CTLFLAG_RW, &seminfo.semmsl, 0, "Max semaphores per id");
SYSCTL_INT(_kern_ipc, OID_AUTO, semopm, CTLFLAG_RD, &seminfo.semopm, 0,
    "Max operations per semop call");
SYSCTL_INT(_kern_ipc, OID_AUTO, semume, CTLFLAG_RD, &seminfo.semume, 0,
    "Max undo entries per process");
SYSCTL_INT(_kern_ipc, OID_AUTO, semusz, CTLFLAG_RD, &seminfo.semusz, 0,
    "Size in bytes of undo structure");
SYSCTL_INT(_kern_ipc, OID_AUTO, semvmx, CTLFLAG_RW, &seminfo.semvmx, 0, "Semaphore maximum value");
SYSCTL_INT(_kern_ipc, OID_AUTO, semaem, CTLFLAG_RW, &seminfo.semaem, 0,
    "Adjust on exit max value");
SYSCTL_PROC(_kern_ipc, OID_AUTO, sema, CTLTYPE_OPAQUE | CTLFLAG_RD, nullptr, 0, sysctl_sema, "",
    "");

void
seminit()
{
	(void)TUNABLE_INT_FETCH("kern.ipc.semmap", &seminfo.semmap);
	(void)TUNABLE_INT_FETCH("kern.ipc.semmni", &seminfo.semmni);
	(void)TUNABLE_INT_FETCH("kern.ipc.semmns", &seminfo.semmns);
	(void)TUNABLE_INT_FETCH("kern.ipc.semmnu", &seminfo.semmnu);
	(void)TUNABLE_INT_FETCH("kern.ipc.semmsl", &seminfo.semmsl);
	(void)TUNABLE_INT_FETCH("kern.ipc.semopm", &seminfo.semopm);
	(void)TUNABLE_INT_FETCH("kern.ipc.semume", &seminfo.semume);
	(void)TUNABLE_INT_FETCH("kern.ipc.semusz", &seminfo.semusz);
	(void)TUNABLE_INT_FETCH("kern.ipc.semvmx", &seminfo.semvmx);
	(void)TUNABLE_INT_FETCH("kern.ipc.semaem", &seminfo.semaem);
	// An undo record too small for its entries would let entries run into
	// the next record: the size follows the entry count instead.
	int need = int(offsetof(sem_undo, un_ent)) + int(sizeof(undo)) * seminfo.semume;
	// A larger configured size is kept and only a smaller one is raised. For semume = 20, need is
	// 12 + 8 * 20 = 172.
	if (seminfo.semusz < need)
		seminfo.semusz = need;
	// The contents are not cleared here; semget zeroes each slice when it hands it out.
	sems = static_cast<sem *>(malloc(sizeof(sem) * u_long(seminfo.semmns), M_SEM, M_WAITOK));
	sema = static_cast<semid_kernel *>(malloc(sizeof(semid_kernel) * u_long(seminfo.semmni),
	    M_SEM, M_WAITOK));
	sema_mtx = static_cast<mtx *>(malloc(sizeof(mtx) * u_long(seminfo.semmni), M_SEM,
	    M_WAITOK | M_ZERO));
	semu = static_cast<char *>(malloc(u_long(seminfo.semmnu) * u_long(seminfo.semusz), M_SEM,
	    M_WAITOK));
	// A mode without SEM_ALLOC is what marks a slot as free, so it must be set before semget can
	// search the array.
	for (int i = 0; i < seminfo.semmni; i++) {
		sema[i].u.sem_base = nullptr;
		sema[i].u.sem_perm.mode = 0;
		sema[i].u.sem_perm.seq = 0;
		sema[i].label = nullptr;
		mtx_init(&sema_mtx[i], "semid", nullptr, MTX_DEF);
	}
	for (int i = 0; i < seminfo.semmnu; i++)
		semu_at(i)->un_proc = nullptr;
	semu_list = nullptr;
	semtot = 0;
	mtx_init(&sem_mtx, "sem", nullptr, MTX_DEF);
	// Registered last, when the list and mutexes the hook uses are ready.
	semexit_tag = EVENTHANDLER_REGISTER(process_exit, semexit_myhook,
	    static_cast<void *>(nullptr), 10000);
}

int
semunload()
{
	// Each set holds at least one semaphore, so a total of zero means that no set is left.
	if (semtot != 0)
		return EBUSY;
	// The hook goes first, since it uses the arrays and mutexes released below.
	EVENTHANDLER_DEREGISTER(process_exit, semexit_tag);
	free(sems, M_SEM);
	free(sema, M_SEM);
	free(semu, M_SEM);
	for (int i = 0; i < seminfo.semmni; i++)
		mtx_destroy(&sema_mtx[i]);
	free(sema_mtx, M_SEM);
	mtx_destroy(&sem_mtx);
	return 0;
}

// Returns the id of the set that has the key, or creates one. IPC_PRIVATE skips the lookup and so
// creates a new set on each successful call.
int
semget(thread *td, semget_args *uap)
{
	if (int error = ipc_jail_check(td))
		return error;
	key_t key = uap->key;
	int nsems = uap->nsems, semflg = uap->semflg;
	int semid;
	if (key != IPC_PRIVATE) {
		for (semid = 0; semid < seminfo.semmni; semid++)
			if ((sema[semid].u.sem_perm.mode & SEM_ALLOC) &&
			    sema[semid].u.sem_perm.key == key)
				break;
		if (semid < seminfo.semmni) {
			semid_kernel *s = &sema[semid];
			if (int error = ipcperm(td, &s->u.sem_perm, semflg & 0700))
				return error;
			// nsems may be 0 for an existing set, meaning the caller does not care about its size;
			// asking for more than it has is an error.
			if (nsems > 0 && s->u.sem_nsems < nsems)
				return EINVAL;
			if ((semflg & IPC_CREAT) && (semflg & IPC_EXCL))
				return EEXIST;
			td->td_retval[0] = ixseq_to_ipcid(semid, s->u.sem_perm);
			return 0;
		}
	}
	if (key != IPC_PRIVATE && !(semflg & IPC_CREAT))
		return ENOENT;
	if (int error = ipc_perm_fits(td->td_ucred))
		return error;
	if (nsems <= 0 || nsems > seminfo.semmsl)
		return EINVAL;
	// Comparing with what remains avoids the overflow that adding nsems to semtot could cause.
	// With 60 in total and 55 in use, a request for 6 fails and one for 5 fits.
	if (nsems > seminfo.semmns - semtot)
		return ENOSPC;
	for (semid = 0; semid < seminfo.semmni; semid++)
		if ((sema[semid].u.sem_perm.mode & SEM_ALLOC) == 0)
			break;
	if (semid == seminfo.semmni)
		return ENOSPC;
	semid_kernel *s = &sema[semid];
	ipc_perm_create(&s->u.sem_perm, td->td_ucred, key, (semflg & 0777) | SEM_ALLOC);
	s->u.sem_nsems = uint16_t(nsems);
	s->u.sem_otime = 0;
	s->u.sem_ctime = time_second;
	// The slice starts right after the used prefix. IPC_RMID closes the gaps it makes, so free
	// semaphores are found only at the end.
	s->u.sem_base = &sems[semtot];
	semtot += nsems;
	bzero(s->u.sem_base, sizeof(sem) * size_t(nsems));
	td->td_retval[0] = ixseq_to_ipcid(semid, s->u.sem_perm);
	return 0;
}

namespace {

// Takes back the first n operations of sops, applied in this attempt.
void
undo_applied(semid_kernel *s, const sembuf *sops, size_t n)
{
	for (size_t j = 0; j < n; j++)
		s->u.sem_base[sops[j].sem_num].semval =
		    uint16_t(s->u.sem_base[sops[j].sem_num].semval - sops[j].sem_op);
}

} // namespace

int
semop(thread *td, semop_args *uap)
{
	if (int error = ipc_jail_check(td))
		return error;
	int semid = ipcid_to_ix(uap->semid);
	if (semid < 0 || semid >= seminfo.semmni)
		return EINVAL;
	size_t nsops = uap->nsops;
	sembuf small[SEM_STACK_OPS];
	sembuf *sops = small;
	// Checked before the multiplication and allocation below, which bounds the size a caller can
	// request.
	if (nsops > size_t(seminfo.semopm))
		return E2BIG;
	if (nsops > SEM_STACK_OPS)
		sops = static_cast<sembuf *>(malloc(nsops * sizeof(sembuf), M_TEMP, M_WAITOK));
	// Copied before the mutex is taken, because access to user memory can fault and sleep.
	int error = copyin(uap->sops, sops, nsops * sizeof(sembuf));
	if (error != 0) {
		if (sops != small)
			free(sops, M_TEMP);
		return error;
	}
	semid_kernel *s = &sema[semid];
	mtx *m = &sema_mtx[semid];
	mtx_lock(m);
	bool do_wakeup = false, do_undos = false;
	if ((error = semvalid(uap->semid, s)) != 0)
		goto done;
	{
		int access = 0;
		// The whole list is checked before any value changes. Testing for zero needs read
		// permission, any other operation needs write, and a mixed list needs both.
		for (size_t i = 0; i < nsops; i++) {
			if (sops[i].sem_num >= s->u.sem_nsems) {
				error = EFBIG;
				goto done;
			}
			if ((sops[i].sem_flg & SEM_UNDO) && sops[i].sem_op != 0)
				do_undos = true;
			access |= sops[i].sem_op == 0 ? IPC_R : IPC_W;
		}
		if ((error = ipcperm(td, &s->u.sem_perm, access)) != 0)
			goto done;
	}
	// Each pass tries the whole list from the start. With values 1 and 1 and operations -1 on the
	// first and -2 on the second, the first drops to 0, the second stops the loop with i = 1, and
	// undo_applied puts the first back to 1 before the sleep.
	for (;;) {
		// Cleared on each pass, since a wakeup noted in a pass that was rolled back no longer
		// applies.
		do_wakeup = false;
		size_t i;
		sem *blocked = nullptr;
		const sembuf *blocking = nullptr;
		error = 0;
		for (i = 0; i < nsops; i++) {
			const sembuf *op = &sops[i];
			sem *sp = &s->u.sem_base[op->sem_num];
			if (op->sem_op < 0) {
				// Computed in int, because the unsigned 16-bit value would wrap instead of going
				// negative.
				if (int(sp->semval) + op->sem_op < 0)
					break;
				sp->semval = uint16_t(sp->semval + op->sem_op);
				if (sp->semval == 0 && sp->semzcnt > 0)
					do_wakeup = true;
			} else if (op->sem_op == 0) {
				if (sp->semval != 0)
					break;
			} else {
				if (int(sp->semval) + op->sem_op > seminfo.semvmx) {
					error = ERANGE;
					break;
				}
				if (sp->semncnt > 0)
					do_wakeup = true;
				sp->semval = uint16_t(sp->semval + op->sem_op);
			}
		}
		if (i >= nsops)
			break;
		blocking = &sops[i];
		blocked = &s->u.sem_base[blocking->sem_num];
		// Only the operations before i took effect; the one at i stopped before changing its
		// semaphore.
		undo_applied(s, sops, i);
		if (error != 0)
			goto done;
		if (blocking->sem_flg & IPC_NOWAIT) {
			error = EAGAIN;
			goto done;
		}
		// The count must be raised before sleeping: other callers of semop read it to decide
		// whether a wakeup is needed, and GETZCNT and GETNCNT report it.
		if (blocking->sem_op == 0)
			blocked->semzcnt++;
		else
			blocked->semncnt++;
		// Releases the set's mutex while asleep and holds it again on return. PCATCH lets a signal
		// end the sleep, and that result is reported as EINTR below.
		error = msleep(s, m, PRIBIO | PCATCH, "semwait", 0);
		// Once the set is gone its counters are gone too, and its place in the array may belong to
		// another set, so this path leaves without lowering them.
		if (semvalid(uap->semid, s) != 0) {
			error = EIDRM;
			goto done;
		}
		// The set may have moved inside the array meanwhile: find the
		// semaphore again by its number.
		blocked = &s->u.sem_base[blocking->sem_num];
		if (blocking->sem_op == 0)
			blocked->semzcnt--;
		else
			blocked->semncnt--;
		if (error != 0) {
			error = EINTR;
			goto done;
		}
	}
	if (do_undos) {
		sem_undo *su = nullptr;
		// The set's mutex is still held, so the new values stay hidden from others until the undo
		// entries are recorded too.
		mtx_lock(&sem_mtx);
		size_t i;
		for (i = 0; i < nsops; i++) {
			if (!(sops[i].sem_flg & SEM_UNDO) || sops[i].sem_op == 0)
				continue;
			// The sign is reversed: taking 1 with SEM_UNDO records +1, which gives it back at
			// exit.
			error = semundo_adjust(td, &su, semid, sops[i].sem_num, -sops[i].sem_op);
			if (error != 0)
				break;
		}
		if (error != 0) {
			// Starts at i - 1, because the failed call changed nothing. Going backwards matters
			// when the record is full: if one operation deleted an entry and a later one filled
			// the space, the later entry must go before the earlier one can be put back.
			for (size_t j = i; j-- > 0;) {
				if (!(sops[j].sem_flg & SEM_UNDO) || sops[j].sem_op == 0)
					continue;
				if (semundo_adjust(td, &su, semid, sops[j].sem_num, sops[j].sem_op) != 0)
					panic("semop - can't undo undos");
			}
			undo_applied(s, sops, nsops);
			mtx_unlock(&sem_mtx);
			goto done;
		}
		mtx_unlock(&sem_mtx);
	}
	// Reached only when the whole list and its undo entries succeeded, so a failed call leaves
	// sempid and sem_otime alone.
	for (size_t i = 0; i < nsops; i++)
		s->u.sem_base[sops[i].sem_num].sempid = td->td_proc->p_pid;
	s->u.sem_otime = time_second;
	// Wakes all sleepers on the set, whichever semaphore they wait for; each one retries its own
	// list and sleeps again if it still cannot proceed.
	if (do_wakeup)
		wakeup(s);
	td->td_retval[0] = 0;
done:
	mtx_unlock(m);
	if (sops != small)
		free(sops, M_TEMP);
	return error;
}

// Most commands lock the slot, then break to the shared exit, which unlocks it and frees array. A
// path that returns directly must hold no mutex and have released its own memory.
int
__semctl(thread *td, __semctl_args *uap)
{
	if (int error = ipc_jail_check(td))
		return error;
	int semid = uap->semid, semnum = uap->semnum, cmd = uap->cmd;
	int arg;	// the argument word: a value or a user pointer
	int error = 0;
	u_short *array = nullptr;
	semid_kernel *s;
	mtx *m;

	// Here semid is a plain slot index, not an id, so a caller can step through the slots; the id
	// of the set found there is the return value.
	if (cmd == SEM_STAT) {
		if (semid < 0 || semid >= seminfo.semmni)
			return EINVAL;
		if ((error = copyin(uap->arg, &arg, sizeof(arg))) != 0)
			return error;
		s = &sema[semid];
		m = &sema_mtx[semid];
		mtx_lock(m);
		if ((s->u.sem_perm.mode & SEM_ALLOC) == 0) {
			mtx_unlock(m);
			return EINVAL;
		}
		if ((error = ipcperm(td, &s->u.sem_perm, IPC_R)) != 0) {
			mtx_unlock(m);
			return error;
		}
		// A snapshot is taken under the mutex and copied out after unlocking, because writing to
		// user memory can sleep.
		semid_ds copy = s->u;
		int id = ixseq_to_ipcid(semid, s->u.sem_perm);
		mtx_unlock(m);
		error = copyout(&copy, user_ptr<void>::from_addr(uintptr_t(arg)), sizeof(copy));
		if (error == 0)
			td->td_retval[0] = id;
		return error;
	}

	int ix = ipcid_to_ix(semid);
	if (ix < 0 || ix >= seminfo.semmni)
		return EINVAL;
	s = &sema[ix];
	m = &sema_mtx[ix];
	td->td_retval[0] = 0;
	switch (cmd) {
	case IPC_RMID:
		mtx_lock(m);
		if ((error = semvalid(semid, s)) != 0 ||
		    (error = ipcperm(td, &s->u.sem_perm, IPC_M)) != 0)
			break;
		{
			ucred *cred = td->td_ucred;
			s->u.sem_perm.cuid = uint16_t(cred->cr_uid);
			s->u.sem_perm.uid = uint16_t(cred->cr_uid);
			sem *base = s->u.sem_base;
			int n = s->u.sem_nsems;
			semtot -= n;
			// Counts the semaphores behind the removed set. For a set of 3 at index 2 with 10 in
			// use, semtot becomes 7 and after is 10 - 5 = 5, so indexes 5 to 9 move down to 2 to
			// 6.
			int after = int(&sems[semtot + n] - (base + n));
			for (int i = 0; i < after; i++)
				base[i] = base[n + i];
			// Sets that lay behind the gap follow their semaphores; in the same example, one based
			// at index 5 is now based at 2.
			for (int i = 0; i < seminfo.semmni; i++)
				if ((sema[i].u.sem_perm.mode & SEM_ALLOC) && sema[i].u.sem_base > base)
					sema[i].u.sem_base -= n;
			// Freeing the slot before the wakeup is what makes sleepers in semop fail semvalid and
			// return EIDRM.
			s->u.sem_perm.mode = 0;
			mtx_lock(&sem_mtx);
			// Entries name only the slot, so any left behind would later be applied to whichever
			// set reuses it.
			semundo_clear(ix, -1);
			mtx_unlock(&sem_mtx);
			wakeup(s);
		}
		break;
	case IPC_SET: {
		if ((error = copyin(uap->arg, &arg, sizeof(arg))) != 0)
			return error;
		semid_ds sbuf;
		if ((error = copyin(user_ptr<void>::from_addr(uintptr_t(arg)), &sbuf,
		    sizeof(sbuf))) != 0)
			return error;
		mtx_lock(m);
		if ((error = semvalid(semid, s)) != 0 ||
		    (error = ipcperm(td, &s->u.sem_perm, IPC_M)) != 0)
			break;
		s->u.sem_perm.uid = sbuf.sem_perm.uid;
		s->u.sem_perm.gid = sbuf.sem_perm.gid;
		// Only the nine permission bits come from the user; the rest, including SEM_ALLOC, must
		// survive or the slot would count as free.
		s->u.sem_perm.mode = uint16_t((s->u.sem_perm.mode & ~0777) | (sbuf.sem_perm.mode & 0777));
		s->u.sem_ctime = time_second;
		break;
	}
	case IPC_STAT: {
		if ((error = copyin(uap->arg, &arg, sizeof(arg))) != 0)
			return error;
		mtx_lock(m);
		if ((error = semvalid(semid, s)) != 0 ||
		    (error = ipcperm(td, &s->u.sem_perm, IPC_R)) != 0)
			break;
		semid_ds copy = s->u;
		mtx_unlock(m);
		return copyout(&copy, user_ptr<void>::from_addr(uintptr_t(arg)), sizeof(copy));
	}
	case GETNCNT:
	case GETPID:
	case GETVAL:
	case GETZCNT:
		mtx_lock(m);
		if ((error = semvalid(semid, s)) != 0 ||
		    (error = ipcperm(td, &s->u.sem_perm, IPC_R)) != 0)
			break;
		if (semnum < 0 || semnum >= s->u.sem_nsems) {
			error = EINVAL;
			break;
		}
		{
			sem *sp = &s->u.sem_base[semnum];
			td->td_retval[0] = cmd == GETNCNT ? sp->semncnt
			    : cmd == GETPID		  ? sp->sempid
			    : cmd == GETVAL		  ? sp->semval
							  : sp->semzcnt;
		}
		break;
	case GETALL: {
		if ((error = copyin(uap->arg, &arg, sizeof(arg))) != 0)
			return error;
		int n;
		// malloc may sleep, so the size is read and the buffer allocated before locking. If the
		// set then turns out to have a different size, the buffer is dropped and the loop starts
		// over. All breaks leave with the mutex held.
		for (;;) {
			n = s->u.sem_nsems;
			array = static_cast<u_short *>(malloc(sizeof(u_short) * size_t(n ? n : 1), M_TEMP,
			    M_WAITOK));
			mtx_lock(m);
			if ((error = semvalid(semid, s)) != 0 ||
			    (error = ipcperm(td, &s->u.sem_perm, IPC_R)) != 0)
				break;
			if (s->u.sem_nsems == n)
				break;
			mtx_unlock(m);
			free(array, M_TEMP);
			array = nullptr;
		}
		if (error != 0)
			break;
		for (int i = 0; i < n; i++)
			array[i] = s->u.sem_base[i].semval;
		mtx_unlock(m);
		error = copyout(array, user_ptr<void>::from_addr(uintptr_t(arg)),
		    sizeof(u_short) * size_t(n));
		free(array, M_TEMP);
		return error;
	}
	case SETVAL:
		if ((error = copyin(uap->arg, &arg, sizeof(arg))) != 0)
			return error;
		mtx_lock(m);
		if ((error = semvalid(semid, s)) != 0 ||
		    (error = ipcperm(td, &s->u.sem_perm, IPC_W)) != 0)
			break;
		if (semnum < 0 || semnum >= s->u.sem_nsems) {
			error = EINVAL;
			break;
		}
		if (arg < 0 || arg > seminfo.semvmx) {
			error = ERANGE;
			break;
		}
		s->u.sem_base[semnum].semval = uint16_t(arg);
		mtx_lock(&sem_mtx);
		// Adjustments recorded against the old value make no sense for the new one, so processes
		// no longer apply them at exit.
		semundo_clear(ix, semnum);
		mtx_unlock(&sem_mtx);
		// Sent without looking at the counters, since the new value may satisfy waiters for zero
		// as well as waiters for an increase.
		wakeup(s);
		break;
	case SETALL: {
		int n;
		// The size must be known before the values can be copied in, yet the copy cannot run under
		// the mutex. So the size is read, the mutex dropped for the copy, and both id and size
		// checked again afterwards. All breaks leave with the mutex held.
		for (;;) {
			mtx_lock(m);
			if ((error = semvalid(semid, s)) != 0)
				break;
			n = s->u.sem_nsems;
			mtx_unlock(m);
			if ((error = copyin(uap->arg, &arg, sizeof(arg))) != 0)
				return error;
			array = static_cast<u_short *>(malloc(sizeof(u_short) * size_t(n ? n : 1), M_TEMP,
			    M_WAITOK));
			error = copyin(user_ptr<void>::from_addr(uintptr_t(arg)), array,
			    sizeof(u_short) * size_t(n));
			if (error != 0) {
				free(array, M_TEMP);
				return error;
			}
			mtx_lock(m);
			if ((error = semvalid(semid, s)) != 0)
				break;
			if (s->u.sem_nsems == n)
				break;
			mtx_unlock(m);
			free(array, M_TEMP);
			array = nullptr;
		}
		if (error != 0)
			break;
		if ((error = ipcperm(td, &s->u.sem_perm, IPC_W)) != 0)
			break;
		for (int i = 0; i < n; i++) {
			if (array[i] > seminfo.semvmx) {
				error = ERANGE;
				break;
			}
			s->u.sem_base[i].semval = array[i];
		}
		mtx_lock(&sem_mtx);
		semundo_clear(ix, -1);
		mtx_unlock(&sem_mtx);
		wakeup(s);
		break;
	}
	default:
		// No mutex has been taken for an unknown command, so this must not reach the shared exit.
		error = EINVAL;
		return error;
	}
	mtx_unlock(m);
	if (array != nullptr)
		free(array, M_TEMP);
	return error;
}

// Single entry point for the three calls: which selects __semctl, semget or semop, and the generic
// words are repacked into that call's own arguments.
int
semsys(thread *td, semsys_args *uap)
{
	if (int error = ipc_jail_check(td))
		return error;
	switch (uap->which) {
	case 0: {
		__semctl_args a = {uap->a2, uap->a3, uap->a4, user_ptr<void>::from_addr(uap->a5)};
		return __semctl(td, &a);
	}
	case 1: {
		semget_args a = {uap->a2, uap->a3, uap->a4};
		return semget(td, &a);
	}
	case 2: {
		semop_args a = {uap->a2, user_ptr<sembuf>::from_addr(uap->a3), u_int(uap->a4)};
		return semop(td, &a);
	}
	default:
		return EINVAL;
	}
}

// Runs for each exiting process and returns early for one with no undo record.
void
semexit_myhook(void *, proc *p)
{
	mtx_lock(&sem_mtx);
	sem_undo **pp;
	for (pp = &semu_list; *pp != nullptr && (*pp)->un_proc != p; pp = &(*pp)->un_next)
		;
	sem_undo *su = *pp;
	if (su == nullptr) {
		mtx_unlock(&sem_mtx);
		return;
	}
	*pp = su->un_next;
	// sem_mtx is dropped so that the loop can take each set's mutex first. The record is off the
	// list but un_proc is still set, so semu_alloc cannot hand it out while its entries are being
	// read.
	mtx_unlock(&sem_mtx);
	for (int i = 0; i < su->un_cnt; i++) {
		undo *e = &su->un_ent[i];
		int semid = e->un_id;
		semid_kernel *s = &sema[semid];
		mtx_lock(&sema_mtx[semid]);
		mtx_lock(&sem_mtx);
		if ((s->u.sem_perm.mode & SEM_ALLOC) == 0)
			panic("semexit - semid not allocated");
		if (e->un_num >= s->u.sem_nsems)
			panic("semexit - semnum out of range");
		sem *sp = &s->u.sem_base[e->un_num];
		// A negative adjustment stops at zero rather than wrapping: a value of 2 with -3 becomes
		// 0, while 5 with -3 becomes 2.
		if (e->un_adjval < 0 && int(sp->semval) < -e->un_adjval)
			sp->semval = 0;
		else
			sp->semval = uint16_t(sp->semval + e->un_adjval);
		wakeup(s);
		mtx_unlock(&sem_mtx);
		mtx_unlock(&sema_mtx[semid]);
	}
	mtx_lock(&sem_mtx);
	// The record becomes available again only after its last entry has been used.
	su->un_proc = nullptr;
	mtx_unlock(&sem_mtx);
}

namespace {

int
sysvsem_modload(module_t, int what, void *)
{
	switch (what) {
	case MOD_LOAD:
		seminit();
		return 0;
	case MOD_UNLOAD:
		// EBUSY from semunload is passed on, so the unload is refused while sets exist.
		return semunload();
	case MOD_SHUTDOWN:
		return 0;
	default:
		return EINVAL;
	}
}

moduledata_t sysvsem_mod = {"sysvsem", sysvsem_modload, nullptr};

int semsys_offset = 169, __semctl_offset = 220, semget_offset = 221, semop_offset = 222;
struct sysent semsys_sysent = module_syscall_entry<semsys_args, semsys>();
struct sysent __semctl_sysent = module_syscall_entry<__semctl_args, __semctl>();
struct sysent semget_sysent = module_syscall_entry<semget_args, semget>();
struct sysent semop_sysent = module_syscall_entry<semop_args, semop>();

} // namespace

DECLARE_MODULE(sysvsem, sysvsem_mod, SI_SUB_SYSV_SEM, SI_ORDER_FIRST);
MODULE_VERSION(sysvsem, 1);
SYSCALL_MODULE(semsys, &semsys_offset, &semsys_sysent, nullptr, nullptr, SI_SUB_SYSV_SEM);
SYSCALL_MODULE(__semctl, &__semctl_offset, &__semctl_sysent, nullptr, nullptr, SI_SUB_SYSV_SEM);
SYSCALL_MODULE(semget, &semget_offset, &semget_sysent, nullptr, nullptr, SI_SUB_SYSV_SEM);
SYSCALL_MODULE(semop, &semop_offset, &semop_sysent, nullptr, nullptr, SI_SUB_SYSV_SEM);

} // namespace kernel
