#pragma once
// The kernel's everyday declarations: printing, panics, assertions, memory
// and string helpers.

#include "sys/cdefs.h"
#include "sys/stdarg.h"
#include "sys/types.h"
#include "sys/errno.h"

namespace kernel {

extern const char *panicstr;	// set by the first panic
extern int kdb_active;		// non-zero while the debugger runs
extern int cold;		// non-zero until device configuration ends
extern char version[];
extern char copyright[];

void panic(const char *fmt, ...) __dead2 __printflike(1, 2);
void vpanic(const char *fmt, va_list ap) __dead2;

#define KASSERT(exp, msg)                                                     \
	do {                                                                  \
		if (__predict_false(!(exp)))                                  \
			::kernel::panic msg;                                  \
	} while (0)

// "Assertion %s (file %s, line %d) failed!" and a panic.
[[noreturn]] void __assert_fail_kernel(const char *exp, const char *file, int line);
#define kassert(exp)                                                          \
	((exp) ? (void)0 : ::kernel::__assert_fail_kernel(#exp, __FILE__, __LINE__))

// Text output (kernel printf and friends).
int printf(const char *fmt, ...) __printflike(1, 2);
int vprintf(const char *fmt, va_list ap);
int sprintf(char *buf, const char *fmt, ...) __printflike(2, 3);
int vsprintf(char *buf, const char *fmt, va_list ap);
int snprintf(char *buf, size_t size, const char *fmt, ...) __printflike(3, 4);
int vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
int vsnrprintf(char *buf, size_t size, int radix, const char *fmt, va_list ap);
int kvprintf(const char *fmt, void (*func)(int, void *), void *arg, int radix, va_list ap);
char *ksprintn(char *nbuf, uintmax_t num, int base, int *lenp);
struct proc;
struct tty;
struct uio;
int uprintf(const char *fmt, ...) __printflike(1, 2);
void tprintf(proc *p, int pri, const char *fmt, ...) __printflike(3, 4);
int ttyprintf(tty *tp, const char *fmt, ...) __printflike(2, 3);
void log_console(uio *uio);
void kern_log(int pri, const char *fmt, ...) __printflike(2, 3);
void logv(int pri, int radix, const char *fmt, va_list ap);
void tablefull(const char *name);
void hexdump(const void *ptr, int length, const char *hdr, int flags);
int get_stack_trace(int count, vm_offset_t *array);
vm_offset_t get_caller();
extern const char hex2ascii_data[];
#define hex2ascii(hex) (::kernel::hex2ascii_data[hex])

enum : int {
	HD_COLUMN_MASK = 0xff,
	HD_DELIM_MASK = 0xff00,
	HD_OMIT_COUNT = 1 << 16,
	HD_OMIT_HEX = 1 << 17,
	HD_OMIT_CHARS = 1 << 18,
};

// Memory and strings (support library).
void bcopy(const void *from, void *to, size_t len);
void bzero(void *buf, size_t len);
int bcmp(const void *b1, const void *b2, size_t len);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
int strcmp(const char *s1, const char *s2);
int strncmp(const char *s1, const char *s2, size_t n);
char *strnstr(const char *s, const char *find, size_t n);
char *strcpy(char *to, const char *from);
char *strncpy(char *to, const char *from, size_t n);
size_t strlcpy(char *dst, const char *src, size_t size);
size_t strlcat(char *dst, const char *src, size_t size);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);

} // namespace kernel

// The compiler may call these by their plain names.
extern "C" {
void *memcpy(void *to, const void *from, size_t len);
void *memmove(void *to, const void *from, size_t len);
void *memset(void *b, int c, size_t len);
int memcmp(const void *b1, const void *b2, size_t len);
}
