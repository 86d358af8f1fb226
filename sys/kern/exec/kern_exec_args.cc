// The argument buffer of an exec: strings copied in from the caller, and
// the new user stack built from them.

#include "sys/errno.h"
#include "sys/imgact.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/param.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "vm/vm_kern.h"

namespace kernel {

static int argmax = ARG_MAX;
SYSCTL_INT(_kern, OID_AUTO, argmax, CTLFLAG_RD, &argmax, 0,
    "Maximum bytes of argument to execve(2)");

int
exec_alloc_args(exec_args *args)
{
	// The exec submap bounds how many execs hold a buffer at once; before
	// the kernel maps exist (host tests) the buffer comes from malloc.
	if (exec_map != nullptr)
		args->buf = reinterpret_cast<char *>(kmem_alloc_wait(exec_map, EXEC_ARGS_SIZE));
	else
		args->buf = static_cast<char *>(malloc(EXEC_ARGS_SIZE, M_TEMP, M_WAITOK));
	return args->buf != nullptr ? 0 : ENOMEM;
}

void
exec_free_args(exec_args *args)
{
	if (args->buf == nullptr)
		return;
	if (exec_map != nullptr)
		kmem_free_wakeup(exec_map, reinterpret_cast<vm_offset_t>(args->buf), EXEC_ARGS_SIZE);
	else
		free(args->buf, M_TEMP);
	args->buf = nullptr;
}

// Appends the strings of a user pointer array; count gets their number.
static int
copyin_strings(exec_args *args, user_ptr<char *const> vec, int *count)
{
	for (;; vec += 1) {
		long word = fuword(vec);
		if (word == -1)
			return EFAULT;
		if (word == 0)
			return 0;
		size_t length;
		int error = copyinstr(user_ptr<const void>::from_addr(word), args->strings_end,
		    size_t(args->space_left), &length);
		if (error != 0)
			return error == ENAMETOOLONG ? E2BIG : error;
		args->space_left -= int(length);
		args->strings_end += length;
		(*count)++;
	}
}

int
exec_copyin_args(exec_args *args, const char *path, int segflg, user_ptr<char *const> argv,
    user_ptr<char *const> envv)
{
	bzero(args, sizeof(*args));
	if (argv == nullptr)
		return EFAULT;
	int error = exec_alloc_args(args);
	if (error != 0)
		return error;
	args->path_copy = args->buf + ARG_MAX;
	error = segflg == 1 ?
	    copystr(path, args->path_copy, EXEC_PATH_MAX, nullptr) :
	    copyinstr(user_ptr<const char>::from_raw(path), args->path_copy, EXEC_PATH_MAX,
	    nullptr);
	if (error != 0)
		goto fail;
	args->args_start = args->strings_end = args->buf;
	args->space_left = ARG_MAX;
	error = copyin_strings(args, argv, &args->argc);
	if (error != 0)
		goto fail;
	args->env_start = args->strings_end;
	if (envv != nullptr) {
		error = copyin_strings(args, envv, &args->envc);
		if (error != 0)
			goto fail;
	}
	return 0;
fail:
	exec_free_args(args);
	return error;
}

// Stores pointers to count strings starting at str into the user array at
// vec, then a null word.
static int
copyout_vector(user_ptr<register_t> vec, uintptr_t ustr, const char *kstr, int count)
{
	for (; count > 0; count--, vec += 1) {
		if (suword(vec, long(ustr)) != 0)
			return EFAULT;
		size_t len = strlen(kstr) + 1;
		ustr += len;
		kstr += len;
	}
	return suword(vec, 0) == 0 ? 0 : EFAULT;
}

// From high to low: the process-strings record, the signal trampoline,
// a spare page, the strings, room for the auxiliary vector, envp, argv.
// Every store is checked: a stack that cannot be written fails the exec.
int
exec_copyout_strings(exec_image *imgp, user_ptr<register_t> *stackp)
{
	exec_args *args = imgp->args;
	sysentvec *sv = imgp->proc->p_sysent;
	uintptr_t arginfo = sv->sv_psstrings;
	int szsigcode = sv->sv_szsigcode != nullptr ? *sv->sv_szsigcode : 0;
	int used = ARG_MAX - args->space_left;
	uintptr_t destp = arginfo - szsigcode - 4096 - roundup2(used, 4);

	if (szsigcode != 0 && copyout(sv->sv_sigcode,
	    user_ptr<void>::from_addr(arginfo - szsigcode), size_t(szsigcode)) != 0)
		return EFAULT;
	auto vectp = user_ptr<register_t>::from_addr(destp);
	if (imgp->aux_values != nullptr) {
		if (imgp->aux_words == 0)
			imgp->aux_words = 30;
		vectp -= imgp->aux_words;
	}
	vectp -= args->argc + 1 + args->envc + 1;
	user_ptr<register_t> argv = vectp;
	user_ptr<register_t> envp = argv + args->argc + 1;

	if (copyout(args->args_start, user_ptr<void>::from_addr(destp), size_t(used)) != 0)
		return EFAULT;
	auto info = user_ptr<register_t>::from_addr(arginfo);
	if (suword(info, long(argv.addr())) != 0 ||
	    suword(info + 1, args->argc) != 0 ||
	    suword(info + 2, long(envp.addr())) != 0 ||
	    suword(info + 3, args->envc) != 0)
		return EFAULT;
	int error = copyout_vector(argv, destp, args->args_start, args->argc);
	if (error == 0)
		error = copyout_vector(envp, destp + (args->env_start - args->args_start),
		    args->env_start, args->envc);
	if (error != 0)
		return error;
	*stackp = argv;
	return 0;
}

} // namespace kernel
