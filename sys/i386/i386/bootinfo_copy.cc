// Takes over the loader's boot information record and kernel name. Runs
// before paging is on, at physical addresses: it touches only its arguments.

#include "sys/reboot.h"
#include "machine/bootinfo.h"

namespace kernel {

void
recover_bootinfo_record(uint32_t howto, const struct bootinfo *src,
    struct bootinfo *dst, char *kname)
{
	if (src->bi_kernelname != 0) {
		// Cast through an integer: the loader hands a physical address.
		const char *name = reinterpret_cast<const char *>(
		    static_cast<uintptr_t>(src->bi_kernelname));
		uint32_t n = 0;
		if (name[0] != '/')
			kname[n++] = '/';
		for (uint32_t i = 0; n < KERNELNAME_LEN; i++)
			kname[n++] = name[i];
	}

	uint32_t len = BOOTINFO_MINCOPY;
	if (howto & RB_BOOTINFO) {
		len = src->bi_size;
		if (len > sizeof(struct bootinfo))
			len = sizeof(struct bootinfo);
	}
	const auto *from = reinterpret_cast<const uint8_t *>(src);
	auto *to = reinterpret_cast<uint8_t *>(dst);
	for (uint32_t i = 0; i < len; i++)
		to[i] = from[i];
}

} // namespace kernel
