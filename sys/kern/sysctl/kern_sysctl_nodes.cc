// The top-level sysctl nodes, the internal nodes under "sysctl" (name and
// number conversions, the depth-first walk) and the kernel's own leaves.

#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Declares the top-level nodes and answers the internal queries 0.1 to 0.5 about the tree below
// sysctl__children. Queries 1, 2, 4 and 5 are nodes with a handler, so sysctl_root passes them the
// rest of the caller's MIB as arg1 and arg2; query 3 is a leaf that takes a dotted name as its new
// value. The walk behind query 2 depends on each child list being in ascending oid_number order.
// The host name and secure level handlers let the standard handlers work on a local copy and store
// the result themselves under a mutex.
MALLOC_DECLARE(M_SYSCTL);

} // namespace kernel

using namespace kernel;

SYSCTL_NODE(, 0, sysctl, CTLFLAG_RW, nullptr, "Sysctl internal magic");
SYSCTL_NODE(, CTL_KERN, kern, CTLFLAG_RW, nullptr, "High kernel, proc, limits &c");
SYSCTL_NODE(, CTL_VM, vm, CTLFLAG_RW, nullptr, "Virtual memory");
SYSCTL_NODE(, CTL_VFS, vfs, CTLFLAG_RW, nullptr, "File system");
SYSCTL_NODE(, CTL_NET, net, CTLFLAG_RW, nullptr, "Network, (see socket.h)");
SYSCTL_NODE(, CTL_DEBUG, debug, CTLFLAG_RW, nullptr, "Debugging");
SYSCTL_NODE(, CTL_HW, hw, CTLFLAG_RW, nullptr, "hardware");
SYSCTL_NODE(, CTL_MACHDEP, machdep, CTLFLAG_RW, nullptr, "machine dependent");
SYSCTL_NODE(, CTL_USER, user, CTLFLAG_RW, nullptr, "user-level");
SYSCTL_NODE(, CTL_P1003_1B, p1003_1b, CTLFLAG_RW, nullptr, "p1003_1b, (see p1003_1b.h)");
SYSCTL_NODE(, OID_AUTO, compat, CTLFLAG_RW, nullptr, "Compatibility code");
SYSCTL_NODE(, OID_AUTO, security, CTLFLAG_RW, nullptr, "Security");
SYSCTL_NODE(, OID_AUTO, dev, CTLFLAG_RW, nullptr, "");

namespace kernel {

// 0.1: the dotted name of a MIB.
static int
sysctl_sysctl_name(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	int *name = static_cast<int *>(arg1);
	u_int namelen = arg2;
	sysctl_oid_list *lsp = &sysctl__children, *lsp2;
	int error = 0;
	// Fits the longest int, "-2147483648": 11 characters and the terminator.
	char buf[12];

	while (namelen) {
		if (lsp == nullptr) {
			snprintf(buf, sizeof(buf), "%d", *name);
			// oldidx is nonzero once a component has gone out, so the dot precedes each component
			// but the first.
			if (req->oldidx)
				error = SYSCTL_OUT(req, ".", 1);
			if (!error)
				error = SYSCTL_OUT(req, buf, strlen(buf));
			if (error)
				return error;
			namelen--;
			name++;
			continue;
		}
		lsp2 = nullptr;
		sysctl_oid *oid;
		for (oid = lsp->slh_first; oid; oid = oid->oid_link) {
			if (oid->oid_number != *name)
				continue;
			if (req->oldidx)
				error = SYSCTL_OUT(req, ".", 1);
			if (!error)
				error = SYSCTL_OUT(req, oid->oid_name, strlen(oid->oid_name));
			if (error)
				return error;
			namelen--;
			name++;
			// lsp2 stays null below a leaf or a node with a handler, so what follows prints as
			// numbers: the MIB 0, 2, 1 gives "sysctl.next.1".
			if ((oid->oid_kind & CTLTYPE) == CTLTYPE_NODE && oid->oid_handler == nullptr)
				lsp2 = SYSCTL_CHILDREN(oid);
			break;
		}
		if (oid == nullptr) {
			// This component, and every later one, prints as a number.
			lsp = nullptr;
			// The component was not consumed; the next pass prints it through the numeric branch.
			continue;
		}
		lsp = lsp2;
	}
	return SYSCTL_OUT(req, "", 1);
}
SYSCTL_NODE(_sysctl, 1, name, CTLFLAG_RD, sysctl_sysctl_name, "");

// A node with a handler ends a descent just as a leaf does, because its handler interprets the
// rest of the MIB itself.
static bool
is_leaf_or_handler(const sysctl_oid *oidp)
{
	return (oidp->oid_kind & CTLTYPE) != CTLTYPE_NODE || oidp->oid_handler != nullptr;
}

// The next leaf after name in depth-first order; true when none follows.
static bool
sysctl_sysctl_next_ls(sysctl_oid_list *lsp, int *name, u_int namelen, int *next,
    int *len, int level, sysctl_oid **oidpp)
{
	*len = level;
	// Each level writes its own slot of next and sets *len to its depth. A false result is passed
	// straight up, so the deepest level's *len and *oidpp stand as the answer.
	for (sysctl_oid *oidp = lsp->slh_first; oidp; oidp = oidp->oid_link) {
		*next = oidp->oid_number;
		*oidpp = oidp;
		// The slot already holds this entry's number, but a later sibling overwrites it; the
		// subtree is passed over as well.
		if (oidp->oid_kind & CTLFLAG_SKIP)
			continue;
		// The starting name is used up, so the first leaf met from here on is the successor.
		if (namelen == 0) {
			if (is_leaf_or_handler(oidp))
				return false;
			lsp = SYSCTL_CHILDREN(oidp);
			if (!sysctl_sysctl_next_ls(lsp, nullptr, 0, next + 1, len, level + 1, oidpp))
				return false;
			*len = level;
			// The subtree held no leaf and the recursion left *len one too deep, hence the reset
			// just above.
			continue;
		}
		if (oidp->oid_number < *name)
			continue;
		if (oidp->oid_number > *name) {
			if (is_leaf_or_handler(oidp))
				return false;
			lsp = SYSCTL_CHILDREN(oidp);
			if (!sysctl_sysctl_next_ls(lsp, name + 1, namelen - 1, next + 1, len,
			    level + 1, oidpp))
				return false;
			goto emptynode;
		}
		// This leaf is the starting point itself; its successor is a later sibling.
		if (is_leaf_or_handler(oidp))
			continue;
		lsp = SYSCTL_CHILDREN(oidp);
		// The successor may still lie inside the matched node. Take node 1 with leaves 1 and 2,
		// and node 2 with leaf 1: from 1.2 the recursion runs off the end of node 1 and returns
		// true, then the loop enters node 2 and yields 2.1 with *len 2.
		if (!sysctl_sysctl_next_ls(lsp, name + 1, namelen - 1, next + 1, len, level + 1,
		    oidpp))
			return false;
	emptynode:
		// Later siblings have numbers above *name, so with namelen 1 they recurse with a length of
		// 0 and are searched from their first entry.
		namelen = 1;
		*len = level;
	}
	return true;
}

// 0.2: the MIB of the next leaf.
static int
sysctl_sysctl_next(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	int *name = static_cast<int *>(arg1);
	u_int namelen = arg2;
	int newoid[CTL_MAXNAME], copy[CTL_MAXNAME];
	int j;
	sysctl_oid *oid = nullptr;
	// copy and newoid hold CTL_MAXNAME entries, so the length is checked before the loop fills
	// copy.
	if (namelen > u_int(CTL_MAXNAME))
		return EINVAL;
	for (u_int k = 0; k < namelen; k++)
		copy[k] = name[k];
	if (sysctl_sysctl_next_ls(&sysctl__children, copy, namelen, newoid, &j, 1, &oid))
		return ENOENT;
	// Callers list the tree by feeding each answer back in; an answer equal to the question would
	// keep them looping for ever.
	if (u_int(j) == namelen) {
		bool same = true;
		for (u_int k = 0; k < namelen; k++)
			if (newoid[k] != name[k])
				same = false;
		if (same) {
			// No progress: a broken tree.
			printf("Bad oid %s", oid->oid_name);
			for (u_int k = 0; k < namelen; k++)
				printf(":0x%x", name[k]);
			printf("\n");
			return ENOENT;
		}
	}
	return SYSCTL_OUT(req, newoid, j * sizeof(int));
}
SYSCTL_NODE(_sysctl, 2, next, CTLFLAG_RD, sysctl_sysctl_next, "");

// Cuts name at its dots in place, so the string must be writable and is not whole afterwards. On
// success *len is the number of components stored in oid.
static int
name2oid(char *name, int *oid, int *len, sysctl_oid **oidpp)
{
	sysctl_oid_list *lsp = &sysctl__children;
	*len = 0;
	char *p = name;
	for (;;) {
		char *dot = strchr(p, '.');
		if (dot)
			*dot = '\0';
		sysctl_oid *oidp = sysctl_find_oidname(p, lsp);
		// The length is tested before the store, so oid never receives more than CTL_MAXNAME
		// numbers.
		if (oidp == nullptr || *len >= CTL_MAXNAME)
			return ENOENT;
		*oid++ = oidp->oid_number;
		(*len)++;
		if (dot == nullptr) {
			if (oidpp)
				*oidpp = oidp;
			return 0;
		}
		if (is_leaf_or_handler(oidp))
			return ENOENT;
		lsp = SYSCTL_CHILDREN(oidp);
		p = dot + 1;
	}
}

// 0.3: the MIB of a dotted name.
static int
sysctl_sysctl_name2oid(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (!req->newlen)
		return ENOENT;
	if (req->newlen >= MAXPATHLEN_SYSCTL)
		return ENAMETOOLONG;
	auto *p = static_cast<char *>(malloc(req->newlen + 1, M_SYSCTL, M_WAITOK));
	int error = SYSCTL_IN(req, p, req->newlen);
	if (error) {
		free(p, M_SYSCTL);
		return error;
	}
	p[req->newlen] = '\0';
	size_t l = strlen(p);
	// One trailing dot is dropped: "kern." is looked up as "kern", while "." becomes empty and
	// ends in ENOENT.
	if (l > 0 && p[l - 1] == '.')
		p[l - 1] = '\0';
	int oid[CTL_MAXNAME], len = 0;
	error = p[0] ? name2oid(p, oid, &len, nullptr) : ENOENT;
	free(p, M_SYSCTL);
	if (error)
		return error;
	return SYSCTL_OUT(req, oid, len * sizeof(int));
}
// The name arrives as a new value, which makes the request a write; without CTLFLAG_ANYBODY,
// sysctl_root would demand privilege for a mere lookup.
SYSCTL_PROC(_sysctl, 3, name2oid, CTLFLAG_RW | CTLFLAG_ANYBODY, nullptr, 0,
    sysctl_sysctl_name2oid, "I", "");

// 0.4: kind and format of a node.
static int
sysctl_sysctl_oidfmt(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	sysctl_oid *oid;
	int error = sysctl_find_oid(static_cast<int *>(arg1), arg2, &oid, nullptr, req);
	if (error)
		return error;
	if (oid->oid_fmt == nullptr)
		return ENOENT;
	// The reply is the kind word followed directly by the terminated format string, so a reader
	// finds the format at offset sizeof(oid_kind).
	error = SYSCTL_OUT(req, &oid->oid_kind, sizeof(oid->oid_kind));
	if (error)
		return error;
	return SYSCTL_OUT(req, oid->oid_fmt, strlen(oid->oid_fmt) + 1);
}
SYSCTL_NODE(_sysctl, 4, oidfmt, CTLFLAG_RD, sysctl_sysctl_oidfmt, "");

// 0.5: description of a node.
static int
sysctl_sysctl_oiddescr(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	sysctl_oid *oid;
	int error = sysctl_find_oid(static_cast<int *>(arg1), arg2, &oid, nullptr, req);
	if (error)
		return error;
	if (oid->oid_descr == nullptr)
		return ENOENT;
	return SYSCTL_OUT(req, oid->oid_descr, strlen(oid->oid_descr) + 1);
}
SYSCTL_NODE(_sysctl, 5, oiddescr, CTLFLAG_RD, sysctl_sysctl_oiddescr, "");

// The kernel's own leaves.

char hostname[256];
int securelevel = -1;
mtx securelevel_mtx;
int regression_securelevel_nonmonotonic = 0;
int secureconsole = 1;

// A jailed process reads and, when its jail allows, writes its jail's
// host name instead of the system's.
static int
sysctl_hostname(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	ucred *cred = req->td != nullptr ? req->td->td_ucred : nullptr;
	if (cred == nullptr || !jailed(cred))
		return sysctl_handle_string(oidp, hostname, sizeof(hostname), req);
	if (req->newptr != nullptr && jail_set_hostname_allowed == 0)
		return EPERM;
	prison *pr = cred->cr_prison;
	char buf[sizeof(hostname)];
	// The mutex covers just the copy, since sysctl_handle_string allocates with M_WAITOK and may
	// sleep, which is not allowed with a mutex held.
	mtx_lock(&pr->pr_mtx);
	strlcpy(buf, pr->pr_host, sizeof(buf));
	mtx_unlock(&pr->pr_mtx);
	int error = sysctl_handle_string(oidp, buf, sizeof(buf), req);
	if (error == 0 && req->newptr != nullptr) {
		mtx_lock(&pr->pr_mtx);
		strlcpy(pr->pr_host, buf, sizeof(pr->pr_host));
		mtx_unlock(&pr->pr_mtx);
	}
	return error;
}
// CTLFLAG_PRISON lets a jailed superuser through the privilege check in sysctl_root, leaving the
// decision to jail_set_hostname_allowed.
SYSCTL_PROC(_kern, KERN_HOSTNAME, hostname, CTLTYPE_STRING | CTLFLAG_RW | CTLFLAG_PRISON, nullptr,
    0, sysctl_hostname, "A", "Hostname");

static int
sysctl_kern_securelvl(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	// The new value lands in this local, so it can be judged before securelevel changes.
	int level = securelevel;
	int error = sysctl_handle_int(oidp, &level, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	// The level may only rise.
	mtx_guard g(&securelevel_mtx);
	// Compares with the current level under the lock, not with the one read above: if another
	// writer has raised it from 0 to 2 meanwhile, a request for 1 is refused. An equal level
	// passes.
	if (!regression_securelevel_nonmonotonic && level < securelevel)
		return EPERM;
	securelevel = level;
	return 0;
}
SYSCTL_PROC(_kern, KERN_SECURELVL, securelevel, CTLTYPE_INT | CTLFLAG_RW | CTLFLAG_PRISON,
    nullptr, 0, sysctl_kern_securelvl, "I", "Current secure level");

SYSCTL_INT(_kern, KERN_SECURECONSOLE, secureconsole, CTLFLAG_RW, &secureconsole, 0,
    "Current security of console");

} // namespace kernel
