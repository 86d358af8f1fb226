#pragma once
// The host identity calls: host name, host id, domain name and the old
// uname record.

#include <cstddef>

#include "sys/jail.h"
#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct thread;


extern char domainname[MAXHOSTNAMELEN];
extern long hostid;
extern int osreldate;	// the kernel's release number, in core files' status notes

struct ogethostname_args { user_ptr<char> hostname; u_int len; };
struct osethostname_args { user_ptr<const char> hostname; u_int len; };
struct osethostid_args { long hostid; };
struct getdomainname_args { user_ptr<char> domainname; int len; };
struct setdomainname_args { user_ptr<const char> domainname; int len; };
struct uname_args { user_ptr<struct utsname> name; };
static_assert(sizeof(ogethostname_args) == 8 && sizeof(getdomainname_args) == 8);

// The old host record: five 32-byte text fields.
struct utsname {
	char sysname[32];
	char nodename[32];
	char release[32];
	char version[32];
	char machine[32];
};
static_assert(sizeof(utsname) == 160);
static_assert(offsetof(utsname, nodename) == 32 && offsetof(utsname, machine) == 128);

struct nosys_args;
[[nodiscard]] int ogethostname(thread *td, ogethostname_args *uap);
[[nodiscard]] int osethostname(thread *td, osethostname_args *uap);
[[nodiscard]] int ogethostid(thread *td, nosys_args *uap);
[[nodiscard]] int osethostid(thread *td, osethostid_args *uap);
[[nodiscard]] int oquota(thread *td, nosys_args *uap);
[[nodiscard]] int getdomainname(thread *td, getdomainname_args *uap);
[[nodiscard]] int setdomainname(thread *td, setdomainname_args *uap);
[[nodiscard]] int uname(thread *td, uname_args *uap);

// The version field of the old host record: the banner's text from its
// first '#' up to the next ':', at most 31 characters.
void uname_version_field(const char *banner, char out[32]);

} // namespace kernel
