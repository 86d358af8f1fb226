#pragma once
// The sysctl tree: numbered, named kernel variables under their parents,
// read and written through handlers that copy values to and from a request.

#include "sys/linker_set.h"
#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

constexpr int CTL_MAXNAME = 24;

enum : u_int {
	CTLTYPE = 0xf,
	CTLTYPE_NODE = 1,
	CTLTYPE_INT = 2,
	CTLTYPE_STRING = 3,
	CTLTYPE_QUAD = 4,
	CTLTYPE_OPAQUE = 5,
	CTLTYPE_STRUCT = 5,
	CTLTYPE_UINT = 6,
	CTLTYPE_LONG = 7,
	CTLTYPE_ULONG = 8,

	CTLFLAG_RD = 0x80000000,
	CTLFLAG_WR = 0x40000000,
	CTLFLAG_RW = CTLFLAG_RD | CTLFLAG_WR,
	CTLFLAG_NOLOCK = 0x20000000,
	CTLFLAG_ANYBODY = 0x10000000,
	CTLFLAG_SECURE = 0x08000000,
	CTLFLAG_PRISON = 0x04000000,
	CTLFLAG_DYN = 0x02000000,
	CTLFLAG_SKIP = 0x01000000,
	CTLMASK_SECURE = 0x00f00000,
	CTLFLAG_TUN = 0x00080000,
	CTLSHIFT_SECURE = 20,
};

enum : int {
	OID_AUTO = -1,
	CTL_UNSPEC = 0, CTL_KERN = 1, CTL_VM = 2, CTL_VFS = 3, CTL_NET = 4,
	CTL_DEBUG = 5, CTL_HW = 6, CTL_MACHDEP = 7, CTL_USER = 8, CTL_P1003_1B = 9,
	KERN_SECURELVL = 9, KERN_HOSTNAME = 10, KERN_IPC = 30, KERN_SECURECONSOLE = 39,
	HW_PHYSMEM = 5, HW_USERMEM = 6, HW_REALMEM = 12,
};

constexpr int OID_AUTO_START = 256;
constexpr size_t MAXPATHLEN_SYSCTL = 1024;	// longest dotted name, terminator included

struct thread;
struct sysctl_oid;
struct sysctl_req;

using sysctl_handler_t = int(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

struct sysctl_oid_list {
	sysctl_oid *slh_first;
};

struct sysctl_oid {
	sysctl_oid_list *oid_parent;
	sysctl_oid *oid_link;		// next sibling, ascending numbers
	int oid_number;
	u_int oid_kind;
	void *oid_arg1;
	int oid_arg2;
	const char *oid_name;
	sysctl_handler_t *oid_handler;
	const char *oid_fmt;
	int oid_refcnt;
	const char *oid_descr;
};
static_assert(sizeof(sysctl_oid) == 44);
static_assert(offsetof(sysctl_oid, oid_kind) == 12);
static_assert(offsetof(sysctl_oid, oid_handler) == 28);
static_assert(offsetof(sysctl_oid, oid_descr) == 40);

enum : int { REQ_UNLOCKED = 0, REQ_LOCKED = 1, REQ_WIRED = 2 };

struct sysctl_req {
	thread *td;
	int lock;
	void *oldptr;
	size_t oldlen;
	size_t oldidx;
	int (*oldfunc)(sysctl_req *, const void *, size_t);
	const void *newptr;
	size_t newlen;
	size_t newidx;
	int (*newfunc)(sysctl_req *, void *, size_t);
	size_t validlen;
	int flags;
};
static_assert(sizeof(sysctl_req) == 48);

// A driver's record of the nodes it created, for removal in one call.
struct sysctl_ctx_entry {
	sysctl_ctx_entry *next;
	sysctl_ctx_entry *prev;
	sysctl_oid *entry;
};
struct sysctl_ctx_list {
	sysctl_ctx_entry *first;
	sysctl_ctx_entry *last;
};

#define SYSCTL_IN(r, p, l) ((r)->newfunc)((r), (p), (l))
#define SYSCTL_OUT(r, p, l) ((r)->oldfunc)((r), (p), (l))

// Registration.
void sysctl_register_oid(sysctl_oid *oidp);
// Whether the list is the root's or a registered node's children.
bool sysctl_list_registered(const sysctl_oid_list *list);
void sysctl_unregister_oid(sysctl_oid *oidp);
void sysctl_register_all(void *arg);
sysctl_oid *sysctl_add_oid(sysctl_ctx_list *clist, sysctl_oid_list *parent, int number,
    const char *name, int kind, void *arg1, int arg2, sysctl_handler_t *handler,
    const char *fmt, const char *descr);
[[nodiscard]] int sysctl_remove_oid(sysctl_oid *oidp, int del, int recurse);
[[nodiscard]] int sysctl_move_oid(sysctl_oid *oidp, sysctl_oid_list *parent);
[[nodiscard]] int sysctl_ctx_init(sysctl_ctx_list *clist);
[[nodiscard]] int sysctl_ctx_free(sysctl_ctx_list *clist);
sysctl_ctx_entry *sysctl_ctx_entry_add(sysctl_ctx_list *clist, sysctl_oid *oidp);
sysctl_ctx_entry *sysctl_ctx_entry_find(sysctl_ctx_list *clist, sysctl_oid *oidp);
[[nodiscard]] int sysctl_ctx_entry_del(sysctl_ctx_list *clist, sysctl_oid *oidp);
sysctl_oid *sysctl_find_oidname(const char *name, sysctl_oid_list *list);

// Access.
[[nodiscard]] int sysctl_find_oid(int *name, u_int namelen, sysctl_oid **noid,
    int *nindx, sysctl_req *req);
[[nodiscard]] int kernel_sysctl(thread *td, int *name, u_int namelen, void *old,
    size_t *oldlenp, const void *newp, size_t newlen, size_t *retval, int flags);
[[nodiscard]] int kernel_sysctlbyname(thread *td, const char *name, void *old,
    size_t *oldlenp, const void *newp, size_t newlen, size_t *retval, int flags);
[[nodiscard]] int sysctl_wire_old_buffer(sysctl_req *req, size_t len);
// The tree's root handler: looks the MIB up and runs the node (sysctllock
// held exclusive).
[[nodiscard]] int sysctl_root(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);
// Requests from user space (old, new and, unless inkernel, oldlenp are
// user addresses).
[[nodiscard]] int userland_sysctl(thread *td, int *name, u_int namelen, void *old,
    size_t *oldlenp, int inkernel, const void *newp, size_t newlen, size_t *retval,
    int flags);
[[nodiscard]] int sysctl_old_user(sysctl_req *req, const void *p, size_t l);
[[nodiscard]] int sysctl_new_user(sysctl_req *req, void *p, size_t l);

// System calls 202 and 63 (arguments as the caller passed them).
struct sysctl_args {
	user_ptr<int> name;
	u_int namelen;
	user_ptr<void> old;
	user_ptr<size_t> oldlenp;
	user_ptr<const void> newp;
	size_t newlen;
};
static_assert(sizeof(sysctl_args) == 24);
[[nodiscard]] int __sysctl(thread *td, sysctl_args *uap);

struct getkerninfo_args {
	int op;
	user_ptr<char> where;
	user_ptr<size_t> size;
	int arg;
};
static_assert(sizeof(getkerninfo_args) == 16);
[[nodiscard]] int ogetkerninfo(thread *td, getkerninfo_args *uap);

// Handlers.
sysctl_handler_t sysctl_handle_int;
sysctl_handler_t sysctl_handle_char;
sysctl_handler_t sysctl_handle_long;
sysctl_handler_t sysctl_handle_string;
sysctl_handler_t sysctl_handle_opaque;
sysctl_handler_t sysctl_msec_to_ticks;

struct sx;
extern sx sysctllock;	// serialises lookups and handlers

struct mtx;
extern int securelevel;
extern mtx securelevel_mtx;	// serialises raising securelevel
// Lets securelevel be lowered again, for regression runs; 0 in service.
extern int regression_securelevel_nonmonotonic;
extern int secureconsole;
extern char hostname[256];
extern int jail_set_hostname_allowed;	// jailed processes may set their host name

} // namespace kernel

// The top-level list.
extern ::kernel::sysctl_oid_list sysctl__children;

// Static nodes: records in the set "sysctl_set" (sections set_sysctl_set),
// registered at start-up.
#define SYSCTL_DECL(name) extern ::kernel::sysctl_oid_list sysctl_##name##_children
#define SYSCTL_CHILDREN(oid) (reinterpret_cast<::kernel::sysctl_oid_list *>((oid)->oid_arg1))
#define SYSCTL_STATIC_CHILDREN(oid_name) (&sysctl_##oid_name##_children)

#define SYSCTL_OID(parent, nbr, name, kind, a1, a2, handler, fmt, descr)      \
	::kernel::sysctl_oid sysctl__##parent##_##name = {                    \
	    &sysctl_##parent##_children, nullptr, (nbr), (kind),              \
	    (void *)(a1), (a2), #name, (handler), (fmt), 0, (descr)};         \
	DATA_SET(sysctl_set, sysctl__##parent##_##name)

#define SYSCTL_NODE(parent, nbr, name, access, handler, descr)                \
	::kernel::sysctl_oid_list sysctl_##parent##_##name##_children;        \
	SYSCTL_OID(parent, nbr, name, ::kernel::CTLTYPE_NODE | (access),      \
	    &sysctl_##parent##_##name##_children, 0, handler, "N", descr)

#define SYSCTL_INT(parent, nbr, name, access, ptr, val, descr)                \
	SYSCTL_OID(parent, nbr, name, ::kernel::CTLTYPE_INT | (access), ptr, val, \
	    ::kernel::sysctl_handle_int, "I", descr)
#define SYSCTL_UINT(parent, nbr, name, access, ptr, val, descr)               \
	SYSCTL_OID(parent, nbr, name, ::kernel::CTLTYPE_UINT | (access), ptr, val, \
	    ::kernel::sysctl_handle_int, "IU", descr)
#define SYSCTL_LONG(parent, nbr, name, access, ptr, val, descr)               \
	SYSCTL_OID(parent, nbr, name, ::kernel::CTLTYPE_LONG | (access), ptr, val, \
	    ::kernel::sysctl_handle_long, "L", descr)
#define SYSCTL_ULONG(parent, nbr, name, access, ptr, val, descr)              \
	SYSCTL_OID(parent, nbr, name, ::kernel::CTLTYPE_ULONG | (access), ptr, val, \
	    ::kernel::sysctl_handle_long, "LU", descr)
#define SYSCTL_STRING(parent, nbr, name, access, arg, len, descr)             \
	SYSCTL_OID(parent, nbr, name, ::kernel::CTLTYPE_STRING | (access), arg, len, \
	    ::kernel::sysctl_handle_string, "A", descr)
#define SYSCTL_OPAQUE(parent, nbr, name, access, ptr, len, fmt, descr)        \
	SYSCTL_OID(parent, nbr, name, ::kernel::CTLTYPE_OPAQUE | (access), ptr, len, \
	    ::kernel::sysctl_handle_opaque, fmt, descr)
#define SYSCTL_STRUCT(parent, nbr, name, access, ptr, type, descr)            \
	SYSCTL_OID(parent, nbr, name, ::kernel::CTLTYPE_OPAQUE | (access), ptr, \
	    sizeof(struct type), ::kernel::sysctl_handle_opaque, "S," #type, descr)
#define SYSCTL_PROC(parent, nbr, name, access, ptr, arg, handler, fmt, descr) \
	SYSCTL_OID(parent, nbr, name, (access), ptr, arg, handler, fmt, descr)

// Dynamic nodes.
#define SYSCTL_ADD_NODE(ctx, parent, nbr, name, access, handler, descr)       \
	::kernel::sysctl_add_oid(ctx, parent, nbr, name,                      \
	    ::kernel::CTLTYPE_NODE | (access), nullptr, 0, handler, "N", descr)
#define SYSCTL_ADD_INT(ctx, parent, nbr, name, access, ptr, val, descr)       \
	::kernel::sysctl_add_oid(ctx, parent, nbr, name,                      \
	    ::kernel::CTLTYPE_INT | (access), ptr, val, ::kernel::sysctl_handle_int, "I", descr)
#define SYSCTL_ADD_UINT(ctx, parent, nbr, name, access, ptr, val, descr)      \
	::kernel::sysctl_add_oid(ctx, parent, nbr, name,                      \
	    ::kernel::CTLTYPE_UINT | (access), ptr, val, ::kernel::sysctl_handle_int, "IU", descr)
#define SYSCTL_ADD_LONG(ctx, parent, nbr, name, access, ptr, descr)           \
	::kernel::sysctl_add_oid(ctx, parent, nbr, name,                      \
	    ::kernel::CTLTYPE_LONG | (access), ptr, 0, ::kernel::sysctl_handle_long, "L", descr)
#define SYSCTL_ADD_STRING(ctx, parent, nbr, name, access, arg, len, descr)    \
	::kernel::sysctl_add_oid(ctx, parent, nbr, name,                      \
	    ::kernel::CTLTYPE_STRING | (access), arg, len, ::kernel::sysctl_handle_string, "A", descr)
#define SYSCTL_ADD_OPAQUE(ctx, parent, nbr, name, access, ptr, len, fmt, descr) \
	::kernel::sysctl_add_oid(ctx, parent, nbr, name,                      \
	    ::kernel::CTLTYPE_OPAQUE | (access), ptr, len, ::kernel::sysctl_handle_opaque, fmt, descr)
#define SYSCTL_ADD_PROC(ctx, parent, nbr, name, access, ptr, arg, handler, fmt, descr) \
	::kernel::sysctl_add_oid(ctx, parent, nbr, name, (access), ptr, arg, handler, fmt, descr)

// The top-level nodes.
SYSCTL_DECL(_sysctl);
SYSCTL_DECL(_kern);
SYSCTL_DECL(_vm);
SYSCTL_DECL(_vfs);
SYSCTL_DECL(_net);
SYSCTL_DECL(_debug);
SYSCTL_DECL(_hw);
SYSCTL_DECL(_machdep);
SYSCTL_DECL(_user);
SYSCTL_DECL(_p1003_1b);
SYSCTL_DECL(_compat);
SYSCTL_DECL(_security);
SYSCTL_DECL(_dev);

SET_DECLARE(sysctl_set, ::kernel::sysctl_oid);
