#pragma once
// The kernel image is one link: a set's bounds are its section's.
#define MD_SET_BEGIN(set) (__start_set_##set)
#define MD_SET_LIMIT(set) (__stop_set_##set)
