// A Yukon-2 port joining the router's interface model at late attach, a
// port leaving it when the management port is not used, and the
// controller's statistics poll that runs from then on.

#include "dev/yukon/port/if_yk_port.h"
#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/bus.h"
#include "sys/systm.h"
#include "vlx/vlx_yk_mgmt.h"

namespace kernel {

namespace {

// Moves the Yukon ports into the router's interface model once, at late attach, or detaches them
// when the management port is not enabled. vlx_yk_late_attaches walks yk_port_list;
// yk_port_join_model fills the model's half of a port and installs the three hooks. Calls through
// those hooks arrive with the model's pointer, which casts back to the port because ifd_model sits
// at offset 0. in_model records a completed join and decides how much yk_port_detach has to undo.
// The statistics callout runs per controller under the controller lock and re-arms itself until it
// is drained.
yk_port *
port_of(kernel::ifd *d)
{
	return reinterpret_cast<yk_port *>(d);
}

int
model_output(kernel::ifd *d, mbuf *m)
{
	return vlx_yk_devoutput(&port_of(d)->ifd, m);
}

int
model_ifdconfig(kernel::ifd *d, int op, const void *msg)
{
	if (msg == nullptr)
		return EOPNOTSUPP;
	ifd_config_req rq;
	if (int error = ifd_config_req_decode(msg, &rq); error != 0)
		return error;
	return vlx_yk_ifdconfig(port_of(d), op, &rq);
}

int
model_mfilter(kernel::ifd *d, const void *, int)
{
	return vlx_yk_mfilter(&port_of(d)->ifd);
}

// Runs with the controller lock held, because the callout was initialised with that mutex; it can
// therefore re-arm itself hz ticks ahead without locking.
void
stats_tick(void *arg)
{
	auto *c = static_cast<yk_context *>(arg);
	vlx_yk_stats_update(c);
	callout_reset(&c->stat_ch, hz, stats_tick, c);
}

} // namespace

void
yk_port_join_model(yk_port *pt)
{
	yk_context *c = pt->ctx;
	em_ifd *i = &pt->ifd;
	int kp = c->dual ? pt->index : 0;
	mtx_lock(&c->lock);
	bcopy(c->phys_addr[kp], i->ifd_lladdr, 6);
	bcopy(c->phys_addr[kp], i->ifd_hwaddr, 6);
	mtx_unlock(&c->lock);
	i->ifd_mtu = ETHER_MAX_FRAME;
	kernel::ifd *d = &pt->ifd_model;
	strlcpy(d->ifd_name, i->ifd_name, sizeof(d->ifd_name));
	d->ifd_index = i->ifd_index;
	d->ifd_fpc = i->ifd_fpc_slot;
	d->ifd_ifflags = i->ifd_down_reason;
	d->ifd_devflags = i->ifd_flags;
	d->ifd_m.output = model_output;
	d->ifd_m.ifdconfig = model_ifdconfig;
	d->ifd_m.mfilter = model_mfilter;
	if (int error = ether_ifattach(d, i->ifd_lladdr, i->ifd_hwaddr); error != 0) {
		printf("%s: interface model attach failed, error %d\n", i->ifd_name, error);
		return;
	}
	// The index the model holds after the attach is the one kept, and the timer below must carry
	// the same one.
	i->ifd_index = d->ifd_index;
	// Set only after a successful attach: change reports, taps and input test it before they touch
	// the model.
	pt->in_model = true;
	pt->timer.it_func = YkWatchdog;
	pt->timer.it_ifdindex = i->ifd_index;
	pt->timer.it_timer = 0;
	iftimer_add(&pt->timer);
}

void
yk_port_detach(yk_port *pt)
{
	yk_context *c = pt->ctx;
	mtx_lock(&c->lock);
	bool attached = pt->in_model;
	if (attached) {
		pt->ifd.ifd_flags &= uint16_t(~YK_DETACH_FLAGS);
		pt->ifd.ifd_down_reason &= ~IFD_DOWN_LINK;
	}
	// In single-network mode both slots name the same port, so the loop does not stop at the first
	// match.
	for (yk_port *&slot : c->ports)
		if (slot == pt)
			slot = nullptr;
	mtx_unlock(&c->lock);
	if (!attached)
		return;
	// The Ethernet layer takes its own locks.
	iftimer_remove(&pt->timer);
	ifd_detach(&pt->ifd_model);
	ether_ifdetach(&pt->ifd_model);
	pt->in_model = false;
}

void
yk_ports_detach_all()
{
	yk_port *pt = yk_port_list;
	yk_port_list = nullptr;
	while (pt != nullptr) {
		// Saved first, because the port's own link is cleared after its detach.
		yk_port *next = pt->next;
		yk_port_detach(pt);
		pt->next = nullptr;
		pt = next;
	}
}

void
yk_stats_start(yk_context *c)
{
	// The ports of a dual controller share one context: the second call must not initialise a
	// callout that is already armed.
	if (c->stat_running)
		return;
	callout_init_mtx(&c->stat_ch, &c->lock, 0);
	c->stat_running = true;
	mtx_lock(&c->lock);
	callout_reset(&c->stat_ch, hz, stats_tick, c);
	mtx_unlock(&c->lock);
}

void
yk_stats_stop(yk_context *c)
{
	if (!c->stat_running)
		return;
	// Waits for a tick in progress, and that tick needs the controller lock, so a caller holding
	// the lock would deadlock.
	callout_drain(&c->stat_ch);
	c->stat_running = false;
}

void
vlx_yk_late_attaches(void *)
{
	if (yk_port_list == nullptr)
		return;
	// Read once, so the unlock at the end matches the lock even if the setting changes meanwhile.
	bool giant = debug_mpsafenet == 0;
	if (giant)
		mtx_lock(&Giant);
	if (!qoltrex_mgmt_port_driver_enabled()) {
		yk_ports_detach_all();
	} else {
		qoltrex_register_set_fxp_mac_driver_fn(vlx_set_yukon_fxp_mac_addr);
		for (yk_port *pt = yk_port_list; pt != nullptr; pt = pt->next) {
			vlx_yk_setup_interface(pt);
			yk_port_join_model(pt);
		}
		// A separate pass, so the join of each listed port has been tried before the first poll is
		// armed.
		for (yk_port *pt = yk_port_list; pt != nullptr; pt = pt->next)
			yk_stats_start(pt->ctx);
	}
	if (giant)
		mtx_unlock(&Giant);
}

// After the platform's engine properties (order 0): the descriptor and
// the management-port switch are in place.
SYSINIT(vlx_yk_late_attaches, SI_SUB_LATE_ATTACH, SI_ORDER_ANY, vlx_yk_late_attaches, nullptr);

} // namespace kernel
