// The raw tuple stream a card's CIS device hands out: the walk's tuples
// copied as the card holds them, bounded by the device's buffer.

#include "dev/pccard/pccardvar.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int
copy_tuple(const pccard_tuple *t, void *arg)
{
	auto *copy = static_cast<pccard_cis_copy *>(arg);
	if (t->code == CISTPL_END) {
		if (copy->len < PCCARD_CIS_COPY_MAX)
			copy->buffer[copy->len++] = CISTPL_END;
		return 0;
	}
	if (copy->len + 2 + t->length > PCCARD_CIS_COPY_MAX)
		return ENOSPC;
	copy->buffer[copy->len++] = t->code;
	copy->buffer[copy->len++] = t->length;
	for (uint32_t i = 0; i < t->length; i++)
		copy->buffer[copy->len++] = pccard_tuple_read_1(t, i);
	return 0;
}

} // namespace

int
pccard_build_cis_copy(pccard_cis_io *io, pccard_cis_copy *copy)
{
	memset(copy, 0, sizeof(*copy));
	int r = pccard_scan_cis(io, copy_tuple, copy);
	if (r == 1)
		return ENOSPC;
	return r < 0 ? ENXIO : 0;
}

size_t
pccard_cis_copy_read(const pccard_cis_copy *copy, uint64_t off, uint8_t *dst, size_t n)
{
	if (off >= copy->len)
		return 0;
	size_t left = size_t(copy->len - off);
	if (n > left)
		n = left;
	memcpy(dst, copy->buffer + off, n);
	return n;
}

} // namespace kernel
