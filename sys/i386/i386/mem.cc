// The memory devices: "mem" reads and writes physical memory, "kmem"
// kernel virtual memory. Opening either for writing needs the super-user
// privilege a jail does not keep, and is refused above security level 0,
// except "mem" for a program the verified-exec tables mark as allowed to.

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/file.h"
#include "sys/veriexec.h"
#include "sys/vnode.h"
#include "vm/pmap.h"
#include "vm/vm_extern.h"
#include "vm/vm_kern.h"
#include "sys/malloc.h"
#include "sys/memrange.h"
#include "sys/sx.h"

namespace kernel {

// Whether p's program file carries the mark verified execution gives a
// matching fingerprint entry that lets its program write physical memory.
int
mem_veriexec_write_allowed(proc *p)
{
	vnode *vp = p->p_textvp;
	return vp != nullptr && (vp->v_vflag & VV_MEMWRITE_EXEC) != 0;
}

namespace {

enum : int { MEM_MINOR = 0, KMEM_MINOR = 1 };

cdev *memdev, *kmemdev;
vm_offset_t mem_window;	// one page of kernel address space for /dev/mem
// Serialises the readers and writers of both devices over the one window.
sx memsxlock;
sx_args memsxlock_args = {&memsxlock, "/dev/mem lock"};

int
memopen(cdev *dev, int flags, int, thread *td)
{
	if (!(flags & FWRITE))
		return 0;
	// Writing either device is writing the kernel: never from a jail.
	if (int error = suser(td))
		return error;
	if (minor(dev) == MEM_MINOR && mem_veriexec_write_allowed(td->td_proc))
		return 0;
	if (minor(dev) == MEM_MINOR || minor(dev) == KMEM_MINOR)
		return securelevel_gt(td->td_ucred, 0);
	return 0;
}

// The lowest offset /dev/kmem reads: the page-table window below the
// kernel's base.
constexpr vm_offset_t KMEM_LOWEST = 0xbfc00000;

// Both devices move each page through mem_window, so that a kernel
// address that is reserved but has no page behind it gives EFAULT
// instead of a fault in the kernel.
int
memrw(cdev *dev, uio *uio, int)
{
	int m = minor(dev);
	if (m != MEM_MINOR && m != KMEM_MINOR)
		return EIO;
	if (m == KMEM_MINOR) {
		if (uio->uio_resid == 0)
			return 0;
		if (uio->uio_offset < off_t(KMEM_LOWEST))
			return EFAULT;
		if (!kernacc(reinterpret_cast<void *>(vm_offset_t(uio->uio_offset)),
		    uio->uio_resid, uio->uio_rw == UIO_READ ? VM_PROT_READ : VM_PROT_WRITE))
			return EFAULT;
	}
	int error = 0;
	while (uio->uio_resid > 0 && error == 0) {
		iovec *iov = uio->uio_iov;
		if (iov->iov_len == 0) {
			uio->uio_iov++;
			uio->uio_iovcnt--;
			if (uio->uio_iovcnt < 0)
				panic("memrw");
			continue;
		}
		vm_paddr_t pa;
		if (m == MEM_MINOR) {
			pa = trunc_page(vm_paddr_t(uint32_t(uio->uio_offset)));
		} else {
			pa = pmap_extract(kernel_pmap, vm_offset_t(uio->uio_offset));
			if (pa == 0)
				return EFAULT;
			pa = trunc_page(pa);
		}
		u_int off = u_int(uio->uio_offset & PAGE_MASK);
		int c = int(PAGE_SIZE - off);
		if (c > int(iov->iov_len))
			c = int(iov->iov_len);
		// pmap_kenter leaves the TLB alone: without the flush the window
		// would still show the page mapped before.
		sx_xlock(&memsxlock);
		pmap_kenter(mem_window, pa);
		pmap_invalidate_page(kernel_pmap, mem_window);
		error = uiomove(reinterpret_cast<caddr_t>(mem_window + off), c, uio);
		pmap_qremove(mem_window, 1);
		sx_xunlock(&memsxlock);
	}
	return error;
}

// The memory-range ioctls: read the descriptor table, or change one range.
int
memioctl(cdev *, u_long cmd, caddr_t data, int, thread *)
{
	if (cmd != MEMRANGE_GET && cmd != MEMRANGE_SET)
		return ENOTTY;
	if (mem_range_softc.mr_op == nullptr)
		return EOPNOTSUPP;
	if (mem_range_softc.mr_ndesc == 0)
		return ENXIO;
	auto *mo = reinterpret_cast<mem_range_op *>(data);
	auto udesc = user_ptr<void>::from_addr(uintptr_t(mo->mo_desc));
	int error = 0;
	if (cmd == MEMRANGE_GET) {
		int n = mo->mo_arg[0] < mem_range_softc.mr_ndesc ? mo->mo_arg[0]
								   : mem_range_softc.mr_ndesc;
		if (n <= 0) {
			mo->mo_arg[0] = mem_range_softc.mr_ndesc;
			return 0;
		}
		auto *md = static_cast<mem_range_desc *>(
		    malloc(size_t(n) * sizeof(mem_range_desc), M_MEMDESC, M_WAITOK));
		error = mem_range_attr_get(md, &n);
		if (error == 0)
			error = copyout(md, udesc, size_t(n) * sizeof(mem_range_desc));
		free(md, M_MEMDESC);
		if (error == 0)
			mo->mo_arg[0] = n;
		return error;
	}
	auto *md = static_cast<mem_range_desc *>(malloc(sizeof(mem_range_desc), M_MEMDESC,
	    M_WAITOK));
	error = copyin(udesc, md, sizeof(*md));
	md->mr_owner[sizeof(md->mr_owner) - 1] = '\0';
	if (error == 0)
		error = mem_range_attr_set(md, &mo->mo_arg[0]);
	free(md, M_MEMDESC);
	return error;
}

int
memmmap(cdev *dev, vm_offset_t offset, vm_paddr_t *paddr, int)
{
	if (minor(dev) == MEM_MINOR) {
		*paddr = offset;
		return 0;
	}
	vm_paddr_t pa = pmap_extract(kernel_pmap, offset);
	// A kernel address with no page behind it refuses the mapping, where
	// an address of 0 would hand out whatever physical page 0 holds.
	if (pa == 0)
		return -1;
	*paddr = pa;
	return 0;
}

cdevsw mem_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_MEM | D_NEEDGIANT, .d_name = "mem",
	.d_open = memopen, .d_read = memrw, .d_write = memrw, .d_ioctl = memioctl,
	.d_mmap = memmmap
};

int
mem_modevent(module_t, int type, void *)
{
	switch (type) {
	case MOD_LOAD:
		if (bootverbose)
			printf("mem: <memory>\n");
		mem_window = kmem_alloc_nofault(kernel_map, PAGE_SIZE);
		dev_mem_md_init();
		memdev = make_dev(&mem_cdevsw, MEM_MINOR, 0, 2, 0640, "mem");
		kmemdev = make_dev(&mem_cdevsw, KMEM_MINOR, 0, 2, 0640, "kmem");
		return 0;
	case MOD_UNLOAD:
		destroy_dev(memdev);
		destroy_dev(kmemdev);
		return 0;
	case MOD_SHUTDOWN:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

moduledata_t mem_mod = {"mem", mem_modevent, nullptr};

} // namespace

DECLARE_MODULE(mem, mem_mod, SI_SUB_DRIVERS, SI_ORDER_MIDDLE);
SYSINIT(memsxlock, SI_SUB_LOCK, SI_ORDER_ANY, sx_sysinit, &memsxlock_args);

} // namespace kernel
