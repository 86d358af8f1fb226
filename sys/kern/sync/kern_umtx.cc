// User mutexes: the hashed wait chains, word keys, and the lock, unlock,
// wait and wake operations behind _umtx_lock, _umtx_unlock and _umtx_op.
//
// Lock order: a chain's "umtxq_lock", then sched_lock for the thread's
// on-queue flag. User memory is touched with no chain mutex held.

#include "sys/umtx.h"

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"

namespace kernel {

MALLOC_DEFINE(M_UMTX, "umtx", "UMTX queue memory");

umtxq_chain umtxq_chains[UMTX_CHAINS];

void
umtxq_init_chains(void *)
{
	for (auto &uc : umtxq_chains) {
		mtx_init(&uc.uc_lock, "umtxq_lock", nullptr, MTX_DEF | MTX_DUPOK);
		uc.uc_queue.init();
		uc.uc_flags = 0;
	}
}
SYSINIT(umtx, SI_SUB_EVENTHANDLER + 1, SI_ORDER_MIDDLE, umtxq_init_chains, nullptr);

umtx_q *
umtxq_alloc()
{
	return static_cast<umtx_q *>(malloc(sizeof(umtx_q), M_UMTX, M_WAITOK | M_ZERO));
}

void
umtxq_free(umtx_q *uq)
{
	free(uq, M_UMTX);
}

namespace {

umtxq_chain *
umtxq_getchain(const umtx_key *key)
{
	return &umtxq_chains[umtxq_hash(key->info.both.a, key->info.both.b)];
}

void
umtxq_lock(const umtx_key *key)
{
	mtx_lock(&umtxq_getchain(key)->uc_lock);
}

void
umtxq_unlock(const umtx_key *key)
{
	mtx_unlock(&umtxq_getchain(key)->uc_lock);
}

// Marks the chain busy, sleeping while another holds it (chain mutex held).
void
umtxq_busy(const umtx_key *key)
{
	umtxq_chain *uc = umtxq_getchain(key);
	while (uc->uc_flags & UCF_BUSY) {
		uc->uc_flags |= UCF_WANT;
		(void)msleep(uc, &uc->uc_lock, curthread->td_priority, "umtxq_busy", 0);
	}
	uc->uc_flags |= UCF_BUSY;
}

void
umtxq_unbusy(const umtx_key *key)
{
	umtxq_chain *uc = umtxq_getchain(key);
	bool wanted = uc->uc_flags & UCF_WANT;
	uc->uc_flags &= ~(UCF_BUSY | UCF_WANT);
	if (wanted)
		wakeup(uc);
}

bool
umtxq_queued(thread *td)
{
	return td->td_flags & TDF_UMTXQ;
}

// Chain mutex held.
void
umtxq_insert(umtx_q *uq)
{
	umtxq_getchain(&uq->uq_key)->uc_queue.insert_head(uq);
	mtx_lock_spin(&sched_lock);
	uq->uq_thread->td_flags |= TDF_UMTXQ;
	mtx_unlock_spin(&sched_lock);
}

// Chain mutex held.
void
umtxq_remove(umtx_q *uq)
{
	if (!umtxq_queued(uq->uq_thread))
		return;
	decltype(umtxq_chain::uc_queue)::remove(uq);
	mtx_lock_spin(&sched_lock);
	uq->uq_thread->td_flags &= ~TDF_UMTXQ;
	mtx_unlock_spin(&sched_lock);
}

umtx_q *
td_uq(thread *td)
{
	return static_cast<umtx_q *>(td->td_umtxq);
}

// Puts td on the chain of the word at umtx; the key stays in its entry.
int
umtxq_queue_me(thread *td, user_ptr<const void> umtx)
{
	umtx_q *uq = td_uq(td);
	// The key functions take the word's address only to name it.
	if (int error = umtx_key_get(td, umtx.raw(), &uq->uq_key))
		return error;
	uq->uq_addr = umtx.addr();
	uq->uq_thread = td;
	umtxq_lock(&uq->uq_key);
	umtxq_busy(&uq->uq_key);
	umtxq_insert(uq);
	umtxq_unbusy(&uq->uq_key);
	umtxq_unlock(&uq->uq_key);
	return 0;
}

// Takes td off its chain (if still there) under busy and drops the key.
void
umtxq_dequeue_busy(umtx_q *uq)
{
	umtxq_lock(&uq->uq_key);
	umtxq_busy(&uq->uq_key);
	umtxq_remove(uq);
	umtxq_unbusy(&uq->uq_key);
	umtxq_unlock(&uq->uq_key);
	umtx_key_release(&uq->uq_key);
}

// Remaining time to a deadline, as ticks (at least one).
int
ticks_until(const timespec *deadline, const timespec *now)
{
	timespec ts = *deadline;
	timespecsub(&ts, now);
	timeval tv = {ts.tv_sec, ts.tv_nsec / 1000};
	int n = tvtohz(&tv);
	return n > 0 ? n : 1;	// 0 would mean no limit
}

bool
deadline_passed(const timespec *deadline, const timespec *now)
{
	return now->tv_sec > deadline->tv_sec ||
	    (now->tv_sec == deadline->tv_sec && now->tv_nsec >= deadline->tv_nsec);
}

} // namespace

bool
umtx_key_match(const umtx_key *a, const umtx_key *b)
{
	return a->type == b->type && a->info.both.a == b->info.both.a &&
	    a->info.both.b == b->info.both.b;
}

int
umtx_key_get(thread *td, const void *addr, umtx_key *key)
{
	vm_map *map = &td->td_proc->p_vmspace->vm_map;
	vm_map_entry *entry;
	vm_object *object;
	vm_pindex_t pindex;
	vm_prot_t prot;
	bool wired;
	auto va = reinterpret_cast<vm_offset_t>(addr);
	if (vm_map_lookup(&map, va, VM_PROT_WRITE, &entry, &object, &pindex, &prot,
	    &wired) != KERN_SUCCESS)
		return EFAULT;
	if (entry->inheritance == VM_INHERIT_SHARE) {
		key->type = UMTX_SHARED;
		key->info.shared.object = object;
		key->info.shared.offset = long(entry->offset + (va - entry->start));
		vm_object_reference(object);
	} else {
		key->type = UMTX_PRIVATE;
		key->info.private_.umtx = va;
		key->info.private_.pid = td->td_proc->p_pid;
	}
	vm_map_lookup_done(map, entry);
	return 0;
}

void
umtx_key_release(umtx_key *key)
{
	if (key->type == UMTX_SHARED)
		vm_object_deallocate(key->info.shared.object);
}

int
umtxq_count(umtx_key *key)
{
	int count = 0;
	umtxq_chain *uc = umtxq_getchain(key);
	for (umtx_q *uq = uc->uc_queue.first(); uq != nullptr; uq = uc->uc_queue.next(uq)) {
		if (umtx_key_match(&uq->uq_key, key) && ++count >= 2)
			break;
	}
	return count;
}

// Chain mutex held.
int
umtxq_signal(umtx_key *key, int count)
{
	int woken = 0;
	umtxq_chain *uc = umtxq_getchain(key);
	umtx_q *next;
	for (umtx_q *uq = uc->uc_queue.first(); uq != nullptr; uq = next) {
		next = uc->uc_queue.next(uq);
		if (!umtx_key_match(&uq->uq_key, key))
			continue;
		thread *blocked = uq->uq_thread;
		umtxq_remove(uq);
		wakeup(blocked);
		if (++woken >= count)
			break;
	}
	return woken;
}

namespace {

// One locking attempt with a tick limit (0: none).
int
_do_lock(thread *td, user_ptr<uint32_t> umtx, uint32_t id, int ticks)
{
	umtx_q *uq = td_uq(td);
	int error = 0;
	for (;;) {
		uint32_t owner;
		if (casueword32(umtx, UMTX_UNOWNED, &owner, id) == -1)
			return EFAULT;
		if (owner == UMTX_UNOWNED)
			return 0;
		if (owner == UMTX_CONTESTED) {
			if (casueword32(umtx, UMTX_CONTESTED, &owner, id | UMTX_CONTESTED) == -1)
				return EFAULT;
			if (owner == UMTX_CONTESTED)
				return 0;
			continue;
		}
		// An interrupt or a time-out of the last sleep ends the attempt,
		// unless the lock came free first.
		if (error != 0)
			return error;
		if ((error = umtxq_queue_me(td, umtx)) != 0)
			return error;
		uint32_t old;
		if (casueword32(umtx, owner, &old, owner | UMTX_CONTESTED) == -1) {
			umtxq_dequeue_busy(uq);
			return EFAULT;
		}
		umtxq_lock(&uq->uq_key);
		if (old == owner && umtxq_queued(td)) {
			error = msleep(td, &umtxq_getchain(&uq->uq_key)->uc_lock,
			    td->td_priority | PCATCH, "umtx", ticks);
			if (error == EWOULDBLOCK)
				error = ETIMEDOUT;
		}
		umtxq_busy(&uq->uq_key);
		umtxq_remove(uq);
		umtxq_unbusy(&uq->uq_key);
		umtxq_unlock(&uq->uq_key);
		umtx_key_release(&uq->uq_key);
	}
}

} // namespace

int
do_lock(thread *td, user_ptr<uint32_t> umtx, uint32_t id, const timespec *timeout)
{
	int error;
	if (timeout == nullptr) {
		error = _do_lock(td, umtx, id, 0);
	} else {
		timespec deadline, now;
		getnanouptime(&now);
		deadline = now;
		timespecadd(&deadline, timeout);
		for (;;) {
			error = _do_lock(td, umtx, id, ticks_until(&deadline, &now));
			if (error != ETIMEDOUT)
				break;
			getnanouptime(&now);
			if (deadline_passed(&deadline, &now))
				break;
		}
	}
	return error == ERESTART ? EINTR : error;
}

int
do_unlock(thread *td, user_ptr<uint32_t> umtx, uint32_t id)
{
	int32_t word;
	if (fueword32(umtx, &word) == -1)
		return EFAULT;
	uint32_t owner = uint32_t(word);
	if ((owner & ~UMTX_CONTESTED) != id)
		return EPERM;
	// An uncontested word is released in user space.
	if (!(owner & UMTX_CONTESTED))
		return EINVAL;
	umtx_key key;
	if (int error = umtx_key_get(td, umtx.raw(), &key))
		return error;
	umtxq_lock(&key);
	umtxq_busy(&key);
	int count = umtxq_count(&key);
	umtxq_unlock(&key);
	// With more than one waiter the word stays contested, so the next
	// owner's release comes back here to wake the others.
	uint32_t old;
	int fault = casueword32(umtx, owner, &old, count <= 1 ? UMTX_UNOWNED : UMTX_CONTESTED);
	umtxq_lock(&key);
	(void)umtxq_signal(&key, 1);
	umtxq_unbusy(&key);
	umtxq_unlock(&key);
	umtx_key_release(&key);
	if (fault == -1)
		return EFAULT;
	if (old != owner)
		return EINVAL;
	return 0;
}

int
do_wait(thread *td, user_ptr<uint32_t> umtx, uint32_t id, const timespec *timeout)
{
	umtx_q *uq = td_uq(td);
	if (int error = umtxq_queue_me(td, umtx))
		return error;
	int32_t word;
	if (fueword32(umtx, &word) == -1 || uint32_t(word) != id) {
		umtxq_lock(&uq->uq_key);
		umtxq_remove(uq);
		umtxq_unlock(&uq->uq_key);
		umtx_key_release(&uq->uq_key);
		return 0;
	}
	mtx *lock = &umtxq_getchain(&uq->uq_key)->uc_lock;
	int error = 0;
	umtxq_lock(&uq->uq_key);
	if (timeout == nullptr) {
		if (umtxq_queued(td))
			error = msleep(td, lock, td->td_priority | PCATCH, "ucond", 0);
		if (!umtxq_queued(td))
			error = 0;
		else if (error == EWOULDBLOCK)
			error = ETIMEDOUT;
	} else {
		timespec deadline, now;
		getnanouptime(&now);
		deadline = now;
		timespecadd(&deadline, timeout);
		for (;;) {
			if (!umtxq_queued(td))
				break;
			error = msleep(td, lock, td->td_priority | PCATCH, "ucond",
			    ticks_until(&deadline, &now));
			if (!umtxq_queued(td))
				break;
			if (error != EWOULDBLOCK)
				break;
			getnanouptime(&now);
			if (deadline_passed(&deadline, &now)) {
				error = ETIMEDOUT;
				break;
			}
		}
	}
	umtxq_remove(uq);
	umtxq_unlock(&uq->uq_key);
	umtx_key_release(&uq->uq_key);
	return error == ERESTART ? EINTR : error;
}

int
kern_umtx_wake(thread *td, void *uaddr, int count)
{
	umtx_key key;
	if (int error = umtx_key_get(td, uaddr, &key))
		return error;
	umtxq_lock(&key);
	(void)umtxq_signal(&key, count);
	umtxq_unlock(&key);
	umtx_key_release(&key);
	return 0;
}

int
_umtx_lock(thread *td, _umtx_lock_args *uap)
{
	return do_lock(td, uap->umtx, uint32_t(td->td_tid), nullptr);
}

int
_umtx_unlock(thread *td, _umtx_unlock_args *uap)
{
	return do_unlock(td, uap->umtx, uint32_t(td->td_tid));
}

namespace {

// The optional relative time-out of _umtx_op: 0 with *tsp null or
// pointing at ts, or the copy's error, or EINVAL.
int
umtx_copyin_timeout(user_ptr<const void> uaddr, timespec *ts, timespec **tsp)
{
	*tsp = nullptr;
	if (uaddr == nullptr)
		return 0;
	if (int error = copyin(uaddr, ts, sizeof(*ts)))
		return error;
	if (ts->tv_nsec < 0 || ts->tv_nsec >= 1000000000)
		return EINVAL;
	*tsp = ts;
	return 0;
}

} // namespace

int
_umtx_op(thread *td, _umtx_op_args *uap)
{
	timespec ts, *tsp;
	switch (uap->op) {
	case UMTX_OP_LOCK:
		if (int error = umtx_copyin_timeout(uap->uaddr2, &ts, &tsp))
			return error;
		return do_lock(td, uap->umtx, uint32_t(uap->id), tsp);
	case UMTX_OP_UNLOCK:
		return do_unlock(td, uap->umtx, uint32_t(uap->id));
	case UMTX_OP_WAIT:
		if (int error = umtx_copyin_timeout(uap->uaddr2, &ts, &tsp))
			return error;
		return do_wait(td, uap->umtx, uint32_t(uap->id), tsp);
	case UMTX_OP_WAKE:
		return kern_umtx_wake(td, uap->umtx.raw(), int(uap->id));
	default:
		return EINVAL;
	}
}

} // namespace kernel
