#pragma once
// What an outside tool prints, for the tests that hold our partition
// tables and texts against the real tools.

#include <cstdio>
#include <string>

namespace parttest {

// The standard output of the shell command; its exit status (-1 when it
// could not be run) in *status when asked.
inline std::string
tool_output(const std::string &cmd, int *status = nullptr)
{
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr) {
		if (status != nullptr)
			*status = -1;
		return out;
	}
	char buf[512];
	while (size_t n = fread(buf, 1, sizeof(buf), p))
		out.append(buf, n);
	const int rc = pclose(p);
	if (status != nullptr)
		*status = rc;
	return out;
}

// Whether the shell finds the tool.
inline bool
have_tool(const char *tool)
{
	return !tool_output(std::string("command -v ") + tool + " 2>/dev/null").empty();
}

} // namespace parttest
