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

size_t
metadata_size()
{
	return preload_metadata_size != 0 ? preload_metadata_size : preload_metadata_default_size;
}

// The record at p lies whole inside the metadata: its header and its data.
bool
record_fits(caddr_t p)
{
	size_t size = metadata_size();
	size_t off = size_t(p - preload_metadata);
	return off <= size && size - off >= 8 && hdr(p)[1] <= size - off - 8;
}

// The next record starts (length + 11) & ~3 bytes after this one.
inline caddr_t
next_record(caddr_t p)
{
	return p + ((size_t(hdr(p)[1]) + 8 + 3) & ~size_t(3));
}

// Walks go on while the record fits and is not the end mark.
inline bool
walkable(caddr_t p)
{
	return record_fits(p) && !(hdr(p)[0] == MODINFO_END && hdr(p)[1] == 0);
}

// The record's data is a string ended inside the record.
bool
is_string(caddr_t p)
{
	return hdr(p)[1] > 0 && strnlen(p + 8, hdr(p)[1]) < hdr(p)[1];
}

bool
names(caddr_t p, uint32_t type, const char *s)
{
	return hdr(p)[0] == type && is_string(p) && strcmp(s, p + 8) == 0;
}

// What the record of a type must hold for its readers: strings ended, and
// addresses and sizes whole words.
bool
holds_its_type(caddr_t p)
{
	switch (hdr(p)[0]) {
	case MODINFO_NAME:
	case MODINFO_TYPE:
	case MODINFO_ARGS:
		return is_string(p);
	case MODINFO_ADDR:
	case MODINFO_SIZE:
	case MODINFO_METADATA | MODINFOMD_SSYM:
	case MODINFO_METADATA | MODINFOMD_ESYM:
	case MODINFO_METADATA | MODINFOMD_DYNAMIC:
		return hdr(p)[1] >= sizeof(uintptr_t);
	default:
		return true;
	}
}

} // namespace

caddr_t
preload_search_by_name(const char *name)
{
	if (preload_metadata == nullptr)
		return nullptr;
	for (caddr_t curp = preload_metadata; walkable(curp); curp = next_record(curp)) {
		if (names(curp, MODINFO_NAME, name))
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
	for (caddr_t curp = preload_metadata; walkable(curp); curp = next_record(curp)) {
		if (hdr(curp)[0] == MODINFO_NAME)
			lname = is_string(curp) ? curp : nullptr;
		if (names(curp, MODINFO_TYPE, type))
			return lname;
	}
	return nullptr;
}

caddr_t
preload_search_next_name(caddr_t base)
{
	if (preload_metadata == nullptr)
		return nullptr;
	if (base != nullptr && !record_fits(base))
		return nullptr;
	caddr_t curp = base ? next_record(base) : preload_metadata;
	for (; walkable(curp); curp = next_record(curp))
		if (hdr(curp)[0] == MODINFO_NAME && is_string(curp))
			return curp;
	return nullptr;
}

caddr_t
preload_search_info(caddr_t mod, int inf)
{
	if (mod == nullptr || preload_metadata == nullptr)
		return nullptr;
	uint32_t type = 0;
	for (caddr_t curp = mod; walkable(curp); curp = next_record(curp)) {
		// The file's records end at the next record of the starting type.
		if (type == 0)
			type = hdr(curp)[0];
		else if (hdr(curp)[0] == type)
			break;
		if (hdr(curp)[0] == uint32_t(inf))
			return holds_its_type(curp) ? curp + 8 : nullptr;
	}
	return nullptr;
}

void
preload_delete_name(const char *name)
{
	caddr_t sdp = preload_search_by_name(name);
	if (sdp == nullptr)
		return;
	for (caddr_t curp = sdp; walkable(curp); curp = next_record(curp)) {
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
	for (caddr_t curp = preload_metadata; walkable(curp); curp = next_record(curp)) {
		switch (hdr(curp)[0]) {
		case MODINFO_ADDR:
		case MODINFO_METADATA | MODINFOMD_SSYM:
		case MODINFO_METADATA | MODINFOMD_ESYM:
			if (holds_its_type(curp))
				hdr(curp)[2] += uint32_t(offset);
			break;
		}
	}
}

} // namespace kernel
namespace kernel {
caddr_t preload_metadata;
size_t preload_metadata_size;
}
