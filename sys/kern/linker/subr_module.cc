// Walks of the boot loader's preload metadata.

#include "sys/linker.h"
#include "sys/systm.h"

namespace kernel {

namespace {

inline uint32_t *
hdr(caddr_t p)
{
	return reinterpret_cast<uint32_t *>(p);
}

// The next record starts (length + 11) & ~3 bytes after this one.
inline caddr_t
next_record(caddr_t p)
{
	return p + ((hdr(p)[1] + 8 + 3) & ~3u);
}

inline bool
at_end(caddr_t p)
{
	return hdr(p)[0] == MODINFO_END && hdr(p)[1] == 0;
}

} // namespace

caddr_t
preload_search_by_name(const char *name)
{
	if (preload_metadata == nullptr)
		return nullptr;
	for (caddr_t curp = preload_metadata; !at_end(curp); curp = next_record(curp)) {
		if (hdr(curp)[0] == MODINFO_NAME &&
		    strcmp(name, curp + 8) == 0)
			return curp;
	}
	return nullptr;
}

caddr_t
preload_search_by_type(const char *type)
{
	if (preload_metadata == nullptr)
		return nullptr;
	caddr_t lname = nullptr;
	for (caddr_t curp = preload_metadata; !at_end(curp); curp = next_record(curp)) {
		if (hdr(curp)[0] == MODINFO_NAME)
			lname = curp;
		if (hdr(curp)[0] == MODINFO_TYPE && strcmp(type, curp + 8) == 0)
			return lname;
	}
	return nullptr;
}

caddr_t
preload_search_next_name(caddr_t base)
{
	if (preload_metadata == nullptr)
		return nullptr;
	caddr_t curp = base ? next_record(base) : preload_metadata;
	for (; !at_end(curp); curp = next_record(curp))
		if (hdr(curp)[0] == MODINFO_NAME)
			return curp;
	return nullptr;
}

caddr_t
preload_search_info(caddr_t mod, int inf)
{
	if (mod == nullptr)
		return nullptr;
	uint32_t type = 0;
	for (caddr_t curp = mod; !at_end(curp); curp = next_record(curp)) {
		// The file's records end at the next record of the starting type.
		if (type == 0)
			type = hdr(curp)[0];
		else if (hdr(curp)[0] == type)
			break;
		if (hdr(curp)[0] == uint32_t(inf))
			return curp + 8;
	}
	return nullptr;
}

void
preload_delete_name(const char *name)
{
	caddr_t sdp = preload_search_by_name(name);
	if (sdp == nullptr)
		return;
	for (caddr_t curp = sdp; !at_end(curp); curp = next_record(curp)) {
		if (curp != sdp && hdr(curp)[0] == MODINFO_NAME)
			break;
		hdr(curp)[0] = MODINFO_EMPTY;
	}
}

void
preload_bootstrap_relocate(vm_offset_t offset)
{
	if (preload_metadata == nullptr)
		return;
	for (caddr_t curp = preload_metadata; !at_end(curp); curp = next_record(curp)) {
		switch (hdr(curp)[0]) {
		case MODINFO_ADDR:
		case MODINFO_METADATA | MODINFOMD_SSYM:
		case MODINFO_METADATA | MODINFOMD_ESYM:
			hdr(curp)[2] += offset;
			break;
		}
	}
}

} // namespace kernel
namespace kernel { caddr_t preload_metadata; }
