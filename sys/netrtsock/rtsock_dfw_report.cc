// Filter changes to the classic listeners of report bit 15.

#include "netrtsock/rtsock_dfw_report.h"

#include "net/route/route.h"
#include "netrtsock/rtsock_dfw_msg.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_var.h"

namespace kernel {

// Fans a filter change out to the registered reporters, each called with its own argument. The
// reporter defined here takes a listener list as that argument, builds a header-only message for
// it and passes it to the list's sockets.
rts_reporter_slot rts_dfwmreporters[RTS_MAX_REPORTERS];
uint32_t rts_dfwmlisteners;

namespace {

using dfw_reporter_t = void (*)(void *list, int op, int af, uint16_t index, uint32_t len,
    const dfw_program_header *program);

} // namespace

int
rts_dfwmregister(int flag, void *fn, void *arg)
{
	return rts_register(rts_dfwmreporters, &rts_dfwmlisteners, flag, fn, arg);
}

void
rts_dfwmreport(int op, int af, uint16_t index, uint32_t len, dfw_program_header *program)
{
	// Operations outside 1 to 3 reach no reporter; a get (4), for example, returns here.
	if (op < 1 || op > 3)
		return;
	// Slots keep the function untyped, so whatever is registered must have exactly the
	// dfw_reporter_t signature.
	for (uint32_t i = 0; i < rts_dfwmlisteners; i++)
		if (rts_dfwmreporters[i].fn != nullptr)
			reinterpret_cast<dfw_reporter_t>(rts_dfwmreporters[i].fn)(
			    rts_dfwmreporters[i].arg, op, af, index, len, program);
}

void
rts_dfwmreporter(void *arg, int op, int af, uint16_t index, uint32_t len,
    const dfw_program_header *program)
{
	auto *list = static_cast<rts_list *>(arg);
	if (list == nullptr || !rts_list_takes(list, RTS_DFW_TYPE))
		return;
	mbuf *msg = nullptr;
	if (rts_dfwmput(op, 0, af, index, len, 0, 0, program, 0, &msg) != 0) {
		// No message could be built, so the sequence is bumped to let listeners notice the loss.
		rts_bumpseq(list, af, RTS_DFW_TYPE);
		return;
	}
	(void)rts_input_idl(msg, af, list, LR_ID_UNSPEC, RTS_FILTER_NONE, nullptr);
}

} // namespace kernel
