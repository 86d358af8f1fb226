/* The C side of the user runtime: strings, printf and exit. */
#include <stdarg.h>

#include "ufmt.h"
#include "ulib.h"

int errno;
char **environ;

void
exit(int status)
{
	_exit(status);
}

pid_t
waitpid(pid_t pid, int *status, int options)
{
	return wait4(pid, status, options, 0);
}

size_t
strlen(const char *s)
{
	size_t n = 0;
	while (s[n] != '\0')
		n++;
	return n;
}

int
sysctl_set_int(const char *name, int v)
{
	return sysctlbyname(name, 0, 0, &v, sizeof(v)) == 0 ? 0 : errno;
}

const char *
sysctl_get_text(const char *name, char *buf, size_t size)
{
	size_t len = size - 1;
	memset(buf, 0, size);
	if (sysctlbyname(name, buf, &len, 0, 0) != 0)
		return "error";
	return len == 0 || buf[0] == '\0' ? "-" : buf;
}

int
sysctl_set_text(const char *name, const char *v)
{
	return sysctlbyname(name, 0, 0, v, strlen(v) + 1) == 0 ? 0 : errno;
}

unsigned int
leading_decimal(const char *s)
{
	unsigned int v = 0;
	while (*s >= '0' && *s <= '9')
		v = v * 10 + (unsigned int)(*s++ - '0');
	return v;
}

int
strcmp(const char *a, const char *b)
{
	while (*a != '\0' && *a == *b) {
		a++;
		b++;
	}
	return (unsigned char)*a - (unsigned char)*b;
}

int
memcmp(const void *a, const void *b, size_t len)
{
	const unsigned char *x = a, *y = b;
	for (; len > 0; len--, x++, y++)
		if (*x != *y)
			return *x - *y;
	return 0;
}

char *
next_word(char **s)
{
	while (**s == ' ')
		(*s)++;
	char *w = *s;
	while (**s != '\0' && **s != ' ')
		(*s)++;
	if (**s != '\0')
		*(*s)++ = '\0';
	return w;
}

/* Whole words first, then the tail, as the kernel's own routines do. */
void *
memset(void *dst, int c, size_t len)
{
	void *d = dst;
	unsigned int fill = (unsigned char)c * 0x01010101u;
	size_t words = len >> 2, tail = len & 3;
	__asm__ __volatile__("cld; rep stosl; movl %3, %%ecx; rep stosb"
	    : "+D"(d), "+c"(words) : "a"(fill), "r"(tail) : "memory");
	return dst;
}

void *
memcpy(void *dst, const void *src, size_t len)
{
	void *d = dst;
	size_t words = len >> 2, tail = len & 3;
	__asm__ __volatile__("cld; rep movsl; movl %3, %%ecx; rep movsb"
	    : "+D"(d), "+S"(src), "+c"(words) : "r"(tail) : "memory");
	return dst;
}

struct out {
	char buf[256];
	size_t len;
};

static void
put(void *ctx, char c)
{
	struct out *o = ctx;
	if (o->len == sizeof(o->buf)) {
		write(1, o->buf, o->len);
		o->len = 0;
	}
	o->buf[o->len++] = c;
}

int
printf(const char *fmt, ...)
{
	struct out o;
	o.len = 0;
	va_list ap;
	va_start(ap, fmt);
	int n = ufmt(put, &o, fmt, ap);
	va_end(ap);
	if (o.len > 0)
		write(1, o.buf, o.len);
	return n;
}

struct bounded {
	char *buf;
	size_t size, len;
};

static void
put_bounded(void *ctx, char c)
{
	struct bounded *b = ctx;
	if (b->len + 1 < b->size)
		b->buf[b->len] = c;
	b->len++;
}

int
snprintf(char *buf, size_t size, const char *fmt, ...)
{
	struct bounded b = {buf, size, 0};
	va_list ap;
	va_start(ap, fmt);
	int n = ufmt(put_bounded, &b, fmt, ap);
	va_end(ap);
	if (size > 0)
		buf[b.len < size ? b.len : size - 1] = '\0';
	return n;
}

int
take_console(void)
{
	int fd = open("/dev/console", O_RDWR);
	while (fd >= 0 && fd < 2)
		fd = open("/dev/console", O_RDWR);
	return fd == 2;
}

int
sysctlbyname(const char *name, void *old, size_t *oldlen, const void *new, size_t newlen)
{
	int query[2] = {0, 3};	/* name to number */
	int oid[12];
	size_t len = sizeof(oid);
	if (syscall_raw(202, query, 2, oid, &len, name, strlen(name)) != 0)
		return -1;
	return syscall_raw(202, oid, (int)(len / sizeof(int)), old, oldlen, new, newlen);
}

long long
ulib_now_us(void)
{
	struct {
		long sec, usec;
	} tv;
	syscall_raw(116, &tv, 0);
	return (long long)tv.sec * 1000000 + tv.usec;
}

long long
ulib_mono_us(void)
{
	struct {
		long sec, nsec;
	} ts = {0, 0};
	syscall_raw(232, 4, &ts);	/* clock_gettime(CLOCK_MONOTONIC) */
	return (long long)ts.sec * 1000000 + ts.nsec / 1000;
}

int
ulib_line_take(char *line, int size, int *used, int n)
{
	*used += n;
	line[*used] = 0;
	char *nl = line;
	while (*nl && *nl != '\n' && *nl != '\r')
		nl++;
	if (!*nl && *used < size - 1)
		return 0;
	*nl = 0;
	*used = 0;
	return 1;
}

int
ulib_hexdigit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

int
inet6_parse(const char *s, unsigned char *out)
{
	unsigned short g[8];
	int n = 0, gap = -1;
	memset(out, 0, 16);
	if (s[0] == ':' && s[1] == ':') {
		gap = 0;
		s += 2;
	}
	while (*s != 0 && n < 8) {
		unsigned v = 0;
		int digits = 0;
		while (ulib_hexdigit(*s) >= 0 && digits < 4) {
			v = v << 4 | (unsigned)ulib_hexdigit(*s++);
			digits++;
		}
		if (digits == 0)
			return -1;
		g[n++] = (unsigned short)v;
		if (*s == ':' && s[1] == ':') {
			if (gap >= 0)
				return -1;
			gap = n;
			s += 2;
		} else if (*s == ':') {
			s++;
		} else if (*s != 0) {
			return -1;
		}
	}
	if (*s != 0 || (gap < 0 && n != 8))
		return -1;
	int tail = gap < 0 ? 0 : n - gap;
	for (int i = 0; i < n; i++) {
		int at = gap >= 0 && i >= gap ? 8 - tail + (i - gap) : i;
		out[2 * at] = (unsigned char)(g[i] >> 8);
		out[2 * at + 1] = (unsigned char)g[i];
	}
	return 0;
}

void
ulib_nap(int ms)
{
	int ts[2] = {ms / 1000, (ms % 1000) * 1000000};
	(void)syscall_raw(240 /* nanosleep */, ts, 0);
}

int
ulib_in_child(int (*f)(void))
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(f());
	int status = -1;
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return status;
}

int
ulib_root_writable(void)
{
	static unsigned char sfs[472];
	/* The mount flags' low byte; 0x1 is read-only. */
	return statfs("/", sfs) == 0 && (sfs[8] & 0x1) == 0;
}

void
ulib_stay(void)
{
	for (;;) {
		sigset_t none = {{0}};
		syscall_raw(341, &none);
	}
}

int
ulib_mount(const char *const *pairs, int flags)
{
	struct uiovec iov[16];
	unsigned int n = 0;
	for (; pairs[n] != 0 && n < 16; n++) {
		iov[n].base = pairs[n];
		iov[n].len = strlen(pairs[n]) + 1;
	}
	return syscall_raw(378, iov, n, flags) == 0 ? 0 : errno;
}

int
ulib_dir_each(int fd, char *buf, int size, int (*f)(const struct dirent *d, void *arg), void *arg)
{
	long base = 0;
	int n;
	while ((n = getdirentries(fd, buf, (unsigned int)size, &base)) > 0) {
		for (int at = 0; at < n;) {
			const struct dirent *d = (const struct dirent *)(buf + at);
			if (d->d_reclen == 0)
				break;
			at += d->d_reclen;
			int r = f(d, arg);
			if (r != 0)
				return r;
		}
	}
	return n < 0 ? -1 : 0;
}

static int
is_name(const struct dirent *d, void *name)
{
	return d->d_namlen == strlen(name) && memcmp(d->d_name, name, d->d_namlen) == 0;
}

int
ulib_dir_lists(const char *dir, const char *name)
{
	char buf[4096];
	int fd = open(dir, O_RDONLY);
	if (fd < 0)
		return 0;
	int found = ulib_dir_each(fd, buf, sizeof(buf), is_name, (void *)name) == 1;
	close(fd);
	return found;
}
