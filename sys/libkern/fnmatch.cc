// Shell-pattern matching for names (device rules and the like). Iterative
// over '*' with one back-track point, so a pattern cannot make it recurse.

#include "sys/fnmatch.h"

namespace kernel {

namespace {

char
fold(char c, int flags)
{
	if ((flags & FNM_CASEFOLD) && c >= 'A' && c <= 'Z')
		return char(c - 'A' + 'a');
	return c;
}

// Matches c against the set at *pp (just past '['); on a well-formed set
// *pp is left past its ']' and the result is 1 or 0; -1 when the set has
// no closing bracket (then '[' is taken as an ordinary character).
int
match_set(const char **pp, char c, int flags)
{
	const char *p = *pp;
	bool negate = *p == '!' || *p == '^';
	if (negate)
		p++;
	bool ok = false;
	bool first = true;
	c = fold(c, flags);
	while (first || *p != ']') {
		first = false;
		if (*p == '\0')
			return -1;
		if ((flags & FNM_PATHNAME) && *p == '/')
			return -1;
		char lo = *p++;
		if (lo == '\\' && !(flags & FNM_NOESCAPE) && *p != '\0')
			lo = *p++;
		char hi = lo;
		if (*p == '-' && p[1] != ']' && p[1] != '\0') {
			p++;
			hi = *p++;
			if (hi == '\\' && !(flags & FNM_NOESCAPE) && *p != '\0')
				hi = *p++;
		}
		lo = fold(lo, flags);
		hi = fold(hi, flags);
		if (lo <= c && c <= hi)
			ok = true;
	}
	*pp = p + 1;
	return ok != negate ? 1 : 0;
}

} // namespace

int
fnmatch(const char *pattern, const char *string, int flags)
{
	const char *p = pattern, *s = string;
	const char *star_p = nullptr, *star_s = nullptr;
	for (;;) {
		bool advanced = false;
		if (*p == '*') {
			while (*p == '*')
				p++;
			star_p = p;
			star_s = s;
			continue;
		}
		if (*s == '\0') {
			if (*p == '\0')
				return 0;
			if ((flags & FNM_LEADING_DIR) && *s == '/')
				return 0;
		} else if (*p == '?') {
			if (!((flags & FNM_PATHNAME) && *s == '/')) {
				p++;
				s++;
				advanced = true;
			}
		} else if (*p == '[') {
			const char *q = p + 1;
			int r = match_set(&q, *s, flags);
			if (r == 1 && !((flags & FNM_PATHNAME) && *s == '/')) {
				p = q;
				s++;
				advanced = true;
			} else if (r == -1 && *s == '[') {
				p++;
				s++;
				advanced = true;
			}
		} else if (*p != '\0') {
			char pc = *p;
			const char *next = p + 1;
			if (pc == '\\' && !(flags & FNM_NOESCAPE) && p[1] != '\0') {
				pc = p[1];
				next = p + 2;
			}
			if (fold(pc, flags) == fold(*s, flags)) {
				p = next;
				s++;
				advanced = true;
			}
		} else if ((flags & FNM_LEADING_DIR) && *s == '/' && s != string) {
			return 0;
		}
		if (advanced)
			continue;
		// Back-track: let the last star take one more character.
		if (star_p == nullptr || *star_s == '\0')
			return FNM_NOMATCH;
		if ((flags & FNM_PATHNAME) && *star_s == '/')
			return FNM_NOMATCH;
		star_s++;
		p = star_p;
		s = star_s;
	}
}

} // namespace kernel
