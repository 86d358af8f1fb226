// The stack arguments of a 16-bit protected-mode BIOS call, laid out from
// a format string: the BIOS reads them as a 16-bit C caller pushed them.
// Pointers become far pointers into the argument segment, which starts at
// the lowest pointer argument and must hold them all.

#include "sys/errno.h"
#include "sys/systm.h"
#include "i386/include/pc_bios.h"
#include "machine/segments.h"

namespace kernel {

namespace {

void
put16(bios16_frame *f, uint32_t v)
{
	f->bytes[f->len++] = uint8_t(v);
	f->bytes[f->len++] = uint8_t(v >> 8);
}

void
put32(bios16_frame *f, uint32_t v)
{
	put16(f, v);
	put16(f, v >> 16);
}

size_t
arg_size(char c)
{
	switch (c) {
	case 'p': case 'i': return 4;
	case 'U': case 'D': case 'C': case 's': return 2;
	default: return 0;
	}
}

} // namespace

int
bios16_layout(const char *fmt, va_list ap, bios16_frame *f)
{
	f->len = 0;
	f->flags = BIOSCODE_FLAG | BIOSDATA_FLAG;
	f->args_base = 0;
	f->args_limit = 0;
	// First pass: the format and the span of the pointers.
	size_t total = 0;
	bool any_pointer = false;
	uintptr_t low = 0, high = 0;
	va_list scan;
	va_copy(scan, ap);
	for (const char *p = fmt; *p != '\0'; p++) {
		size_t n = arg_size(*p);
		if (n == 0 || total + n > sizeof(f->bytes)) {
			va_end(scan);
			return EINVAL;
		}
		total += n;
		if (*p == 'p') {
			auto v = uintptr_t(va_arg(scan, void *));
			if (!any_pointer || v < low)
				low = v;
			if (!any_pointer || v > high)
				high = v;
			any_pointer = true;
		} else if (*p == 'i') {
			(void)va_arg(scan, u_int);
		} else if (*p == 's') {
			(void)va_arg(scan, int);
		}
	}
	va_end(scan);
	if (any_pointer) {
		if (high - low > BIOS16_ARGS_SPAN)
			return EACCES;
		f->flags |= BIOSARGS_FLAG;
		f->args_base = low;
		f->args_limit = 0xffff;
	}
	// Second pass: the bytes, first argument at the lowest address.
	for (const char *p = fmt; *p != '\0'; p++) {
		switch (*p) {
		case 'p':
			put32(f, uint32_t(uintptr_t(va_arg(ap, void *)) - low) |
			    uint32_t(GBIOSARGS_SEL << 3) << 16);
			break;
		case 'i':
			put32(f, va_arg(ap, u_int));
			break;
		case 'U':
			f->flags |= BIOSUTIL_FLAG;
			put16(f, GBIOSUTIL_SEL << 3);
			break;
		case 'D':
			put16(f, GBIOSDATA_SEL << 3);
			break;
		case 'C':
			put16(f, GBIOSCODE16_SEL << 3);
			break;
		case 's':
			put16(f, uint32_t(va_arg(ap, int)));
			break;
		}
	}
	return 0;
}

} // namespace kernel
