// The acknowledgement region of a process: 64 KiB of wired kernel memory
// entered read-only into the process's physical map at KUACKMEM_VA, made
// by a write of 2 to vm.kuackmem, never inherited, freed at exit. The pages
// have no map entry, so nothing but this file removes them: the region is
// made only in an address space no other process shares, and taken out of
// each space its owner leaves.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "vm/kuackmem_region.h"
#include "vm/pmap.h"
#include "vm/vm.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"
#include "vm/vm_page.h"

namespace kernel {

MALLOC_DEFINE(M_KUACKMEM, "kuackmem", "acknowledgement region records");

mtx kuackmem_mtx;
int kuackmem_peruser_max = 64;
static kuack_region *kuack_regions;

static void
kuackmem_mtx_init(void *)
{
	mtx_init(&kuackmem_mtx, "kuackmem", nullptr, MTX_DEF);
}
SYSINIT(kuackmem_mtx, SI_SUB_LOCK, SI_ORDER_ANY, kuackmem_mtx_init, nullptr);

kuack_region *
kuack_region_find(proc *p)
{
	for (kuack_region *r = kuack_regions; r != nullptr; r = r->next)
		if (r->p == p)
			return r;
	return nullptr;
}

static int
kuack_regions_of(uidinfo *ui)
{
	int n = 0;
	for (kuack_region *r = kuack_regions; r != nullptr; r = r->next)
		if (r->ui == ui)
			n++;
	return n;
}

static pmap *
proc_pmap(proc *p)
{
	return p->p_vmspace != nullptr ? vmspace_pmap(p->p_vmspace) : nullptr;
}

// Whether the process has a page mapped at the user address.
static bool
proc_mapped(proc *p, vm_offset_t uva)
{
	pmap *pm = proc_pmap(p);
	return pm != nullptr && pmap_extract(pm, uva) != 0;
}

void
kuackmem_attach(proc *p, vm_offset_t kva, vm_offset_t uva, vm_size_t len)
{
	if (uva == 0)
		panic("kuackmem_attach: va NULL!!");
	pmap *pm = proc_pmap(p);
	if (pm == nullptr)
		return;
	for (vm_size_t off = 0; off < len; off += PAGE_SIZE) {
		vm_page_t m = PHYS_TO_VM_PAGE(pmap_extract(kernel_pmap, kva + off));
		pmap_enter(pm, uva + off, m, VM_PROT_READ, false);
	}
}

void (*kuackmem_clean_hook)(proc *p);

void
kuackmem_init(proc *p, void *region, size_t length)
{
	auto *e = static_cast<kuackmem_ackentry *>(region);
	bzero(region, length);
	size_t n = length / sizeof(kuackmem_ackentry);
	e[0].state = KUACK_RESERVED;
	// Entries n-1 down to 1, each pointing at the one below it.
	for (size_t i = n - 1; i >= 1; i--)
		e[i].next_free = uint16_t((i - 1) * sizeof(kuackmem_ackentry));
	p->p_ackfree = &e[n - 1];
}

int
proc_needs_ack(proc *p)
{
	return p != nullptr && p->p_ack_base != nullptr;
}

void
kuackmem_reattach(proc *p)
{
	if (proc_needs_ack(p))
		kuackmem_attach(p, vm_offset_t(p->p_ack_base), KUACKMEM_VA, KUACKMEM_SIZE);
}

void
kuackmem_fork_init(proc *child)
{
	child->p_ack_base = nullptr;
	child->p_ackfree = nullptr;
}

int
kuackmem_install(proc *p, uidinfo *ui, vm_offset_t va, kuack_region *r)
{
	mtx_guard g(&kuackmem_mtx);
	if (p->p_ack_base != nullptr)
		return EINVAL;
	if (kuack_regions_of(ui) >= kuackmem_peruser_max)
		return ENOMEM;
	if (ui != nullptr)
		uihold(ui);
	r->p = p;
	r->ui = ui;
	r->next = kuack_regions;
	kuack_regions = r;
	p->p_ack_base = reinterpret_cast<void *>(va);
	kuackmem_init(p, p->p_ack_base, KUACKMEM_SIZE);
	return 0;
}

kuack_region *
kuackmem_uninstall(proc *p)
{
	if (kuackmem_clean_hook != nullptr)
		kuackmem_clean_hook(p);
	mtx_guard g(&kuackmem_mtx);
	kuack_region **pp = &kuack_regions;
	while (*pp != nullptr && (*pp)->p != p)
		pp = &(*pp)->next;
	kuack_region *r = *pp;
	if (r != nullptr)
		*pp = r->next;
	p->p_ack_base = nullptr;
	p->p_ackfree = nullptr;
	return r;
}

int
kuackmem_create(thread *td)
{
	proc *p = td->td_proc;
	if (p->p_ack_base != nullptr)
		return EINVAL;
	// A space shared with a vfork parent or an rfork sibling would keep
	// the pages mapped when this process leaves it.
	if (p->p_vmspace == nullptr || p->p_vmspace->vmspace_refs > 1)
		return EINVAL;
	// A region pins 64 KiB of wired memory: a failure to find it, or a
	// user past the bound, gets ENOMEM instead of bringing the system down.
	auto *r = static_cast<kuack_region *>(malloc(sizeof(kuack_region), M_KUACKMEM,
	    M_NOWAIT | M_ZERO));
	if (r == nullptr)
		return ENOMEM;
	vm_offset_t va = kmem_alloc(kernel_map, KUACKMEM_SIZE);
	if (va == 0) {
		free(r, M_KUACKMEM);
		return ENOMEM;
	}
	if (int error = kuackmem_install(p, td->td_ucred->cr_ruidinfo, va, r)) {
		kmem_free(kernel_map, va, KUACKMEM_SIZE);
		free(r, M_KUACKMEM);
		return error;
	}
	kuackmem_attach(p, va, KUACKMEM_VA, KUACKMEM_SIZE);
	return 0;
}

void
kuackmem_unmap(proc *p)
{
	if (!proc_needs_ack(p))
		return;
	if (pmap *pm = proc_pmap(p))
		pmap_remove(pm, KUACKMEM_VA, KUSHMEM_VA);
}

void
kuackmem_detach(proc *p)
{
	if (!proc_needs_ack(p))
		return;
	vm_offset_t va = vm_offset_t(p->p_ack_base);
	kuackmem_unmap(p);
	kuack_region *r = kuackmem_uninstall(p);
	kmem_free(kernel_map, va, KUACKMEM_SIZE);
	if (r != nullptr) {
		if (r->ui != nullptr)
			uifree(r->ui);
		free(r, M_KUACKMEM);
	}
}

static int
sysctl_ku_ackmem(sysctl_oid *, void *, int, sysctl_req *req)
{
	proc *p = req->td->td_proc;
	if (req->newptr != nullptr) {
		int val = 0;
		if (SYSCTL_IN(req, &val, sizeof(val)) != 0)
			val = 0;
		if (val != 2)
			return EINVAL;
		if (int error = kuackmem_create(req->td))
			return error;
	}
	int out = proc_mapped(p, KUACKMEM_VA) ? int(KUACKMEM_VA) : 0;
	return SYSCTL_OUT(req, &out, sizeof(out));
}
SYSCTL_PROC(_vm, OID_AUTO, kuackmem, CTLTYPE_INT | CTLFLAG_RW | CTLFLAG_ANYBODY, nullptr, 0,
    sysctl_ku_ackmem, "I", "Kernel-user acknowledgement memory");

// The time page.

void
kushmem_attach(proc *p, vm_offset_t uva)
{
	pmap *pm = proc_pmap(p);
	if (pm == nullptr || ku_shmemp == 0)
		return;
	pmap_enter(pm, uva, PHYS_TO_VM_PAGE(pmap_extract(kernel_pmap, ku_shmemp)),
	    VM_PROT_READ, false);
	mtx_guard g(&p->p_mtx);
	p->p_rflag |= P_RFLAG_KUSHMEM;
}

void
kushmem_reattach(proc *p)
{
	if (p->p_rflag & P_RFLAG_KUSHMEM)
		kushmem_attach(p, KUSHMEM_VA);
}

void
kushmem_fork(proc *parent, proc *child, vm_offset_t uva)
{
	if (parent->p_rflag & P_RFLAG_KUSHMEM)
		kushmem_attach(child, uva);
}

static int
sysctl_ku_shmem(sysctl_oid *, void *, int, sysctl_req *req)
{
	proc *p = req->td->td_proc;
	if (req->newptr != nullptr) {
		int val = 0;
		if (SYSCTL_IN(req, &val, sizeof(val)) != 0)
			val = 0;
		if (val != 1)
			return EINVAL;
		kushmem_attach(p, KUSHMEM_VA);
		int out = int(KUSHMEM_VA);
		return SYSCTL_OUT(req, &out, sizeof(out));
	}
	int out = proc_mapped(p, KUSHMEM_VA) ? int(KUSHMEM_VA) : 0;
	return SYSCTL_OUT(req, &out, sizeof(out));
}
SYSCTL_PROC(_vm, OID_AUTO, kushmem, CTLTYPE_INT | CTLFLAG_RW | CTLFLAG_ANYBODY, nullptr, 0,
    sysctl_ku_shmem, "I", "Kernel-user shared time page");

} // namespace kernel
