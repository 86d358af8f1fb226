// Fuzz target of the ISO 9660 mount and everything a mounted volume reads:
// the volume descriptors, the root and every directory record, Rock Ridge
// entries with their continuation areas, Joliet names, file extents and
// links. The input is a sparse image (fs_image_fuzz.h); flag bit 1 turns
// Rock Ridge off, bit 2 Joliet, bit 3 takes the extended attributes.
#include "fs/cd9660/iso.h"
#include "fs_image_fuzz.h"

using namespace kernel;

namespace kernel {
MALLOC_DECLARE(M_ISOFSMNT);
MALLOC_DECLARE(M_ISOFSNODE);
}


namespace {

std::vector<std::string>
options(uint8_t flags)
{
	std::vector<std::string> o;
	if (flags & fsfuzz::F_OPT1)
		o.push_back("norrip");
	if (flags & fsfuzz::F_OPT2)
		o.push_back("nojoliet");
	if (flags & fsfuzz::F_OPT3)
		o.push_back("extatt");
	return o;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A CD is never written: the read-write bit only picks more inputs.
	uint8_t first = size > 0 ? uint8_t(data[0] & ~fsfuzz::F_RW) : 0;
	std::vector<uint8_t> in(data, data + size);
	if (!in.empty())
		in[0] = first;
	static const fsfuzz::fs_ops ops = {&cd9660_vfsconf, iso_mountfs, false, nullptr, nullptr,
	    {M_ISOFSMNT, M_ISOFSNODE, M_TEMP}};
	return fsfuzz::run(in.data(), in.size(), ops, options);
}
