// Fuzz target of two parsers of text the kernel is handed: a script's "#!"
// line, which the shell activator turns into the interpreter's name and
// arguments, and the loader's environment, the static list of name=value
// strings that tunables are read from. Bit 0 of the first byte picks the
// parser; the rest is the script's first page or the environment block.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host_sched.h"
#include "sys/errno.h"
#include "sys/imgact.h"
#include "sys/kenv.h"
#include "sys/malloc.h"
#include "sys/systm.h"

using namespace kernel;

namespace kernel {
extern char *kern_envp;
}

namespace {

// The strings from..end as a list; aborts if one runs past end.
std::vector<std::string>
strings(const char *from, int n, const char *end)
{
	std::vector<std::string> out;
	for (int i = 0; i < n; i++) {
		const char *z = static_cast<const char *>(memchr(from, '\0', size_t(end - from)));
		if (z == nullptr)
			abort();
		out.emplace_back(from, z);
		from = z + 1;
	}
	if (from != end)
		abort();
	return out;
}

// Flags: bit 1 leaves only a little argument space, bit 2 has the file
// run past its first page, bit 3 gives no arguments at all.
void
shell_line(uint8_t flags, const uint8_t *data, size_t size)
{
	static char page[EXEC_FIRST_PAGE];
	size_t n = size < sizeof(page) ? size : sizeof(page);
	memset(page, 0, sizeof(page));
	memcpy(page, data, n);
	exec_args args{};
	if (exec_alloc_args(&args) != 0)
		abort();
	args.path_copy = args.buf + ARG_MAX;
	std::strcpy(args.path_copy, "/etc/rc.script");
	args.args_start = args.strings_end = args.buf;
	args.space_left = (flags & 2) ? 40 : ARG_MAX;
	const std::vector<std::string> argv = (flags & 8) ? std::vector<std::string>{} :
	    std::vector<std::string>{"rc.script", "start", "-v"};
	const std::vector<std::string> env = {"HOME=/", "PATH=/bin"};
	auto append = [&](const std::vector<std::string> &v, int *count) {
		for (const std::string &s : v) {
			memcpy(args.strings_end, s.c_str(), s.size() + 1);
			args.strings_end += s.size() + 1;
			args.space_left -= int(s.size() + 1);
			(*count)++;
		}
	};
	append(argv, &args.argc);
	args.env_start = args.strings_end;
	append(env, &args.envc);
	if (args.space_left < 0)
		args.space_left = 0;
	exec_source src{};
	src.size = (flags & 4) ? EXEC_FIRST_PAGE * 3 : n;
	exec_image image{};
	image.first_page_addr = page;
	image.source = &src;
	image.args = &args;
	image.interp_path = args.buf + ARG_MAX + EXEC_PATH_MAX;
	const int left_before = args.space_left;
	const long used_before = long(args.strings_end - args.buf);
	int error = exec_shell_imgact(&image);
	if (error == 0) {
		// The interpreter's name is whole, the strings fill exactly what
		// the buffer's counts say, and the environment is untouched.
		if (memchr(image.interp_path, '\0', MAXSHELLCMDLEN) == nullptr)
			abort();
		if (args.space_left < 0 ||
		    long(args.strings_end - args.buf) - used_before != left_before - args.space_left)
			abort();
		std::vector<std::string> a = strings(args.args_start, args.argc, args.env_start);
		if (strings(args.env_start, args.envc, args.strings_end) != env)
			abort();
		if (a.empty() || a[0] != image.interp_path)
			abort();
	} else if (error != -1 && error != ENOEXEC && error != ENAMETOOLONG && error != E2BIG) {
		abort();
	}
	exec_free_args(&args);
}

// The block as the loader leaves it: strings ended by an empty one.
void
environment(const uint8_t *data, size_t size)
{
	std::vector<char> block(data, data + size);
	block.push_back('\0');
	block.push_back('\0');
	kern_envp = block.data();
	std::vector<std::string> names = {"hw.physmem", "kern.maxfiles", "vfs.root.mountfrom",
	    "", "=", "a"};
	// The names the block itself holds, and their prefixes.
	for (const char *cp = block.data(); *cp != '\0' && names.size() < 24;
	    cp += std::strlen(cp) + 1) {
		const char *eq = std::strchr(cp, '=');
		std::string name = eq != nullptr ? std::string(cp, eq) : std::string(cp);
		names.push_back(name);
		if (name.size() > 1)
			names.push_back(name.substr(0, name.size() - 1));
	}
	for (const std::string &name : names) {
		char *v = kernel::getenv(name.c_str());
		if (v != nullptr) {
			// Before the dynamic table the value is the block's own.
			if (v < block.data() || v + std::strlen(v) >= block.data() + block.size())
				abort();
			freeenv(v);
		}
		(void)testenv(name.c_str());
		char small[8];
		if (getenv_string(name.c_str(), small, sizeof(small)) &&
		    memchr(small, '\0', sizeof(small)) == nullptr)
			abort();
		int64_t q;
		(void)getenv_quad(name.c_str(), &q);
		int i;
		(void)getenv_int(name.c_str(), &i);
		unsigned long ul;
		(void)getenv_ulong(name.c_str(), &ul);
	}
	kern_envp = nullptr;
}

} // namespace

FUZZ_TARGET(host_kernel_init, 1, SIZE_MAX)
{
	const u_int temp_before = malloc_type_mem_used(M_TEMP);
	if (data[0] & 1)
		environment(data + 1, size - 1);
	else
		shell_line(data[0], data + 1, size - 1);
	if (malloc_type_mem_used(M_TEMP) != temp_before)
		abort();
}
