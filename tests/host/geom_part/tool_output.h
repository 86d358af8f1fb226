#pragma once
// What an outside tool prints, for the tests that hold our partition
// tables and texts against the real tools.

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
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

// One partition as sfdisk dumps it: start and size in sectors, MBR type.
struct sfdisk_part {
	int64_t start, size;
	int type;
};

// sfdisk's own view of the image: partition number to its entry.
inline std::map<int, sfdisk_part>
sfdisk_listing(const std::string &image)
{
	std::map<int, sfdisk_part> m;
	std::istringstream in(tool_output("sfdisk -d " + image));
	std::string line;
	while (std::getline(in, line)) {
		auto colon = line.find(" : ");
		if (colon == std::string::npos || line.find(image) != 0)
			continue;
		long long start = 0, size = 0;
		unsigned type = 0;
		sscanf(line.c_str() + colon, " : start= %lld, size= %lld, type=%x", &start, &size, &type);
		m[std::stoi(line.substr(image.size(), colon - image.size()))] = {start, size, int(type)};
	}
	return m;
}

} // namespace parttest
