// Program execution: the activator table, the first page of the image,
// the new address space and stack, and the exec engine behind execve.

#include "sys/errno.h"
#include "sys/event.h"
#include "sys/filedesc.h"
#include "sys/imgact.h"
#include "sys/imgact_elf.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mutex.h"
#include "sys/param.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/resource.h"
#include "sys/ucred.h"
#include "sys/shm.h"
#include "sys/signalvar.h"
#include "sys/sysctl.h"
#include "sys/sysent.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "machine/md_var.h"
#include "vm/pmap.h"
#include "sys/uaccess.h"
#include "vm/vm_extern.h"
#include "vm/vm_map.h"

namespace kernel {

exec_lookup_t *exec_source_lookup;
const execsw **execsw_table;

u_long ps_arg_cache_limit = 256;
SYSCTL_ULONG(_kern, OID_AUTO, ps_arg_cache_limit, CTLFLAG_RW, &ps_arg_cache_limit, 0, "");

static int
sysctl_kern_sysvec_ulong(sysctl_oid *oidp, void *arg1, int, sysctl_req *req)
{
	sysentvec *sv = curthread->td_proc->p_sysent;
	u_long value = reinterpret_cast<uintptr_t>(arg1) == 0 ? sv->sv_psstrings : sv->sv_usrstack;
	return sysctl_handle_long(oidp, &value, 0, req);
}
SYSCTL_PROC(_kern, 32, ps_strings, CTLTYPE_ULONG | CTLFLAG_RD, reinterpret_cast<void *>(0), 0,
    sysctl_kern_sysvec_ulong, "LU", "");
SYSCTL_PROC(_kern, 33, usrstack, CTLTYPE_ULONG | CTLFLAG_RD, reinterpret_cast<void *>(1), 0,
    sysctl_kern_sysvec_ulong, "LU", "");

static int
sysctl_kern_stackprot(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int prot = curthread->td_proc->p_sysent->sv_stackprot;
	return sysctl_handle_int(oidp, &prot, 0, req);
}
SYSCTL_PROC(_kern, OID_AUTO, stackprot, CTLTYPE_INT | CTLFLAG_RD, nullptr, 0,
    sysctl_kern_stackprot, "I", "");

int
exec_register(const execsw *exe)
{
	int count = 0;
	if (execsw_table != nullptr)
		while (execsw_table[count] != nullptr)
			count++;
	auto **table = static_cast<const execsw **>(
	    malloc(sizeof(execsw *) * size_t(count + 2), M_TEMP, M_WAITOK));
	if (table == nullptr)
		return ENOMEM;
	for (int i = 0; i < count; i++)
		table[i] = execsw_table[i];
	table[count] = exe;
	table[count + 1] = nullptr;
	if (execsw_table != nullptr)
		free(execsw_table, M_TEMP);
	execsw_table = table;
	return 0;
}

int
exec_unregister(const execsw *exe)
{
	if (execsw_table == nullptr)
		panic("unregister with no handlers left?\n");
	int count = 0, found = -1;
	for (; execsw_table[count] != nullptr; count++)
		if (execsw_table[count] == exe)
			found = count;
	if (found < 0)
		return ENOENT;
	auto **table = static_cast<const execsw **>(
	    malloc(sizeof(execsw *) * size_t(count), M_TEMP, M_WAITOK));
	if (table == nullptr)
		return ENOMEM;
	int j = 0;
	for (int i = 0; i < count; i++)
		if (i != found)
			table[j++] = execsw_table[i];
	table[j] = nullptr;
	free(execsw_table, M_TEMP);
	execsw_table = table;
	return 0;
}

namespace {

int
activator_modevent(int event, const execsw *exe, const char *load_msg, const char *unload_msg)
{
	switch (event) {
	case MOD_LOAD:
		if (exec_register(exe) != 0) {
			printf("%s", load_msg);
			return ENOMEM;
		}
		return 0;
	case MOD_UNLOAD:
		if (int error = exec_unregister(exe)) {
			printf("%s", unload_msg);
			return error;
		}
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

} // namespace

int
elf32_modevent(module_t, int event, void *arg)
{
	return activator_modevent(event, static_cast<const execsw *>(arg),
	    "elf32register failed\n", "elf32 unregister failed\n");
}

int
shell_modevent(module_t, int event, void *arg)
{
	return activator_modevent(event, static_cast<const execsw *>(arg),
	    "shellregister failed\n", "shell unregister failed\n");
}

// The activators, ELF first, as their modules register them.
static void
exec_register_activators(void *)
{
	(void)elf32_modevent(nullptr, MOD_LOAD, const_cast<execsw *>(&elf32_execsw));
	(void)shell_modevent(nullptr, MOD_LOAD, const_cast<execsw *>(&shell_execsw));
}
SYSINIT(exec_activators, SI_SUB_EXEC, SI_ORDER_ANY, exec_register_activators, nullptr);

// The first page of the file, zero past its end.
int
exec_map_first_page(exec_image *imgp)
{
	exec_unmap_first_page(imgp);
	exec_source *src = imgp->source;
	if (src == nullptr)
		return EACCES;
	char *page = static_cast<char *>(malloc(EXEC_FIRST_PAGE, M_TEMP, M_WAITOK | M_ZERO));
	size_t len = src->size < EXEC_FIRST_PAGE ? size_t(src->size) : EXEC_FIRST_PAGE;
	if (src->read(src, 0, page, len) != 0) {
		free(page, M_TEMP);
		return EIO;
	}
	imgp->first_page_buf = page;
	imgp->first_page_addr = page;
	return 0;
}

void
exec_unmap_first_page(exec_image *imgp)
{
	if (imgp->first_page_buf != nullptr) {
		free(imgp->first_page_buf, M_TEMP);
		imgp->first_page_buf = nullptr;
		imgp->first_page_addr = nullptr;
	}
}

int
exec_new_vmspace(exec_image *imgp, sysentvec *sv)
{
	imgp->space_replaced = 1;
	if (sv->sv_fixlimits != nullptr)
		sv->sv_fixlimits(imgp);
	proc *p = imgp->proc;
	vmspace *vm = p->p_vmspace;
	if (vm != nullptr && vm->vmspace_refs == 1 && vm_map_min(&vm->vm_map) == sv->sv_minuser &&
	    vm_map_max(&vm->vm_map) == sv->sv_maxuser) {
		if (vm->vmspace_shm_state != nullptr)
			shmexit(vm);
		pmap_remove_pages(vmspace_pmap(vm), vm_map_min(&vm->vm_map),
		    vm_map_max(&vm->vm_map));
		(void)vm_map_remove(&vm->vm_map, vm_map_min(&vm->vm_map), vm_map_max(&vm->vm_map));
	} else {
		vmspace_exec(p, sv->sv_minuser, sv->sv_maxuser);
		vm = p->p_vmspace;
	}
	mtx_lock(&p->p_mtx);
	p->p_rflag &= ~0x2;	// the shared time page is not mapped in the new space
	mtx_unlock(&p->p_mtx);
	vm_offset_t stack_addr = sv->sv_usrstack - maxssiz;
	if (vm_map_stack(&vm->vm_map, stack_addr, maxssiz, vm_prot_t(sv->sv_stackprot),
	    VM_PROT_ALL, MAP_STACK_GROWS_DOWN) != KERN_SUCCESS)
		return ENOMEM;
	vm->vmspace_stack_pages = int32_t(sgrowsiz / PAGE_SIZE);
	vm->vmspace_stack_limit = stack_addr;
	return 0;
}

static void
exec_release_source(exec_image *imgp)
{
	exec_unmap_first_page(imgp);
	if (imgp->source != nullptr) {
		if (imgp->source->release != nullptr)
			imgp->source->release(imgp->source);
		imgp->source = nullptr;
	}
	imgp->vp = nullptr;
	imgp->attr = nullptr;
}

// The last component of a path.
static const char *
path_tail(const char *path)
{
	const char *tail = path;
	for (const char *cp = path; *cp != '\0'; cp++)
		if (*cp == '/' && cp[1] != '\0')
			tail = cp + 1;
	return tail;
}

static int
do_execve(thread *td, exec_args *args)
{
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	p->p_flag |= P_INEXEC;
	mtx_unlock(&p->p_mtx);

	exec_image image{};
	exec_image *imgp = &image;
	imgp->proc = p;
	imgp->interp_path = args->buf + ARG_MAX + EXEC_PATH_MAX;
	imgp->args = args;
	const char *path = args->path_copy;
	pargs *newargs = nullptr;
	exec_setid_state setid{};
	int error;

interpret:
	error = exec_source_lookup != nullptr ? exec_source_lookup(path, &imgp->source) : ENOENT;
	if (error != 0)
		goto done;
	if (imgp->source->check != nullptr) {
		error = imgp->source->check(imgp->source, imgp);
		if (error != 0)
			goto done;
	}
	if (imgp->source->size == 0) {
		error = ENOEXEC;
		goto done;
	}
	error = exec_map_first_page(imgp);
	if (error != 0)
		goto done;

	error = -1;
	if (p->p_sysent->sv_imgact_try != nullptr)
		error = p->p_sysent->sv_imgact_try(imgp);
	for (int i = 0; error == -1 && execsw_table != nullptr && execsw_table[i] != nullptr; i++) {
		if (execsw_table[i]->ex_imgact == p->p_sysent->sv_imgact_try)
			continue;
		error = execsw_table[i]->ex_imgact(imgp);
	}
	if (error == -1)
		error = ENOEXEC;
	if (error != 0)
		goto done;
	if (imgp->interpreted) {
		exec_release_source(imgp);
		path = imgp->interp_path;
		goto interpret;
	}

	{
		// The new stack, then argc and the auxiliary vector.
		sysentvec *sv = p->p_sysent;
		user_ptr<register_t> stack_base;
		error = sv->sv_copyout_strings != nullptr ?
		    sv->sv_copyout_strings(imgp, &stack_base) :
		    exec_copyout_strings(imgp, &stack_base);
		if (error == 0) {
			if (sv->sv_fixup != nullptr) {
				error = sv->sv_fixup(&stack_base, imgp);
			} else {
				stack_base -= 1;
				if (suword(stack_base, imgp->args->argc) != 0)
					error = EFAULT;
			}
		}
		if (error != 0)
			goto done;

		fdunshare(p, td);
		setid.newcred = crget();
		if (imgp->attr != nullptr)
			setid.file_uip = uifind(imgp->attr->va_uid);
		int arglen = int(args->env_start - args->args_start);
		if (u_long(arglen) + sizeof(pargs) <= ps_arg_cache_limit) {
			newargs = pargs_alloc(arglen);
			bcopy(args->args_start, newargs->ar_args, size_t(arglen));
		}
		error = fdcloseexec(td);
		if (error != 0)
			goto done;

		// A shared action table is copied first: the reset below is ours alone.
		if (p->p_sigacts != nullptr) {
			sigacts *oldsigacts = nullptr;
			if (sigacts_shared(p->p_sigacts)) {
				sigacts *copy = sigacts_alloc();
				sigacts_copy(copy, p->p_sigacts);
				mtx_lock(&p->p_mtx);
				oldsigacts = p->p_sigacts;
				p->p_sigacts = copy;
				mtx_unlock(&p->p_mtx);
			}
			mtx_lock(&p->p_mtx);
			execsigs(p);
			mtx_unlock(&p->p_mtx);
			if (oldsigacts != nullptr)
				sigacts_free(oldsigacts);
		}

		if (imgp->vp != nullptr)
			vref(imgp->vp);
		mtx_lock(&p->p_mtx);
		strlcpy(p->p_comm, path_tail(path), sizeof(p->p_comm));
		p->p_flag |= P_EXEC;
		if (p->p_flag & P_PPWAIT) {
			p->p_flag &= ~P_PPWAIT;
			wakeup(p->p_pptr);
		}
		error = exec_setid(td, imgp, &setid);
		if (error != 0) {
			mtx_unlock(&p->p_mtx);
			if (imgp->vp != nullptr)
				vrele(imgp->vp);	// the text reference taken above
			goto done;
		}
		p->p_flag &= ~P_INEXEC;
		p->p_acflag &= ~0x1;	// no longer a fork that never executed
		if (p->p_klist != nullptr)
			knote(p->p_klist, long(NOTE_EXEC), 1);
		pargs *oldargs = p->p_args;
		p->p_args = newargs;
		newargs = nullptr;
		// The program file the process now runs.
		vnode *oldtextvp = p->p_textvp;
		p->p_textvp = imgp->vp;
		// A debugger sees the new image before its first instruction.
		if (p->p_flag & P_TRACED)
			tdsignal(td, SIGNO_TRAP, SIGTARGET_THREAD);
		mtx_unlock(&p->p_mtx);
		pargs_drop(oldargs);
		if (oldtextvp != nullptr)
			vrele(oldtextvp);

		if (sv->sv_setregs != nullptr)
			sv->sv_setregs(td, imgp->entry_point, u_long(stack_base.addr()),
			    imgp->ps_strings);
		else
			exec_setregs(td, imgp->entry_point,
			    u_long(stack_base.addr()), imgp->ps_strings);
	}

done:
	exec_setid_release(&setid);
	if (newargs != nullptr)
		pargs_drop(newargs);
	if (imgp->aux_values != nullptr) {
		free(imgp->aux_values, M_TEMP);
		imgp->aux_values = nullptr;
	}
	exec_release_source(imgp);
	if (error != 0) {
		mtx_lock(&p->p_mtx);
		p->p_flag &= ~P_INEXEC;
		mtx_unlock(&p->p_mtx);
		// The old image is gone: end as a process killed by SIGABRT.
		if (imgp->space_replaced) {
			exec_free_args(args);
			exit1(td, 6);
		}
		return error;
	}
	// A controller asked to see each exec: the process waits for it here,
	// before the new image's first instruction.
	mtx_lock(&p->p_mtx);
	if (p->p_stops & S_EXEC)
		stopevent(p, S_EXEC, 0);
	mtx_unlock(&p->p_mtx);
	// The new image returns to user mode through the frame just built.
	return EJUSTRETURN;
}

int
kern_execve(thread *td, exec_args *args, void *)
{
	proc *p = td->td_proc;
	bool single = false;
	if (p->p_flag & P_HADTHREADS) {
		mtx_lock(&p->p_mtx);
		if (thread_single(SINGLE_BOUNDARY) != 0) {
			mtx_unlock(&p->p_mtx);
			return ERESTART;
		}
		mtx_unlock(&p->p_mtx);
		single = true;
	}
	int error = do_execve(td, args);
	if (single) {
		mtx_lock(&p->p_mtx);
		if (error == EJUSTRETURN)
			(void)thread_single(SINGLE_EXIT);
		else
			thread_single_end();
		mtx_unlock(&p->p_mtx);
	}
	return error;
}

int
execve(thread *td, execve_args *uap)
{
	exec_args args;
	int error = exec_copyin_args(&args, uap->fname.raw(), 0, uap->argv, uap->envv);
	if (error == 0)
		error = kern_execve(td, &args, nullptr);
	exec_free_args(&args);
	return error;
}

int
__mac_execve(thread *, mac_execve_args *)
{
	return ENOSYS;
}

} // namespace kernel
