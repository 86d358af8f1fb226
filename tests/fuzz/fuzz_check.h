#pragma once
// A target's own check: a failed one names the target and what failed, and
// ends the run, so that the input is kept as the artifact.

#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

// The name a failed check prints; the target sets it when it starts.
inline const char *target_name = "fuzz";

inline void
check(bool ok, const char *what)
{
	if (!ok) {
		std::fprintf(stderr, "%s: %s\n", target_name, what);
		std::abort();
	}
}

} // namespace fuzzcheck
