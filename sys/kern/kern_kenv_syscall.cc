// The kenv system call: reading, changing and dumping the dynamic kernel
// environment from user space.

#include "sys/kenv.h"
#include "sys/malloc.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sx.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/uio.h"

namespace kernel {

MALLOC_DECLARE(M_TEMP);

// Copies every name=value string with its terminator while it fits; the
// result is 0 when all fitted, else the bytes needed.
static int
kenv_dump(thread *td, kenv_args *uap)
{
	size_t needed = 0, done = 0;
	size_t buflen = uap->value != nullptr && uap->len > 0 ? size_t(uap->len) : 0;
	int error = 0;
	sx_slock(&kenv_lock);
	for (int i = 0; kenvp != nullptr && kenvp[i] != nullptr; i++) {
		size_t len = strlen(kenvp[i]) + 1;
		needed += len;
		if (uap->value == nullptr)
			continue;
		size_t n = buflen - done < len ? buflen - done : len;
		if (n > 0) {
			error = copyout(kenvp[i], uap->value + done, n);
			if (error)
				break;
			done += n;
		}
	}
	sx_sunlock(&kenv_lock);
	if (error)
		return error;
	td->td_retval[0] = done == needed ? 0 : register_t(needed);
	return 0;
}

int
kenv(thread *td, kenv_args *uap)
{
	if (uap->what == KENV_DUMP)
		return kenv_dump(td, uap);
	if (uap->what == KENV_SET || uap->what == KENV_UNSET) {
		int error = suser(td);
		if (error)
			return error;
	}
	if (uap->what != KENV_GET && uap->what != KENV_SET && uap->what != KENV_UNSET)
		return EINVAL;

	char name[KENV_MNAMELEN];
	int error = copyinstr(uap->name, name, sizeof(name), nullptr);
	if (error)
		return error;

	switch (uap->what) {
	case KENV_GET: {
		char *value = getenv(name);
		if (value == nullptr)
			return ENOENT;
		size_t len = strlen(value) + 1;
		if (uap->len < 0 || len > size_t(uap->len))
			len = uap->len < 0 ? 0 : size_t(uap->len);
		error = copyout(value, uap->value, len);
		freeenv(value);
		if (error)
			return error;
		td->td_retval[0] = register_t(len);
		return 0;
	}
	case KENV_SET: {
		if (uap->len == 0)
			return EINVAL;
		size_t len = u_int(uap->len) > KENV_MVALLEN ? KENV_MVALLEN : size_t(uap->len);
		auto *value = static_cast<char *>(malloc(len, M_TEMP, M_WAITOK));
		error = copyinstr(uap->value, value, len, nullptr);
		if (error == 0 && setenv(name, value) != 0) {
			// Both strings are within the limits here, so the table
			// is full.
			error = ENOMEM;
		}
		free(value, M_TEMP);
		return error;
	}
	default:	// KENV_UNSET
		return unsetenv(name) != 0 ? ENOENT : 0;
	}
}

} // namespace kernel
