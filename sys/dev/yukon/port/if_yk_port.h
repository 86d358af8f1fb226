#pragma once
// A Yukon-2 port as the router sees it: an fxp port of the interface
// model, one per MAC of the controller, driven through the controller's
// adapter context.

#include "dev/em/if_em_ifd.h"
#include "dev/yukon/if_ykvar.h"
#include "net/if_var.h"

namespace kernel {

struct yk_port {
	kernel::ifd ifd_model;	// first: the port is the interface device
	em_ifd ifd;
	uint8_t unit;
	int index;		// 0 port A, 1 port B
	yk_context *ctx;
	yk_port *next;
	bool initialised;
	bool in_model;
	// The configured media; speed and duplex 0 until a link decides them.
	uint64_t cfg_speed;
	uint8_t cfg_duplex;
	uint16_t cfg_media;
	uint16_t media_type;
};
static_assert(offsetof(yk_port, ifd_model) == 0);

// The start routine of a port's send queue.
void SkGeOutput(em_ifd *ifdp);
// The context's glue hooks: what a link change in dual-network mode tells
// the port's interface, and the restart of output stalled on a full ring.
void yk_port_link_change(yk_context *c, int port, bool up);
void yk_restart_output(yk_context *c);

} // namespace kernel
