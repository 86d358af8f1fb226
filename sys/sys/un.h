#pragma once
// Local (UNIX-domain) socket addresses.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

// Byte 0 the length, byte 1 the family, then the path, not necessarily
// terminated. Paths from user memory are limited to sun_path's size.
struct sockaddr_un {
	uint8_t sun_len;
	uint8_t sun_family;
	char sun_path[104];
};
static_assert(sizeof(sockaddr_un) == 106);

// Local-socket options (level 0).
enum : int { LOCAL_PEERCRED = 1, LOCAL_CREDS = 2, LOCAL_CONNWAIT = 4 };

} // namespace kernel
