#pragma once
// Serves in-memory files to the kernel linker's file source, for the host
// tests and the fuzz target of the ELF link loader.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sys/errno.h"
#include "sys/linker_private.h"

namespace link_elf_test {

inline std::map<std::string, std::vector<uint8_t>> &
files()
{
	static std::map<std::string, std::vector<uint8_t>> f;
	return f;
}

inline int
read_file(void *handle, uint64_t offset, void *buf, size_t len, size_t *resid)
{
	auto *data = static_cast<std::vector<uint8_t> *>(handle);
	size_t n = offset >= data->size() ? 0 : std::min<uint64_t>(len, data->size() - offset);
	if (n != 0)
		std::memcpy(buf, data->data() + offset, n);
	*resid = len - n;
	return 0;
}

inline void
close_file(void *)
{
}

inline int
open_file(const char *path, int, kernel::linker_source *src)
{
	auto it = files().find(path);
	if (it == files().end())
		return kernel::ENOENT;
	src->handle = &it->second;
	src->read = read_file;
	src->close = close_file;
	src->regular = true;
	src->mtime = 0;
	src->size = it->second.size();
	return 0;
}

} // namespace link_elf_test
