// Sysctl lookup, dispatch, kernel requests and the standard handlers.

#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Resolves a MIB to its node, checks whether the request may write there and runs the handler.
// kernel_sysctl fills a sysctl_req with copy functions for kernel buffers, takes sysctllock and
// calls sysctl_root, which looks the node up with sysctl_find_oid. Handlers move data with
// SYSCTL_OUT and SYSCTL_IN, so they need not know whose buffers they serve. The standard handlers
// send the old value first and then store the new one, a null newptr meaning that the request just
// reads.
MALLOC_DECLARE(M_SYSCTLTMP);

int
sysctl_find_oid(int *name, u_int namelen, sysctl_oid **noid, int *nindx, sysctl_req *req)
{
	sysctl_oid *oid = sysctl__children.slh_first;
	u_int indx = 0;
	// Bounded by the caller's length too: never read past its MIB.
	while (oid != nullptr && indx < u_int(CTL_MAXNAME) && indx < namelen) {
		// A mismatch moves along the siblings without consuming a component; a match goes down one
		// level.
		if (oid->oid_number != name[indx]) {
			oid = oid->oid_link;
			continue;
		}
		indx++;
		// The flag counts on each matched component, so a flagged node covers what lies below it.
		// Once unlocked, sysctl_wire_old_buffer leaves the request alone.
		if ((oid->oid_kind & CTLFLAG_NOLOCK) && req != nullptr)
			req->lock = REQ_UNLOCKED;
		if ((oid->oid_kind & CTLTYPE) == CTLTYPE_NODE) {
			if (oid->oid_handler != nullptr || indx == namelen) {
				*noid = oid;
				if (nindx != nullptr)
					*nindx = indx;
				return 0;
			}
			oid = SYSCTL_CHILDREN(oid)->slh_first;
		} else if (indx == namelen) {
			*noid = oid;
			if (nindx != nullptr)
				*nindx = indx;
			return 0;
		} else {
			// Components are left over, but a leaf has nothing below it.
			return ENOTDIR;
		}
	}
	// Also the result for an empty MIB, since the loop then never runs.
	return ENOENT;
}

int
sysctl_root(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	sysctl_oid *oid;
	int indx;
	int error = sysctl_find_oid(static_cast<int *>(arg1), arg2, &oid, &indx, req);
	if (error)
		return error;
	// sysctl_find_oid accepts a plain node so that its format or description can be queried, but
	// such a node has no value to read or write.
	if ((oid->oid_kind & CTLTYPE) == CTLTYPE_NODE && oid->oid_handler == nullptr)
		return EISDIR;
	// Reads skip all of these checks; a null newptr is what marks a read.
	if (req->newptr != nullptr) {
		if (!(oid->oid_kind & CTLFLAG_WR))
			return EPERM;
		if (oid->oid_kind & CTLFLAG_SECURE) {
			int lvl = (oid->oid_kind & CTLMASK_SECURE) >> CTLSHIFT_SECURE;
			error = securelevel_gt(req->td != nullptr ? req->td->td_ucred : nullptr, lvl);
			if (error)
				return error;
		}
		// A request without a thread is the kernel's own.
		if (!(oid->oid_kind & CTLFLAG_ANYBODY) && req->td != nullptr) {
			error = suser_cred(req->td->td_ucred,
			    oid->oid_kind & CTLFLAG_PRISON ? SUSER_ALLOWJAIL : 0);
			if (error)
				return error;
		}
	}
	if (oid->oid_handler == nullptr)
		return EINVAL;
	if ((oid->oid_kind & CTLTYPE) == CTLTYPE_NODE)
		return oid->oid_handler(oid, static_cast<int *>(arg1) + indx, arg2 - indx, req);
	return oid->oid_handler(oid, oid->oid_arg1, oid->oid_arg2, req);
}

// Kernel buffers: the old index always advances by the whole length, so a
// request without room still learns what it needs.
static int
sysctl_old_kernel(sysctl_req *req, const void *p, size_t l)
{
	size_t i = 0;
	if (req->oldptr != nullptr) {
		i = l;
		// Tested before the subtraction, because oldidx may already be past oldlen and the
		// unsigned difference would wrap. With oldlen 10, oldidx 8 and l 4, two bytes are copied,
		// oldidx becomes 12 and ENOMEM results.
		if (req->oldlen <= req->oldidx)
			i = 0;
		else if (i > req->oldlen - req->oldidx)
			i = req->oldlen - req->oldidx;
		if (i > 0)
			bcopy(p, static_cast<char *>(req->oldptr) + req->oldidx, i);
	}
	req->oldidx += l;
	if (req->oldptr != nullptr && i != l)
		return ENOMEM;
	return 0;
}

static int
sysctl_new_kernel(sysctl_req *req, void *p, size_t l)
{
	if (req->newptr == nullptr)
		return 0;
	// Short input is refused whole. newidx grows only after this test, so it never passes newlen
	// and the difference cannot wrap.
	if (req->newlen - req->newidx < l)
		return EINVAL;
	bcopy(static_cast<const char *>(req->newptr) + req->newidx, p, l);
	req->newidx += l;
	return 0;
}

int
kernel_sysctl(thread *td, int *name, u_int namelen, void *old, size_t *oldlenp,
    const void *newp, size_t newlen, size_t *retval, int flags)
{
	sysctl_req req = {};
	req.td = td;
	req.flags = flags;
	if (oldlenp != nullptr)
		req.oldlen = *oldlenp;
	req.validlen = req.oldlen;
	if (old != nullptr)
		req.oldptr = old;
	if (newp != nullptr) {
		req.newlen = newlen;
		req.newptr = newp;
	}
	req.oldfunc = sysctl_old_kernel;
	req.newfunc = sysctl_new_kernel;
	req.lock = REQ_LOCKED;

	// Handlers are serialised.
	sx_xlock(&sysctllock);
	int error = sysctl_root(nullptr, name, namelen, &req);
	sx_xunlock(&sysctllock);
	// ENOMEM carries on so that the caller still learns how many bytes were stored.
	if (error && error != ENOMEM)
		return error;
	if (retval != nullptr) {
		// oldidx counts what the handler offered, which can exceed the buffer; then the buffer's
		// size is reported. With no buffer the full count is the size needed.
		if (req.oldptr != nullptr && req.oldidx > req.validlen)
			*retval = req.validlen;
		else
			*retval = req.oldidx;
	}
	return error;
}

int
kernel_sysctlbyname(thread *td, const char *name, void *old, size_t *oldlenp,
    const void *newp, size_t newlen, size_t *retval, int flags)
{
	int oid[CTL_MAXNAME];
	// Query 0.3 turns the name, passed as the new value, into a MIB. plen comes back in bytes,
	// hence the division below.
	int name2oid[2] = {0, 3};
	size_t oidlen = sizeof(oid), plen;
	int error = kernel_sysctl(td, name2oid, 2, oid, &oidlen, name, strlen(name),
	    &plen, flags);
	if (error)
		return error;
	return kernel_sysctl(td, oid, plen / sizeof(int), old, oldlenp, newp, newlen,
	    retval, flags);
}

int
sysctl_wire_old_buffer(sysctl_req *req, size_t len)
{
	// A len of 0, or one not below oldlen, stands for the whole buffer.
	size_t wiredlen = (len > 0 && len < req->oldlen) ? len : req->oldlen;
	// Kernel buffers cannot fault; only user buffers are wired, which the
	// user-memory layer does once it exists.
	if (req->lock == REQ_LOCKED && req->oldptr != nullptr &&
	    req->oldfunc != sysctl_old_kernel) {
		// Leaving REQ_LOCKED makes a second call do nothing, so validlen is set once.
		req->lock = REQ_WIRED;
		req->validlen = wiredlen;
	}
	return 0;
}

// Standard handlers.

int
sysctl_handle_int(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	int tmpout = arg1 ? *static_cast<int *>(arg1) : arg2;
	int error = SYSCTL_OUT(req, &tmpout, sizeof(int));
	if (error || req->newptr == nullptr)
		return error;
	// With no variable behind it the value is the constant arg2, which cannot be set.
	if (arg1 == nullptr)
		return EPERM;
	return SYSCTL_IN(req, arg1, sizeof(int));
}

int
sysctl_handle_char(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	int tmpout = arg1 ? *static_cast<u_char *>(arg1) : (arg2 & 0xff);
	int error = SYSCTL_OUT(req, &tmpout, sizeof(int));
	if (error || req->newptr == nullptr)
		return error;
	if (arg1 == nullptr)
		return EPERM;
	// The value travels as an int, so it is read into an int first; copying straight to arg1 would
	// overwrite the bytes after the char.
	int tmpin;
	error = SYSCTL_IN(req, &tmpin, sizeof(int));
	if (error == 0)
		*static_cast<u_char *>(arg1) = static_cast<u_char>(tmpin);
	return error;
}

int
sysctl_handle_long(sysctl_oid *, void *arg1, int, sysctl_req *req)
{
	if (arg1 == nullptr)
		return EINVAL;
	int error = SYSCTL_OUT(req, arg1, sizeof(long));
	if (error || req->newptr == nullptr)
		return error;
	return SYSCTL_IN(req, arg1, sizeof(long));
}

int
sysctl_handle_string(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	auto *str = static_cast<char *>(arg1);
	char *tmparg;
	size_t outlen;
	// Snapshot the string; if it grew while we copied, copy again.
	for (;;) {
		outlen = strlen(str) + 1;
		tmparg = static_cast<char *>(malloc(outlen, M_SYSCTLTMP, M_WAITOK));
		// strlcpy returns the full length of its source, so a result of outlen or more means the
		// string no longer fits.
		if (strlcpy(tmparg, str, outlen) < outlen)
			break;
		free(tmparg, M_SYSCTLTMP);
	}
	int error = SYSCTL_OUT(req, tmparg, outlen);
	free(tmparg, M_SYSCTLTMP);
	if (error || req->newptr == nullptr)
		return error;
	// Keeps a byte for the terminator: a 256-byte buffer takes at most 255. An arg2 of 0 refuses
	// each write.
	if (req->newlen - req->newidx >= size_t(arg2))
		return EINVAL;
	size_t n = req->newlen - req->newidx;
	error = SYSCTL_IN(req, str, n);
	str[n] = '\0';
	return error;
}

int
sysctl_handle_opaque(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	// A copy-out may fault and sleep, and whoever runs meanwhile may
	// change the record: a copy made across a switch is taken again from
	// the same place in the request, up to three attempts in all.
	thread *td = curthread;
	// Holds oldidx as it was, so a repeated copy-out overwrites the earlier one instead of
	// following it.
	sysctl_req before = *req;
	int error;
	for (int tries = 1;; tries++) {
		u_int generation = td->td_generation;
		error = SYSCTL_OUT(req, arg1, arg2);
		if (error)
			return error;
		if (generation == td->td_generation || tries == 3)
			break;
		*req = before;
	}
	if (req->newptr == nullptr)
		return 0;
	return SYSCTL_IN(req, arg1, arg2);
}

int
sysctl_msec_to_ticks(sysctl_oid *oidp, void *arg1, int, sysctl_req *req)
{
	auto *ticksp = static_cast<int *>(arg1);
	// Widened because the product can pass the int range: 3,000,000 ticks times 1000 is
	// 3,000,000,000.
	int ms = int(int64_t(*ticksp) * 1000 / hz);
	int error = sysctl_handle_int(oidp, &ms, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	// Rounds down: at hz 100, 25 ms becomes 2 ticks and reads back as 20, while 5 ms becomes 0 and
	// is refused.
	int t = int(int64_t(ms) * hz / 1000);
	if (t <= 0)
		return EINVAL;
	*ticksp = t;
	return 0;
}

} // namespace kernel
