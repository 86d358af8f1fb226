// GEOM control requests: copying a request's parameters in and back, the
// parameter helpers of the class control methods, the first-error rule and
// the request dump.

#include "geom/ctl/geom_ctl.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/sbuf.h"
#include "sys/stdarg.h"
#include "sys/systm.h"
#include "sys/uaccess.h"

namespace kernel {

// Carries one control request through its life in the kernel. g_ctl_ioctl_ctl probes the caller's
// error buffer, lets gctl_copyin replace user addresses with kernel copies, runs the dispatcher,
// sends changed values back and releases the copies. The request itself holds the shared state:
// nerror is an error number, a finished serror is an error text, and either one keeps the
// dispatcher from running. Flags in each parameter record tell which copies exist, and the helpers
// and gctl_free go by them.
MALLOC_DEFINE(M_GEOM_CTL, "GEOM ctl", "GEOM control requests");

bool gctl_debug;

// Returns 0 when fmt became the request's text, otherwise the number in nerror. A second call
// after a first text finds the buffer finished, turns a zero nerror into EEXIST and returns it.
int
gctl_error(gctl_req *req, const char *fmt, ...)
{
	if (req == nullptr)
		return EINVAL;
	// Only the first text is kept.
	if (req->serror != nullptr && sbuf_done(req->serror)) {
		if (req->nerror == 0)
			req->nerror = EEXIST;
		return req->nerror;
	}
	// A number recorded earlier, such as that of a failed copyin, wins: no text is formed after
	// it.
	if (req->nerror != 0)
		return req->nerror;
	if (req->serror == nullptr)
		req->serror = sbuf_new(nullptr, nullptr, 0, SBUF_AUTOEXTEND);
	va_list ap;
	va_start(ap, fmt);
	sbuf_vprintf(req->serror, fmt, ap);
	va_end(ap);
	// Finishing is what makes the text count: has_text looks for sbuf_done, and g_ctl_ioctl_ctl
	// starts each request with an empty, unfinished buffer.
	sbuf_finish(req->serror);
	if (gctl_debug)
		printf("gctl %p error \"%s\"\n", static_cast<void *>(req), sbuf_data(req->serror));
	return 0;
}

namespace {

bool
has_text(gctl_req *req)
{
	return req->serror != nullptr && sbuf_done(req->serror);
}

// Copies the argument array and every name and value in; stops at the
// first failure, with the error number or text recorded.
void
gctl_copyin(gctl_req *req)
{
	// Bounds the allocation below to 1025 records of 32 bytes, 32800 in all. Zeroing narg and arg
	// leaves gctl_free nothing to walk.
	if (req->narg > GCTL_MAXARGS) {
		req->nerror = ENOMEM;
		req->narg = 0;
		req->arg = nullptr;
		return;
	}
	gctl_req_arg *uarg = req->arg;
	// The extra record keeps the size above zero when narg is 0.
	auto *ap = static_cast<gctl_req_arg *>(malloc(sizeof(gctl_req_arg) * (req->narg + 1),
	    M_GEOM_CTL, M_WAITOK));
	if (req->narg > 0 && copyin(user_ptr<const gctl_req_arg>::from_raw(uarg), ap,
	    sizeof(gctl_req_arg) * req->narg) != 0) {
		free(ap, M_GEOM_CTL);
		req->nerror = ENOMEM;
		req->narg = 0;
		req->arg = nullptr;
		return;
	}
	// The flags arrive as the caller set them. The kernel bits are cleared in every record before
	// the first early return, since gctl_free walks the whole array and would otherwise free
	// addresses not allocated here.
	for (u_int i = 0; i < req->narg; i++) {
		ap[i].flag &= ~(GCTL_PARAM_NAMEKERNEL | GCTL_PARAM_VALUEKERNEL | GCTL_PARAM_CHANGED);
		ap[i].kvalue = nullptr;
	}
	req->arg = ap;
	for (u_int i = 0; i < req->narg; i++) {
		if (ap[i].nlen < 1 || ap[i].nlen > GCTL_MAXNAMELEN) {
			(void)gctl_error(req, "wrong param name length %d: %d", int(i),
			    int(ap[i].nlen));
			return;
		}
		auto *name = static_cast<char *>(malloc(ap[i].nlen, M_GEOM_CTL, M_WAITOK));
		int error = copyin(user_ptr<const char>::from_raw(ap[i].name), name, ap[i].nlen);
		if (error != 0) {
			free(name, M_GEOM_CTL);
			req->nerror = error;
			return;
		}
		if (name[ap[i].nlen - 1] != '\0') {
			free(name, M_GEOM_CTL);
			(void)gctl_error(req, "unterminated param name");
			return;
		}
		// From here the record owns the name and gctl_free releases it; the failure paths above
		// had to free it themselves.
		ap[i].name = name;
		ap[i].flag |= GCTL_PARAM_NAMEKERNEL;
		// Zero is refused as well, which keeps the index len - 1 below inside the value.
		if (ap[i].len <= 0) {
			(void)gctl_error(req, "negative param length");
			return;
		}
		if (ap[i].len > GCTL_MAXVALUE) {
			(void)gctl_error(req, "param %s too long", name);
			return;
		}
		auto *value = static_cast<char *>(malloc(size_t(ap[i].len), M_GEOM_CTL, M_WAITOK));
		error = copyin(user_ptr<const void>::from_raw(ap[i].value), value,
		    size_t(ap[i].len));
		if (error != 0) {
			free(value, M_GEOM_CTL);
			req->nerror = error;
			return;
		}
		if ((ap[i].flag & GCTL_PARAM_ASCII) && value[ap[i].len - 1] != '\0') {
			free(value, M_GEOM_CTL);
			(void)gctl_error(req, "unterminated param value");
			return;
		}
		ap[i].kvalue = value;
		ap[i].flag |= GCTL_PARAM_VALUEKERNEL;
	}
}

void
gctl_copyout(gctl_req *req)
{
	for (u_int i = 0; i < req->narg; i++) {
		gctl_req_arg *ap = &req->arg[i];
		if ((ap->flag & GCTL_PARAM_CHANGED) == 0)
			continue;
		int error = copyout(ap->kvalue, user_ptr<void>::from_raw(ap->value),
		    size_t(ap->len));
		if (error != 0) {
			req->nerror = error;
			return;
		}
	}
}

void
gctl_free(gctl_req *req)
{
	if (req->arg != nullptr) {
		for (u_int i = 0; i < req->narg; i++) {
			if (req->arg[i].flag & GCTL_PARAM_NAMEKERNEL)
				free(req->arg[i].name, M_GEOM_CTL);
			if (req->arg[i].flag & GCTL_PARAM_VALUEKERNEL)
				free(req->arg[i].kvalue, M_GEOM_CTL);
		}
		free(req->arg, M_GEOM_CTL);
		req->arg = nullptr;
	}
	if (req->serror != nullptr) {
		sbuf_delete(req->serror);
		req->serror = nullptr;
	}
}

// Among records of the same name the first readable one wins; a write-only one is passed over and
// the search goes on.
gctl_req_arg *
find_readable(gctl_req *req, const char *param)
{
	for (u_int i = 0; i < req->narg; i++) {
		gctl_req_arg *ap = &req->arg[i];
		if ((ap->flag & GCTL_PARAM_NAMEKERNEL) == 0 || strcmp(param, ap->name) != 0)
			continue;
		if ((ap->flag & GCTL_PARAM_RD) == 0)
			continue;
		return ap;
	}
	return nullptr;
}

} // namespace

void
gctl_dump(gctl_req *req)
{
	printf("Dump of gctl request at %p:\n", static_cast<void *>(req));
	if (req->nerror > 0) {
		printf("  nerror:\t%d\n", req->nerror);
		if (has_text(req))
			printf("  \t\"%s\"\n", sbuf_data(req->serror));
	}
	// After a copy-in that stopped early some records still hold user addresses; these are printed
	// as pointers, not followed.
	for (u_int i = 0; i < req->narg; i++) {
		gctl_req_arg *ap = &req->arg[i];
		if (ap->flag & GCTL_PARAM_NAMEKERNEL)
			printf("  param:\t\"%s\"", ap->name);
		else
			printf("  param:\t%d@%p", int(ap->nlen), static_cast<void *>(ap->name));
		printf(" [%s%s%d] = ", (ap->flag & GCTL_PARAM_RD) ? "R" : "",
		    (ap->flag & GCTL_PARAM_WR) ? "W" : "", ap->len);
		if ((ap->flag & GCTL_PARAM_VALUEKERNEL) == 0) {
			printf(" =@ %p", ap->value);
		} else if (ap->flag & GCTL_PARAM_ASCII) {
			printf("\"%s\"", static_cast<char *>(ap->kvalue));
		} else if (ap->len < 1) {
			printf(" = %p", ap->kvalue);
		} else {
			auto *p = static_cast<const uint8_t *>(ap->kvalue);
			for (int j = 0; j < ap->len && j < 512; j++)
				printf(" %02x", p[j]);
		}
		printf("\n");
	}
}

void *
gctl_get_param(gctl_req *req, const char *param, int *len)
{
	gctl_req_arg *ap = find_readable(req, param);
	if (ap == nullptr || (ap->flag & GCTL_PARAM_VALUEKERNEL) == 0)
		return nullptr;
	if (len != nullptr)
		*len = ap->len;
	return ap->kvalue;
}

// Checks the last byte itself, so a value sent without GCTL_PARAM_ASCII also serves as text if it
// ends with a NUL. An absent parameter gives null without an error text.
char const *
gctl_get_asciiparam(gctl_req *req, const char *param)
{
	gctl_req_arg *ap = find_readable(req, param);
	if (ap == nullptr || (ap->flag & GCTL_PARAM_VALUEKERNEL) == 0)
		return nullptr;
	auto *p = static_cast<char *>(ap->kvalue);
	if (ap->len < 1) {
		(void)gctl_error(req, "No length argument (%s)", param);
		return nullptr;
	}
	if (p[ap->len - 1] != '\0') {
		(void)gctl_error(req, "Unterminated argument (%s)", param);
		return nullptr;
	}
	return p;
}

void *
gctl_get_paraml(gctl_req *req, const char *param, int len)
{
	int i;
	void *p = gctl_get_param(req, param, &i);
	// i is set only when a value was found, so null must be tested first.
	if (p == nullptr) {
		(void)gctl_error(req, "Missing %s argument", param);
	} else if (i != len) {
		p = nullptr;
		(void)gctl_error(req, "Wrong length %s argument", param);
	}
	return p;
}

void
gctl_set_param(gctl_req *req, const char *param, void const *ptr, int len)
{
	for (u_int i = 0; i < req->narg; i++) {
		gctl_req_arg *ap = &req->arg[i];
		if ((ap->flag & GCTL_PARAM_NAMEKERNEL) == 0 || strcmp(param, ap->name) != 0)
			continue;
		// The first record of that name decides: if it is not writable the call fails, even when a
		// later duplicate is.
		if ((ap->flag & GCTL_PARAM_WR) == 0 || (ap->flag & GCTL_PARAM_VALUEKERNEL) == 0) {
			(void)gctl_error(req, "No write access %s argument", param);
			return;
		}
		// A shorter value fills the front: setting 4 bytes of an 8-byte parameter leaves the last
		// 4 as the caller sent them, and gctl_copyout returns all 8.
		if (ap->len < len) {
			(void)gctl_error(req, "Wrong length %s argument", param);
			return;
		}
		bcopy(ptr, ap->kvalue, size_t(len));
		ap->flag |= GCTL_PARAM_CHANGED;
		return;
	}
	(void)gctl_error(req, "Missing %s argument", param);
}

int
g_ctl_ioctl_ctl(gctl_req *req, gctl_dispatch_t *dispatch)
{
	req->nerror = 0;
	req->serror = sbuf_new(nullptr, nullptr, 0, SBUF_AUTOEXTEND);
	// The caller's error buffer must take at least one character and the NUL.
	if (req->lerror < 2) {
		sbuf_delete(req->serror);
		req->serror = nullptr;
		return EINVAL;
	}
	char probe = 0;
	// The buffer's last byte as a user address: a number, which the copy
	// checks, not a pointer sum (the caller's address may be 0).
	auto uerror = user_ptr<char>::from_raw(req->error);
	auto last = user_ptr<char>::from_addr(uerror.addr() + uintptr_t(req->lerror) - 1);
	// Probing both ends now refuses a bad buffer before the class has acted. With lerror 80 the
	// offsets tried are 0 and 79.
	if (copyout(&probe, uerror, 1) != 0 || copyout(&probe, last, 1) != 0) {
		sbuf_delete(req->serror);
		req->serror = nullptr;
		return EINVAL;
	}
	gctl_req_arg *uarg = req->arg;
	// arg is still a user address. Hiding it until the version matches keeps gctl_free from
	// walking it on the mismatch path.
	req->arg = nullptr;
	u_int narg = req->narg;
	req->narg = 0;
	if (req->version != GCTL_VERSION) {
		(void)gctl_error(req, "kernel and libgeom version mismatch.");
	} else {
		req->arg = uarg;
		req->narg = narg;
		gctl_copyin(req);
		if (gctl_debug)
			gctl_dump(req);
		if (req->nerror == 0 && !has_text(req)) {
			dispatch(req);
			gctl_copyout(req);
		}
	}
	if (has_text(req)) {
		size_t len = size_t(sbuf_len(req->serror)) + 1;
		// A 20-character text needs 21 bytes; with lerror 10 it is cut to 9 characters and the NUL
		// at text[9].
		if (len > req->lerror)
			len = req->lerror;
		char *text = sbuf_data(req->serror);
		text[len - 1] = '\0';
		// A delivered text replaces any number in nerror, so the ioctl then returns 0 and the
		// caller learns of the error from its buffer.
		req->nerror = copyout(text, user_ptr<char>::from_raw(req->error), len);
	}
	int error = req->nerror;
	gctl_free(req);
	return error;
}

} // namespace kernel
