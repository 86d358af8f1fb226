#pragma once
// String buffers: fixed or auto-extending byte buffers that always keep
// one byte for the terminator. Owned and serialised by their caller.

#include "sys/stdarg.h"
#include "sys/types.h"

namespace kernel {

struct uio;

struct sbuf {
	char *s_buf;
	void *s_unused;		// reserved
	int s_size;		// capacity in bytes
	int s_len;		// bytes used
	int s_flags;
};
static_assert(sizeof(sbuf) == 20);

enum : int {
	SBUF_FIXEDLEN = 0x00000000,
	SBUF_AUTOEXTEND = 0x00000001,
	SBUF_USRFLAGMSK = 0x0000ffff,
	SBUF_DYNAMIC = 0x00010000,	// the data was allocated here
	SBUF_FINISHED = 0x00020000,
	SBUF_OVERFLOWED = 0x00040000,
	SBUF_DYNSTRUCT = 0x00080000,	// the record was allocated here
};

constexpr int SBUF_MINEXTENDSIZE = 16;
constexpr int SBUF_MAXEXTENDSIZE = 4096;
constexpr int SBUF_MAXEXTENDINCR = 4096;

int sbuf_extendsize(int size);
int sbuf_extend(sbuf *s, int addlen);
sbuf *sbuf_new(sbuf *s, char *buf, int length, int flags);
sbuf *sbuf_uionew(sbuf *s, uio *uio, int *error);
void sbuf_clear(sbuf *s);
int sbuf_setpos(sbuf *s, int pos);
int sbuf_bcat(sbuf *s, const void *buf, size_t len);
int sbuf_bcpy(sbuf *s, const void *buf, size_t len);
int sbuf_bcopyin(sbuf *s, const void *uaddr, size_t len);
int sbuf_cat(sbuf *s, const char *str);
int sbuf_cpy(sbuf *s, const char *str);
int sbuf_copyin(sbuf *s, const void *uaddr, size_t len);
int sbuf_printf(sbuf *s, const char *fmt, ...) __printflike(2, 3);
int sbuf_vprintf(sbuf *s, const char *fmt, va_list ap);
int sbuf_putc(sbuf *s, int c);
int sbuf_trim(sbuf *s);
int sbuf_overflowed(const sbuf *s);
void sbuf_finish(sbuf *s);
char *sbuf_data(sbuf *s);
int sbuf_len(const sbuf *s);
int sbuf_done(const sbuf *s);
void sbuf_delete(sbuf *s);

} // namespace kernel
