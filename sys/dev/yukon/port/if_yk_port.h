#pragma once
// A Yukon-2 port as the router sees it: an fxp port of the interface
// model, one per MAC of the controller, driven through the controller's
// adapter context.

#include "dev/em/if_em_ifd.h"
#include "dev/yukon/if_ykvar.h"
#include "net/if_var.h"
#include "sys/malloc.h"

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
	iftimer timer;		// the watchdog's interface timer
	// The configured media; speed and duplex 0 until a link decides them.
	uint64_t cfg_speed;
	uint8_t cfg_duplex;
	uint16_t cfg_media;
	uint16_t media_type;
};
static_assert(offsetof(yk_port, ifd_model) == 0);

// Running, link down and output busy: what a detached or shut-down port
// no longer is.
constexpr uint16_t YK_DETACH_FLAGS = 0x212;

// Reports a change of a port that joined the interface model.
void yk_ifd_change(yk_port *pt, uint32_t mask);

// A port joining its controller: its slot of the context (both slots in
// single-network mode), its name "fxp" and the unit, no down reasons
// yet, the early send-queue limit and the controller's checksum-offload
// switch (on for every chip but 0x0A); automatic media; the end of the
// port list.
void SetIfData(yk_port *pt);
void YkIfmediaInit(yk_port *pt);
void yk_port_attach(yk_port *pt, yk_context *c, uint8_t unit, int index);

// The interface hooks. Set-up: flags up with the link down,
// administratively down, the send queue's limits and mutex, the device
// index of units 0 to 2. Output: a port not running or administratively
// down frees the packet with ENXIO; else the packet is queued by the
// shared rule and the start routine runs. The watchdog has nothing to do.
void vlx_yk_setup_interface(yk_port *pt);
int vlx_yk_devoutput(em_ifd *ifdp, mbuf *m);
void YkWatchdog(kernel::ifd *d);
// A routing-socket device change of the port (the request decoded).
struct ifd_config_req;
int vlx_yk_ifdconfig(yk_port *pt, int op, const ifd_config_req *rq);
// Applies the configured media: on a running chip a restart, which takes
// them, and the ports' multicast filters reloaded; else the kit's codes.
// EINVAL for a port whose media type is not the Ethernet one.
int Yk2IfmediaUpdate(yk_port *pt);
// The kit's media codes of a MAC from its port's configured media (port
// A's for every MAC in single-network mode); all of them at start.
void yk_port_media_update(yk_context *c, int port);
void GetConfiguration(yk_context *c);
// The chip function table of the Yukon-2 chips, installed by ChipSelect
// (false, printed, for any other chip). Start: -1 unless the memory and
// interrupt are set up and the chip is not started, or when the kit's
// init fails; nothing changed then. Stop: only a started chip.
void SkGeYukon2(yk_context *c);
bool ChipSelect(yk_context *c);
int SkGeStart(yk_context *c);
void SkGeStop(yk_context *c);
// Two MACs behind one interface: the redundancy module's mode (1 no
// switching, 3 switching, 7 switching with segment checks) and whether a
// port is preferred, by the first interface's down-reason word, queued as
// its events. Any other controller: nothing.
void SetRlmtMode(yk_context *c);

// Initialises a port once: the chip is started for the first port that
// runs, and the port marked running.
void YkInit(yk_port *pt);
void YkInitLocked(yk_port *pt);

// The start routine of a port's send queue.
void SkGeOutput(em_ifd *ifdp);
// The context's glue hooks: what a link change in dual-network mode tells
// the port's interface, and the restart of output stalled on a full ring.
void yk_port_link_change(yk_context *c, int port, bool up);
// A frame the controller accepted for the router: offered to the taps,
// counted on the port's interface and handed to its input method (or
// dropped and counted while the port is outside the interface model).
void yk_port_input(yk_context *c, int port, mbuf *m);
void yk_restart_output(yk_context *c);

// The ports in attach order.
extern yk_port *yk_port_list;
void yk_port_list_append(yk_port *pt);
void yk_port_list_remove(yk_port *pt);

// The port tables' memory.
MALLOC_DECLARE(M_YKMEM);

// The multicast table of a port: rebuilt from the interface's 802
// filter (its group entries), and added to the kit's port; the filter
// method does both under the controller lock and loads the result into
// the MAC. A table that cannot be allocated leaves the port with none.
void YkLoadMulticast(yk_context *c, int port);
void vlx_yk_addr_filter(em_ifd *ifdp);
int vlx_yk_mfilter(em_ifd *ifdp);
void yk_free_mc_tables(yk_context *c);

// Switches the promiscuous mode (the kit's mode bits) of the port, or of
// every port of the controller in single-network mode; switching on while
// on, or off while off, changes nothing.
void SetPromisc(yk_port *pt, bool on, uint8_t mode);

// The late attach of one port: the kit's physical address of its MAC as
// current and hardware address, the interface model with the output,
// configuration and filter methods, and the watchdog timer. A refusal of
// the model is printed and leaves the port outside it.
void yk_port_join_model(yk_port *pt);
// A port leaving the interface model: its running, link-down and
// output-busy flags and its link down-reason cleared, its Ethernet part
// and timer released, its context slots emptied. A port outside the model
// only loses its slots.
void yk_port_detach(yk_port *pt);
// The management port not used: every port detached and the port list
// forgotten.
void yk_ports_detach_all();
// Starts the controller's once-a-second statistics poll; stopping drains
// it.
void yk_stats_start(yk_context *c);
void yk_stats_stop(yk_context *c);

// The late attach of the Yukon ports: with the management port not used
// every port is detached and none joins the interface model; else the
// platform's MAC setter is registered, each port in attach order set up
// and joined to the model, and its controller's statistics poll started.
void vlx_yk_late_attaches(void *);

// The platform's management-port MAC setter: the port of the request's
// device index takes the address as its current and hardware address, in
// the kit and in its 802 filter. ENXIO without ports, EINVAL for an index
// no port has, else the filter's answer.
struct vlx_fxp_mac_req;
int vlx_set_yukon_fxp_mac_addr(const vlx_fxp_mac_req *req);

// The once-a-second poll: the MAC counters of each slot's port that is
// not administratively down go into its interface's error counts, and the
// MAC's counters are cleared.
void vlx_yk_stats_update(yk_context *c);

} // namespace kernel
