// The host identity calls: the old host-name and host-id calls, the domain
// name, the old uname record, and the identity sysctls they read.

#include "sys/errno.h"
#include "sys/host_identity.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"

namespace kernel {

// Serves the old identity calls, partly through the sysctl tree and partly from variables kept
// here. Host names and most uname fields go through userland_sysctl, while the host id and domain
// name are read and written directly. The direct setters require suser and change their variable
// under Giant.
extern char ostype[];
extern char osrelease[];

char domainname[MAXHOSTNAMELEN];
long hostid;
int osreldate = 502000;

namespace {

// Numbers are unique only under their parent node: KERN_OSTYPE and HW_MACHINE are both 1, one
// under CTL_KERN and the other under CTL_HW.
enum : int {
	KERN_OSTYPE = 1, KERN_OSRELEASE = 2, KERN_VERSION = 4, KERN_HOSTID = 11,
	KERN_NISDOMAINNAME = 22, KERN_OSRELDATE = 24, HW_MACHINE = 1,
};

char machine[] = "i386";

} // namespace

SYSCTL_STRING(_kern, KERN_OSTYPE, ostype, CTLFLAG_RD, ostype, 0, "Operating system type");
SYSCTL_STRING(_kern, KERN_OSRELEASE, osrelease, CTLFLAG_RD, osrelease, 0,
    "Operating system release");
SYSCTL_STRING(_kern, KERN_VERSION, version, CTLFLAG_RD, version, 0, "Kernel version");
SYSCTL_INT(_kern, KERN_OSRELDATE, osreldate, CTLFLAG_RD, &osreldate, 0,
    "Operating system release date");
SYSCTL_STRING(_kern, KERN_NISDOMAINNAME, domainname, CTLFLAG_RW, domainname,
    sizeof(domainname), "Name of the current YP/NIS domain");
SYSCTL_LONG(_kern, KERN_HOSTID, hostid, CTLFLAG_RW, &hostid, 0, "Host ID");
SYSCTL_STRING(_hw, HW_MACHINE, machine, CTLFLAG_RD, machine, 0, "Machine class");

int
ogethostname(thread *td, ogethostname_args *uap)
{
	int name[2] = {CTL_KERN, KERN_HOSTNAME};
	// A kernel copy of the length, as the 1 in the call below says, so the length written back
	// does not reach the caller.
	size_t len = uap->len;
	mtx_lock(&Giant);
	int error = userland_sysctl(td, name, 2, uap->hostname.raw(), &len, 1, nullptr, 0, nullptr,
	    0);
	mtx_unlock(&Giant);
	return error;
}

int
osethostname(thread *td, osethostname_args *uap)
{
	int name[2] = {CTL_KERN, KERN_HOSTNAME};
	mtx_lock(&Giant);
	int error = userland_sysctl(td, name, 2, nullptr, nullptr, 0, uap->hostname.raw(), uap->len,
	    nullptr, 0);
	mtx_unlock(&Giant);
	return error;
}

int
ogethostid(thread *td, nosys_args *)
{
	td->td_retval[0] = register_t(hostid);
	return 0;
}

int
osethostid(thread *td, osethostid_args *uap)
{
	if (int error = suser(td))
		return error;
	mtx_lock(&Giant);
	hostid = uap->hostid;
	mtx_unlock(&Giant);
	return 0;
}

int
oquota(thread *, nosys_args *)
{
	return ENOSYS;
}

int
getdomainname(thread *, getdomainname_args *uap)
{
	mtx_lock(&Giant);
	// Taken as unsigned, a negative length is huge and gets cut to the string. For "lab", have is
	// 4: a length of 10 copies 4 bytes, and a length of 2 copies "la" without a NUL.
	size_t len = u_int(uap->len);
	size_t have = strlen(domainname) + 1;
	if (len > have)
		len = have;
	int error = copyout(domainname, uap->domainname, len);
	mtx_unlock(&Giant);
	return error;
}

int
setdomainname(thread *td, setdomainname_args *uap)
{
	if (int error = suser(td))
		return error;
	// The unsigned compare also refuses negative lengths, and one byte is kept for the NUL.
	if (u_int(uap->len) > sizeof(domainname) - 1)
		return EINVAL;
	char buf[MAXHOSTNAMELEN];
	// Copied to the stack first, so a fault leaves the old name whole.
	if (int error = copyin(uap->domainname, buf, size_t(uap->len)))
		return error;
	buf[uap->len] = '\0';
	mtx_lock(&Giant);
	memcpy(domainname, buf, size_t(uap->len) + 1);
	mtx_unlock(&Giant);
	return 0;
}

// Takes the text from the first '#' up to the next ':', at most 31 characters: "X 1.0 #12: Mon"
// gives "#12", and a banner without '#' gives an empty string.
void
uname_version_field(const char *banner, char out[32])
{
	const char *p = banner;
	while (*p != '\0' && *p != '#')
		p++;
	int n = 0;
	for (; *p != '\0' && *p != ':' && n < 31; p++)
		out[n++] = *p;
	out[n] = '\0';
}

int
uname(thread *td, uname_args *uap)
{
	auto u = user_ptr_cast<char>(uap->name);
	struct field {
		int mib[2];
		user_ptr<char> dst;
	} fields[] = {
		{{CTL_KERN, KERN_OSTYPE}, u + offsetof(utsname, sysname)},
		{{CTL_KERN, KERN_HOSTNAME}, u + offsetof(utsname, nodename)},
		{{CTL_KERN, KERN_OSRELEASE}, u + offsetof(utsname, release)},
		{{CTL_HW, HW_MACHINE}, u + offsetof(utsname, machine)},
	};
	mtx_lock(&Giant);
	int error = 0;
	for (field &f : fields) {
		// Set anew for each field, since the sysctl call writes the length back.
		size_t len = 32;
		error = userland_sysctl(td, f.mib, 2, f.dst.raw(), &len, 1, nullptr, 0, nullptr, 0);
		// The last of the 32 bytes becomes NUL, so the field ends there at the latest.
		if (error == 0 && subyte(f.dst + 31, 0) != 0)
			error = EFAULT;
		if (error != 0)
			break;
	}
	if (error == 0) {
		char v[32];
		uname_version_field(version, v);
		error = copyout(v, u + offsetof(utsname, version), strlen(v) + 1);
	}
	mtx_unlock(&Giant);
	return error;
}

} // namespace kernel
