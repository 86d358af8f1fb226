// The kernel's one formatting engine, kvprintf, and its digit helper.

#include "sys/systm.h"

namespace kernel {

// Turns a format string and an argument list into a stream of characters, handed one by one to a
// callback or, when there is none, stored through a plain buffer pointer. kvprintf copies ordinary
// text, gathers a directive's flags by jumping back into one switch, then fetches the argument.
// Numeric directives meet at a shared label, where ksprintn converts the value into a local buffer
// that is read backwards. The return value counts the characters produced. No NUL is added when
// the format ends, so a caller filling a buffer must terminate it.
const char hex2ascii_data[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Base 2 is the longest case: 64 digits for a 64-bit intmax_t plus the leading NUL make 65 bytes.
static constexpr int MAXNBUF = sizeof(intmax_t) * 8 + 1;

// Writes the digits of num in reverse after a leading NUL; returns a pointer
// to the most significant digit.
char *
ksprintn(char *nbuf, uintmax_t num, int base, int *lenp)
{
	char *p = nbuf;
	*p = '\0';
	// Testing after the digit is stored makes 0 come out as "0". For 26 in base 16 the buffer
	// becomes NUL, 'a', '1' and p rests on '1'; callers print with *q-- until they meet the NUL.
	do {
		*++p = hex2ascii(num % base);
	} while (num /= base);
	if (lenp)
		*lenp = p - nbuf;
	return p;
}

int
kvprintf(const char *fmt, void (*func)(int, void *), void *arg, int radix,
    va_list ap)
{
	char *d = static_cast<char *>(arg);
	int retval = 0;
	// arg has two roles: the context for func, or the output buffer itself when func is null.
	auto PCHAR = [&](int c) {
		if (func != nullptr)
			func(c, arg);
		else
			*d++ = c;
		retval++;
	};
	char nbuf[MAXNBUF];
	bool stop = false;

	if (fmt == nullptr)
		fmt = "(fmt null)\n";
	// Base 0 would divide by zero in ksprintn, base 1 would never shrink num, and above 36 the
	// digit table runs out.
	if (radix < 2 || radix > 36)
		radix = 10;

	for (;;) {
		int ch;
		while ((ch = static_cast<u_char>(*fmt++)) != '%' || stop) {
			if (ch == '\0')
				return retval;
			PCHAR(ch);
		}
		const char *percent = fmt - 1;
		// Modifiers jump to reswitch, below these defaults, so they add up within one directive
		// and are reset for the next.
		bool qflag = false, lflag = false, ladjust = false, sharpflag = false;
		bool neg = false, sign = false, dot = false, tflag = false;
		bool zflag = false, hflag = false, cflag = false, jflag = false;
		int base = 10, dwidth = 0, width = 0, n;
		char padc = ' ';
		uintmax_t num = 0;
		const char *p;
		const u_char *up;

	reswitch:
		switch (ch = static_cast<u_char>(*fmt++)) {
		case '.':
			dot = true;
			goto reswitch;
		case '#':
			sharpflag = true;
			goto reswitch;
		case '+':
			sign = true;
			goto reswitch;
		case '-':
			ladjust = true;
			goto reswitch;
		case '%':
			PCHAR(ch);
			break;
		case '*':
			if (!dot) {
				width = va_arg(ap, int);
				if (width < 0) {
					ladjust = !ladjust;
					width = -width;
				}
			} else {
				dwidth = va_arg(ap, int);
			}
			goto reswitch;
		case '0':
			// The 0 in "%08d" is the padding flag; the one in "%10d" is consumed by the digit loop
			// below and never gets here.
			if (!dot) {
				padc = '0';
				goto reswitch;
			}
			[[fallthrough]];
		case '1': case '2': case '3': case '4':
		case '5': case '6': case '7': case '8': case '9':
			// ch already holds the first digit. The loop leaves fmt on the first non-digit, which
			// reswitch reads next.
			for (n = 0;; ++fmt) {
				n = n * 10 + ch - '0';
				ch = *fmt;
				if (ch < '0' || ch > '9')
					break;
			}
			if (dot)
				dwidth = n;
			else
				width = n;
			goto reswitch;
		case 'b': {
			// The string argument holds a base byte, then pairs of a bit number counted from 1 and
			// a name. Value 5 with base 16, bit 1 UP and bit 3 RUN prints 5<UP,RUN>. A name ends
			// at the first byte not above a space, so bit numbers up to 32 also end the name
			// before them.
			num = static_cast<u_int>(va_arg(ap, int));
			p = va_arg(ap, char *);
			for (char *q = ksprintn(nbuf, num, *p++, nullptr); *q;)
				PCHAR(*q--);
			if (num == 0)
				break;
			int tmp = 0;
			while ((n = *p++) != 0) {
				if (num & (1u << (n - 1))) {
					PCHAR(tmp ? ',' : '<');
					for (; (n = *p) > ' '; ++p)
						PCHAR(n);
					tmp = 1;
				} else {
					for (; *p > ' '; ++p)
						continue;
				}
			}
			if (tmp)
				PCHAR('>');
			break;
		}
		case 'c':
			PCHAR(va_arg(ap, int));
			break;
		case 'D': {
			up = va_arg(ap, const u_char *);
			p = va_arg(ap, const char *);
			// width is the number of bytes to dump here. It is already decremented inside the
			// loop, so the last byte gets no separator: three bytes with ":" print as 0a:1b:ff.
			if (!width)
				width = 16;
			while (width--) {
				PCHAR(hex2ascii(*up >> 4));
				PCHAR(hex2ascii(*up & 0x0f));
				up++;
				if (width)
					for (const char *q = p; *q; q++)
						PCHAR(*q);
			}
			break;
		}
		case 'd':
		case 'i':
			base = 10;
			sign = true;
			goto handle_sign;
		case 'h':
			if (hflag) {
				hflag = false;
				cflag = true;
			} else {
				hflag = true;
			}
			goto reswitch;
		case 'j':
			jflag = true;
			goto reswitch;
		case 'l':
			if (lflag) {
				lflag = false;
				qflag = true;
			} else {
				lflag = true;
			}
			goto reswitch;
		case 'n':
			if (jflag || qflag)
				*(va_arg(ap, int64_t *)) = retval;
			else if (lflag || zflag)
				*(va_arg(ap, int32_t *)) = retval;
			else if (hflag)
				*(va_arg(ap, short *)) = retval;
			else if (cflag)
				*(va_arg(ap, char *)) = retval;
			else
				*(va_arg(ap, int *)) = retval;
			break;
		case 'o':
			base = 8;
			goto handle_nosign;
		case 'p':
			base = 16;
			sharpflag = (width == 0);
			sign = false;
			num = reinterpret_cast<uintptr_t>(va_arg(ap, void *));
			goto number;
		case 'q':
			qflag = true;
			goto reswitch;
		case 'r':
			base = radix;
			if (sign)
				goto handle_sign;
			goto handle_nosign;
		case 's':
			p = va_arg(ap, char *);
			if (p == nullptr)
				p = "(null)";
			// With a precision the scan stops at dwidth, so the string needs no NUL within that
			// length. "%5.2s" of "abc" gives n = 2 and three blanks before "ab".
			if (!dot)
				n = strlen(p);
			else
				for (n = 0; n < dwidth && p[n]; n++)
					continue;
			width -= n;
			if (!ladjust && width > 0)
				while (width--)
					PCHAR(padc);
			while (n--)
				PCHAR(*p++);
			if (ladjust && width > 0)
				while (width--)
					PCHAR(padc);
			break;
		case 't':
			tflag = true;
			goto reswitch;
		case 'u':
			base = 10;
			goto handle_nosign;
		case 'X':
		case 'x':
			base = 16;
			goto handle_nosign;
		case 'y':
			base = 16;
			sign = true;
			goto handle_sign;
		case 'z':
			zflag = true;
			goto reswitch;
		handle_nosign:
			sign = false;
			if (jflag || qflag)
				num = va_arg(ap, uint64_t);
			else if (tflag)
				num = static_cast<uint32_t>(va_arg(ap, ptrdiff_t));
			else if (lflag)
				num = va_arg(ap, u_long);
			else if (zflag)
				num = va_arg(ap, size_t);
			else if (hflag)
				num = static_cast<u_short>(va_arg(ap, int));
			else if (cflag)
				num = static_cast<u_char>(va_arg(ap, int));
			else
				num = va_arg(ap, u_int);
			goto number;
		handle_sign:
			if (jflag || qflag)
				num = va_arg(ap, int64_t);
			else if (tflag)
				num = va_arg(ap, ptrdiff_t);
			else if (lflag)
				num = va_arg(ap, long);
			else if (zflag)
				num = va_arg(ap, ssize_t);
			else if (hflag)
				num = static_cast<short>(va_arg(ap, int));
			else if (cflag)
				num = static_cast<signed char>(va_arg(ap, int));
			else
				num = va_arg(ap, int);
		number: {
			// The signed fetches extend the value to intmax_t, so one test serves every size: -5
			// becomes 5 with neg set.
			if (sign && static_cast<intmax_t>(num) < 0) {
				neg = true;
				num = -static_cast<intmax_t>(num);
			}
			int tmp;
			char *q = ksprintn(nbuf, num, base, &tmp);
			if (sharpflag && num != 0) {
				if (base == 8)
					tmp++;
				else if (base == 16)
					tmp += 2;
			}
			if (neg)
				tmp++;

			// Blanks go before the sign and prefix, zeros after them. For "%#06x" of 0x1f, tmp is
			// 4, this step is skipped, "0x" is printed and 6 - 4 = 2 zeros follow: 0x001f. After
			// blank padding width is zero or negative, so the second step adds nothing.
			if (!ladjust && padc != '0' && width && (width -= tmp) > 0)
				while (width--)
					PCHAR(padc);
			if (neg)
				PCHAR('-');
			if (sharpflag && num != 0) {
				if (base == 8) {
					PCHAR('0');
				} else if (base == 16) {
					PCHAR('0');
					PCHAR('x');
				}
			}
			if (!ladjust && width && (width -= tmp) > 0)
				while (width--)
					PCHAR(padc);

			while (*q)
				PCHAR(*q--);

			if (ladjust && width && (width -= tmp) > 0)
				while (width--)
					PCHAR(padc);
			break;
		}
		default:
			// The arguments can no longer be trusted to match: copy the
			// directive and the rest of the format literally.
			while (percent < fmt)
				PCHAR(*percent++);
			stop = true;
			break;
		}
	}
}

} // namespace kernel
