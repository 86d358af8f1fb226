// Fuzz target of the walks of the loader's preload metadata: the input is
// the metadata block itself, records of {type, length, data} padded to
// four bytes, held in exactly as many bytes as the input has. Every walk
// must stay inside the block; what a search hands back must be a record
// that lies whole inside it, a name ended inside its record, and an
// address or size a whole word. Relocation and removal run over it too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sys/linker.h"

using namespace kernel;

namespace {

const uint8_t *block_start;
size_t block_size;

// The data pointer p (of a record of at least need bytes) lies inside.
void
check_data(caddr_t p, size_t need)
{
	auto *b = reinterpret_cast<const uint8_t *>(p);
	if (b < block_start + 8 || b > block_start + block_size)
		abort();
	uint32_t len;
	memcpy(&len, b - 4, 4);
	if (len > size_t(block_start + block_size - b) || len < need)
		abort();
}

void
check_string(caddr_t p)
{
	check_data(p, 1);
	uint32_t len;
	memcpy(&len, p - 4, 4);
	if (memchr(p, 0, len) == nullptr)
		abort();
}

const uint32_t word_types[] = {MODINFO_ADDR, MODINFO_SIZE,
	MODINFO_METADATA | MODINFOMD_SSYM, MODINFO_METADATA | MODINFOMD_ESYM,
	MODINFO_METADATA | MODINFOMD_DYNAMIC};
const uint32_t string_types[] = {MODINFO_NAME, MODINFO_TYPE, MODINFO_ARGS};

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A size of 0 means the loader gave none.
	if (size == 0)
		return 0;
	// Exactly the input's bytes, so that the sanitizer sees any read past
	// them; the loader's block starts on a word.
	auto *copy = static_cast<uint8_t *>(malloc(size));
	memcpy(copy, data, size);
	block_start = copy;
	block_size = size;
	preload_metadata = reinterpret_cast<caddr_t>(copy);
	preload_metadata_size = size;

	std::vector<caddr_t> files;
	for (caddr_t n = preload_search_next_name(nullptr); n != nullptr && files.size() < 64;
	    n = preload_search_next_name(n)) {
		check_string(n + 8);
		files.push_back(n);
	}
	for (caddr_t f : files) {
		for (uint32_t t : word_types)
			if (caddr_t p = preload_search_info(f, int(t)))
				check_data(p, sizeof(uintptr_t));
		for (uint32_t t : string_types)
			if (caddr_t p = preload_search_info(f, int(t)))
				check_string(p);
		// The first file of a name is found by it, at or before this one.
		caddr_t found = preload_search_by_name(f + 8);
		if (found == nullptr || found > f)
			abort();
	}
	for (const char *type : {"elf kernel", "elf32 kernel", "elf module", "md_image"})
		if (caddr_t n = preload_search_by_type(type))
			check_string(n + 8);
	preload_bootstrap_relocate(0xc0000000);
	if (!files.empty()) {
		std::vector<char> name(files[0] + 8, files[0] + 8 + strlen(files[0] + 8) + 1);
		preload_delete_name(name.data());
		(void)preload_search_by_name(name.data());
	}
	preload_metadata = nullptr;
	preload_metadata_size = 0;
	free(copy);
	return 0;
}
