#pragma once
// The socket address of an IPv4 address and port, as tests and fuzz
// targets hand it to the socket calls.

#include <cstdint>
#include <cstring>

#include "netinet/pcb/in_pcb.h"
#include "sys/endian.h"

namespace inaddr {

using namespace kernel;

inline sockaddr_in
sin_of(const uint8_t *a, uint16_t port)
{
	sockaddr_in s = {};
	s.sin_len = sizeof s;
	s.sin_family = AF_INET;
	s.sin_port = be16(port);
	std::memcpy(&s.sin_addr, a, 4);
	return s;
}

} // namespace inaddr
