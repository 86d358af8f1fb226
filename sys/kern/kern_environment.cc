// The kernel environment. Until the end of the kernel-memory phase lookups
// read the loader's block in place (static mode); from then on a table of
// private copies serves every read and write (dynamic mode).
//
// kenv_lock guards the dynamic table: shared for lookups, exclusive for
// changes. Strings leave the table before they are freed, and lookups hand
// out private copies, so no caller holds a reference into the table.

#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/sx.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_KENV, "kenv", "kernel environment");

char *kern_envp;
int envmode = 0;
char static_env[2] = {0, 0};
char **kenvp;		// the dynamic table, null-terminated; null before
bool dynamic_kenv;
sx kenv_lock;

// Longest value a lookup returns, terminator included; longer loader
// strings are truncated rather than overrun the buffer.
constexpr size_t KENV_LOOKUP_BUF = 258;

char *
kernenv_next(char *cp)
{
	if (cp != nullptr) {
		while (*cp != 0)
			cp++;
		cp++;
		if (*cp == 0)
			cp = nullptr;
	}
	return cp;
}

// The first static entry whose name part equals name; its value follows.
static char *
getenv_static(const char *name)
{
	if (kern_envp == nullptr || *kern_envp == '\0')
		return nullptr;
	for (char *cp = kern_envp; cp != nullptr; cp = kernenv_next(cp)) {
		const char *n = name;
		char *ep = cp;
		while (*ep != '=' && *ep != '\0' && *ep == *n) {
			ep++;
			n++;
		}
		if (*ep == '=' && *n == '\0')
			return ep + 1;
	}
	return nullptr;
}

// The slot of name in the dynamic table, or null.
static char **
find_dynamic(const char *name)
{
	size_t len = strlen(name);
	for (char **cpp = kenvp; *cpp != nullptr; cpp++)
		if (strncmp(*cpp, name, len) == 0 && (*cpp)[len] == '=')
			return cpp;
	return nullptr;
}

char *
getenv(const char *name)
{
	if (!dynamic_kenv)
		return getenv_static(name);
	char buf[KENV_LOOKUP_BUF];
	size_t len;
	sx_slock(&kenv_lock);
	char **cpp = find_dynamic(name);
	if (cpp == nullptr) {
		sx_sunlock(&kenv_lock);
		return nullptr;
	}
	len = strlcpy(buf, *cpp + strlen(name) + 1, sizeof(buf));
	sx_sunlock(&kenv_lock);
	if (len >= sizeof(buf))
		len = sizeof(buf) - 1;
	auto *ret = static_cast<char *>(malloc(len + 1, M_KENV, M_WAITOK));
	bcopy(buf, ret, len + 1);
	return ret;
}

void
freeenv(char *env)
{
	// Static values point into the loader's block: nothing to free.
	if (dynamic_kenv)
		free(env, M_KENV);
}

int
testenv(const char *name)
{
	if (!dynamic_kenv)
		return getenv_static(name) != nullptr;
	sx_slock(&kenv_lock);
	bool found = find_dynamic(name) != nullptr;
	sx_sunlock(&kenv_lock);
	return found;
}

void
init_dynamic_kenv(void *)
{
	kenvp = static_cast<char **>(
	    malloc((KENV_SIZE + 1) * sizeof(char *), M_KENV, M_WAITOK | M_ZERO));
	int i = 0;
	// Entries beyond the table's size are dropped; the loader's strings
	// themselves are kept whole.
	for (char *cp = kern_envp; cp != nullptr && *cp != '\0' && i < KENV_SIZE;
	    cp = kernenv_next(cp)) {
		size_t len = strlen(cp) + 1;
		kenvp[i] = static_cast<char *>(malloc(len, M_KENV, M_WAITOK));
		bcopy(cp, kenvp[i++], len);
	}
	kenvp[i] = nullptr;
	sx_init(&kenv_lock, "kernel environment");
	dynamic_kenv = true;
}
SYSINIT(kenv, SI_SUB_KMEM, SI_ORDER_ANY, init_dynamic_kenv, nullptr);

int
setenv(const char *name, const char *value)
{
	if (!dynamic_kenv)
		panic("%s: called before SI_SUB_KMEM", "setenv");
	size_t namelen = strlen(name) + 1;
	size_t vallen = strlen(value) + 1;
	if (namelen > KENV_MNAMELEN || vallen > KENV_MVALLEN)
		return -1;
	auto *buf = static_cast<char *>(malloc(namelen + vallen, M_KENV, M_WAITOK));
	snprintf(buf, namelen + vallen, "%s=%s", name, value);

	char *oldenv = nullptr;
	sx_xlock(&kenv_lock);
	char **cpp = find_dynamic(name);
	if (cpp != nullptr) {
		oldenv = *cpp;
		*cpp = buf;
	} else {
		int i = 0;
		while (kenvp[i] != nullptr)
			i++;
		if (i >= KENV_SIZE) {
			sx_xunlock(&kenv_lock);
			free(buf, M_KENV);
			return -1;
		}
		kenvp[i] = buf;
		kenvp[i + 1] = nullptr;
	}
	sx_xunlock(&kenv_lock);
	if (oldenv != nullptr)
		free(oldenv, M_KENV);
	return 0;
}

int
unsetenv(const char *name)
{
	if (!dynamic_kenv)
		panic("%s: called before SI_SUB_KMEM", "unsetenv");
	sx_xlock(&kenv_lock);
	char **cpp = find_dynamic(name);
	if (cpp == nullptr) {
		sx_xunlock(&kenv_lock);
		return -1;
	}
	char *oldenv = *cpp;
	// Close the gap, keeping the order.
	for (; cpp[0] != nullptr; cpp++)
		cpp[0] = cpp[1];
	sx_xunlock(&kenv_lock);
	free(oldenv, M_KENV);
	return 0;
}

int
getenv_string(const char *name, char *data, int size)
{
	char *tmp = getenv(name);
	if (tmp == nullptr)
		return 0;
	strlcpy(data, tmp, size);
	freeenv(tmp);
	return 1;
}

int
getenv_quad(const char *name, int64_t *data)
{
	char *value = getenv(name);
	if (value == nullptr)
		return 0;
	const char *vtp;
	int64_t iv = strtoq(value, &vtp, 0);
	if (vtp == value || (vtp[0] != '\0' && vtp[1] != '\0')) {
		freeenv(value);
		return 0;
	}
	int shift;
	switch (vtp[0]) {
	case 't': case 'T': shift = 40; break;
	case 'g': case 'G': shift = 30; break;
	case 'm': case 'M': shift = 20; break;
	case 'k': case 'K': shift = 10; break;
	case '\0': shift = 0; break;
	default:
		freeenv(value);
		return 0;
	}
	// A scaled value past 64 bits is no number, not a wrapped one.
	if (__builtin_mul_overflow(iv, int64_t(1) << shift, &iv)) {
		freeenv(value);
		return 0;
	}
	freeenv(value);
	*data = iv;
	return 1;
}

int
getenv_int(const char *name, int *data)
{
	int64_t tmp;
	int rval = getenv_quad(name, &tmp);
	if (rval)
		*data = static_cast<int>(tmp);
	return rval;
}

int
getenv_long(const char *name, long *data)
{
	int64_t tmp;
	int rval = getenv_quad(name, &tmp);
	if (rval)
		*data = static_cast<long>(tmp);
	return rval;
}

int
getenv_ulong(const char *name, unsigned long *data)
{
	int64_t tmp;
	int rval = getenv_quad(name, &tmp);
	if (rval)
		*data = static_cast<unsigned long>(tmp);
	return rval;
}

} // namespace kernel

namespace kernel {

void
tunable_int_init(void *data)
{
	auto *d = static_cast<tunable_int *>(data);
	TUNABLE_INT_FETCH(d->path, d->var);
}

void
tunable_long_init(void *data)
{
	auto *d = static_cast<tunable_long *>(data);
	TUNABLE_LONG_FETCH(d->path, d->var);
}

void
tunable_ulong_init(void *data)
{
	auto *d = static_cast<tunable_ulong *>(data);
	TUNABLE_ULONG_FETCH(d->path, d->var);
}

void
tunable_str_init(void *data)
{
	auto *d = static_cast<tunable_str *>(data);
	TUNABLE_STR_FETCH(d->path, d->var, d->size);
}

} // namespace kernel
