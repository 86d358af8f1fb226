/*
 * The formatter behind printf: the conversions d, u, o, x, s, c and %%
 * with the flags - + space # 0, a width and a precision (digits or *) and
 * the l length modifier, written one character at a time to a sink. It
 * needs nothing but the compiler's own headers, so the host tests build it.
 */
#ifndef UFMT_H
#define UFMT_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ufmt_sink)(void *ctx, char c);

/* Formats fmt with ap to put: the number of characters written. */
int ufmt(ufmt_sink put, void *ctx, const char *fmt, va_list ap);

#ifdef __cplusplus
}
#endif

#endif
