// The kernel environment, static mode: lookups read the loader's block in
// place. The dynamic table and the kenv system call come with kernel malloc's
// full form.

#include "sys/kenv.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

char *kern_envp;
int envmode = 0;
char static_env[2] = {0, 0};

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

char *
getenv(const char *name)
{
	return getenv_static(name);
}

void
freeenv(char *)
{
	// Static values point into the loader's block: nothing to free.
}

int
testenv(const char *name)
{
	return getenv_static(name) != nullptr;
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
	switch (vtp[0]) {
	case 't': case 'T':
		iv *= 1024;
		[[fallthrough]];
	case 'g': case 'G':
		iv *= 1024;
		[[fallthrough]];
	case 'm': case 'M':
		iv *= 1024;
		[[fallthrough]];
	case 'k': case 'K':
		iv *= 1024;
		[[fallthrough]];
	case '\0':
		break;
	default:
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
