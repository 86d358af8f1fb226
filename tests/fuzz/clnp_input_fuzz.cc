// Fuzz target for the CLNP receive path: the input is a received PDU (its
// first byte picks the buffer size it arrives in) handed to the first
// stage on the router's port, so every header check, the option check,
// local delivery, echo replies and error reports are reached; every buffer
// must be back afterwards.

#include "fuzz_once.h"
#include "iso_fuzz_boot.h"

using namespace kernel;
using namespace isofuzz;

FUZZ_TARGET(boot, 1, 4096)
{
	buffers_back check;
	size_t chunk = data[0] & 0x7f;
	mbuf *m = inetfuzz::packet(data + 1, size - 1, chunk, W.ifl_index());
	if (m == nullptr)
		return;
	if (data[0] & 0x80)
		m->flags |= 0x100;	// to a link-level group address
	clnp_recv_input(m);
}
