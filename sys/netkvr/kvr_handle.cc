// The handle table of replicated sockets.

#include "netkvr/kvr_handle.h"

#include "netkvr/kvr_event.h"
#include "netkvr/kvr_log.h"
#include "netkvr/kvr_stats.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Maps 64-bit handles to replicated sockets through a table with 16-bit indexes. A slot points at
// a kvr_handle_entry, which sits either in a live kvsock or in a queued kvr_handle_dfree, and
// lookup tells the two apart by the entry's state. Freeing a live handle swaps a queue element
// into its slot and appends it at the tail; the periodic call later takes expired elements from
// the head and gives their slots back. The in-use count covers live and queued handles alike, and
// when it reaches zero during teardown the table is destroyed.
kvr_handle_info kvr_handles;
int kvr_handle_dfree_disable;

namespace {

constexpr int IT_RANGE_GENERAL = 4;
// Last socket id handed out. It is not reset with the table, so ids go on counting when the table
// is created anew.
uint32_t kvs_next_id;

uint32_t &
kstat(int word)
{
	return kvr_stats.w[word];
}

// The count that goes with the event travels in kvr_pid. A null k is reported as socket id 0, an
// id that allocation skips.
void
handle_event(int event, kvr_handle h, uint32_t value, const kvsock *k)
{
	kvr_event e = kvr_event_blank();
	e.kvr_pri_handle = h;
	e.kvr_pid = value;
	e.kvr_sock_id = k != nullptr ? k->kvs_id : 0;
	kvr_report(event, &e);
}

// Panics unless the queue is empty exactly when the count is zero, so it may run only before or
// after both have been changed, not in between.
void
dfree_check_queue()
{
	uint32_t n = kstat(KVRSTAT_DFREE_COUNT);
	if (kvr_handles.dfree_head == nullptr && n != 0)
		panic("%s: delay free Q is empty, but count is non zero %ld\n", "kvr_sys_handle",
		    long(n));
	if (kvr_handles.dfree_head != nullptr && n == 0)
		panic("%s: delay free Q is non-empty, but count is zero %ld\n", "kvr_sys_handle",
		    long(n));
}

void
destroy_table()
{
	(void)itable16_destroy(kvr_handles.table);
	kvr_handles.table = nullptr;
	kvr_handles.teardown_pending = 0;
}

// Swaps a queue element into the slot that still holds the socket, so the slot stays taken and
// later lookups of h find the delayed-free state. If memory runs out it returns null before
// touching the table, and the caller can still remove the handle directly.
kvr_handle_dfree *
kvr_sys_handle_dfree_alloc(kvr_handle h)
{
	auto *d = static_cast<kvr_handle_dfree *>(malloc(sizeof(kvr_handle_dfree), M_KVR, M_NOWAIT));
	if (d == nullptr) {
		kvr_log(LOG_ERR, "%s: out of memory, could not allocate handle dfree element\n",
		    "kvr_sys_handle_dfree_alloc");
		return nullptr;
	}
	// The entry must be complete before the replace below, since lookup reads handle and state
	// through the slot's pointer.
	d->entry.handle = h;
	d->entry.state = KVR_ENTRY_DFREE;
	d->next = nullptr;
	d->released = time_uptime;
	if (itable16_replace(kvr_handles.table, kvr_handle_slot(h), d) == nullptr)
		panic("%s: Handle 0x%llx, insertion of dfree element in itable failed\n",
		    "kvr_sys_handle_dfree_alloc", (unsigned long long)h);
	dfree_check_queue();
	// Appending at the tail keeps the queue in release order, which lets the periodic scan stop at
	// the first element that is too young.
	if (kvr_handles.dfree_tail != nullptr)
		kvr_handles.dfree_tail->next = d;
	else
		kvr_handles.dfree_head = d;
	kvr_handles.dfree_tail = d;
	kstat(KVRSTAT_DFREE_COUNT)++;
	kvr_log(LOG_DEBUG, "%s: Handle 0x%llx, dfree element allocated \n",
	    "kvr_sys_handle_dfree_alloc", (unsigned long long)h);
	return d;
}

void
kvr_sys_handle_dfree_free(kvr_handle_dfree *d)
{
	kvsock *k;
	// Copied out because d is freed before the slot is removed.
	kvr_handle h = d->entry.handle;
	// The lookup doubles as a check: EIDRM shows that the slot still carries this very handle in
	// delayed-free state. Any other result means that table and queue disagree.
	int error = kvr_sys_handle_lookup(&h, &k);
	if (error != EIDRM)
		panic("%s: Handle 0x%llx, unexpected lookup error %d: %s\n", "kvr_sys_handle_dfree_free",
		    (unsigned long long)h, error, "dfree");
	if (kstat(KVRSTAT_DFREE_COUNT) == 0)
		panic("%s: dfree cnt is 0 !!\n", "kvr_sys_handle_dfree_free");
	kstat(KVRSTAT_DFREE_COUNT)--;
	// The list is singly linked, so the predecessor is found by walking. When d is the last
	// element the tail falls back to prev, which is null if the queue becomes empty.
	kvr_handle_dfree *prev = nullptr;
	for (kvr_handle_dfree *p = kvr_handles.dfree_head; p != nullptr; prev = p, p = p->next)
		if (p == d) {
			(prev != nullptr ? prev->next : kvr_handles.dfree_head) = d->next;
			if (kvr_handles.dfree_tail == d)
				kvr_handles.dfree_tail = prev;
			break;
		}
	dfree_check_queue();
	kvr_log(LOG_DEBUG, "%s: Handle 0x%llx, dfree element released \n",
	    "kvr_sys_handle_dfree_free", (unsigned long long)h);
	free(d, M_KVR);
	// The slot goes last: removing it may destroy a table going away.
	kvr_sys_handle_remove(&h);
}

void
dfree_release_all()
{
	while (kvr_handles.dfree_head != nullptr)
		kvr_sys_handle_dfree_free(kvr_handles.dfree_head);
}

} // namespace

int
kvr_sys_handle_init()
{
	if (kvr_handles.table != nullptr) {
		// A table with teardown pending still has handles in use. Clearing the flag takes it back
		// into service with those handles, its generation and its intervals unchanged.
		if (!kvr_handles.teardown_pending)
			panic("%s: called twice !!\n", "kvr_sys_handle_init");
		kvr_handles.teardown_pending = 0;
		return 0;
	}
	itable16 *t = itable16_create(0, 0);
	if (t == nullptr)
		return ENOMEM;
	itable16_set_packed(t, 1);
	for (int i = 0; i < KVRSTAT_FIRST_CLEARED; i++)
		kstat(i) = 0;
	kvr_handles.table = t;
	kvr_handles.teardown_pending = 0;
	kvr_handles.generation = 0;
	kvr_handles.dfree_head = kvr_handles.dfree_tail = nullptr;
	kvr_handles.last_tick = kvr_handles.last_check = time_uptime;
	// With these defaults and one call per second, take a handle released at second 101 when the
	// last check was at 100. It is looked at at 105 (age 4, kept), at 110 (age 9, kept) and at 115
	// (age 14, freed).
	kvr_handles.check_intvl = 5;
	kvr_handles.delay_intvl = 10;
	return 0;
}

int
kvr_sys_handle_uninit()
{
	if (kvr_handles.table == nullptr) {
		kvr_log(LOG_INFO, "%s: called without allocating an itable \n",
		    "kvr_sys_handle_uninit");
		return 0;
	}
	if (kvr_handles.teardown_pending)
		panic("%s: called twice !!\n", "kvr_sys_handle_uninit");
	// Set first, so that the last release below destroys the table.
	kvr_handles.teardown_pending = 1;
	dfree_release_all();
	// Covers a table without any handle in use, where no removal ran that could destroy it. With
	// live handles left, the table stays until the last one is removed.
	if (kvr_handles.table != nullptr && kstat(KVRSTAT_HANDLES_IN_USE) == 0)
		destroy_table();
	return 0;
}

int
kvr_sys_handle_alloc(kvsock *k, kvr_handle *out)
{
	if (kvr_handles.table == nullptr || kvr_handles.teardown_pending)
		return EOPNOTSUPP;
	uint32_t slot;
	int error = itable16_alloc(kvr_handles.table, k, &slot, IT_RANGE_GENERAL);
	if (error != 0)
		return error;
	// Slots are reused, so the generation in the upper word tells their users apart. Slot 7 given
	// out at generation 5 and again at generation 6 yields two different handles, and a lookup
	// with the first one ends in EBADF.
	kvr_handles.generation = (kvr_handles.generation + 1) & KVR_GEN_MASK;
	kvr_handle h = (uint64_t(KVR_HANDLE_MARK | kvr_handles.generation) << 32) | slot;
	*out = h;
	k->kvs_entry.handle = h;
	k->kvs_entry.state = KVR_ENTRY_LIVE;
	k->kvs_sv.kvr_handle = h;
	// A socket keeps its id over later handles. Zero means no id yet, so the counter steps from
	// 0xffffffff past 0 to 1.
	if (k->kvs_id == 0) {
		if (++kvs_next_id == 0)
			++kvs_next_id;
		k->kvs_id = kvs_next_id;
	}
	kstat(KVRSTAT_HANDLES_IN_USE)++;
	kstat(KVRSTAT_HANDLES_ALLOCATED)++;
	handle_event(KVR_EV_HANDLE_ALLOC, h, kstat(KVRSTAT_HANDLES_IN_USE), k);
	return 0;
}

int
kvr_sys_handle_lookup(const kvr_handle *h, kvsock **out)
{
	*out = nullptr;
	if (*h == kvr_handle_unknown_glob) {
		kvr_log(LOG_ERR, "%s: Error: unknown handle 0x%llx: %s\n", "kvr_sys_handle_lookup",
		    (unsigned long long)*h, "lookup");
		return EINVAL;
	}
	if (kvr_handles.table == nullptr) {
		kvr_log(LOG_ERR, "%s: Error: handle 0x%llx : no itable : %s\n",
		    "kvr_sys_handle_lookup", (unsigned long long)*h, "lookup");
		return EOPNOTSUPP;
	}
	uint32_t slot = kvr_handle_slot(*h);
	// A slot number above 0xffff does not fit the table's index and is treated as an empty slot,
	// not cut down to an index that belongs to another handle.
	auto *e = slot <= 0xffff ? static_cast<kvr_handle_entry *>(
	    itable16_lookup(kvr_handles.table, slot)) : nullptr;
	if (e == nullptr) {
		kvr_log(LOG_ERR, "%s: Error: handle 0x%llx : %s\n", "kvr_sys_handle_lookup",
		    (unsigned long long)*h, "empty slot");
		return ENOENT;
	}
	// The whole handle is compared before the state, so a stale handle gets EBADF even when its
	// slot is now in delayed free.
	if (e->handle != *h) {
		kvr_log(LOG_ERR, "%s: Error: stale handle 0x%llx does not match handle 0x%llx: %s\n",
		    "kvr_sys_handle_lookup", (unsigned long long)*h, (unsigned long long)e->handle,
		    "lookup");
		return EBADF;
	}
	if (e->state == KVR_ENTRY_DFREE) {
		kvr_log(LOG_DEBUG, "%s: handle 0x%llx is in delayed free state: %s\n",
		    "kvr_sys_handle_lookup", (unsigned long long)*h, "lookup");
		return EIDRM;
	}
	// A live entry is the one inside a kvsock, and the cast below relies on kvs_entry being the
	// first member there.
	if (e->state != KVR_ENTRY_LIVE)
		panic("%s: Unknown handle state %d for handle 0x%llx\n", "kvr_sys_handle_lookup",
		    int(e->state), (unsigned long long)*h);
	*out = reinterpret_cast<kvsock *>(e);
	return 0;
}

// The handle must be live: a second free, a stale handle or an empty slot panics. Errors are
// returned just for the unknown handle and for a missing table.
int
kvr_sys_handle_free(const kvr_handle *hp)
{
	kvr_handle h = *hp;
	if (h == kvr_handle_unknown_glob)
		return EINVAL;
	if (kvr_handles.table == nullptr)
		return EOPNOTSUPP;
	kvsock *k;
	int error = kvr_sys_handle_lookup(&h, &k);
	if (error == EIDRM)
		panic("%s: Handle 0x%llx already in delayed free state: double free!!\n",
		    "kvr_sys_handle_free", (unsigned long long)h);
	if (error != 0)
		panic("%s: Handle 0x%llx, unexpected lookup error %d: %s\n", "kvr_sys_handle_free",
		    (unsigned long long)h, error, "free");
	// Counted here, at the free; the in-use count drops later, when the slot is given back.
	kstat(KVRSTAT_HANDLES_RELEASED)++;
	// During teardown nothing may be queued any more, because kvr_sys_handle_uninit drains the
	// queue once and the table then waits for its last removal.
	if (kvr_handles.teardown_pending || kvr_handle_dfree_disable) {
		kvr_sys_handle_remove(&h);
		return 0;
	}
	if (kvr_sys_handle_dfree_alloc(h) == nullptr) {
		kvr_log(LOG_ERR,
		    "%s: Handle 0x%llx, Could not allocate delayed free element, removing immediately\n",
		    "kvr_sys_handle_free", (unsigned long long)h);
		kvr_sys_handle_remove(&h);
		return 0;
	}
	handle_event(KVR_EV_HANDLE_FREE, h, kstat(KVRSTAT_DFREE_COUNT), nullptr);
	return 0;
}

// Does no lookup of its own, so the caller must have made sure that the handle owns the slot. The
// last removal during teardown destroys the table, and kvr_handles.table is then null on return.
void
kvr_sys_handle_remove(const kvr_handle *hp)
{
	kvr_handle h = *hp;
	itable16_remove(kvr_handles.table, kvr_handle_slot(h));
	if (kstat(KVRSTAT_HANDLES_IN_USE) == 0)
		panic("%s: handle in used cnt is %ld\n", "kvr_sys_handle_remove", 0l);
	kstat(KVRSTAT_HANDLES_IN_USE)--;
	kvr_log(LOG_DEBUG, "%s: Released itable index for handle 0x%llx \n",
	    "kvr_sys_handle_remove", (unsigned long long)h);
	handle_event(KVR_EV_HANDLE_REMOVE, h, kstat(KVRSTAT_HANDLES_IN_USE), nullptr);
	if (kstat(KVRSTAT_HANDLES_IN_USE) == 0 && kvr_handles.teardown_pending)
		destroy_table();
}

void
kvr_sys_handle_periodic()
{
	// Without a table there can be no queued elements, as each one occupies a slot.
	if (kvr_handles.table == nullptr) {
		if (kvr_handles.dfree_head != nullptr)
			panic("%s: found unallocated itable but non empty delay free Q, delay free count is %ld !!\n",
			    "kvr_sys_handle_periodic", long(kstat(KVRSTAT_DFREE_COUNT)));
		if (kstat(KVRSTAT_DFREE_COUNT) != 0)
			panic("%s: found unallocated itable but delay free count is non zero: %ld !!\n",
			    "kvr_sys_handle_periodic", long(kstat(KVRSTAT_DFREE_COUNT)));
		return;
	}
	if (kvr_handles.dfree_head == nullptr)
		return;
	int32_t now = time_uptime;
	if (now < kvr_handles.last_tick) {
		kvr_log(LOG_ERR, "%s: Time went backwards !! last check time %d, current time %d seconds\n",
		    "kvr_sys_handle_periodic", int(kvr_handles.last_tick), int(now));
		// Ages mean nothing once the clock has stepped back, so the queue is emptied at once and
		// later frees bypass it. kvr_handle_set_dfree_disable(0) clears the flag again.
		kvr_handle_dfree_disable = 1;
		kvr_log(LOG_ERR, "%s: Delayed freeing of handles disabled \n", "kvr_sys_handle_periodic");
		kvr_log(LOG_ERR, "%s: Forcibly freeing all delayed free elements\n",
		    "kvr_sys_handle_periodic");
		dfree_release_all();
		return;
	}
	if (now == kvr_handles.last_tick)
		return;
	kvr_handles.last_tick = now;
	if (now - kvr_handles.last_check < kvr_handles.check_intvl)
		return;
	kvr_handles.last_check = now;
	while (kvr_handles.dfree_head != nullptr) {
		kvr_handle_dfree *d = kvr_handles.dfree_head;
		// A release time in the future would give a negative age and hold up the head of the
		// queue, and with it everything behind.
		if (d->released > now) {
			kvr_log(LOG_ERR,
			    "%s: Handle 0x%llx, dfree element timestamp %d is higher than current time %d !! freeing immediately\n",
			    "kvr_sys_handle_periodic", (unsigned long long)d->entry.handle,
			    int(d->released), int(now));
		} else if (now - d->released < kvr_handles.delay_intvl) {
			break;
		}
		kvr_sys_handle_dfree_free(d);
	}
}

int
kvr_handle_set_check_intvl(int v)
{
	if (v < 1 || v > 60)
		return EINVAL;
	kvr_handles.check_intvl = v;
	return 0;
}

int
kvr_handle_set_delay_intvl(int v)
{
	// Both limits are allowed values. The interval is read at each scan, so a change also applies
	// to handles already queued.
	if (v < 5 || v > 120)
		return EINVAL;
	kvr_handles.delay_intvl = v;
	return 0;
}

void
kvr_handle_set_dfree_disable(int v)
{
	// Acts on a change only. The flag is set before the queue is drained, so that new frees no
	// longer add to it.
	if (v != 0 && !kvr_handle_dfree_disable) {
		kvr_handle_dfree_disable = 1;
		kvr_log(LOG_INFO, "%s: Turning off delayed free of handles \n",
		    "sysctl_kvr_handle_dfree_disable");
		if (kvr_handles.dfree_head != nullptr) {
			kvr_log(LOG_INFO, "%s: Freeing all dfree handle elements\n",
			    "sysctl_kvr_handle_dfree_disable");
			dfree_release_all();
		}
	} else if (v == 0 && kvr_handle_dfree_disable) {
		kvr_handle_dfree_disable = 0;
		kvr_log(LOG_INFO, "%s: Turning on delayed free of handles \n",
		    "sysctl_kvr_handle_dfree_disable");
	}
}

namespace {

int
sysctl_int_setter(sysctl_oid *oidp, sysctl_req *req, int cur, int (*set)(int))
{
	int v = cur;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	// A null newptr is a plain read: the current value has been copied out and the setter must not
	// run.
	if (error != 0 || req->newptr == nullptr)
		return error;
	return set(v);
}

} // namespace

int
sysctl_kvr_handle_dfree_check_intvl(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return sysctl_int_setter(oidp, req, kvr_handles.check_intvl, kvr_handle_set_check_intvl);
}

int
sysctl_kvr_handle_dfree_delay_intvl(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return sysctl_int_setter(oidp, req, kvr_handles.delay_intvl, kvr_handle_set_delay_intvl);
}

int
sysctl_kvr_handle_dfree_disable(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	// A lambda without captures converts to the function pointer the helper takes, and it supplies
	// the 0 that the void setter lacks.
	return sysctl_int_setter(oidp, req, kvr_handle_dfree_disable, [](int v) {
		kvr_handle_set_dfree_disable(v);
		return 0;
	});
}

SYSCTL_PROC(_net_kvr_iha, OID_AUTO, dfree_check_intvl, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_kvr_handle_dfree_check_intvl, "I", "KVR Handle delayed free check interval");
SYSCTL_PROC(_net_kvr_iha, OID_AUTO, dfree_delay_intvl, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_kvr_handle_dfree_delay_intvl, "I", "KVR Handle delayed free delay interval");
SYSCTL_PROC(_net_kvr_iha, OID_AUTO, dfree_disable, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_kvr_handle_dfree_disable, "I", "Disable delayed free of handles");

} // namespace kernel
