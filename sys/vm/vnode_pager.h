#pragma once
// The vnode pager: files as the backing store of VM objects of type
// OBJT_VNODE. Each vnode caching data in the VM has exactly one object
// (its buffer object's bo_object), whose handle is the vnode and whose
// pager part is the file size in bytes.
//
// Locking: the pager slots are called with the object's mutex held and
// release it around every vnode operation and sleep; the object-creation
// routine wants the vnode locked exclusively.

#include "sys/types.h"
#include "vm/vm.h"
#include "vm/vm_object.h"

namespace kernel {

struct vnode;
struct thread;

// "vfs.vmiodirenable": directories get objects too.
extern int vmiodirenable;
// The file-system type number of NFS, exempt from the small-block path.
extern int nfs_mount_type;

// Write flags of the page-out path, beside the vnode layer's IO_*.
enum : int { IO_ASYNC_PAGER = 0x10, IO_VMIO = 0x20, IO_INVAL = 0x40, IO_SEQSHIFT = 16,
	IO_SEQMAX = 0x7f };


// Gives vp (locked exclusively) its object; size 0: from the vnode.
int vnode_create_vobject_off(vnode *vp, off_t size, thread *td);
int vnode_create_vobject(vnode *vp, off_t size, thread *td);
// A disk vnode that a file system attaches to: its object created, or
// resized, to the provider's media size.
void vnode_pager_size_disk(vnode *vp, off_t mediasize, thread *td);
// Detaches the object of a vnode being reclaimed.
void vnode_destroy_vobject(vnode *vp);

vm_object_t vnode_pager_alloc(void *handle, vm_ooffset_t size, vm_prot_t prot,
    vm_ooffset_t offset);
void vnode_pager_dealloc(vm_object_t object);
bool vnode_pager_haspage(vm_object_t object, vm_pindex_t pindex, int *before, int *after);
// The file changed size (truncate, extend).
void vnode_pager_setsize(vnode *vp, off_t nsize);
int vnode_pager_getpages(vm_object_t object, vm_page_t *m, int count, int reqpage);
void vnode_pager_putpages(vm_object_t object, vm_page_t *m, int count, int flags,
    int *rtvals);
// What file systems use for their getpages and putpages operations;
// results are pager results.
int vnode_pager_generic_getpages(vnode *vp, vm_page_t *m, int bytecount, int reqpage);
int vnode_pager_generic_putpages(vnode *vp, vm_page_t *m, int bytecount, int flags,
    int *rtvals);
// Disk address in 512-byte blocks of byte offset address, or -1; run
// receives the pages from this one to the end of the contiguous run.
int64_t vnode_pager_addr(vnode *vp, vm_ooffset_t address, int *run);
int vnode_pager_input_smlfs(vm_object_t object, vm_page_t m);
int vnode_pager_input_old(vm_object_t object, vm_page_t m);
// The vnode behind the first vnode object of first's backing chain,
// locked shared, or none; first's mutex held.
vnode *vnode_pager_lock(vm_object_t first);

} // namespace kernel
