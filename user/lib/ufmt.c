#include "ufmt.h"

enum {
	F_LEFT = 1,
	F_PLUS = 2,
	F_SPACE = 4,
	F_ALT = 8,
	F_ZERO = 16,
};

struct emit {
	ufmt_sink put;
	void *ctx;
	int count;
};

struct spec {
	int flags;
	int width;
	int prec;	/* -1: none given */
};

static void
out(struct emit *e, char c)
{
	e->put(e->ctx, c);
	e->count++;
}

static void
repeat(struct emit *e, char c, int n)
{
	for (; n > 0; n--)
		out(e, c);
}

/* prefix, then zeros, then len bytes of body, padded out to the width:
 * spaces before (after with -) or, with 0, zeros after the prefix. */
static void
field(struct emit *e, const struct spec *sp, const char *prefix, int zeros,
    const char *body, int len)
{
	int plen = 0;
	while (prefix[plen] != '\0')
		plen++;
	int pad = sp->width - plen - zeros - len;
	if ((sp->flags & (F_LEFT | F_ZERO)) == 0)
		repeat(e, ' ', pad);
	for (int i = 0; i < plen; i++)
		out(e, prefix[i]);
	if ((sp->flags & (F_LEFT | F_ZERO)) == F_ZERO)
		repeat(e, '0', pad);
	repeat(e, '0', zeros);
	for (int i = 0; i < len; i++)
		out(e, body[i]);
	if (sp->flags & F_LEFT)
		repeat(e, ' ', pad);
}

static void
integer(struct emit *e, struct spec sp, unsigned long v, unsigned int base, const char *sign)
{
	char digits[24];	/* a 64-bit value in octal */
	int len = 0;
	/* A zero precision prints no digits for zero. */
	if (v != 0 || sp.prec != 0) {
		unsigned long rest = v;
		do {
			digits[sizeof(digits) - 1 - len++] = "0123456789abcdef"[rest % base];
			rest /= base;
		} while (rest != 0);
	}
	int zeros = sp.prec > len ? sp.prec - len : 0;
	const char *prefix = sign;
	if (sp.flags & F_ALT) {
		/* Octal's alternate form starts with a zero digit. */
		if (base == 8 && zeros == 0 && (v != 0 || len == 0))
			zeros = 1;
		if (base == 16 && v != 0)
			prefix = "0x";
	}
	if (sp.prec >= 0)
		sp.flags &= ~F_ZERO;
	field(e, &sp, prefix, zeros, digits + sizeof(digits) - len, len);
}

/* A decimal count at *p, which moves past it; large ones stay large. */
static int
count_at(const char **p)
{
	int v = 0;
	while (**p >= '0' && **p <= '9') {
		if (v < 100000000)
			v = v * 10 + (**p - '0');
		(*p)++;
	}
	return v;
}

int
ufmt(ufmt_sink put, void *ctx, const char *fmt, va_list ap)
{
	struct emit e = {put, ctx, 0};
	for (const char *p = fmt; *p != '\0'; p++) {
		if (*p != '%') {
			out(&e, *p);
			continue;
		}
		p++;
		struct spec sp = {0, 0, -1};
		for (;; p++) {
			int f = *p == '-' ? F_LEFT : *p == '+' ? F_PLUS : *p == ' ' ? F_SPACE :
			    *p == '#' ? F_ALT : *p == '0' ? F_ZERO : 0;
			if (f == 0)
				break;
			sp.flags |= f;
		}
		if (*p == '*') {
			p++;
			int w = va_arg(ap, int);
			/* A negative width is the - flag and its magnitude. */
			if (w < 0) {
				sp.flags |= F_LEFT;
				w = (int)(0u - (unsigned int)w);
			}
			sp.width = w;
		} else {
			sp.width = count_at(&p);
		}
		if (*p == '.') {
			p++;
			if (*p == '*') {
				p++;
				int pr = va_arg(ap, int);
				sp.prec = pr < 0 ? -1 : pr;	/* negative: as if none */
			} else {
				sp.prec = count_at(&p);
			}
		}
		int is_long = *p == 'l';
		if (is_long)
			p++;
		switch (*p) {
		case 'd': {
			long v = is_long ? va_arg(ap, long) : va_arg(ap, int);
			const char *sign = v < 0 ? "-" : sp.flags & F_PLUS ? "+" :
			    sp.flags & F_SPACE ? " " : "";
			unsigned long mag = v < 0 ? 0ul - (unsigned long)v : (unsigned long)v;
			integer(&e, sp, mag, 10, sign);
			break;
		}
		case 'u':
		case 'o':
		case 'x': {
			unsigned long v = is_long ? va_arg(ap, unsigned long) : va_arg(ap, unsigned int);
			integer(&e, sp, v, *p == 'u' ? 10 : *p == 'o' ? 8 : 16, "");
			break;
		}
		case 's': {
			const char *s = va_arg(ap, const char *);
			int len = 0;
			/* Never past the precision: the array need not end in NUL. */
			while ((sp.prec < 0 || len < sp.prec) && s[len] != '\0')
				len++;
			sp.flags &= ~F_ZERO;
			field(&e, &sp, "", 0, s, len);
			break;
		}
		case 'c': {
			char c = (char)va_arg(ap, int);
			sp.flags &= ~F_ZERO;
			field(&e, &sp, "", 0, &c, 1);
			break;
		}
		case '\0':
			p--;
			break;
		default:
			out(&e, *p);
			break;
		}
	}
	return e.count;
}
