#pragma once
// Memory-mapping and data-segment system calls: the user's flag words and
// the argument records the dispatcher copies in.

#include "sys/types.h"
#include "sys/user_ptr.h"
#include "vm/vm.h"

namespace kernel {

struct thread;
struct vnode;
struct cdev;
struct vm_map;

// mmap flags.
enum : int {
	MAP_SHARED = 0x1,
	MAP_PRIVATE = 0x2,
	MAP_FIXED = 0x10,
	MAP_STACK = 0x400,
	MAP_NOSYNC = 0x800,
	MAP_ANON = 0x1000,
	MAP_NOCORE = 0x20000,
	MAP_CORE = 0x40000,
	MAP_PHYSCONTIG = 0x80000,
};

// Old mmap flags.
enum : int { OMAP_ANON = 0x2, OMAP_COPY = 0x20, OMAP_SHARED = 0x10, OMAP_FIXED = 0x100 };

// msync flags.
enum : int { MS_ASYNC = 0x1, MS_INVALIDATE = 0x2 };

// mlockall flags.
enum : int { MCL_CURRENT = 0x1, MCL_FUTURE = 0x2 };

// madvise advice beyond the map's own (vm_map.h, vm_object.h).
constexpr int MADV_PROTECT = 10;

// The top of what user mappings may reach: the kernel-user shared area
// lies above it.
constexpr vm_offset_t USER_MMAP_TOP = 0xbfbef000u;

// Handle types of vm_mmap.
enum : int { VM_MMAP_ANON = 0, VM_MMAP_VNODE = 2, VM_MMAP_DEVICE = 3 };

struct mmap_args {
	user_ptr<void> addr;
	size_t len;
	int prot;
	int flags;
	int fd;
	int pad;
	int64_t pos;
};
static_assert(sizeof(mmap_args) == 32 && offsetof(mmap_args, pos) == 24);
struct ommap_args { user_ptr<void> addr; int len; int prot; int flags; int fd; int32_t pos; };
static_assert(sizeof(ommap_args) == 24);
struct munmap_args { user_ptr<void> addr; size_t len; };
struct mprotect_args { user_ptr<const void> addr; size_t len; int prot; };
struct minherit_args { user_ptr<void> addr; size_t len; int inherit; };
struct madvise_args { user_ptr<void> addr; size_t len; int behav; };
struct mincore_args { user_ptr<const void> addr; size_t len; user_ptr<char> vec; };
struct mlock_args { user_ptr<const void> addr; size_t len; };
struct munlock_args { user_ptr<const void> addr; size_t len; };
struct mlockall_args { int how; };
struct munlockall_args { int dummy; };
struct msync_args { user_ptr<void> addr; size_t len; int flags; };
struct obreak_args { user_ptr<char> nsize; };
struct sbrk_args { int incr; };
struct sstk_args { int incr; };
struct ovadvise_args { int anom; };
struct ogetpagesize_args { int dummy; };

int mmap(thread *td, mmap_args *uap);
int ommap(thread *td, ommap_args *uap);
int munmap(thread *td, munmap_args *uap);
int mprotect(thread *td, mprotect_args *uap);
int minherit(thread *td, minherit_args *uap);
int madvise(thread *td, madvise_args *uap);
int mincore(thread *td, mincore_args *uap);
int mlock(thread *td, mlock_args *uap);
int munlock(thread *td, munlock_args *uap);
int mlockall(thread *td, mlockall_args *uap);
int munlockall(thread *td, munlockall_args *uap);
int msync(thread *td, msync_args *uap);
int obreak(thread *td, obreak_args *uap);
int sbrk(thread *td, sbrk_args *uap);
int sstk(thread *td, sstk_args *uap);
int ovadvise(thread *td, ovadvise_args *uap);
int ogetpagesize(thread *td, ogetpagesize_args *uap);

// The common mapping routine: maps size bytes of handle (type
// VM_MMAP_*) at *addr, which receives the address. Returns an error number.
[[nodiscard]] int vm_mmap(vm_map *map, vm_offset_t *addr, vm_size_t size, vm_prot_t prot,
    vm_prot_t maxprot, int flags, int handle_type, void *handle, vm_ooffset_t foff);
[[nodiscard]] int vm_mmap_vnode(thread *td, vm_size_t size, vm_prot_t prot,
    vm_prot_t *maxprotp, int *flagsp, vnode *vp, vm_ooffset_t foff, vm_object_t *objp);
[[nodiscard]] int vm_mmap_cdev(thread *td, vm_size_t size, vm_prot_t prot,
    vm_prot_t *maxprotp, int *flagsp, cdev *dev, vm_ooffset_t foff, vm_object_t *objp);

// What mmap needs of a file's vnode: its mount forbids execution, it is a
// character device.
void vm_mmap_vnode_kind(vnode *vp, bool *noexec, bool *chrdev);

// The most map entries per reference of an address space (0: no limit).
extern int max_proc_mmap;
void vmmapentry_rsrc_init(void *);

// The mapping check hook: non-zero refuses the caller's mapping.
using rtl_mmap_check_t = int (*)(pid_t pid);
extern rtl_mmap_check_t rtl_mmap_check;
int default_rtl_mmap_check(pid_t pid);

} // namespace kernel
