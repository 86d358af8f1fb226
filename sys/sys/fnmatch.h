#pragma once
// Shell-pattern matching of a name.

namespace kernel {

enum : int { FNM_NOMATCH = 1 };
enum : int { FNM_NOESCAPE = 0x01, FNM_PATHNAME = 0x02, FNM_PERIOD = 0x04,
	FNM_LEADING_DIR = 0x08, FNM_CASEFOLD = 0x10 };

// 0 when string matches pattern ('*', '?', bracket sets with ranges and
// '!' or '^' negation, backslash escapes), else FNM_NOMATCH. Without
// FNM_PATHNAME an asterisk also matches a slash.
int fnmatch(const char *pattern, const char *string, int flags);

} // namespace kernel
