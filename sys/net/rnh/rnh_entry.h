#pragma once
// The member entries of a next-hop list request, as the list, indexed,
// sample and flood kinds take them: each entry starts with its length
// (16 bits, host order, unaligned), holds the kind's fixed part and may
// carry a rewrite whose first byte is its length; the next entry starts at
// the following 4-byte boundary.

#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/types.h"

namespace kernel {

// Where the entry after e starts.
inline const uint8_t *
rnh_entry_next(const uint8_t *e)
{
	return e + ((host16_get(e) + 3) & ~3);
}

// How a kind frames its entries: its fixed length, and whether a rewrite
// may run into the entry's padding (the sample kind's may not).
struct rnh_entry_form {
	int fixed;
	bool rewrite_padded;
};

// Checks the framing of every entry of the len bytes at e, then calls
// check(e, el) for the kind's own rules (0 or an error number). Returns the
// number of entries, or the first error as -error (EINVAL for framing).
template <typename Check>
int
rnh_entry_walk(const uint8_t *e, int len, rnh_entry_form form, Check check)
{
	int n = 0;
	while (len > 0) {
		if (len < form.fixed)
			return -EINVAL;
		int el = host16_get(e);
		if (el < form.fixed || el > len)
			return -EINVAL;
		if (el > form.fixed) {
			int rl = e[form.fixed];
			int room = form.rewrite_padded ? (form.fixed + rl + 3) & ~3 : form.fixed + rl;
			if (rl < 2 || el > room)
				return -EINVAL;
		}
		if (int error = check(e, el); error != 0)
			return -error;
		int step = (el + 3) & ~3;
		e += step;
		len -= step;
		n++;
	}
	return n;
}

} // namespace kernel
