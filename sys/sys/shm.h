#pragma once
// System V shared memory: the segment record of stat and set, the
// settings, the system calls, and the hooks the VM calls when an address
// space with attachments is copied at fork or goes away.

#include "sys/ipc.h"
#include "sys/user_ptr.h"

namespace kernel {

struct proc;
struct thread;
struct vmspace;

// Mode flags of a segment slot, and the attach flags.
enum : uint16_t { SHMSEG_FREE = 01000, SHMSEG_REMOVED = 02000, SHMSEG_ALLOCATED = 04000,
	SHMSEG_WANTED = 010000 };
enum : int { SHM_RDONLY = 010000, SHM_RND = 020000 };
enum : int { SHM_LOCK = 11, SHM_UNLOCK = 12, SHM_STAT = 13, SHM_INFO = 14 };

// The user-visible segment record.
struct shmid_ds {
	ipc_perm shm_perm;
	int32_t shm_segsz;	// bytes as requested
	int32_t shm_lpid;	// last attach or detach
	int32_t shm_cpid;	// creator
	int16_t shm_nattch;
	int16_t pad;
	int32_t shm_atime;
	int32_t shm_dtime;
	int32_t shm_ctime;
	void *shm_internal;	// the VM object
};
static_assert(sizeof(shmid_ds) == 48);
static_assert(offsetof(shmid_ds, shm_nattch) == 28 && offsetof(shmid_ds, shm_internal) == 44);

// The old control call's record.
struct oshmid_ds {
	ipc_perm shm_perm;
	int32_t shm_segsz;
	uint16_t shm_cpid;
	uint16_t shm_lpid;
	int16_t shm_nattch;
	int16_t pad;
	int32_t shm_atime;
	int32_t shm_dtime;
	int32_t shm_ctime;
	void *shm_handle;
};
static_assert(sizeof(oshmid_ds) == 44);

struct shminfo_t {
	int32_t shmmax, shmmin, shmmni, shmseg, shmall;
};
static_assert(sizeof(shminfo_t) == 20);
extern shminfo_t shminfo;

// The reply of SHM_INFO.
struct shm_info {
	int32_t used_ids;
	int32_t unused[5];
};
static_assert(sizeof(shm_info) == 24);

struct shmget_args { int key; size_t size; int shmflg; };
struct shmat_args { int shmid; user_ptr<const void> shmaddr; int shmflg; };
struct shmdt_args { user_ptr<const void> shmaddr; };
struct shmctl_args { int shmid; int cmd; user_ptr<shmid_ds> buf; };
struct oshmctl_args { int shmid; int cmd; user_ptr<oshmid_ds> ubuf; };
struct shmsys_args { int which; int a2, a3, a4; };

[[nodiscard]] int shmget(thread *td, shmget_args *uap);
[[nodiscard]] int shmat(thread *td, shmat_args *uap);
[[nodiscard]] int shmdt(thread *td, shmdt_args *uap);
[[nodiscard]] int shmctl(thread *td, shmctl_args *uap);
[[nodiscard]] int oshmctl(thread *td, oshmctl_args *uap);
[[nodiscard]] int shmsys(thread *td, shmsys_args *uap);
[[nodiscard]] int kern_shmat(thread *td, int shmid, user_ptr<const void> shmaddr, int shmflg);
// buf holds the record in and out; *bufsz says how much to copy out.
[[nodiscard]] int kern_shmctl(thread *td, int shmid, int cmd, void *buf, size_t *bufsz);

void shminit();
[[nodiscard]] int shmunload();

// Detaches every segment attached to vm.
void shmexit(vmspace *vm);
// Gives p2 copies of p1's attachments.
void shmfork(proc *p1, proc *p2);

} // namespace kernel
