// String buffers. One byte is always kept for the terminator; appending
// past the room extends an auto-extending buffer or marks it overflowed.

#include "sys/sbuf.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

// Builds text in a buffer whose write position, size and state flags live in the sbuf. Bytes go in
// at s_len, which stays at or below s_size - 1, and the append routines ask sbuf_extend for room
// when they run out. Once the overflow flag is set, appending is refused until the buffer is
// cleared or finished. A caller sets up the sbuf, appends, checks for overflow, finishes it to get
// the terminator, reads the data and deletes it. Ownership flags record whether the text and the
// struct were allocated here, which decides what is freed.
MALLOC_DEFINE(M_SBUF, "sbuf", "string buffers");

static inline bool has_room(const sbuf *s) { return s->s_len < s->s_size - 1; }
static inline int free_space(const sbuf *s) { return s->s_size - s->s_len - 1; }
static inline bool overflowed(const sbuf *s) { return s->s_flags & SBUF_OVERFLOWED; }
static inline bool can_extend(const sbuf *s) { return s->s_flags & SBUF_AUTOEXTEND; }

// Doubles from SBUF_MINEXTENDSIZE until SBUF_MAXEXTENDSIZE is reached, then adds fixed steps, so a
// large buffer does not double each time.
int
sbuf_extendsize(int size)
{
	int newsize = SBUF_MINEXTENDSIZE;
	while (newsize < size) {
		if (newsize < SBUF_MAXEXTENDSIZE)
			newsize *= 2;
		else
			newsize += SBUF_MAXEXTENDINCR;
	}
	return newsize;
}

int
sbuf_extend(sbuf *s, int addlen)
{
	if (!can_extend(s))
		return -1;
	int newsize = sbuf_extendsize(s->s_size + addlen);
	char *buf = static_cast<char *>(malloc(newsize, M_SBUF, M_WAITOK));
	if (buf == nullptr)
		return -1;
	// The old text is copied before its storage is freed. A buffer the caller supplied is left to
	// the caller; from here on the sbuf owns the new one, and pointers got earlier from sbuf_data
	// are stale.
	bcopy(s->s_buf, buf, s->s_size);
	if (s->s_flags & SBUF_DYNAMIC)
		free(s->s_buf, M_SBUF);
	else
		s->s_flags |= SBUF_DYNAMIC;
	s->s_buf = buf;
	s->s_size = newsize;
	return 0;
}

sbuf *
sbuf_new(sbuf *s, char *buf, int length, int flags)
{
	flags &= SBUF_USRFLAGMSK;
	int dynstruct = 0;
	if (s == nullptr) {
		s = static_cast<sbuf *>(malloc(sizeof(*s), M_SBUF, M_WAITOK | M_ZERO));
		if (s == nullptr)
			return nullptr;
		dynstruct = SBUF_DYNSTRUCT;
	} else {
		bzero(s, sizeof(*s));
	}
	s->s_flags = flags | dynstruct;
	s->s_size = length;
	if (buf != nullptr) {
		s->s_buf = buf;
		return s;
	}
	if (flags & SBUF_AUTOEXTEND)
		s->s_size = sbuf_extendsize(s->s_size);
	s->s_buf = static_cast<char *>(malloc(s->s_size, M_SBUF, M_WAITOK));
	if (s->s_buf == nullptr) {
		if (dynstruct)
			free(s, M_SBUF);
		return nullptr;
	}
	s->s_flags |= SBUF_DYNAMIC;
	return s;
}

sbuf *
sbuf_uionew(sbuf *s, uio *uio, int *error)
{
	s = sbuf_new(s, nullptr, uio->uio_resid + 1, 0);
	if (s == nullptr) {
		*error = ENOMEM;
		return nullptr;
	}
	*error = uiomove(s->s_buf, uio->uio_resid, uio);
	if (*error != 0) {
		sbuf_delete(s);
		return nullptr;
	}
	// uiomove has counted uio_resid down, so the length is taken from s_size, which was set to the
	// original count plus one.
	s->s_len = s->s_size - 1;
	return s;
}

void
sbuf_clear(sbuf *s)
{
	s->s_flags &= ~(SBUF_FINISHED | SBUF_OVERFLOWED);
	s->s_len = 0;
}

int
sbuf_setpos(sbuf *s, int pos)
{
	if (pos < 0 || pos > s->s_len)
		return -1;
	s->s_len = pos;
	return 0;
}

int
sbuf_bcat(sbuf *s, const void *buf, size_t len)
{
	if (overflowed(s))
		return -1;
	auto *p = static_cast<const char *>(buf);
	for (; len > 0; len--) {
		// Asks for all the remaining bytes at once, so one extension is enough for the rest. Bytes
		// stored before a failed extension stay in the buffer.
		if (!has_room(s) && sbuf_extend(s, int(len)) < 0)
			break;
		s->s_buf[s->s_len++] = *p++;
	}
	if (len > 0) {
		s->s_flags |= SBUF_OVERFLOWED;
		return -1;
	}
	return 0;
}

int
sbuf_bcpy(sbuf *s, const void *buf, size_t len)
{
	sbuf_clear(s);
	return sbuf_bcat(s, buf, len);
}

int
sbuf_cat(sbuf *s, const char *str)
{
	return sbuf_bcat(s, str, strlen(str));
}

int
sbuf_cpy(sbuf *s, const char *str)
{
	sbuf_clear(s);
	return sbuf_cat(s, str);
}

int
sbuf_bcopyin(sbuf *s, const void *uaddr, size_t len)
{
	if (overflowed(s))
		return -1;
	if (len == 0)
		return 0;
	if (int(len) > free_space(s)) {
		(void)sbuf_extend(s, int(len) - free_space(s));
		if (int(len) > free_space(s))
			len = free_space(s);
	}
	if (copyin(user_ptr<const void>::from_raw(uaddr), s->s_buf + s->s_len, len) != 0)
		return -1;
	s->s_len += len;
	return 0;
}

int
sbuf_copyin(sbuf *s, const void *uaddr, size_t len)
{
	if (overflowed(s))
		return -1;
	// A zero length means as much as fits now, without extending.
	if (len == 0)
		len = free_space(s);
	if (int(len) > free_space(s)) {
		(void)sbuf_extend(s, int(len) - free_space(s));
		if (int(len) > free_space(s))
			len = free_space(s);
	}
	size_t done;
	switch (copyinstr(user_ptr<const void>::from_raw(uaddr), s->s_buf + s->s_len, len + 1,
	    &done)) {
	case ENAMETOOLONG:
		s->s_flags |= SBUF_OVERFLOWED;
		[[fallthrough]];
	case 0:
		// done includes the terminator, which is not part of the text: "abc" reports 4 and adds 3.
		s->s_len += done ? done - 1 : 0;
		break;
	default:
		return -1;
	}
	return 0;
}

int
sbuf_vprintf(sbuf *s, const char *fmt, va_list ap)
{
	if (overflowed(s))
		return -1;
	int len;
	do {
		va_list aq;
		va_copy(aq, ap);
		// vsnprintf returns the length the whole text needs, so a result over the free space says
		// how much to extend by. Each try formats from a fresh va_copy, because a used va_list
		// cannot be read again.
		len = vsnprintf(&s->s_buf[s->s_len], free_space(s) + 1, fmt, aq);
		va_end(aq);
	} while (len > free_space(s) && sbuf_extend(s, len - free_space(s)) == 0);
	s->s_len += len < free_space(s) ? len : free_space(s);
	if (!has_room(s) && !can_extend(s))
		s->s_flags |= SBUF_OVERFLOWED;
	return overflowed(s) ? -1 : 0;
}

int
sbuf_printf(sbuf *s, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = sbuf_vprintf(s, fmt, ap);
	va_end(ap);
	return r;
}

int
sbuf_putc(sbuf *s, int c)
{
	if (overflowed(s))
		return -1;
	if (!has_room(s) && sbuf_extend(s, 1) < 0) {
		s->s_flags |= SBUF_OVERFLOWED;
		return -1;
	}
	// A null character is accepted but not stored.
	if (c != '\0')
		s->s_buf[s->s_len++] = static_cast<char>(c);
	return 0;
}

static inline bool
is_space(char c)
{
	return c == ' ' || (c >= 9 && c <= 13);
}

int
sbuf_trim(sbuf *s)
{
	if (overflowed(s))
		return -1;
	while (s->s_len > 0 && is_space(s->s_buf[s->s_len - 1]))
		s->s_len--;
	return 0;
}

int
sbuf_overflowed(const sbuf *s)
{
	return overflowed(s);
}

void
sbuf_finish(sbuf *s)
{
	s->s_buf[s->s_len] = '\0';
	// After this sbuf_overflowed returns 0 and sbuf_len gives the stored length even for cut text,
	// so overflow has to be checked before finishing.
	s->s_flags &= ~SBUF_OVERFLOWED;
	s->s_flags |= SBUF_FINISHED;
}

char *
sbuf_data(sbuf *s)
{
	return s->s_buf;
}

int
sbuf_len(const sbuf *s)
{
	return overflowed(s) ? -1 : s->s_len;
}

int
sbuf_done(const sbuf *s)
{
	return (s->s_flags & SBUF_FINISHED) != 0;
}

void
sbuf_delete(sbuf *s)
{
	if (s->s_flags & SBUF_DYNAMIC)
		free(s->s_buf, M_SBUF);
	// Read before the bzero wipes the flags.
	bool dynstruct = s->s_flags & SBUF_DYNSTRUCT;
	bzero(s, sizeof(*s));
	if (dynstruct)
		free(s, M_SBUF);
}

} // namespace kernel
