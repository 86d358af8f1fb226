/*
 * Wraps compiler attributes, branch hints and preprocessor tricks in short macros. Nearly all are
 * guarded, so a definition already made by a C library header is kept.
 */
#pragma once
// Compiler helpers shared by every kernel source.

#ifndef __packed
#define __packed        __attribute__((__packed__))
#endif
#ifndef __aligned
#define __aligned(x)    __attribute__((__aligned__(x)))
#endif
#ifndef __section
#define __section(x)    __attribute__((__section__(x)))
#endif
#ifndef __used
#define __used          __attribute__((__used__))
#endif
#ifndef __unused
#define __unused        __attribute__((__unused__))
#endif
#ifndef __dead2
#define __dead2         __attribute__((__noreturn__))
#endif
#ifndef __printflike
// Both positions count from one: make_dev uses (6, 7) for its sixth parameter fmt and the
// arguments after it.
#define __printflike(f, a) __attribute__((__format__(__printf__, f, a)))
#endif
#ifndef __predict_true
// The double negation turns a nonzero value such as 4 into 1, the value expected.
#define __predict_true(e)  __builtin_expect(!!(e), 1)
#endif
#ifndef __predict_false
#define __predict_false(e) __builtin_expect(!!(e), 0)
#endif
#ifndef __CONCAT1
#define __CONCAT1(x, y) x##y
#endif
#ifndef __CONCAT
#define __CONCAT(x, y)  __CONCAT1(x, y)
#endif
#ifndef __STRING
#define __STRING(x)     #x
#endif
#ifndef __XSTRING
#define __XSTRING(x)    __STRING(x)
#endif

#ifndef nitems
// Works on true arrays only; a pointer would give a meaningless count.
#define nitems(a) (sizeof(a) / sizeof((a)[0]))
#endif

// Token pasting after expansion (the C library's __CONCAT may not expand).
#define KERN_CONCAT1(x, y) x##y
#define KERN_CONCAT(x, y) KERN_CONCAT1(x, y)
