// Root names: "type:device", the type lower-case letters
// and digits, the device everything up to white space.

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mountroot.h"
#include "sys/systm.h"

namespace kernel {

// Filled at run time by drivers (the memory-disk class sets the first).
const char *rootdevnames[2];

int
vfs_mountroot_parse(const char *from, char *type, size_t typelen, char *path, size_t pathlen)
{
	type[0] = '\0';
	path[0] = '\0';
	if (from == nullptr)
		return EINVAL;
	// The scan stops one short of each buffer, so every string and its
	// terminator fit.
	size_t t = 0;
	const char *p = from;
	while (t + 1 < typelen && ((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9')))
		type[t++] = *p++;
	type[t] = '\0';
	if (t == 0)
		return EINVAL;
	if (*p == ':') {
		p++;
		while (*p == ' ' || *p == '\t' || *p == '\n')
			p++;
		size_t n = 0;
		while (n + 1 < pathlen && *p != '\0' && *p != ' ' && *p != '\t' && *p != '\n')
			path[n++] = *p++;
		path[n] = '\0';
	}
	if (path[0] == '\0')
		strlcpy(path, "root_device", pathlen);
	return 0;
}

} // namespace kernel
