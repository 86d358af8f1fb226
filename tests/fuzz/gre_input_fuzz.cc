// Fuzz target for GRE input: a protocol-47 datagram from the far end of a
// GRE unit (or, with the first byte's bit 7, any outer header), as the
// IPv4 protocol switch hands it to gre_input; its GRE header's flags,
// option words and checksum, and the inner packet IPv4 input then takes.
#include "tunnel_fuzz_world.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_once(tunfuzz::boot);
	tunfuzz::run(kernel::gre_input, 47, tunfuzz::gre, data, size);
	return 0;
}
