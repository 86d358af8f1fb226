// Mount option lists: built from a request's (name, value) iovec pairs,
// cleaned of repeats and negations, merged on updates, filtered against
// what a file system accepts, and read by file systems; and the builder
// kernel code assembles mount requests with.

#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/sbuf.h"
#include "sys/stdarg.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/libkern.h"

namespace kernel {

// Turns the iovec pairs of a mount request into a list of separately allocated name and value
// records, then serves lookups, merges and checks over that list. vfs_buildopts copies and
// validates the pairs and drops superseded ones; file systems then read the result through the
// get, flag, scan and copy calls. The mount_arg family works the other way, growing an iovec array
// in a mntarg that kernel_mount hands to vfs_donmount and then frees. A copy error met while
// building stays in the mntarg, so calls can be chained and the error is returned by kernel_mount.
MALLOC_DEFINE(M_MOUNT, "mount", "vfs mount structure");

namespace {

// Accepted by vfs_filteropt for every file system. That function strips a leading "no" first, so
// "nosuid" is found here as "suid".
const char *const global_opts[] = {"fstype", "fspath", "rdonly", "ro", "rw", "suid", "exec",
	nullptr};

vfsoptlist *
new_optlist()
{
	auto *l = static_cast<vfsoptlist *>(malloc(sizeof(vfsoptlist), M_MOUNT, M_WAITOK));
	l->init();
	return l;
}

bool
in_list(const char *name, const char *const *list)
{
	for (; list != nullptr && *list != nullptr; list++)
		if (strcmp(name, *list) == 0)
			return true;
	return false;
}

} // namespace

// Treats a name and its "no" form as one option, whichever side carries the prefix: "suid" equals
// "nosuid", but "nosuid" does not equal "noexec".
int
vfs_equalopts(const char *opt1, const char *opt2)
{
	if (strcmp(opt1, opt2) == 0)
		return 1;
	if (strncmp(opt1, "no", 2) == 0 && strcmp(opt1 + 2, opt2) == 0)
		return 1;
	if (strncmp(opt2, "no", 2) == 0 && strcmp(opt1, opt2 + 2) == 0)
		return 1;
	return 0;
}

// Unlinks opt and frees all it owns, so a caller walking the list must fetch the neighbour first
// or stop afterwards.
void
vfs_freeopt(vfsoptlist *opts, vfsopt *opt)
{
	opts->remove(opt);
	free(opt->name, M_MOUNT);
	if (opt->value != nullptr)
		free(opt->value, M_MOUNT);
	free(opt, M_MOUNT);
}

void
vfs_freeopts(vfsoptlist *opts)
{
	while (!opts->empty())
		vfs_freeopt(opts, opts->first());
	free(opts, M_MOUNT);
}

// Works from the tail towards the head, so the last mention of an option wins: "suid", "exec",
// "nosuid" is reduced to "exec", "nosuid".
void
vfs_sanitizeopts(vfsoptlist *opts)
{
	for (vfsopt *opt = opts->last(); opt != nullptr; opt = vfsoptlist::prev(opts, opt)) {
		vfsopt *tmp = vfsoptlist::prev(opts, opt);
		while (tmp != nullptr) {
			// Read before tmp may be freed, since the step to the previous entry needs its links.
			vfsopt *before = vfsoptlist::prev(opts, tmp);
			if (vfs_equalopts(opt->name, tmp->name))
				vfs_freeopt(opts, tmp);
			tmp = before;
		}
	}
}

// On success the caller owns the list and releases it with vfs_freeopts; on failure everything
// built so far is freed and *options is left alone. A last iovec without a partner is ignored.
int
vfs_buildopts(uio *auio, vfsoptlist **options)
{
	vfsoptlist *opts = new_optlist();
	int error = 0;
	size_t total = 0;
	for (int i = 0; i + 1 < auio->uio_iovcnt; i += 2) {
		size_t namelen = auio->uio_iov[i].iov_len;
		size_t optlen = auio->uio_iov[i + 1].iov_len;
		// Sizes come from the caller: bound them before allocating.
		if (namelen > VFS_MAXOPTLEN || optlen > VFS_MAXOPTLEN) {
			error = EINVAL;
			goto bad;
		}
		// Each pair is charged 20 bytes beyond its lengths, so many tiny options also reach the
		// limit: "ro" without a value costs 3 + 0 + 20 = 23. Both lengths were bounded above,
		// which keeps the sum from wrapping, and a zero namelen must be refused because the
		// terminator check reads name[namelen - 1].
		total += namelen + optlen + 20;
		if (total > VFS_MAXOPTLEN || namelen == 0) {
			error = EINVAL;
			goto bad;
		}
		auto *opt = static_cast<vfsopt *>(malloc(sizeof(vfsopt), M_MOUNT, M_WAITOK));
		opt->name = static_cast<char *>(malloc(namelen, M_MOUNT, M_WAITOK));
		// The record is made complete and linked before anything is copied in, so that the bad
		// path can free it like the others.
		opt->value = nullptr;
		opt->len = 0;
		opts->insert_tail(opt);
		error = copyinfrom(auio->uio_iov[i].iov_base, opt->name, namelen, auio->uio_segflg);
		if (error != 0)
			goto bad;
		// Names are compared with strcmp from here on, so the terminator has to be inside the
		// copied bytes. Values need none; the readers that want strings check for it themselves.
		if (opt->name[namelen - 1] != '\0') {
			error = EINVAL;
			goto bad;
		}
		if (optlen != 0) {
			opt->len = int(optlen);
			opt->value = malloc(optlen, M_MOUNT, M_WAITOK);
			error = copyinfrom(auio->uio_iov[i + 1].iov_base, opt->value, optlen,
			    auio->uio_segflg);
			if (error != 0)
				goto bad;
		}
	}
	vfs_sanitizeopts(opts);
	*options = opts;
	return 0;
bad:
	vfs_freeopts(opts);
	return error;
}

// Adds to toopts what it lacks from opts, which is only read. For an equal name the value in
// toopts stays. If toopts has "noexec" and opts has "exec", the "noexec" entry is removed and
// nothing is added in its place.
void
vfs_mergeopts(vfsoptlist *toopts, vfsoptlist *opts)
{
	for (vfsopt *opt = opts->first(); opt != nullptr; opt = vfsoptlist::next(opt)) {
		bool found = false;
		for (vfsopt *n = toopts->first(); n != nullptr; n = vfsoptlist::next(n)) {
			if (strcmp(n->name, opt->name) == 0) {
				found = true;
				break;
			}
			if (strncmp(n->name, "no", 2) == 0 && strcmp(n->name + 2, opt->name) == 0) {
				// n is freed here, so the inner loop must end before it steps to the next entry.
				vfs_freeopt(toopts, n);
				found = true;
				break;
			}
		}
		if (found)
			continue;
		// A deep copy, so that each list can be freed on its own.
		auto *c = static_cast<vfsopt *>(malloc(sizeof(vfsopt), M_MOUNT, M_WAITOK));
		size_t nl = strlen(opt->name) + 1;
		c->name = static_cast<char *>(malloc(nl, M_MOUNT, M_WAITOK));
		bcopy(opt->name, c->name, nl);
		c->len = opt->len;
		c->value = nullptr;
		if (opt->len > 0) {
			c->value = malloc(size_t(opt->len), M_MOUNT, M_WAITOK);
			bcopy(opt->value, c->value, size_t(opt->len));
		}
		toopts->insert_tail(c);
	}
}

// Stops at the first unknown name. Because "no" is stripped before the search, legal must list
// names without that prefix; it may be null, which leaves only the global names.
int
vfs_filteropt(vfsoptlist *opts, const char **legal)
{
	for (vfsopt *opt = opts->first(); opt != nullptr; opt = vfsoptlist::next(opt)) {
		const char *p = opt->name;
		if (strncmp(p, "no", 2) == 0)
			p += 2;
		if (in_list(p, global_opts) || in_list(p, legal))
			continue;
		printf("mount option <%s> is unknown\n", p);
		return EINVAL;
	}
	return 0;
}

// Matches the exact name and hands out a pointer into the list, good only until the option is
// freed. Either out pointer may be null, and neither is written on ENOENT.
int
vfs_getopt(vfsoptlist *opts, const char *name, void **buf, int *len)
{
	for (vfsopt *opt = opts->first(); opt != nullptr; opt = vfsoptlist::next(opt)) {
		if (strcmp(name, opt->name) == 0) {
			if (len != nullptr)
				*len = opt->len;
			if (buf != nullptr)
				*buf = opt->value;
			return 0;
		}
	}
	return ENOENT;
}

// A null result has two meanings, told apart by *error: 0 when the option is absent, EINVAL when
// its value is not a terminated string.
char *
vfs_getopts(vfsoptlist *opts, const char *name, int *error)
{
	*error = 0;
	for (vfsopt *opt = opts->first(); opt != nullptr; opt = vfsoptlist::next(opt)) {
		if (strcmp(name, opt->name) != 0)
			continue;
		auto *v = static_cast<char *>(opt->value);
		if (opt->len == 0 || v[opt->len - 1] != '\0') {
			*error = EINVAL;
			return nullptr;
		}
		return v;
	}
	return nullptr;
}

// Writes *w in both cases: val is set when the option is present and cleared when it is absent, so
// earlier bits of val do not survive.
int
vfs_flagopt(vfsoptlist *opts, const char *name, u_int *w, u_int val)
{
	for (vfsopt *opt = opts->first(); opt != nullptr; opt = vfsoptlist::next(opt)) {
		if (strcmp(name, opt->name) == 0) {
			if (w != nullptr)
				*w |= val;
			return 1;
		}
	}
	if (w != nullptr)
		*w &= ~val;
	return 0;
}

namespace {

// A small scanner for option values: %d, %i, %u, %x, %o conversions into
// int pointers, literal characters matched, white space skipped.
int
scan_value(const char *s, const char *fmt, va_list ap)
{
	// Counts the conversions stored, so the caller can compare it with the number expected:
	// "%d:%d" on "12:x" stores 12 and returns 1.
	int n = 0;
	for (; *fmt != '\0'; fmt++) {
		if (*fmt != '%') {
			// Also ends the scan when s runs out, since its terminator differs from any literal in
			// fmt.
			if (*s != *fmt)
				return n;
			s++;
			continue;
		}
		fmt++;
		int base;
		switch (*fmt) {
		case 'd': case 'u': base = 10; break;
		// Base 0 lets the prefix decide: "0x10" gives 16 and "010" gives 8.
		case 'i': base = 0; break;
		case 'x': base = 16; break;
		case 'o': base = 8; break;
		// A lone '%' at the end of fmt lands here too, before the loop could step past the
		// terminator.
		default: return n;
		}
		while (*s == ' ' || *s == '\t')
			s++;
		const char *end;
		quad_t v = strtoq(s, &end, base);
		if (end == s)
			return n;
		*va_arg(ap, int *) = int(v);
		s = end;
		n++;
	}
	return n;
}

} // namespace

int
vfs_scanopt(vfsoptlist *opts, const char *name, const char *fmt, ...)
{
	for (vfsopt *opt = opts->first(); opt != nullptr; opt = vfsoptlist::next(opt)) {
		if (strcmp(name, opt->name) != 0)
			continue;
		auto *v = static_cast<char *>(opt->value);
		// scan_value relies on the terminator to stop. An absent option, an unterminated value and
		// a value with no match all return 0.
		if (opt->len == 0 || v == nullptr || v[opt->len - 1] != '\0')
			return 0;
		va_list ap;
		va_start(ap, fmt);
		int n = scan_value(v, fmt, ap);
		va_end(ap);
		return n;
	}
	return 0;
}

// The stored length must equal len exactly; otherwise dest is not touched.
int
vfs_copyopt(vfsoptlist *opts, const char *name, void *dest, int len)
{
	for (vfsopt *opt = opts->first(); opt != nullptr; opt = vfsoptlist::next(opt)) {
		if (strcmp(name, opt->name) == 0) {
			if (len != opt->len)
				return EINVAL;
			bcopy(opt->value, dest, size_t(len));
			return 0;
		}
	}
	return ENOENT;
}

// A buffer owned by a mntarg. The iovec array points into bytes, so it has to live until the mount
// call is over.
struct mntaarg {
	mntaarg *next;
	char *bytes;
};

namespace {

// A null ma starts a new request, which lets the first call of a chain pass nullptr. Zeroed memory
// gives it no error, no entries and no buffers.
mntarg *
ma_alloc(mntarg *ma)
{
	if (ma == nullptr)
		ma = static_cast<mntarg *>(malloc(sizeof(mntarg), M_MOUNT, M_WAITOK | M_ZERO));
	return ma;
}

char *
ma_extra(mntarg *ma, size_t len)
{
	auto *a = static_cast<mntaarg *>(malloc(sizeof(mntaarg), M_MOUNT, M_WAITOK | M_ZERO));
	a->bytes = static_cast<char *>(malloc(len, M_MOUNT, M_WAITOK | M_ZERO));
	a->next = ma->list;
	ma->list = a;
	return a->bytes;
}

} // namespace

// Stores the two pointers without copying, so name and val must stay valid until kernel_mount
// returns. A negative len means val is a string, measured with its terminator: "ufs" gives 4.
mntarg *
mount_arg(mntarg *ma, const char *name, const void *val, int len)
{
	ma = ma_alloc(ma);
	if (ma->error != 0)
		return ma;
	// Two slots per option, even for one without a value, because vfs_buildopts reads the array in
	// pairs.
	ma->v = static_cast<iovec *>(reallocf(ma->v, sizeof(iovec) * size_t(ma->len + 2),
	    M_MOUNT, M_WAITOK));
	ma->v[ma->len].iov_base = const_cast<char *>(name);
	ma->v[ma->len].iov_len = strlen(name) + 1;
	ma->len++;
	ma->v[ma->len].iov_base = const_cast<void *>(val);
	ma->v[ma->len].iov_len = len < 0 ? strlen(static_cast<const char *>(val)) + 1 : size_t(len);
	ma->len++;
	return ma;
}

// With "noexec", flag 0 adds "noexec" and flag 1 adds "exec"; the value slot has length 0.
mntarg *
mount_argb(mntarg *ma, int flag, const char *name)
{
	// name starts with "no"; a true flag gives the positive form.
	return mount_arg(ma, name + (flag ? 2 : 0), nullptr, 0);
}

mntarg *
mount_argf(mntarg *ma, const char *name, const char *fmt, ...)
{
	ma = ma_alloc(ma);
	if (ma->error != 0)
		return ma;
	sbuf *sb = sbuf_new(nullptr, nullptr, 0, SBUF_AUTOEXTEND);
	va_list ap;
	va_start(ap, fmt);
	(void)sbuf_vprintf(sb, fmt, ap);
	va_end(ap);
	sbuf_finish(sb);
	// One more than the text, to copy the terminator as well: "da0" needs 4 bytes.
	size_t len = size_t(sbuf_len(sb)) + 1;
	char *p = ma_extra(ma, len);
	bcopy(sbuf_data(sb), p, len);
	sbuf_delete(sb);
	return mount_arg(ma, name, p, int(len));
}

// val is a user address and len the size of the buffer for it. A null val adds no option at all.
mntarg *
mount_argsu(mntarg *ma, const char *name, const void *val, int len)
{
	ma = ma_alloc(ma);
	if (ma->error != 0 || val == nullptr)
		return ma;
	char *p = ma_extra(ma, size_t(len));
	ma->error = copyinstr(user_ptr<const void>::from_raw(val), p, size_t(len), nullptr);
	if (ma->error != 0)
		return ma;
	// The length is measured again, so the option carries the string and not the whole buffer. On
	// a failed copy the buffer is already linked to ma and free_mntarg releases it.
	return mount_arg(ma, name, p, -1);
}

void
free_mntarg(mntarg *ma)
{
	while (ma->list != nullptr) {
		mntaarg *a = ma->list;
		ma->list = a->next;
		free(a->bytes, M_MOUNT);
		free(a, M_MOUNT);
	}
	if (ma->v != nullptr)
		free(ma->v, M_MOUNT);
	free(ma, M_MOUNT);
}

// Consumes ma whatever the result. An error recorded during building is returned without
// attempting the mount.
int
kernel_mount(mntarg *ma, int flags)
{
	int error = ma->error;
	if (error == 0) {
		uio auio = kernel_uio(ma->v, ma->len, 0, 0, UIO_READ, nullptr);
		error = vfs_donmount(curthread, flags, &auio);
	}
	free_mntarg(ma);
	return error;
}

// Takes name and value strings in pairs, ended by one null name. Each value is measured as a
// string, so binary data cannot be passed; an empty list gives EINVAL.
int
kernel_vmount(int flags, ...)
{
	mntarg *ma = nullptr;
	va_list ap;
	va_start(ap, flags);
	for (;;) {
		const char *cp = va_arg(ap, const char *);
		if (cp == nullptr)
			break;
		const char *vp = va_arg(ap, const char *);
		ma = mount_arg(ma, cp, vp, -1);
	}
	va_end(ap);
	if (ma == nullptr)
		return EINVAL;
	return kernel_mount(ma, flags);
}

} // namespace kernel
