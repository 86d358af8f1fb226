// System calls that modules add: registration into the spare entries of
// the table, and the module event handler that does it on load.

#include "sys/errno.h"
#include "sys/module.h"
#include "sys/proc.h"
#include "sys/sx.h"
#include "sys/syscall_register.h"
#include "sys/sysent.h"

namespace kernel {

// Spare entries behave as if no call were there.
int
lkmnosys(thread *td, void *args)
{
	return nosys(td, args);
}

int
lkmressys(thread *td, void *args)
{
	return nosys(td, args);
}

int
syscall_register(int *offset, struct sysent *new_sysent, struct sysent *old_sysent)
{
	// The dispatcher copies at most SYS_MAXARGS argument words.
	if ((new_sysent->sy_narg & SYF_ARGMASK) > SYS_MAXARGS)
		return EINVAL;
	if (*offset == -1) {
		int i;
		for (i = 1; i < SYS_MAXSYSCALL; i++)
			if (sysent[i].sy_call == lkmnosys)
				break;
		if (i == SYS_MAXSYSCALL)
			return ENFILE;
		*offset = i;
	} else if (*offset < 0 || *offset >= SYS_MAXSYSCALL) {
		return EINVAL;
	} else if (sysent[*offset].sy_call != lkmnosys && sysent[*offset].sy_call != lkmressys) {
		return EEXIST;
	}
	*old_sysent = sysent[*offset];
	sysent[*offset] = *new_sysent;
	return 0;
}

int
syscall_deregister(int *offset, struct sysent *old_sysent)
{
	if (*offset != 0)
		sysent[*offset] = *old_sysent;
	return 0;
}

int
syscall_module_handler(module_t mod, int what, void *arg)
{
	auto *data = static_cast<syscall_module_data *>(arg);
	int error;
	switch (what) {
	case MOD_LOAD: {
		error = syscall_register(data->offset, data->new_sysent, &data->old_sysent);
		if (error != 0)
			return error;
		modspecific_t ms;
		ms.intval = *data->offset;
		sx_xlock(&modules_sx);
		module_setspecific(mod, &ms);
		sx_xunlock(&modules_sx);
		data->registered = true;
		return data->chainevh != nullptr ? data->chainevh(mod, what, data->chainarg) : 0;
	}
	case MOD_UNLOAD:
		if (!data->registered)
			return 0;
		if (data->chainevh != nullptr) {
			error = data->chainevh(mod, what, data->chainarg);
			if (error != 0)
				return error;
		}
		data->registered = false;
		return syscall_deregister(data->offset, &data->old_sysent);
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
