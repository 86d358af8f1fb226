// Fuzz target for IP-IP input: a protocol-4 datagram from the far end of
// an IP-IP unit (or, with the first byte's bit 7, any outer header), as
// the IPv4 protocol switch hands it to ipip_input; the inner packet goes
// on to the unit's IPv4 family through IPv4 input.
#include "tunnel_fuzz_world.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_once(tunfuzz::boot);
	tunfuzz::run(kernel::ipip_input, 4, tunfuzz::ipip, data, size);
	return 0;
}
