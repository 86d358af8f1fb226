/*
 * Tests how exec_shell_imgact turns a script's "#!" line into an interpreter path and a new
 * argument list. script_exec builds the state that exec would have at that point, with argument
 * strings and then environment strings packed from the start of one buffer. A test runs the
 * activator on its image and reads the strings back with argv() and env(), which rely on the start
 * pointers and counts being updated together.
 */
#include "exec_fixture.h"

#include <string>

namespace kernel {

namespace {

// An exec in progress: the argument buffer filled as execve copies it in,
// and the script's first page.
struct script_exec {
	// The image points at the other members, so an object must stay where it was built and not be
	// copied.
	exec_args args{};
	exec_image image{};
	char page[EXEC_FIRST_PAGE] = {};
	exec_source src{};

	script_exec(const char *text, const char *path, std::vector<std::string> argv,
	    std::vector<std::string> env = {"HOME=/"})
	{
		EXPECT_EQ(exec_alloc_args(&args), 0);
		// The buffer holds ARG_MAX bytes of strings, then the path, then EXEC_PATH_MAX bytes
		// further on the interpreter's path.
		args.path_copy = args.buf + ARG_MAX;
		std::strcpy(args.path_copy, path);
		args.args_start = args.strings_end = args.buf;
		args.space_left = ARG_MAX;
		// Order matters: env_start is taken from strings_end after the arguments are in and before
		// the environment is added.
		append(argv, &args.argc);
		args.env_start = args.strings_end;
		append(env, &args.envc);
		std::strncpy(page, text, sizeof(page));
		src.size = std::strlen(text);
		image.first_page_addr = page;
		image.source = &src;
		image.args = &args;
		image.interp_path = args.buf + ARG_MAX + EXEC_PATH_MAX;
	}
	~script_exec() { exec_free_args(&args); }
	// Adds each string with its terminator and keeps strings_end, space_left and the count in
	// step. The strings must fit in the space left.
	void append(const std::vector<std::string> &v, int *count)
	{
		for (const std::string &s : v) {
			std::memcpy(args.strings_end, s.c_str(), s.size() + 1);
			args.strings_end += s.size() + 1;
			args.space_left -= int(s.size() + 1);
			(*count)++;
		}
	}
	std::vector<std::string> strings(const char *from, int n)
	{
		std::vector<std::string> out;
		for (int i = 0; i < n; i++) {
			out.emplace_back(from);
			from += out.back().size() + 1;
		}
		return out;
	}
	std::vector<std::string> argv() { return strings(args.args_start, args.argc); }
	std::vector<std::string> env() { return strings(args.env_start, args.envc); }
};

using ShellTest = ExecTest;

TEST_F(ShellTest, OptionsFormOneArgument)
{
	script_exec e("#!/bin/sh -x -e  \t\necho hi\n", "/etc/rc", {"rc", "start", "now"});
	ASSERT_EQ(exec_shell_imgact(&e.image), 0);
	EXPECT_TRUE(e.image.interpreted);
	EXPECT_STREQ(e.image.interp_path, "/bin/sh");
	// The script's path replaces "rc", since the shell needs a name it can open, and the trailing
	// blanks of the line are dropped.
	EXPECT_EQ(e.argv(), (std::vector<std::string>{"/bin/sh", "-x -e", "/etc/rc", "start", "now"}));
	EXPECT_EQ(e.env(), std::vector<std::string>{"HOME=/"});
	// The environment has moved up behind longer arguments: 3 bytes go, 8 + 6 + 8 come, so 19
	// bytes less are free.
	EXPECT_EQ(e.args.space_left, ARG_MAX - int(e.args.strings_end - e.args.buf));
}

TEST_F(ShellTest, WithoutOptionsOrArguments)
{
	script_exec e("#! /bin/sh\n", "/etc/rc", {"rc"});
	ASSERT_EQ(exec_shell_imgact(&e.image), 0);
	EXPECT_EQ(e.argv(), (std::vector<std::string>{"/bin/sh", "/etc/rc"}));
	// No arguments at all: the interpreter and the path.
	script_exec none("#!/bin/sh", "/etc/rc", {});
	// The line ends with the file here, without a newline, and there is no first argument to
	// remove.
	ASSERT_EQ(exec_shell_imgact(&none.image), 0);
	EXPECT_EQ(none.argv(), (std::vector<std::string>{"/bin/sh", "/etc/rc"}));
	EXPECT_EQ(none.env(), std::vector<std::string>{"HOME=/"});
}

TEST_F(ShellTest, Refusals)
{
	script_exec notmine("\x7f" "ELF", "/bin/x", {"x"});
	// -1 says that the image is not a script and another activator may try it; the positive values
	// below are errors that end the exec.
	EXPECT_EQ(exec_shell_imgact(&notmine.image), -1);
	script_exec blanks("#!   \t \n", "/bin/x", {"x"});
	EXPECT_EQ(exec_shell_imgact(&blanks.image), ENOEXEC);
	// A script as the interpreter of a script.
	script_exec nested("#!/bin/sh\n", "/bin/x", {"x"});
	nested.image.interpreted = 1;
	EXPECT_EQ(exec_shell_imgact(&nested.image), ENOEXEC);
	std::string longname = "#!/" + std::string(4100, 'n');
	script_exec toolong(longname.c_str(), "/bin/x", {"x"});
	toolong.src.size = longname.size();
	EXPECT_EQ(exec_shell_imgact(&toolong.image), ENAMETOOLONG);
}

TEST_F(ShellTest, NoRoomForTheNewArguments)
{
	script_exec e("#!/bin/sh\n", "/etc/rc", {"rc"});
	// Room for the removed first argument's 3 bytes only: the
	// interpreter (8) and the path (8) do not fit.
	e.args.space_left = 12;
	char before[32];
	std::memcpy(before, e.args.buf, sizeof(before));
	// 12 free bytes and the 3 released make 15, one short of the 16 needed. The check has to come
	// before any string is moved, because the buffer and argc must be unchanged on failure.
	EXPECT_EQ(exec_shell_imgact(&e.image), E2BIG);
	EXPECT_EQ(std::memcmp(before, e.args.buf, sizeof(before)), 0);
	EXPECT_EQ(e.args.argc, 1);
}

} // namespace

} // namespace kernel
