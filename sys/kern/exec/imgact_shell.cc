// The "#!" activator: the interpreter named on a script's first line runs
// instead, with the script's path among its arguments.

#include "sys/errno.h"
#include "sys/imgact.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

static inline bool
is_blank(char c)
{
	return c == ' ' || c == '\t';
}

int
exec_shell_imgact(exec_image *imgp)
{
	const char *image = imgp->first_page_addr;
	if (image[0] != '#' || image[1] != '!')
		return -1;
	// A script cannot be the interpreter of another script.
	if (imgp->interpreted)
		return ENOEXEC;
	imgp->interpreted = 1;

	exec_args *args = imgp->args;
	uint64_t size = imgp->source != nullptr ? imgp->source->size : EXEC_FIRST_PAGE;
	const char *end = image + (size < EXEC_FIRST_PAGE ? size_t(size) : EXEC_FIRST_PAGE);

	const char *p = image + 2;
	while (p < end && is_blank(*p))
		p++;
	const char *name = p;
	while (p < end && !is_blank(*p) && *p != '\n' && *p != '\0')
		p++;
	size_t name_len = size_t(p - name);
	if (name_len == 0)
		return ENOEXEC;
	// A name cut off by the end of the first page would name another
	// file than the script does.
	if (name_len >= MAXSHELLCMDLEN || (p == end && size > EXEC_FIRST_PAGE))
		return ENAMETOOLONG;
	while (p < end && is_blank(*p))
		p++;
	const char *opts = p;
	while (p < end && *p != '\n' && *p != '\0')
		p++;
	const char *opts_end = p;
	while (opts_end > opts && is_blank(opts_end[-1]))
		opts_end--;
	size_t opts_len = size_t(opts_end - opts);

	// The first given argument (the script's own name) is replaced by the
	// interpreter, its options and the script's path.
	size_t path_len = strlen(args->path_copy);
	size_t removed = args->argc > 0 ? strlen(args->args_start) + 1 : 0;
	size_t added = name_len + 1 + (opts_len != 0 ? opts_len + 1 : 0) + path_len + 1;
	long delta = long(added) - long(removed);
	if (delta > args->space_left)
		return E2BIG;
	char *rest = args->args_start + removed;
	memmove(rest + delta, rest, size_t(args->strings_end - rest));
	args->env_start += delta;
	args->strings_end += delta;
	args->space_left -= int(delta);
	if (args->argc == 0)
		args->argc = 1;
	args->argc += opts_len != 0 ? 2 : 1;

	char *dst = args->args_start;
	memcpy(dst, name, name_len);
	dst[name_len] = '\0';
	dst += name_len + 1;
	if (opts_len != 0) {
		memcpy(dst, opts, opts_len);
		dst[opts_len] = '\0';
		dst += opts_len + 1;
	}
	memcpy(dst, args->path_copy, path_len + 1);

	memcpy(imgp->interp_path, name, name_len);
	imgp->interp_path[name_len] = '\0';
	return 0;
}

const execsw shell_execsw = {exec_shell_imgact, "#!"};

} // namespace kernel
