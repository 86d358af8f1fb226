#pragma once
// The PPP header an IPv6 packet goes out behind, for each compression the
// link negotiated: address and control fields, protocol 0x0057.

#include <cstdint>
#include <vector>

namespace media6test {

struct ppp6_header {
	bool acfc, pfc;			// address-and-control, protocol field compressed
	std::vector<uint8_t> hdr;
};

inline const ppp6_header ppp6_headers[] = {
    {false, false, {0xff, 0x03, 0x00, 0x57}},
    {true, false, {0x00, 0x57}},
    {false, true, {0xff, 0x03, 0x57}},
    {true, true, {0x57}},
};

} // namespace media6test
