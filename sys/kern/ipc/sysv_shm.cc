// System V shared memory: segments are VM objects that processes map into
// their address spaces; each address space keeps a table of what it has
// attached, copied at fork and torn down at exit and exec.

#include "sys/shm.h"

#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/synch.h"
#include "sys/syscall_register.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

// Segments live in one array of records, and each live record holds a reference to the VM object
// that carries its memory. shmget finds or creates a record and returns an id made from its index
// and sequence number; shmat turns the id back into the record, maps the object and notes address
// and id in the caller's table. The attach count rises on attach and fork and falls on detach and
// exit, and memory is released only when a segment is both marked removed and unattached. The
// system calls hold Giant while they use this state. shminit has to run first, since it allocates
// the array and installs the fork and exit hooks.
MALLOC_DEFINE(M_SHM, "shm", "SVID compatible shared memory segments");

shminfo_t shminfo = {0, 1, 192, 128, 65536};

namespace {

// A slot outlives the segments placed in it. The mode flags say whether it is free, allocated or
// removed, and shm_perm.seq is kept across reuse so that ids of earlier segments stop matching.
struct shmid_kernel {
	shmid_ds u;
	void *label;
};
static_assert(sizeof(shmid_kernel) == 52);

// One entry of an address space's attachment table.
struct shmmap_state {
	// Page-aligned start of the mapping. A new table leaves it unset, so it may be read only when
	// shmid is not -1.
	vm_offset_t va;
	int shmid;	// -1: free
};
static_assert(sizeof(shmmap_state) == 8);

shmid_kernel *shmsegs;
int shmalloced;		// records in the table
// A removed segment that is still attached counts here until its last detach.
int shm_nused;		// segments in use
int shm_committed;	// pages committed to segments
// Index of the slot freed most recently, or -1 when none is remembered. It is only a hint: -1 does
// not mean the table is full, just that the allocator has to scan.
int shm_last_free = -1;
// Read when a segment is created, so changing it affects later segments only.
int shm_use_phys;
int shm_allow_removed;

// Null until shminit and again after shmunload; shmfork and shmexit then do nothing.
void (*shmfork_hook)(proc *, proc *);
void (*shmexit_hook)(vmspace *);

// Rounds up to whole pages: with 4096-byte pages, 4096 bytes take 1 page and 4097 take 2. The
// 64-bit parameter keeps the rounding addition from overflowing for sizes near the top of 32 bits.
constexpr int32_t
pages_of(int64_t size)
{
	return int32_t((size + PAGE_SIZE - 1) / PAGE_SIZE);
}

// Returns null for a free slot and, unless shm_allow_removed is set, for one marked removed.
shmid_kernel *
segment_visible(shmid_kernel *seg)
{
	if ((seg->u.shm_perm.mode & SHMSEG_ALLOCATED) == 0)
		return nullptr;
	if ((seg->u.shm_perm.mode & SHMSEG_REMOVED) && !shm_allow_removed)
		return nullptr;
	return seg;
}

// Tests only the allocated flag, so a slot still being created is found too and shmget can wait
// for it. IPC_RMID resets the key to IPC_PRIVATE, which shmget does not look up, so a destroyed
// segment no longer matches.
int
shm_find_segment_by_key(key_t key)
{
	for (int i = 0; i < shmalloced; i++)
		if ((shmsegs[i].u.shm_perm.mode & SHMSEG_ALLOCATED) && shmsegs[i].u.shm_perm.key == key)
			return i;
	return -1;
}

shmid_kernel *
shm_find_segment_by_shmid(int shmid)
{
	int ix = ipcid_to_ix(shmid);
	if (ix < 0 || ix >= shmalloced)
		return nullptr;
	shmid_kernel *seg = segment_visible(&shmsegs[ix]);
	// The sequence test turns away ids left over from an earlier segment. An id made when the slot
	// had sequence 3 fails once the slot has been reused with sequence 4.
	if (seg == nullptr || seg->u.shm_perm.seq != ipcid_to_seq(shmid))
		return nullptr;
	return seg;
}

// Lookup by bare index, with no sequence check, so that SHM_STAT callers can walk the table
// without knowing any ids.
shmid_kernel *
shm_find_segment_by_shmidx(int ix)
{
	if (ix < 0 || ix >= shmalloced)
		return nullptr;
	return segment_visible(&shmsegs[ix]);
}

// Both callers get here only with the segment marked removed and its attach count at zero. The
// reference dropped is the one from creation; mappings hold their own. shm_segsz must still have
// its creation value, because the same rounding has to undo what was added to shm_committed.
void
shm_deallocate_segment(shmid_kernel *seg)
{
	vm_object_deallocate(static_cast<vm_object *>(seg->u.shm_internal));
	seg->u.shm_internal = nullptr;
	shm_committed -= pages_of(seg->u.shm_segsz);
	shm_nused--;
	seg->u.shm_perm.mode = SHMSEG_FREE;
}

// Unmaps one attachment and drops the count. The index alone identifies the segment, because a
// counted attachment keeps the slot from being freed and reused. The usual lookup would not do, as
// it can refuse a segment already marked removed.
int
shm_delete_mapping(vmspace *vm, shmmap_state *entry)
{
	int ix = ipcid_to_ix(entry->shmid);
	shmid_kernel *seg = &shmsegs[ix];
	vm_size_t size = vm_size_t(pages_of(seg->u.shm_segsz)) * PAGE_SIZE;
	// On failure the entry and the count stay as they are, so the table still describes the
	// mapping.
	if (vm_map_remove(&vm->vm_map, entry->va, entry->va + size) != KERN_SUCCESS)
		return EINVAL;
	entry->shmid = -1;
	seg->u.shm_dtime = time_second;
	// The last detach completes a removal that IPC_RMID had to put off. With two attachments, the
	// first detach leaves the count at 1 and the second brings it to 0 and frees the segment.
	if (--seg->u.shm_nattch <= 0 && (seg->u.shm_perm.mode & SHMSEG_REMOVED)) {
		shm_deallocate_segment(seg);
		shm_last_free = ix;
	}
	return 0;
}

// Gives the child its own copy of the parent's table and counts each copied attachment once more.
// The mappings themselves are inherited by the VM code, because kern_shmat marks them
// VM_INHERIT_SHARE. The parent must already have a table, which is read in full.
void
shmfork_myhook(proc *p1, proc *p2)
{
	size_t size = sizeof(shmmap_state) * size_t(shminfo.shmseg);
	auto *state = static_cast<shmmap_state *>(malloc(size, M_SHM, M_WAITOK));
	bcopy(p1->p_vmspace->vmspace_shm_state, state, size);
	p2->p_vmspace->vmspace_shm_state = state;
	for (int i = 0; i < shminfo.shmseg; i++)
		if (state[i].shmid != -1)
			shmsegs[ipcid_to_ix(state[i].shmid)].u.shm_nattch++;
}

void
shmexit_myhook(vmspace *vm)
{
	auto *state = static_cast<shmmap_state *>(vm->vmspace_shm_state);
	if (state == nullptr)
		return;
	// Cleared first, so the address space no longer points at a table that is about to be freed.
	vm->vmspace_shm_state = nullptr;
	for (int i = 0; i < shminfo.shmseg; i++)
		if (state[i].shmid != -1)
			(void)shm_delete_mapping(vm, &state[i]);
	free(state, M_SHM);
}

// Grows the array to shmmni entries and keeps every record at its index, since ids encode the
// index. It does nothing when the array already has that length, as it does after shminit. Growing
// moves the records, so pointers to them taken earlier become stale.
void
shmrealloc()
{
	if (shmalloced >= shminfo.shmmni)
		return;
	auto *fresh = static_cast<shmid_kernel *>(malloc(sizeof(shmid_kernel) *
	    u_long(shminfo.shmmni), M_SHM, M_WAITOK | M_ZERO));
	for (int i = 0; i < shmalloced; i++)
		fresh[i] = shmsegs[i];
	for (int i = shmalloced; i < shminfo.shmmni; i++) {
		fresh[i].u.shm_perm.mode = SHMSEG_FREE;
		fresh[i].u.shm_perm.seq = 0;
	}
	free(shmsegs, M_SHM);
	shmsegs = fresh;
	shmalloced = shminfo.shmmni;
}

int
sysctl_shmsegs(sysctl_oid *, void *, int, sysctl_req *req)
{
	return SYSCTL_OUT(req, shmsegs, sizeof(shmid_kernel) * size_t(shmalloced));
}

} // namespace

SYSCTL_DECL(_kern_ipc);
SYSCTL_INT(_kern_ipc, OID_AUTO, shmmax, CTLFLAG_RW, &shminfo.shmmax, 0,
    "Maximum shared memory segment size");
SYSCTL_INT(_kern_ipc, OID_AUTO, shmmin, CTLFLAG_RW, &shminfo.shmmin, 0,
    "Minimum shared memory segment size");
SYSCTL_INT(_kern_ipc, OID_AUTO, shmmni, CTLFLAG_RD, &shminfo.shmmni, 0,
    "Number of shared memory identifiers");
// Read-only at run time: attachment tables are allocated with shmseg entries and later walked with
// the same value, so it must not change once a table exists.
SYSCTL_INT(_kern_ipc, OID_AUTO, shmseg, CTLFLAG_RD, &shminfo.shmseg, 0,
    "Number of segments per process");
SYSCTL_INT(_kern_ipc, OID_AUTO, shmall, CTLFLAG_RW, &shminfo.shmall, 0,
    "Maximum number of pages available for shared memory");
SYSCTL_INT(_kern_ipc, OID_AUTO, shm_use_phys, CTLFLAG_RW, &shm_use_phys, 0,
    "Enable/Disable locking of shared memory pages in core");
SYSCTL_INT(_kern_ipc, OID_AUTO, shm_allow_removed, CTLFLAG_RW, &shm_allow_removed, 0,
    "Enable/Disable attachment to attached segments marked for removal");
SYSCTL_PROC(_kern_ipc, OID_AUTO, shmsegs, CTLTYPE_OPAQUE | CTLFLAG_RD, nullptr, 0,
    sysctl_shmsegs, "", "Current number of shared memory segments allocated");

void
shmexit(vmspace *vm)
{
	if (shmexit_hook != nullptr)
		shmexit_hook(vm);
}

void
shmfork(proc *p1, proc *p2)
{
	if (shmfork_hook != nullptr)
		shmfork_hook(p1, p2);
}

void
shminit()
{
	(void)TUNABLE_INT_FETCH("kern.ipc.shmmaxpgs", &shminfo.shmall);
	// Picks the largest multiplier up to 4096 whose wrapped product is not below shmall. With
	// shmall at 65536, 4096 works at once and shmmax becomes 268435456. With shmall at 1048576,
	// the multipliers from 4096 down to 2048 wrap to zero or a negative number, so 2047 is taken
	// and shmmax becomes 2146435072.
	for (int m = 4096; m > 0; m--) {
		// The product in wrapping signed 32-bit arithmetic, as the limit
		// has always been computed.
		int32_t product = int32_t(uint32_t(shminfo.shmall) * uint32_t(m));
		if (product >= shminfo.shmall) {
			shminfo.shmmax = product;
			break;
		}
	}
	(void)TUNABLE_INT_FETCH("kern.ipc.shmmin", &shminfo.shmmin);
	(void)TUNABLE_INT_FETCH("kern.ipc.shmmni", &shminfo.shmmni);
	(void)TUNABLE_INT_FETCH("kern.ipc.shmseg", &shminfo.shmseg);
	(void)TUNABLE_INT_FETCH("kern.ipc.shm_use_phys", &shm_use_phys);
	shmalloced = shminfo.shmmni;
	shmsegs = static_cast<shmid_kernel *>(malloc(sizeof(shmid_kernel) * u_long(shmalloced),
	    M_SHM, M_WAITOK | M_ZERO));
	if (shmsegs == nullptr)
		panic("cannot allocate initial memory for sysvshm");
	for (int i = 0; i < shmalloced; i++) {
		shmsegs[i].u.shm_perm.mode = SHMSEG_FREE;
		shmsegs[i].u.shm_perm.seq = 0;
	}
	// Slot 0 of the new table is free, so the first allocation takes it without a scan.
	shm_last_free = 0;
	shm_nused = 0;
	shm_committed = 0;
	// The hooks go in last, once the table they work on exists.
	shmexit_hook = shmexit_myhook;
	shmfork_hook = shmfork_myhook;
}

// Refuses while any segment is in use, including removed ones that are still attached. Past that
// test no attachment is left that would need the hooks or the array.
int
shmunload()
{
	if (shm_nused > 0)
		return EBUSY;
	free(shmsegs, M_SHM);
	shmsegs = nullptr;
	shmalloced = 0;
	shmexit_hook = nullptr;
	shmfork_hook = nullptr;
	return 0;
}

// Maps the segment and records the attachment. A read-only request needs read permission only; any
// other needs read and write.
int
kern_shmat(thread *td, int shmid, user_ptr<const void> shmaddr, int shmflg)
{
	if (int error = ipc_jail_check(td))
		return error;
	proc *p = td->td_proc;
	vmspace *vm = p->p_vmspace;
	if (vm == nullptr)
		return EINVAL;
	mtx_lock(&Giant);
	int error = 0;
	auto *state = static_cast<shmmap_state *>(vm->vmspace_shm_state);
	// The table is made on the first attach and stays with the address space even if this call
	// fails later. It is allocated before the segment is looked up, so a sleep in malloc cannot
	// make seg stale.
	if (state == nullptr) {
		state = static_cast<shmmap_state *>(malloc(sizeof(shmmap_state) *
		    u_long(shminfo.shmseg), M_SHM, M_WAITOK));
		for (int i = 0; i < shminfo.shmseg; i++)
			state[i].shmid = -1;
		vm->vmspace_shm_state = state;
	}
	shmid_kernel *seg = shm_find_segment_by_shmid(shmid);
	shmmap_state *entry = nullptr;
	vm_offset_t attach_va;
	vm_size_t size;
	vm_prot_t prot;
	if (seg == nullptr) {
		error = EINVAL;
		goto done;
	}
	if ((error = ipcperm(td, &seg->u.shm_perm,
		 (shmflg & SHM_RDONLY) ? IPC_R : IPC_R | IPC_W)) != 0)
		goto done;
	for (int i = 0; i < shminfo.shmseg; i++)
		if (state[i].shmid == -1) {
			entry = &state[i];
			break;
		}
	// All shmseg entries are taken, which is a limit per address space and not on the segment.
	if (entry == nullptr) {
		error = EMFILE;
		goto done;
	}
	size = vm_size_t(pages_of(seg->u.shm_segsz)) * PAGE_SIZE;
	prot = VM_PROT_READ | VM_PROT_EXECUTE;
	if (!(shmflg & SHM_RDONLY))
		prot |= VM_PROT_WRITE;
	{
		bool fixed = shmaddr != nullptr;
		if (fixed) {
			attach_va = vm_offset_t(shmaddr.addr());
			// SHM_RND rounds down to a page boundary: with 4096-byte pages, 0x12345 becomes
			// 0x12000. Without it a misaligned address is refused.
			if (shmflg & SHM_RND)
				attach_va &= ~vm_offset_t(PAGE_SIZE - 1);
			else if (attach_va & (PAGE_SIZE - 1)) {
				error = EINVAL;
				goto done;
			}
		} else {
			// With no address given, the search starts above the largest size the data segment may
			// reach, which leaves the heap room to grow.
			attach_va = round_page(vm->vmspace_data_addr + vm_offset_t(lim_max(p,
			    RLIMIT_DATA)));
		}
		auto *obj = static_cast<vm_object *>(seg->u.shm_internal);
		// The new mapping takes over this reference. If vm_map_find fails there is no mapping to
		// own it, so it has to be dropped again.
		vm_object_reference(obj);
		if (vm_map_find(&vm->vm_map, obj, 0, &attach_va, size, !fixed, prot, prot, 0) !=
		    KERN_SUCCESS) {
			vm_object_deallocate(obj);
			error = ENOMEM;
			goto done;
		}
		(void)vm_map_inherit(&vm->vm_map, attach_va, attach_va + size, VM_INHERIT_SHARE);
	}
	// Filled in only after the mapping exists, so every error path leaves the entry free and the
	// count unchanged.
	entry->va = attach_va;
	entry->shmid = shmid;
	seg->u.shm_lpid = p->p_pid;
	seg->u.shm_atime = time_second;
	seg->u.shm_nattch++;
	td->td_retval[0] = int(attach_va);
done:
	mtx_unlock(&Giant);
	return error;
}

int
shmat(thread *td, shmat_args *uap)
{
	return kern_shmat(td, uap->shmid, uap->shmaddr, uap->shmflg);
}

// The address must equal the start that shmat returned; one inside the mapping gives EINVAL. A
// segment attached twice has two entries, and the address tells them apart.
int
shmdt(thread *td, shmdt_args *uap)
{
	if (int error = ipc_jail_check(td))
		return error;
	vmspace *vm = td->td_proc->p_vmspace;
	mtx_lock(&Giant);
	auto *state = vm != nullptr ? static_cast<shmmap_state *>(vm->vmspace_shm_state) : nullptr;
	int error = EINVAL;
	if (state != nullptr) {
		for (int i = 0; i < shminfo.shmseg; i++) {
			if (state[i].shmid != -1 &&
			    state[i].va == vm_offset_t(uap->shmaddr.addr())) {
				error = shm_delete_mapping(vm, &state[i]);
				break;
			}
		}
	}
	mtx_unlock(&Giant);
	return error;
}

// Works on kernel memory only: buf holds the input for IPC_SET and receives the answer for the
// query commands, with its length in bufsz. Moving data to and from user space is left to shmctl.
int
kern_shmctl(thread *td, int shmid, int cmd, void *buf, size_t *bufsz)
{
	if (int error = ipc_jail_check(td))
		return error;
	mtx_lock(&Giant);
	int error = 0;
	shmid_kernel *seg = nullptr;
	switch (cmd) {
	// IPC_INFO and SHM_INFO describe the whole table, so they are answered before any lookup and
	// shmid is ignored.
	case IPC_INFO:
		bcopy(&shminfo, buf, sizeof(shminfo));
		if (bufsz != nullptr)
			*bufsz = sizeof(shminfo);
		td->td_retval[0] = shmalloced;
		goto done;
	case SHM_INFO: {
		shm_info info = {};
		info.used_ids = shm_nused;
		bcopy(&info, buf, sizeof(info));
		if (bufsz != nullptr)
			*bufsz = sizeof(info);
		td->td_retval[0] = shmalloced;
		goto done;
	}
	default:
		break;
	}
	// For SHM_STAT the shmid argument is a table index, not an id; the real id is handed back as
	// the return value.
	seg = cmd == SHM_STAT ? shm_find_segment_by_shmidx(shmid) : shm_find_segment_by_shmid(shmid);
	if (seg == nullptr) {
		error = EINVAL;
		goto done;
	}
	switch (cmd) {
	case SHM_STAT:
	case IPC_STAT:
		if ((error = ipcperm(td, &seg->u.shm_perm, IPC_R)) != 0)
			break;
		bcopy(&seg->u, buf, sizeof(shmid_ds));
		if (bufsz != nullptr)
			*bufsz = sizeof(shmid_ds);
		if (cmd == SHM_STAT)
			td->td_retval[0] = ixseq_to_ipcid(shmid, seg->u.shm_perm);
		break;
	case IPC_SET: {
		if ((error = ipcperm(td, &seg->u.shm_perm, IPC_M)) != 0)
			break;
		auto *in = static_cast<shmid_ds *>(buf);
		seg->u.shm_perm.uid = in->shm_perm.uid;
		seg->u.shm_perm.gid = in->shm_perm.gid;
		// Only the nine permission bits come from the caller. The state flags share this field and
		// must survive, or the slot would lose its allocated mark.
		seg->u.shm_perm.mode = uint16_t((seg->u.shm_perm.mode & ~0777) |
		    (in->shm_perm.mode & 0777));
		seg->u.shm_ctime = time_second;
		break;
	}
	case IPC_RMID:
		if ((error = ipcperm(td, &seg->u.shm_perm, IPC_M)) != 0)
			break;
		// With the key reset, shmget can create a new segment under the old key at once, even
		// while this one is still attached.
		seg->u.shm_perm.key = IPC_PRIVATE;
		seg->u.shm_perm.mode |= SHMSEG_REMOVED;
		// If there are attachments, the memory stays until shm_delete_mapping drops the last one.
		if (seg->u.shm_nattch <= 0) {
			shm_deallocate_segment(seg);
			shm_last_free = ipcid_to_ix(shmid);
		}
		break;
	default:
		error = EINVAL;
		break;
	}
done:
	mtx_unlock(&Giant);
	return error;
}

int
shmctl(thread *td, shmctl_args *uap)
{
	// Large enough for each kind of answer, and zeroed so that no stale stack bytes are copied
	// out.
	union {
		shmid_ds ds;
		shminfo_t info;
		shm_info usage;
	} buf = {};
	size_t bufsz = 0;
	if (uap->cmd == IPC_SET)
		if (int error = copyin(uap->buf, &buf.ds, sizeof(buf.ds)))
			return error;
	int error = kern_shmctl(td, uap->shmid, uap->cmd, &buf, &bufsz);
	if (error != 0) {
		td->td_retval[0] = -1;
		return error;
	}
	switch (uap->cmd) {
	case IPC_STAT:
	case IPC_INFO:
	case SHM_STAT:
	case SHM_INFO:
		return copyout(&buf, uap->buf, bufsz);
	default:
		return 0;
	}
}

// Serves IPC_STAT in the older structure layout and passes all other commands to shmctl. The
// fields are gathered in a local under Giant, and copyout, which may fault, runs after the unlock.
int
oshmctl(thread *td, oshmctl_args *uap)
{
	if (uap->cmd != IPC_STAT) {
		shmctl_args a = {uap->shmid, uap->cmd, user_ptr_cast<shmid_ds>(uap->ubuf)};
		return shmctl(td, &a);
	}
	if (int error = ipc_jail_check(td))
		return error;
	mtx_lock(&Giant);
	shmid_kernel *seg = shm_find_segment_by_shmid(uap->shmid);
	int error = seg == nullptr ? EINVAL : ipcperm(td, &seg->u.shm_perm, IPC_R);
	oshmid_ds out = {};
	if (error == 0) {
		out.shm_perm = seg->u.shm_perm;
		out.shm_segsz = seg->u.shm_segsz;
		// The old layout has 16-bit process ids, so 70000 would be reported as 4464.
		out.shm_cpid = uint16_t(seg->u.shm_cpid);
		out.shm_lpid = uint16_t(seg->u.shm_lpid);
		out.shm_nattch = seg->u.shm_nattch;
		out.shm_atime = seg->u.shm_atime;
		out.shm_dtime = seg->u.shm_dtime;
		out.shm_ctime = seg->u.shm_ctime;
		out.shm_handle = seg->u.shm_internal;
	}
	mtx_unlock(&Giant);
	return error != 0 ? error : copyout(&out, uap->ubuf, sizeof(out));
}

namespace {

// Handles a key that already has a slot. EAGAIN tells shmget to search again from the start.
int
shmget_existing(thread *td, shmget_args *uap, int mode, int segnum)
{
	shmid_kernel *seg = &shmsegs[segnum];
	if (seg->u.shm_perm.mode & SHMSEG_REMOVED) {
		// Still being created: wait for it, then look again.
		seg->u.shm_perm.mode |= SHMSEG_WANTED;
		// Giant is released during the sleep, so the slot may have changed by the time this
		// returns and must not be used again without a new lookup. A signal ends the wait with an
		// error that goes back to the caller.
		int error = tsleep(seg, PLOCK | PCATCH, "shmget", 0);
		return error != 0 ? error : EAGAIN;
	}
	if ((uap->shmflg & (IPC_CREAT | IPC_EXCL)) == (IPC_CREAT | IPC_EXCL))
		return EEXIST;
	if (int error = ipcperm(td, &seg->u.shm_perm, mode))
		return error;
	// Size 0 accepts whatever size the segment has; otherwise it must be at least as large as
	// requested.
	if (uap->size != 0 && uap->size > size_t(seg->u.shm_segsz))
		return EINVAL;
	td->td_retval[0] = ixseq_to_ipcid(segnum, seg->u.shm_perm);
	return 0;
}

// Checks the limits before touching any slot, so a refusal leaves the table as it was.
int
shmget_allocate_segment(thread *td, shmget_args *uap, int mode)
{
	if (int error = ipc_perm_fits(td->td_ucred))
		return error;
	if (uap->size < size_t(shminfo.shmmin) || uap->size > size_t(uint32_t(shminfo.shmmax)))
		return EINVAL;
	if (shm_nused >= shminfo.shmmni)
		return ENOSPC;
	int32_t pages = pages_of(int64_t(uap->size));
	if (shm_committed + pages > shminfo.shmall)
		return ENOMEM;
	int segnum;
	// Without a remembered slot the table is scanned for a free one. A remembered slot is used
	// once and then forgotten.
	if (shm_last_free < 0) {
		shmrealloc();
		for (segnum = 0; segnum < shmalloced; segnum++)
			if (shmsegs[segnum].u.shm_perm.mode & SHMSEG_FREE)
				break;
		if (segnum == shmalloced)
			return ENOSPC;
	} else {
		segnum = shm_last_free;
		shm_last_free = -1;
	}
	shmid_kernel *seg = &shmsegs[segnum];
	// Allocated but marked removed while the object is made, so other
	// callers for the key wait instead of making a second segment.
	seg->u.shm_perm.mode = SHMSEG_ALLOCATED | SHMSEG_REMOVED;
	seg->u.shm_perm.key = uap->key;
	// A new sequence number makes ids of the slot's previous segment invalid. It stays within 15
	// bits, so 32767 is followed by 0.
	seg->u.shm_perm.seq = uint16_t((seg->u.shm_perm.seq + 1) & 0x7fff);
	// Segments are anonymous memory the swap pager backs.
	vm_object *obj = shm_use_phys ? vm_object_allocate(OBJT_PHYS, vm_pindex_t(pages)) :
	    vm_pager_allocate(OBJT_SWAP, nullptr, vm_ooffset_t(pages) * PAGE_SIZE, VM_PROT_ALL, 0);
	VM_OBJECT_LOCK(obj);
	// Several processes will map this object, so it must not be treated as having one mapping, nor
	// be split up by the VM code.
	obj->flags = uint16_t((obj->flags & ~OBJ_ONEMAPPING) | OBJ_NOSPLIT);
	VM_OBJECT_UNLOCK(obj);
	seg->u.shm_internal = obj;
	ucred *cred = td->td_ucred;
	seg->u.shm_perm.cuid = seg->u.shm_perm.uid = uint16_t(cred->cr_uid);
	seg->u.shm_perm.cgid = seg->u.shm_perm.gid = uint16_t(cred->cr_groups[0]);
	bool wanted = (seg->u.shm_perm.mode & SHMSEG_WANTED) != 0;
	// Writing the mode afresh drops the removed mark, which ends the creation phase. The wanted
	// flag is carried over until the waiters are woken below.
	seg->u.shm_perm.mode = uint16_t((seg->u.shm_perm.mode & SHMSEG_WANTED) | (mode & 0777) |
	    SHMSEG_ALLOCATED);
	seg->u.shm_segsz = int32_t(uap->size);
	seg->u.shm_cpid = td->td_proc->p_pid;
	seg->u.shm_lpid = seg->u.shm_nattch = 0;
	seg->u.shm_atime = seg->u.shm_dtime = 0;
	seg->u.shm_ctime = time_second;
	shm_committed += pages;
	shm_nused++;
	if (wanted) {
		seg->u.shm_perm.mode &= uint16_t(~SHMSEG_WANTED);
		wakeup(seg);
	}
	td->td_retval[0] = ixseq_to_ipcid(segnum, seg->u.shm_perm);
	return 0;
}

} // namespace

int
shmget(thread *td, shmget_args *uap)
{
	if (int error = ipc_jail_check(td))
		return error;
	int mode = uap->shmflg & 0777;
	int error;
	mtx_lock(&Giant);
	if (uap->key != IPC_PRIVATE) {
		// Repeats only after waiting for a segment under creation. Each round looks the key up
		// again: if the creator gave up or the segment is gone, this caller may create it.
		for (;;) {
			int segnum = shm_find_segment_by_key(uap->key);
			if (segnum < 0) {
				error = (uap->shmflg & IPC_CREAT) ? shmget_allocate_segment(td, uap, mode)
								  : ENOENT;
				break;
			}
			error = shmget_existing(td, uap, mode, segnum);
			if (error != EAGAIN)
				break;
		}
	} else {
		// IPC_PRIVATE makes a new segment every time, whether or not IPC_CREAT is given.
		error = shmget_allocate_segment(td, uap, mode);
	}
	mtx_unlock(&Giant);
	return error;
}

// Single entry point for all the calls: which selects one, and a2 to a4 are repacked into that
// call's own argument structure. Selector 1 uses the older shmctl layout and selector 4 the
// current one.
int
shmsys(thread *td, shmsys_args *uap)
{
	if (int error = ipc_jail_check(td))
		return error;
	switch (uap->which) {
	case 0: {
		shmat_args a = {uap->a2, user_ptr<const void>::from_addr(uap->a3), uap->a4};
		return shmat(td, &a);
	}
	case 1: {
		oshmctl_args a = {uap->a2, uap->a3, user_ptr<oshmid_ds>::from_addr(uap->a4)};
		return oshmctl(td, &a);
	}
	case 2: {
		shmdt_args a = {user_ptr<const void>::from_addr(uap->a2)};
		return shmdt(td, &a);
	}
	case 3: {
		shmget_args a = {uap->a2, size_t(uap->a3), uap->a4};
		return shmget(td, &a);
	}
	case 4: {
		shmctl_args a = {uap->a2, uap->a3, user_ptr<shmid_ds>::from_addr(uap->a4)};
		return shmctl(td, &a);
	}
	default:
		return EINVAL;
	}
}

namespace {

int
sysvshm_modload(module_t, int what, void *)
{
	switch (what) {
	case MOD_LOAD:
		shminit();
		return 0;
	case MOD_UNLOAD:
		return shmunload();
	case MOD_SHUTDOWN:
		return 0;
	default:
		return EINVAL;
	}
}

moduledata_t sysvshm_mod = {"sysvshm", sysvshm_modload, nullptr};

// Slots in the system call table that the SYSCALL_MODULE lines below fill.
int shmsys_offset = 171, shmat_offset = 228, shmctl_offset = 229, shmdt_offset = 230,
    shmget_offset = 231;
struct sysent shmsys_sysent = module_syscall_entry<shmsys_args, shmsys>();
struct sysent shmat_sysent = module_syscall_entry<shmat_args, shmat>();
struct sysent shmctl_sysent = module_syscall_entry<shmctl_args, shmctl>();
struct sysent shmdt_sysent = module_syscall_entry<shmdt_args, shmdt>();
struct sysent shmget_sysent = module_syscall_entry<shmget_args, shmget>();

} // namespace

// SI_ORDER_FIRST puts shminit ahead of later-ordered entries in the same start-up stage.
DECLARE_MODULE(sysvshm, sysvshm_mod, SI_SUB_SYSV_SHM, SI_ORDER_FIRST);
MODULE_VERSION(sysvshm, 1);
SYSCALL_MODULE(shmsys, &shmsys_offset, &shmsys_sysent, nullptr, nullptr, SI_SUB_SYSV_SHM);
SYSCALL_MODULE(shmat, &shmat_offset, &shmat_sysent, nullptr, nullptr, SI_SUB_SYSV_SHM);
SYSCALL_MODULE(shmctl, &shmctl_offset, &shmctl_sysent, nullptr, nullptr, SI_SUB_SYSV_SHM);
SYSCALL_MODULE(shmdt, &shmdt_offset, &shmdt_sysent, nullptr, nullptr, SI_SUB_SYSV_SHM);
SYSCALL_MODULE(shmget, &shmget_offset, &shmget_sysent, nullptr, nullptr, SI_SUB_SYSV_SHM);

} // namespace kernel
