#pragma once
// Jails: a subtree of the file system, one IPv4 address and one host name
// for a process and its descendants, with most privileges taken away.
//
// Lock order: allprison_mtx before a jail's pr_mtx. Credentials hold jail
// references without locks.

#include "sys/mutex.h"
#include "sys/param.h"
#include "sys/queue.h"
#include "sys/taskqueue.h"
#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct mount;
struct sockaddr;
struct statfs;
struct thread;
struct ucred;
struct vnode;

constexpr int JAIL_MAX = 999999;	// IDs run from 1 to JAIL_MAX - 1
constexpr size_t MAXHOSTNAMELEN = 256;

struct prison {
	list_entry<prison> pr_list;
	int pr_id;
	int pr_ref;		// pr_mtx
	char pr_path[MAXPATHLEN];
	vnode *pr_root;		// referenced for the jail's life; null without a VFS
	char pr_host[MAXHOSTNAMELEN];	// pr_mtx
	uint32_t pr_ip;		// host byte order
	void *pr_linux;		// spare; freed with the jail when set
	int pr_securelevel;
	task pr_task;		// the deferred final release
	mtx pr_mtx;		// "jail mutex"
};

// The creation record of jail(2), in user memory.
struct jail_req {
	uint32_t version;	// 0
	const char *path;
	const char *hostname;
	uint32_t ip_number;	// host byte order
};
static_assert(sizeof(jail_req) == 16);

// One record of "security.jail.list".
struct xprison {
	int pr_version;		// XPRISON_VERSION
	int pr_id;
	char pr_path[MAXPATHLEN];
	char pr_host[MAXHOSTNAMELEN];
	uint32_t pr_ip;
};
static_assert(sizeof(xprison) == 1292);
constexpr int XPRISON_VERSION = 1;

extern mtx allprison_mtx;
extern list_head<prison, &prison::pr_list> allprison;
extern int prisoncount;
extern int lastprid;
extern int jail_set_hostname_allowed;
extern int jail_socket_unixiproute_only;
extern int jail_sysvipc_allowed;
extern int jail_enforce_statfs;
extern int jail_allow_raw_sockets;
extern int jail_chflags_allowed;

// The path lookup of the jail root, supplied by the file-system layer:
// a referenced, unlocked vnode or an error. Without one a jail has no root
// vnode (its path is still recorded).
extern int (*jail_lookup_root)(thread *td, const char *path, vnode **vpp);
extern void (*jail_release_root)(vnode *vp);
// Makes vp the calling process's root and current directory (jail_attach);
// an error changes neither.
extern int (*jail_enter_root)(thread *td, vnode *vp);

void init_prison(void *);
inline int jailed(const ucred *cred);
prison *prison_find(int prid);	// allprison_mtx held; returns with pr_mtx held
void prison_hold(prison *pr);
void prison_free(prison *pr);
uint32_t prison_getip(ucred *cred);
int prison_ip(ucred *cred, int flag, uint32_t *ip);
void prison_remote_ip(ucred *cred, int flag, uint32_t *ip);
int prison_if(ucred *cred, sockaddr *sa);
[[nodiscard]] int prison_check(ucred *cred1, ucred *cred2);
[[nodiscard]] int prison_priv_check(ucred *cred, int priv);
void getcredhostname(ucred *cred, char *buf, size_t size);
// 0 when the credential's jail may see the mount, else ENOENT
// ("security.jail.enforce_statfs" 1: mounts at or below the jail path;
// 2: only the mount of the jail's root).
[[nodiscard]] int prison_canseemount(ucred *cred, struct mount *mp);
// Rewrites the mounted-on name of sp, a copy of mp's record, as the jail
// sees it: relative to the jail path, "/" for the jail root's mount and
// "[restricted]" for a mount it may not see.
void prison_enforce_statfs(ucred *cred, struct mount *mp, struct statfs *sp);

struct jail_args { user_ptr<jail_req> jail; };
struct jail_attach_args { int jid; };
int jail(thread *td, jail_args *uap);
int jail_attach(thread *td, jail_attach_args *uap);

} // namespace kernel

#include "sys/ucred.h"

namespace kernel {
inline int jailed(const ucred *cred) { return cred->cr_prison != nullptr; }
} // namespace kernel
