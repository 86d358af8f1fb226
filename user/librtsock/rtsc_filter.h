/*
 * Building routing-socket filter programs: postfix items over field names,
 * which the kernel resolves when the program is installed (socket option
 * ROUTE_FILTERS). Header only, for test programs and the host tests.
 */
#pragma once

/* User programs declare memcpy, memset and strlen through their own
 * runtime (include it first); hosted builds take the C library's. */
#if __STDC_HOSTED__
#include <string.h>
#endif

#define RTSC_ROUTE_FILTERS 10

enum {
	RTSC_FI_FIELD = 1,
	RTSC_FI_STRUCT = 9,
	RTSC_FI_INT = 10,
	RTSC_FI_OPERATOR = 11,
	RTSC_FI_STRING = 12,
	RTSC_FI_CONTEXT = 13,
	RTSC_FI_ADDR4 = 14,
	RTSC_FI_ADDR6 = 15,
};

enum {
	RTSC_FOP_EQ = 0, RTSC_FOP_GT, RTSC_FOP_LT, RTSC_FOP_GE, RTSC_FOP_LE, RTSC_FOP_NE,
	RTSC_FOP_PLUS, RTSC_FOP_MINUS, RTSC_FOP_SEQ, RTSC_FOP_SNE, RTSC_FOP_IPV4_EQ,
	RTSC_FOP_IPV4_NEQ, RTSC_FOP_IPV6_EQ, RTSC_FOP_IPV6_NEQ, RTSC_FOP_AND, RTSC_FOP_OR,
	RTSC_FOP_RVALUE, RTSC_FOP_LVALUES, RTSC_FOP_REGEX,
};

struct rtsc_filter {
	unsigned char buf[4096];
	unsigned int len;	/* bytes used, header included */
	int overflow;
};

/* The value of ROUTE_FILTERS: report flags, the bits that bring a program,
 * the bits whose program is removed, and the programs' addresses. */
struct rtsc_filter_opt {
	unsigned long long flags;
	unsigned long long progs;
	unsigned long long remove;
	unsigned int addr[42];
};

static inline void
rtsc_filter_init(struct rtsc_filter *f)
{
	memset(f, 0, sizeof *f);
	f->len = 16;
}

/* Appends one item; its offset in the program, or -1 when it is full. */
static inline int
rtsc_filter_item(struct rtsc_filter *f, unsigned short kind, const void *val, unsigned int vlen,
    int arg)
{
	unsigned int len = 16 + vlen, size = (len + 15) & ~15u;
	if (f->len + size > sizeof f->buf || len > 0xffff) {
		f->overflow = 1;
		return -1;
	}
	unsigned char *p = f->buf + f->len;
	memset(p, 0, size);
	memcpy(p + 8, &arg, 4);
	memcpy(p + 12, &kind, 2);
	unsigned short l16 = (unsigned short)len;
	memcpy(p + 14, &l16, 2);
	if (vlen)
		memcpy(p + 16, val, vlen);
	int at = (int)f->len;
	f->len += size;
	unsigned short total = (unsigned short)(f->len - 16);
	memcpy(f->buf + 14, &total, 2);
	return at;
}

/* Makes the item at 'at' skip to its parent at 'parent' (an or when
 * is_or, else an and). */
static inline void
rtsc_filter_skip(struct rtsc_filter *f, int at, int parent, int is_or)
{
	int skip = parent - at, pol = is_or ? 1 : 0;
	memcpy(f->buf + at, &skip, 4);
	memcpy(f->buf + at + 4, &pol, 4);
}

static inline int
rtsc_filter_struct(struct rtsc_filter *f)
{
	return rtsc_filter_item(f, RTSC_FI_STRUCT, "", 1, 0);
}

static inline int
rtsc_filter_context(struct rtsc_filter *f)
{
	return rtsc_filter_item(f, RTSC_FI_CONTEXT, 0, 0, 0);
}

static inline int
rtsc_filter_field(struct rtsc_filter *f, const char *name)
{
	return rtsc_filter_item(f, RTSC_FI_FIELD, name, (unsigned int)strlen(name) + 1, 0);
}

static inline int
rtsc_filter_string(struct rtsc_filter *f, const char *s)
{
	return rtsc_filter_item(f, RTSC_FI_STRING, s, (unsigned int)strlen(s) + 1, 0);
}

static inline int
rtsc_filter_int(struct rtsc_filter *f, unsigned int v)
{
	return rtsc_filter_item(f, RTSC_FI_INT, &v, 4, 0);
}

static inline int
rtsc_filter_op(struct rtsc_filter *f, unsigned int op, int arg)
{
	return rtsc_filter_item(f, RTSC_FI_OPERATOR, &op, 4, arg);
}

/* STRUCT, FIELD name, struct deref rvalue: one field of the object. */
static inline int
rtsc_filter_load(struct rtsc_filter *f, const char *name)
{
	rtsc_filter_struct(f);
	rtsc_filter_field(f, name);
	return rtsc_filter_op(f, RTSC_FOP_RVALUE, 0);
}
