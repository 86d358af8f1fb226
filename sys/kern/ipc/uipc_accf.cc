// Accept filters: filters registered by name from modules, selected on a
// listening socket through an option, that delay a new connection until
// they are satisfied.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mutex.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Keeps a list of filters under one mutex and ties a chosen filter to a listening socket. Modules
// add and delete filters through the generic event handler; the socket option code looks one up by
// name and hangs a selection record with the filter's private data on the socket. List entries are
// never unlinked: deletion only clears the callback, so pointers held by sockets stay valid. The
// list has its own mutex, while the selection record is guarded by the socket lock.
MALLOC_DEFINE(M_ACCF, "accf", "accept filter data");

static accept_filter *accept_filtlsthd;
static mtx accept_filter_mtx;
int accept_filt_unloadable;

SYSCTL_NODE(_net, PF_INET, inet, CTLFLAG_RW, nullptr, "Internet Family");
SYSCTL_NODE(_net_inet, OID_AUTO, accf, CTLFLAG_RW, nullptr, "Accept filters");
SYSCTL_INT(_net_inet_accf, OID_AUTO, unloadable, CTLFLAG_RW, &accept_filt_unloadable, 0,
    "Allow unload of accept filters (not recommended)");

// The list lock comes up on first use: modules may register during start-up.
static mtx *
accf_lock()
{
	if (!(accept_filter_mtx.mtx_object.lo_flags & LO_INITIALIZED))
		mtx_init(&accept_filter_mtx, "accept_filter_mtx", nullptr, MTX_DEF);
	return &accept_filter_mtx;
}

// The caller must hold accept_filter_mtx. Deleted entries are still found; a null callback marks
// them.
static accept_filter *
accept_filt_find_locked(const char *name)
{
	for (accept_filter *p = accept_filtlsthd; p != nullptr; p = p->accf_next)
		if (strcmp(p->accf_name, name) == 0)
			return p;
	return nullptr;
}

// On success filt belongs to this code and may already be freed, so the caller must not use it
// afterwards.
int
accept_filt_add(accept_filter *filt)
{
	mtx_lock(accf_lock());
	accept_filter *p = accept_filt_find_locked(filt->accf_name);
	if (p != nullptr) {
		// A live callback means the name is taken. A null one means the filter was deleted
		// earlier, and the old entry is revived in place instead of adding a second with the same
		// name.
		if (p->accf_callback != nullptr) {
			mtx_unlock(&accept_filter_mtx);
			return EEXIST;
		}
		p->accf_callback = filt->accf_callback;
		mtx_unlock(&accept_filter_mtx);
		free(filt, M_ACCF);
		return 0;
	}
	filt->accf_next = accept_filtlsthd;
	accept_filtlsthd = filt;
	mtx_unlock(&accept_filter_mtx);
	return 0;
}

int
accept_filt_del(const char *name)
{
	mtx_lock(accf_lock());
	accept_filter *p = accept_filt_find_locked(name);
	if (p == nullptr) {
		mtx_unlock(&accept_filter_mtx);
		return ENOENT;
	}
	p->accf_callback = nullptr;
	mtx_unlock(&accept_filter_mtx);
	return 0;
}

accept_filter *
accept_filt_get(const char *name)
{
	mtx_lock(accf_lock());
	accept_filter *p = accept_filt_find_locked(name);
	// The pointer outlives the lock because entries stay on the list for good.
	mtx_unlock(&accept_filter_mtx);
	return p;
}

int
accept_filt_generic_mod_event(module *, int event, void *data)
{
	auto *accfp = static_cast<accept_filter *>(data);
	switch (event) {
	case MOD_LOAD: {
		// The list gets a heap copy and not the module's own record, since accept_filt_add may
		// free what it is given.
		auto *p = static_cast<accept_filter *>(malloc(sizeof(accept_filter), M_ACCF, M_WAITOK));
		memcpy(p, accfp, sizeof(*p));
		return accept_filt_add(p);
	}
	case MOD_UNLOAD:
		// Unloading is refused until the administrator sets the unloadable sysctl.
		if (!accept_filt_unloadable)
			return EOPNOTSUPP;
		return accept_filt_del(accfp->accf_name);
	case MOD_SHUTDOWN:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
do_setopt_accept_filter(socket *so, sockopt *sopt)
{
	// A missing option or value means removal. With sopt null the listening check is skipped, so a
	// caller can clear the filter whatever state the socket is in.
	if (sopt == nullptr || sopt->sopt_val == nullptr) {
		SOCK_LOCK(so);
		if (!(so->so_options & SO_ACCEPTCONN) && sopt != nullptr) {
			SOCK_UNLOCK(so);
			return EINVAL;
		}
		so_accf_sel *af = so->so_accf;
		if (af != nullptr) {
			// The filter's destroy hook runs while the selection record is still attached, because
			// it gets only the socket and may need the record to find its data.
			if (af->so_accept_filter != nullptr &&
			    af->so_accept_filter->accf_destroy != nullptr)
				af->so_accept_filter->accf_destroy(so);
			if (af->so_accept_filter_str != nullptr)
				free(af->so_accept_filter_str, M_ACCF);
			free(af, M_ACCF);
			so->so_accf = nullptr;
		}
		so->so_options &= ~SO_ACCEPTFILTER;
		SOCK_UNLOCK(so);
		return 0;
	}
	auto *afap = static_cast<accept_filter_arg *>(
	    malloc(sizeof(accept_filter_arg), M_TEMP, M_WAITOK | M_ZERO));
	int error = sooptcopyin(sopt, afap, sizeof(*afap), sizeof(*afap));
	if (error) {
		free(afap, M_TEMP);
		return error;
	}
	// The strings come from the user and may lack a terminator; the lookup and copies below rely
	// on one.
	afap->af_name[sizeof(afap->af_name) - 1] = '\0';
	afap->af_arg[sizeof(afap->af_arg) - 1] = '\0';
	accept_filter *afp = accept_filt_get(afap->af_name);
	if (afp == nullptr) {
		free(afap, M_TEMP);
		return ENOENT;
	}
	// Allocated before the socket lock is taken, since an M_WAITOK allocation may sleep and must
	// not do so under a mutex.
	auto *af = static_cast<so_accf_sel *>(malloc(sizeof(so_accf_sel), M_ACCF, M_WAITOK | M_ZERO));
	if (afp->accf_create != nullptr && afap->af_name[0] != '\0') {
		size_t len = strlen(afap->af_name) + 1;
		af->so_accept_filter_str = static_cast<char *>(malloc(len, M_ACCF, M_WAITOK));
		strcpy(af->so_accept_filter_str, afap->af_name);
	}
	SOCK_LOCK(so);
	// A filter already in place has to be removed before another can be set.
	if (!(so->so_options & SO_ACCEPTCONN) || so->so_accf != nullptr) {
		error = EINVAL;
	} else {
		if (afp->accf_create != nullptr) {
			af->so_accept_filter_arg = afp->accf_create(so, afap->af_arg);
			if (af->so_accept_filter_arg == nullptr)
				error = EINVAL;
		}
		if (error == 0) {
			af->so_accept_filter = afp;
			so->so_accf = af;
			so->so_options |= SO_ACCEPTFILTER;
			// The socket now owns the record; clearing the pointer keeps the cleanup below from
			// freeing it. On any error it is still set and gets freed there.
			af = nullptr;
		}
	}
	SOCK_UNLOCK(so);
	if (af != nullptr) {
		if (af->so_accept_filter_str != nullptr)
			free(af->so_accept_filter_str, M_ACCF);
		free(af, M_ACCF);
	}
	free(afap, M_TEMP);
	return error;
}

int
do_getopt_accept_filter(socket *so, sockopt *sopt)
{
	auto *afap = static_cast<accept_filter_arg *>(
	    malloc(sizeof(accept_filter_arg), M_TEMP, M_WAITOK | M_ZERO));
	int error = 0;
	SOCK_LOCK(so);
	if (!(so->so_options & SO_ACCEPTCONN) || !(so->so_options & SO_ACCEPTFILTER) ||
	    so->so_accf == nullptr) {
		error = EINVAL;
	} else {
		strlcpy(afap->af_name, so->so_accf->so_accept_filter->accf_name,
		    sizeof(afap->af_name));
		if (so->so_accf->so_accept_filter_str != nullptr)
			strlcpy(afap->af_arg, so->so_accf->so_accept_filter_str,
			    sizeof(afap->af_arg));
	}
	SOCK_UNLOCK(so);
	// The answer was gathered under the socket lock, but it is copied out only after the unlock,
	// because touching user memory may sleep.
	if (error == 0)
		error = sooptcopyout(sopt, afap, sizeof(*afap));
	free(afap, M_TEMP);
	return error;
}

} // namespace kernel
