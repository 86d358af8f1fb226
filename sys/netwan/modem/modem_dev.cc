// The modem device "umd0": its creation over a transport, its teardown,
// and the device and unit configuration methods.

#include "netwan/modem/modem.h"
#include "netwan/modem/modem_hooks.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netrtsock/rtsock_async_opaque.h"
#include "netwan/dialer/dialer.h"
#include "netwan/dialer/dialer_dev.h"
#include "sys/errno.h"
#include "sys/interrupt.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// Creates the modem device over whichever transport asks for it, tears it down again and answers
// its configuration requests. modem_ifd_add builds the device and its context, fills in the method
// table, attaches the device and only then adds the transmit interrupt, so each failure has a
// matching set of steps to undo. Code that starts from a device reaches the modem's state through
// modem_of, which depends on the ifdconfig method set at creation. modem_attach, run from the
// module event, sets up the input queue and installs the hooks of both transports.
constexpr const char *MODEM_PORT_NAME = "USB MODEM";
constexpr uint8_t MODEM_MEDIA_TYPE = 7, MODEM_MEDIA_SUB = 48;

// The software interrupts of every modem device share one event.
intr_event *modem_swi_event;

int
modem_swi_add_default(void **cookie)
{
	return swi_add(&modem_swi_event, "umd tx softintr", modem_tx_driver, nullptr, SWI_TTY, 0,
	    cookie);
}

int
outq_packets()
{
	// A quarter of the mbuf pool, capped at 48 packets: 100 mbufs give 25, 1000 give 48.
	return nmbufs / 4 < 48 ? nmbufs / 4 : 48;
}

void
modem_stop_timers(modem_ifd *md)
{
	modem_timer_stop(&md->md_dialout_poll);
	modem_timer_stop(&md->md_dialout_timer);
	modem_timer_stop(&md->md_dialin_timer);
}

void
modem_drain_outq(modem_ifd *md)
{
	while (mbuf *m = ifq_dequeue(&md->md_outq))
		m_freem(m);
}

// Undoes a creation that got as far as the attach.
void
modem_undo_attached(ifd *d, modem_ifd *md)
{
	// Both mutexes live in or hang off the context, so they are destroyed before the context is
	// freed; the device goes last because the context is reached through it.
	mtx_destroy(&md->md_mtx);
	mtx_destroy(&md->md_outq.ifq_mtx);
	ifd_detach(d);
	if_pfe_context_free(d);
	free(d, M_DEVBUF);
}

} // namespace

int (*modem_swi_add)(void **cookie) = modem_swi_add_default;
// Cookie of the latest transmit interrupt added. Deletion clears it only while it still holds that
// device's own cookie.
void *modem_ih;

const if_pfe_driver if_pfe_modem_driver = {modem_ifdconfig_tlv, nullptr, nullptr};

modem_ifd *
modem_of(const ifd *d)
{
	// A modem is recognised by its ifdconfig method, not by name or type, so this yields null
	// until modem_ifd_add has set that method. Null is accepted, which lets callers pass a lookup
	// result straight in.
	if (d == nullptr || d->ifd_m.ifdconfig != modem_ifdconfig)
		return nullptr;
	return reinterpret_cast<modem_ifd *>(if_pfe_ctx(d));
}

int
modem_ifd_add(uint16_t porttype, uint32_t port, void *context, const modem_methods *methods)
{
	if (porttype != MODEM_PORTTYPE) {
		kern_log(LOG_CRIT, "%s: Add attempted with unknown port type %u\n", __func__,
		    unsigned(porttype));
		return EINVAL;
	}
	// Port 0 is the only one accepted, so the name built below comes out as "umd0".
	if (port != 0) {
		kern_log(LOG_CRIT, "%s: Add attempted with bad port number %u for porttype=%u (%s)\n",
		    __func__, unsigned(port), unsigned(porttype), MODEM_PORT_NAME);
		return EINVAL;
	}
	char name[16];
	const int namelen = snprintf(name, sizeof name, "umd%u", unsigned(port));
	ifd *d = if_pfe_ifd_new(name, namelen, 255, 0, port, MODEM_PORTTYPE, 0);
	if (d == nullptr || if_pfe_context_alloc(d, &if_pfe_modem_driver, sizeof(modem_ifd))) {
		kern_log(LOG_CRIT, "%s: Not enough memory for modem_ifd porttype=%u (%s), port=%u\n",
		    __func__, unsigned(porttype), MODEM_PORT_NAME, unsigned(port));
		// Reached with no device at all or with one whose context could not be allocated; free
		// ignores a null pointer.
		free(d, M_DEVBUF);
		return ENOMEM;
	}
	auto *md = reinterpret_cast<modem_ifd *>(if_pfe_ctx(d));
	md->ctx.pc_stat_tlv_len = MODEM_STAT_TLV_LEN;
	md->ctx.pc_stat_tlv = malloc(MODEM_STAT_TLV_LEN, M_PFECTX, M_NOWAIT | M_ZERO);
	// Queue statistics for a device that has queues (freed with its context).
	if (md->ctx.pc_stat_tlv == nullptr || (d->ifd_nqueues != 0 && ifd_q_stats_alloc(d) != 0)) {
		kern_log(LOG_CRIT, "%s: Not enough memory for tlv_stat porttype=%u (%s), port=%u\n",
		    __func__, unsigned(porttype), MODEM_PORT_NAME, unsigned(port));
		if_pfe_context_free(d);
		free(d, M_DEVBUF);
		return ENOMEM;
	}
	md->md_methods = methods;
	md->md_transport = context;
	// Recursive, so a thread that already holds the lock may take it again.
	mtx_init(&md->md_mtx, "network driver", nullptr, MTX_DEF | MTX_RECURSE);
	ifq_init(&md->md_outq, "modem outq", int(MODEM_OUTQ_BYTES), outq_packets(), 0);
	callout_init(&md->md_dialout_poll, 0);
	callout_init(&md->md_dialout_timer, 0);
	callout_init(&md->md_dialin_timer, 0);
	auto *media = reinterpret_cast<if_pfe_media *>(md->media);
	media->pm_mtu = MODEM_MTU;
	media->pm_porttype = MODEM_PORTTYPE;
	d->ifd_media_rec = md->media;
	d->ifd_media[0] = MODEM_MEDIA_TYPE;
	d->ifd_media[1] = MODEM_MEDIA_SUB;
	d->ifd_encaps = 0;
	d->ifd_devflags = 3;
	// On a replica or multichassis system the flags stay as if_pfe_ifd_new left them. Elsewhere
	// the device starts disabled and without carrier, and a later configuration change enables it.
	const bool replica = vlx_cap_p->is_state_replica || vlx_cap_p->is_multichassis;
	if (!replica)
		d->ifd_ifflags = MODEM_IFF_DISABLED | MODEM_IFF_NO_CARRIER | 0x10;
	// The methods are filled in before ifd_attach, since the device can be called once it is
	// attached. The ifdconfig entry is also the mark modem_of looks for.
	d->ifd_m.output = modem_output_select;
	d->ifd_m.ifdconfig = modem_ifdconfig;
	d->ifd_m.ifdpointchange = modem_ifdpointchange;
	d->ifd_m.stat = modem_stat;
	d->ifd_m.devinfo = modem_devinfo;
	d->ifd_m.pfe_iflconfig = modem_iflconfig;
	d->ifd_m.linfo = if_pfe_ifl_linfo;
	if (int e = ifd_attach(d)) {
		kern_log(LOG_CRIT, "%s: error=%d while ifd_attach ifd (%s) porttype=%u (%s), port=%u\n",
		    __func__, e, name, unsigned(porttype), MODEM_PORT_NAME, unsigned(port));
		// The attach itself failed, so this path leaves out the ifd_detach that
		// modem_undo_attached performs.
		mtx_destroy(&md->md_mtx);
		mtx_destroy(&md->md_outq.ifq_mtx);
		if_pfe_context_free(d);
		free(d, M_DEVBUF);
		return e;
	}
	// A device without its transmit interrupt could never be driven by
	// the executive: refuse it rather than stop the kernel.
	if (modem_swi_add(&md->md_swi_cookie) != 0) {
		kern_log(LOG_CRIT, "umd tx softintr swi_add failed\n");
		md->md_swi_cookie = nullptr;
		modem_undo_attached(d, md);
		return ENOMEM;
	}
	modem_ih = md->md_swi_cookie;
	if_pfe_ifd_set_speed(d, MODEM_SPEED);
	ifd_change(d, 6);
	if (if_pfe_traced(d, 2))
		kern_log(LOG_DEBUG, "%s: Added ifd (%s), port %u, type %u(%s)\n", __func__, name,
		    unsigned(port), unsigned(porttype), MODEM_PORT_NAME);
	return 0;
}

void
modem_ifd_delete(ifd *d)
{
	modem_ifd *md = modem_of(d);
	if (md == nullptr)
		return;
	// Timers are stopped first, so that no dial step starts while the state below is being
	// emptied.
	modem_stop_timers(md);
	{
		// One hold of the lock covers the queue, the receive state, the transmit counters and the
		// transport pointers, so another holder of it finds either a working device or a fully
		// emptied one.
		mtx_guard g(&md->md_mtx);
		modem_drain_outq(md);
		modem_rx_release(&md->md_rx);
		md->md_tx_remaining = md->md_tx_accepted = 0;
		md->md_tx_offset = 0;
		// The port is going: nothing is written to it any more.
		md->md_methods = nullptr;
		md->md_transport = nullptr;
	}
	clear_existing_dial_strings(d);
	if (md->md_swi_cookie != nullptr) {
		if (modem_ih == md->md_swi_cookie)
			modem_ih = nullptr;
		(void)swi_remove(md->md_swi_cookie);
		md->md_swi_cookie = nullptr;
	}
	if_pfe_ifd_remove(d, 1);
}

void
clear_existing_dial_strings(ifd *d)
{
	modem_ifd *md = modem_of(d);
	if (md == nullptr)
		return;
	modem_config &c = md->md_config;
	// Each slot is set to null after its free, so a second call cannot free the same string twice.
	for (char *&s : c.dial_strings) {
		free(s, M_DIALERFLTLIST);
		s = nullptr;
	}
	c.dial_count = 0;
	c.next_dial = 0;
}

int
modem_ifdconfig(ifd *d, int op, const void *rq)
{
	modem_ifd *md = modem_of(d);
	if (md == nullptr)
		return EINVAL;
	switch (op) {
	case 1:
		return EINVAL;
	case 2: {
		if_pfe_ifd_config_req r;
		if (int e = if_pfe_ifd_config_req_decode(rq, &r))
			return e;
		// Carrier is the modem's to say, not the configuration's.
		r.flags = (r.flags & ~MODEM_IFF_NO_CARRIER) | (d->ifd_ifflags & MODEM_IFF_NO_CARRIER);
		// The media record is edited in a local copy, leaving the caller's request unchanged. The
		// port type is forced to the modem's, and an MTU of 0 becomes MODEM_MTU. The copy must
		// outlive the change call below, which reads it through r.media.
		if_pfe_media m = {};
		if (r.media != nullptr) {
			m = *r.media;
			m.pm_porttype = MODEM_PORTTYPE;
			if (m.pm_mtu == 0)
				m.pm_mtu = MODEM_MTU;
			r.media = &m;
		}
		// The flag is sampled before and after the change, so the steps below run on a real
		// transition and not when a request repeats the current state.
		const bool was_disabled = d->ifd_ifflags & MODEM_IFF_DISABLED;
		if (int e = if_pfe_ifdconfig_change(d, nullptr, &r))
			return e;
		const bool disabled = d->ifd_ifflags & MODEM_IFF_DISABLED;
		if (was_disabled && !disabled) {
			// On enabling, last_init is emptied before the init string is applied again. Dial-out
			// polling is then armed only for a dial-out modem with no call in progress.
			md->md_status.last_init[0] = 0;
			(void)modem_update_parm(d, &md->md_config, MODEM_PARM_INIT_STRING);
			if (md->md_config.dialer.call_direction == MODEM_DIR_DIALOUT &&
			    md->md_status.call_state == MODEM_CALL_IDLE)
				modem_timer_arm(&md->md_dialout_poll, 1, modem_process_dialout, d);
		} else if (!was_disabled && disabled) {
			modem_call_disconnect(d, 1);
		}
		return 0;
	}
	case 3:
		// The timers stop before the transport is closed. The methods pointer may be null, because
		// modem_ifd_delete clears it, and a failed close does not hold up the deletion.
		modem_stop_timers(md);
		if (md->md_methods != nullptr && md->md_methods->close != nullptr)
			(void)md->md_methods->close(d);
		return if_pfe_ifdconfig_delete(d);
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
modem_iflconfig(ifl *l, int op, const void *rq)
{
	return if_pfe_generic_iflconfig(l, op, rq);
}

ifd *
modem_get_dialer(ifd *d, ifl **out)
{
	if (out != nullptr)
		*out = nullptr;
	modem_ifd *md = modem_of(d);
	if (md == nullptr)
		return nullptr;
	const modem_dialer_options &o = md->md_config.dialer;
	// A length of 0 means no owner is configured; a length that fills the array or exceeds it is
	// treated the same way.
	if (o.owner_name_len == 0 || o.owner_name_len >= sizeof o.owner_name)
		return nullptr;
	int devlen = 0;
	uint32_t unit = 0;
	if (if_fullname(o.owner_name, o.owner_name_len, &devlen, &unit) != 0)
		return nullptr;
	ifd *owner = ifd_find(o.owner_name, devlen);
	// The owner can be found while its unit is not, so a non-null result does not promise that
	// *out is set.
	if (owner != nullptr && out != nullptr)
		*out = ifl_find(owner, unit);
	return owner;
}

ifl *
modem_dialer_unit(ifd *d)
{
	ifl *l = nullptr;
	ifd *owner = modem_get_dialer(d, &l);
	// An owner that is not a dialer device yields null, even if it has a unit with the configured
	// number.
	return owner != nullptr && owner->ifd_type == DIALER_PORTTYPE ? l : nullptr;
}

void
modem_attach()
{
	static bool attached;
	// Later calls do nothing; without this guard the queue would be initialised again while in
	// use.
	if (attached)
		return;
	attached = true;
	// The queue has to be ready before netisr_register hands it to the interrupt handler.
	ifq_init(&modem_intrq, "modem inq", int(MODEM_OUTQ_BYTES), outq_packets(), 0);
	netisr_register(NETISR_MODEM, modem_softintr, &modem_intrq, NETISR_DRAINS);
	if_modem_get_dialer = modem_get_dialer;
	rts_async_opaque_modem = modem_rts_async_opaque_handler;
	modem_usb_attach();
	modem_tty_attach();
}

} // namespace kernel

namespace kernel {

namespace {

int
modem_attach_step()
{
	// Wraps modem_attach, which returns nothing, as the step with an error result that
	// if_pfe_module_event takes.
	modem_attach();
	return 0;
}

int
if_pfe_modem_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_modem", event, modem_attach_step);
}

moduledata_t if_pfe_modem_mod = {"if_pfe_modem", if_pfe_modem_modevent, nullptr};

} // namespace

} // namespace kernel

// SI_ORDER_ANY places this module last among those started in the pseudo-device stage.
DECLARE_MODULE(if_pfe_modem, ::kernel::if_pfe_modem_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_modem, 1);
