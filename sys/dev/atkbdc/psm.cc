// The PS/2 mouse on the i8042's auxiliary port: "psm%d" (reads never
// block) and "bpsm%d". The device is reset and identified at probe;
// its bytes become packets in the interrupt, are decoded in the soft
// interrupt and wait for readers in the level they asked for. Nodes are
// open to everybody for reading; requests that change the device's
// settings or send it commands need the node opened for writing.

#include "dev/atkbdc/psm_var.h"
#include "sys/bus_private.h"
#include "sys/callout.h"
#include "sys/conf.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/bus_if.h"
#include "sys/resource_hints.h"
#include "sys/rman.h"
#include "sys/selinfo.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/timepps.h"
#include "sys/uio.h"
#include "machine/clock.h"

namespace kernel {

// Makes the hw.psm node known here, so that synaptics_sysctls can hang its subtree on it.
SYSCTL_DECL(_hw_psm);

namespace {

// Both nodes of a unit lead to the same softc. The result is null until psmattach has filled in
// si_drv1, which psmopen checks for.
psm_softc *
psm_unit(cdev *dev)
{
	return static_cast<psm_softc *>(dev->si_drv1);
}

// Turns queued packets into bytes for readers and wakes them. It runs either straight from psmintr
// or later from softcallout.
void
psmsoftintr(void *arg)
{
	psm_softc *sc = static_cast<psm_softc *>(arg);
	getmicrouptime(&sc->lastsoftintr);
	// Waiting packets prove that bytes still arrive, so psmtimeout need not poll at its next tick.
	if (psm_packets_pending(&sc->s))
		sc->watchdog = 0;
	psm_stream_process(&sc->s, sc->lastsoftintr);
	// The wake-up comes after the packets are processed, so that psmread finds their bytes when it
	// looks at the queue again.
	if (sc->state & PSM_ASLP) {
		sc->state &= ~PSM_ASLP;
		wakeup(sc);
	}
	selwakeuppri(&sc->rsel, PZERO);
	// Lets psmintr arm the callout for the next packet.
	sc->state &= ~PSM_SOFTARMED;
}

// Drains the auxiliary port, builds packets and decides when they are processed. psmtimeout calls
// it too, so it must cope with finding no byte at all. Keyboard bytes met on the way are put in
// the keyboard's queue by read_aux_data_no_wait.
void
psmintr(void *arg)
{
	psm_softc *sc = static_cast<psm_softc *>(arg);
	int c;
	bool queued = false;
	while ((c = read_aux_data_no_wait(sc->kbdc)) != -1) {
		// While the device is closed, bytes are still read, which empties the controller's buffer,
		// but they are dropped.
		if (!(sc->state & PSM_OPEN))
			continue;
		timeval now;
		getmicrouptime(&now);
		switch (psm_stream_byte(&sc->s, c, now)) {
		case PSM_BYTE_PACKET:
			queued = true;
			break;
		case PSM_BYTE_REENABLE:
			(void)disable_aux_dev(sc->kbdc);
			(void)enable_aux_dev(sc->kbdc);
			break;
		// The stream starts over with the device, so the rest of this pass is given up.
		case PSM_BYTE_REINIT:
			(void)reinitialize(sc, 1);
			return;
		default:
			break;
		}
	}
	if (!queued)
		return;
	timeval now, since;
	getmicrouptime(&now);
	since = sc->lastsoftintr;
	since.tv_sec += psmsecs;
	since.tv_usec += psmusecs;
	timevalsub(&now, &since);
	bool recent = now.tv_sec < 0;
	// A packet that follows closely on the last run waits for the callout, so that several share
	// one run and one wake-up. A full queue cannot wait, as the next packet would find no room.
	if (recent && !psm_queue_full(&sc->s)) {
		// The callout is armed once and not pushed back by later packets; otherwise a steady
		// stream could delay processing again and again.
		if (!(sc->state & PSM_SOFTARMED)) {
			sc->state |= PSM_SOFTARMED;
			// With hz 100 and psmhz 20 the delay is 5 ticks. With psmhz 1000 the division gives 0,
			// which is raised to 1 below.
			int ticks = psmhz > 0 ? hz / psmhz : 1;
			callout_reset(&sc->softcallout, ticks > 0 ? ticks : 1, psmsoftintr, sc);
		}
	} else {
		// The packets are processed now, so the pending run is no longer needed.
		if (sc->state & PSM_SOFTARMED)
			callout_stop(&sc->softcallout);
		psmsoftintr(sc);
	}
}


// Sets the device up by polling under the controller lock, with the keyboard port and both
// interrupts turned off for the duration.
int
psmopen(cdev *dev, int, int, thread *)
{
	psm_softc *sc = psm_unit(dev);
	if (sc == nullptr || !(sc->state & PSM_VALID))
		return ENXIO;
	// The flag is in the softc the two nodes share, so an open psm0 makes bpsm0 busy as well.
	if (sc->state & PSM_OPEN)
		return EBUSY;
	// Level and protocol start from the defaults at each open; a level set by an earlier opener
	// does not last.
	sc->s.mode.level = sc->dflt_mode.level;
	sc->s.mode.protocol = sc->dflt_mode.protocol;
	sc->watchdog = 0;
	psm_flush_queues(sc);
	sc->s.cmdcount = sc->s.lasterr = 0;
	// kbdc_lock returns 0 when the flag was already set, which means someone else is talking to
	// the controller.
	if (!kbdc_lock(sc->kbdc, 1))
		return EIO;
	// The byte is read before it is changed, because psm_doopen is given the earlier value. With
	// byte 0x47 and device mask 0x33, the call below writes 0x44 | 0x10 = 0x54: interrupts off,
	// keyboard port off, auxiliary port on.
	int c = get_controller_command_byte(sc->kbdc);
	if (c == -1 || !set_controller_command_byte(sc->kbdc, kbdc_get_device_mask(sc->kbdc),
						    KBD_DISABLE_KBD_PORT)) {
		(void)kbdc_lock(sc->kbdc, 0);
		psm_log(0, "psm%d: unable to set the command byte (psmopen).\n", sc->unit);
		return EIO;
	}
	int err = psm_doopen(sc, c);
	// Set only after success. Until then psmintr drops what it reads, and a failed open leaves the
	// device free for another try.
	if (err == 0)
		sc->state |= PSM_OPEN;
	(void)kbdc_lock(sc->kbdc, 0);
	return err;
}

// Once the command byte is known, failures are only logged and closing goes on, so that PSM_OPEN
// is cleared and the device can be opened again.
int
psmclose(cdev *dev, int, int, thread *)
{
	psm_softc *sc = psm_unit(dev);
	if (!kbdc_lock(sc->kbdc, 1))
		return EIO;
	int c = get_controller_command_byte(sc->kbdc);
	if (c == -1) {
		(void)kbdc_lock(sc->kbdc, 0);
		return EIO;
	}
	if (!set_controller_command_byte(sc->kbdc, kbdc_get_device_mask(sc->kbdc),
					 KBD_DISABLE_KBD_PORT))
		psm_log(0, "psm%d: failed to disable the aux int (psmclose).\n", sc->unit);
	callout_stop(&sc->callout);
	callout_stop(&sc->softcallout);
	// The stopped callout can no longer clear this flag itself. Left set, it would make psmintr
	// believe after the next open that a run is pending, and not arm one.
	sc->state &= ~PSM_SOFTARMED;
	// Discards leftover movement bytes before commands are sent; keyboard bytes met here stay in
	// their queue.
	empty_aux_buffer(sc->kbdc, 10);
	if (sc->state & PSM_VALID) {
		if (!disable_aux_dev(sc->kbdc))
			psm_log(0, "psm%d: failed to disable the device (psmclose).\n", sc->unit);
		int stat[3];
		if (get_mouse_status(sc->kbdc, stat, 0, 3) < 3)
			psm_log(1, "psm%d: failed to get status (psmclose).\n", sc->unit);
	}
	// The keyboard's bits return to their earlier values while the auxiliary port and its
	// interrupt go off. With c 0x47 and mask 0x33, 0x01 | 0x20 is merged into 0x44, giving 0x65.
	if (!set_controller_command_byte(sc->kbdc, kbdc_get_device_mask(sc->kbdc),
					 (c & KBD_KBD_CONTROL_BITS) | KBD_DISABLE_AUX_PORT))
		psm_log(0, "psm%d: failed to disable the aux port (psmclose).\n", sc->unit);
	empty_aux_buffer(sc->kbdc, 10);
	sc->state &= ~PSM_OPEN;
	(void)kbdc_lock(sc->kbdc, 0);
	return 0;
}

int
psmread(cdev *dev, uio *uio, int flag)
{
	psm_softc *sc = psm_unit(dev);
	// psmattach gives "psm%d" the odd minors and "bpsm%d" the even ones, so bit 0 selects reads
	// that do not block.
	bool nonblock = (minor(dev) & 1) || (flag & IO_NDELAY);
	if (!(sc->state & PSM_VALID))
		return EIO;
	// psmsoftintr wakes the sleeper without checking that bytes were produced, so the count is
	// tested again after each wake-up.
	while (sc->s.queue.count <= 0) {
		if (nonblock)
			return EWOULDBLOCK;
		sc->state |= PSM_ASLP;
		// No time limit applies, but PCATCH lets a signal end the sleep with an error.
		int error = tsleep(sc, PZERO | PCATCH, "psmrea", 0);
		sc->state &= ~PSM_ASLP;
		if (error != 0)
			return error;
		// The device can be lost during the sleep; psmresume wakes the reader in that case.
		if (!(sc->state & PSM_VALID))
			return EIO;
	}
	// Once there are bytes the read does not sleep again: it returns what the queue holds, even if
	// that is less than was asked for.
	while (uio->uio_resid > 0 && sc->s.queue.count > 0) {
		u_char buf[PSM_READ_CHUNK];
		int want = uio->uio_resid < PSM_READ_CHUNK ? int(uio->uio_resid) : PSM_READ_CHUNK;
		int n = ringbuf_take(&sc->s.queue, buf, want);
		if (int error = uiomove(buf, n, uio))
			return error;
	}
	return 0;
}

// The mode requested: rate, resolution and acceleration checked and
// turned into the device's steps; 0 or EINVAL, nothing changed on error.
int
check_mode(const psm_softc *sc, mousemode_t *m)
{
	// A rate of -1 passes and makes set_mode send no rate; 0 selects the default.
	if (m->rate > 255 || m->rate < -1)
		return EINVAL;
	if (m->rate == 0)
		m->rate = sc->dflt_mode.rate;
	// Negative resolutions -2 to -5 name the device's steps 0 to 3.
	if (m->resolution >= 255 || m->resolution < -5)
		return EINVAL;
	// Positive values are resolutions rounded down to a step: 250 gives 3, 100 gives 2, 60 gives 1
	// and 20 gives 0. A negative -3 gives -(-3) - 2 = 1, and -1 stays as it is, so that no
	// resolution is sent.
	if (m->resolution >= 200)
		m->resolution = 3;
	else if (m->resolution >= 100)
		m->resolution = 2;
	else if (m->resolution >= 50)
		m->resolution = 1;
	else if (m->resolution > 0)
		m->resolution = 0;
	else if (m->resolution == 0)
		m->resolution = sc->dflt_mode.resolution;
	else if (m->resolution != -1)
		m->resolution = -m->resolution - 2;
	// Here -1 means the current level; OLD_MOUSE_SETMODE relies on it because its record has no
	// level.
	if (m->level == -1)
		m->level = sc->s.mode.level;
	else if (m->level < 0 || m->level > 2)
		return EINVAL;
	if (m->accelfactor == -1)
		m->accelfactor = sc->s.mode.accelfactor;
	else if (m->accelfactor < 0)
		return EINVAL;
	return 0;
}

// Takes the mode by value, so check_mode rewrites a private copy and a rejected request leaves
// both softc and device alone.
int
set_mode(psm_softc *sc, mousemode_t m)
{
	if (int error = check_mode(sc, &m))
		return error;
	int error = 0;
	// Movement data has to stop first, or its bytes would mix with the replies to the commands
	// below. The returned command byte goes back to unblock_mouse_data at the end.
	int c = block_mouse_data(sc, &error);
	if (c == -1)
		return error;
	// What the setter returns is stored below, not the number that was asked for.
	if (m.rate > 0)
		m.rate = set_mouse_sampling_rate(sc->kbdc, m.rate);
	if (m.resolution >= 0)
		m.resolution = set_mouse_resolution(sc->kbdc, m.resolution);
	(void)set_mouse_scaling(sc->kbdc, 1);
	int stat[3];
	(void)get_mouse_status(sc->kbdc, stat, 0, 3);
	sc->s.mode.rate = m.rate;
	sc->s.mode.resolution = m.resolution;
	sc->s.mode.accelfactor = m.accelfactor;
	sc->s.mode.level = m.level;
	return unblock_mouse_data(sc, c);
}

void
get_mode(const psm_softc *sc, mousemode_t *m)
{
	*m = sc->s.mode;
	// The inverse of check_mode's rule: step 3 is reported as -5, which check_mode turns back into
	// 3. A mode read here can thus be handed to MSIO_SET_MODE with the same resolution.
	m->resolution = m->resolution >= 0 ? -m->resolution - 2 : m->resolution;
	switch (m->level) {
	case 0:
		m->protocol = MOUSE_PROTO_PS2;
		m->packetsize = MOUSE_PS2_PACKETSIZE;
		break;
	case 1:
		m->protocol = MOUSE_PROTO_SYSMOUSE8;
		m->packetsize = 8;
		m->syncmask[0] = 0xf8;
		m->syncmask[1] = 0x80;
		break;
	// Level 2 keeps the packet size of the device's own mode.
	default:
		m->protocol = MOUSE_PROTO_PS2;
		break;
	}
	// A zero mask with zero bits matches any byte, so a reader cannot find packet starts with it.
	// Level 1 has its own fixed mask and is left out.
	if (m->level != 1 && (sc->s.flags & PSM_NEED_SYNCBITS))
		m->syncmask[0] = m->syncmask[1] = 0;
}

// Reading state or data counts as a change because it sends the device commands and interrupts its
// stream.
bool
changes_device(u_long cmd)
{
	switch (cmd) {
	case MSIO_SET_LEVEL:
	case MSIO_SET_MODE:
	case OLD_MOUSE_SETMODE:
	case MOUSE_SETVARS:
	case MSIO_READ_STATE:
	case MSIO_READ_DATA:
		return true;
	default:
		return false;
	}
}

int
psmioctl(cdev *dev, u_long cmd, caddr_t addr, int flag, thread *)
{
	psm_softc *sc = psm_unit(dev);
	if (changes_device(cmd) && !(flag & FWRITE))
		return EPERM;
	switch (cmd) {
	case MSIO_GET_LEVEL:
		*reinterpret_cast<int *>(addr) = sc->s.mode.level;
		return 0;
	case MSIO_SET_LEVEL: {
		int level = *reinterpret_cast<int *>(addr);
		if (level < 0 || level > 2)
			return EINVAL;
		// Only the driver's formatting changes, so no command goes to the device.
		sc->s.mode.level = level;
		return 0;
	}
	case OLD_MOUSE_GETHWINFO: {
		old_mousehw_t *h = reinterpret_cast<old_mousehw_t *>(addr);
		*h = {sc->hw.buttons, sc->hw.iftype, sc->hw.type, sc->hw.hwid & 0xff};
		return 0;
	}
	case MSIO_GET_HW_INFO: {
		mousehw_t *h = reinterpret_cast<mousehw_t *>(addr);
		*h = sc->hw;
		// Level 0 readers get the plain PS/2 protocol, so the real model is hidden from them.
		if (sc->s.mode.level == 0)
			h->model = MOUSE_MODEL_GENERIC;
		return 0;
	}
	case OLD_MOUSE_GETMODE: {
		mousemode_t m;
		get_mode(sc, &m);
		*reinterpret_cast<old_mousemode_t *>(addr) = {m.protocol, m.rate, m.resolution,
							       m.accelfactor};
		return 0;
	}
	case MSIO_GET_MODE:
		get_mode(sc, reinterpret_cast<mousemode_t *>(addr));
		return 0;
	case OLD_MOUSE_SETMODE: {
		const old_mousemode_t *o = reinterpret_cast<const old_mousemode_t *>(addr);
		// Starts from the current mode because the old record carries only some of the fields.
		mousemode_t m = sc->s.mode;
		m.rate = o->rate;
		m.resolution = o->resolution;
		m.accelfactor = o->accelfactor;
		m.level = -1;
		return set_mode(sc, m);
	}
	case MSIO_SET_MODE:
		return set_mode(sc, *reinterpret_cast<const mousemode_t *>(addr));
	case MSIO_GET_STATUS: {
		mousestatus_t *st = reinterpret_cast<mousestatus_t *>(addr);
		*st = sc->s.status;
		// Reading consumes the status: movement counts restart at zero, so the next call reports
		// only what came after this one.
		sc->s.status.flags = 0;
		sc->s.status.obutton = sc->s.status.button;
		sc->s.status.button = 0;
		sc->s.status.dx = sc->s.status.dy = sc->s.status.dz = 0;
		return 0;
	}
	case MOUSE_GETVARS: {
		mousevar_t *v = reinterpret_cast<mousevar_t *>(addr);
		*v = {};
		// The letters go in from the low byte up, giving 0x325350, which reads "PS2" in memory on
		// a little-endian machine.
		v->var[0] = 'P' | 'S' << 8 | '2' << 16;
		v->var[1] = sc->config;
		v->var[2] = sc->s.flags;
		return 0;
	}
	case MOUSE_SETVARS:
		return ENODEV;
	case MSIO_READ_STATE:
	case MSIO_READ_DATA: {
		mousedata_t *d = reinterpret_cast<mousedata_t *>(addr);
		// The length comes from the caller and bounds what get_mouse_status writes, so it must fit
		// the 16 ints of buf.
		if (d->len > int(sizeof(d->buf) / sizeof(d->buf[0])) || d->len < 0)
			return EINVAL;
		int error = 0;
		int c = block_mouse_data(sc, &error);
		if (c == -1)
			return error;
		d->len = get_mouse_status(sc->kbdc, d->buf, cmd == MSIO_READ_DATA ? 1 : 0, d->len);
		// Reading nothing is an error, and so a requested length of 0 ends in EIO too.
		error = d->len > 0 ? 0 : EIO;
		// The data must be let through again even when the read failed; the read's error then
		// takes precedence over this one.
		int e2 = unblock_mouse_data(sc, c);
		return error != 0 ? error : e2;
	}
	case MOUSE_SYN_GETHWINFO:
		if (!synaptics_support || sc->hw.model != MOUSE_MODEL_SYNAPTICS)
			return EINVAL;
		*reinterpret_cast<synapticshw_t *>(addr) = sc->s.dec.synhw;
		return 0;
	default:
		return ENOTTY;
	}
}

// Tests the same count that psmread sleeps on. With nothing queued the thread is recorded in rsel,
// which psmsoftintr wakes.
int
psmpoll(cdev *dev, int events, thread *td)
{
	psm_softc *sc = psm_unit(dev);
	int revents = 0;
	if (events & (POLLIN | POLLRDNORM)) {
		if (sc->s.queue.count > 0)
			revents |= events & (POLLIN | POLLRDNORM);
		else
			selrecord(td, &sc->rsel);
	}
	return revents;
}

// D_NEEDGIANT has the kernel hold Giant around these calls; the functions here take no mutex of
// their own.
cdevsw psm_cdevsw = {
	.d_version = D_VERSION,
	.d_flags = D_NEEDGIANT,
	.d_name = "psm",
	.d_open = psmopen,
	.d_close = psmclose,
	.d_read = psmread,
	.d_ioctl = psmioctl,
	.d_poll = psmpoll,
};

// The touchpad's settings, hw.psm.synaptics, for the device's life.
void
synaptics_sysctls(psm_softc *sc)
{
	// The settings are optional: without them the touchpad still attaches and works with the
	// values it has.
	if (sysctl_ctx_init(&sc->syn_ctx) != 0)
		return;
	sysctl_oid *node = SYSCTL_ADD_NODE(&sc->syn_ctx, SYSCTL_STATIC_CHILDREN(_hw_psm), OID_AUTO,
					   "synaptics", CTLFLAG_RD, nullptr, "Synaptics TouchPad");
	if (node == nullptr)
		return;
	// The nodes point straight into the softc, so they must be gone before it is freed; psmdetach
	// sees to that.
	synaptics_settings &syn = sc->s.dec.syn;
	(void)SYSCTL_ADD_INT(&sc->syn_ctx, SYSCTL_CHILDREN(node), OID_AUTO, "directional_scrolls",
			     CTLFLAG_RW, &syn.directional_scrolls, 0,
			     "directional pad scrolls (1=yes  0=3rd button)");
	(void)SYSCTL_ADD_INT(&sc->syn_ctx, SYSCTL_CHILDREN(node), OID_AUTO, "low_speed_threshold",
			     CTLFLAG_RW, &syn.low_speed_threshold, 0,
			     "threshold between low and hi speed positioning");
	(void)SYSCTL_ADD_INT(&sc->syn_ctx, SYSCTL_CHILDREN(node), OID_AUTO, "min_movement",
			     CTLFLAG_RW, &syn.min_movement, 0, "ignore touchpad movements less than this");
	(void)SYSCTL_ADD_INT(&sc->syn_ctx, SYSCTL_CHILDREN(node), OID_AUTO, "squelch_level",
			     CTLFLAG_RW, &syn.squelch_level, 0, "squelch level for synaptics touchpads");
}

int
psmattach(device_t dev)
{
	psm_softc *sc = static_cast<psm_softc *>(device_get_softc(dev));
	int unit = device_get_unit(dev);
	callout_init(&sc->callout, 0);
	callout_init(&sc->softcallout, 0);
	sc->state = PSM_VALID;
	int rid = KBDC_RID_AUX;
	// The open range 0 to ~0 asks for whatever interrupt the parent has recorded under this rid,
	// from psmidentify for example.
	sc->intr = bus_alloc_resource(dev, SYS_RES_IRQ, &rid, 0UL, ~0UL, 1,
				      RF_SHAREABLE | RF_ACTIVE);
	if (sc->intr == nullptr)
		return ENXIO;
	int error = bus_setup_intr(dev, sc->intr, PSM_INTR_TTY, psmintr, sc, &sc->ih);
	if (error != 0) {
		// The interrupt line is returned by hand, since a failed attach is not followed by
		// psmdetach.
		bus_release_resource(dev, SYS_RES_IRQ, rid, sc->intr);
		sc->intr = nullptr;
		return error;
	}
	// Unit 0 gets minors 1 and 0, unit 1 gets 3 and 2; psmread tells the nodes apart by the low
	// bit.
	sc->dev = make_dev(&psm_cdevsw, unit * 2 + 1, 0, 0, 0666, "psm%d", unit);
	sc->bdev = make_dev(&psm_cdevsw, unit * 2, 0, 0, 0666, "bpsm%d", unit);
	sc->dev->si_drv1 = sc;
	sc->bdev->si_drv1 = sc;
	if (verbose_psm == 0) {
		printf("psm%d: model %s, device ID %d\n", unit, model_name(sc->hw.model),
		       sc->hw.hwid & 0xff);
	} else {
		printf("psm%d: model %s, device ID %d-%02x, %d buttons\n", unit,
		       model_name(sc->hw.model), sc->hw.hwid & 0xff, sc->hw.hwid >> 8,
		       sc->hw.buttons);
		printf("psm%d: config:%08x, flags:%08x, packet size:%d\n", unit, sc->config,
		       sc->s.flags, sc->s.mode.packetsize);
		printf("psm%d: syncmask:%02x, syncbits:%02x\n", unit, sc->s.mode.syncmask[0],
		       sc->s.mode.syncmask[1]);
	}
	if (sc->hw.model == MOUSE_MODEL_SYNAPTICS)
		synaptics_sysctls(sc);
	if (bootverbose && verbose_psm > 0)
		verbose_psm--;
	return 0;
}

int
psmdetach(device_t dev)
{
	psm_softc *sc = static_cast<psm_softc *>(device_get_softc(dev));
	if (sc->state & PSM_OPEN)
		return EBUSY;
	if (sc->hw.model == MOUSE_MODEL_SYNAPTICS) {
		// Done first because it can fail: at this point the interrupt and the nodes are untouched,
		// so an error leaves a working device.
		if (int error = sysctl_ctx_free(&sc->syn_ctx))
			return error;
	}
	(void)bus_teardown_intr(dev, sc->intr, sc->ih);
	(void)bus_release_resource(dev, SYS_RES_IRQ, KBDC_RID_AUX, sc->intr);
	sc->intr = nullptr;
	destroy_dev(sc->dev);
	destroy_dev(sc->bdev);
	return 0;
}

int
psmresume(device_t dev)
{
	psm_softc *sc = static_cast<psm_softc *>(device_get_softc(dev));
	psm_log(2, "psm%d: system resume hook called.\n", sc->unit);
	if (!(sc->config & PSM_CONFIG_HOOKRESUME))
		return 0;
	// The flag decides how thorough the restart is; psmintr passes 1 for the same argument.
	int error = reinitialize(sc, sc->config & PSM_CONFIG_INITAFTERSUSPEND);
	// reinitialize may have cleared PSM_VALID. The woken psmread tests that flag and returns EIO.
	if ((sc->state & PSM_ASLP) && !(sc->state & PSM_VALID)) {
		// The device is gone: a sleeping reader learns it.
		sc->state &= ~PSM_ASLP;
		wakeup(sc);
	}
	psm_log(2, "psm%d: system resume hook exiting.\n", sc->unit);
	return error;
}

// The mouse is the controller's second child; without an interrupt of
// its own it takes the one plug-and-play data gave the mouse port.
void
psmidentify(driver_t *, device_t parent)
{
	int unit = device_get_unit(parent);
	// A child that already exists is used as it is, so a repeated identify pass adds no second
	// mouse.
	device_t psm = device_find_child(parent, "psm", unit);
	if (psm == nullptr && resource_disabled("psm", unit) == 0)
		psm = BUS_ADD_CHILD(parent, 1, "psm", unit);
	// An interrupt already recorded wins over the plug-and-play one.
	if (psm == nullptr || bus_get_resource_start(psm, SYS_RES_IRQ, KBDC_RID_AUX) != 0)
		return;
	devclass_t dc = devclass_find("psmcpnp");
	device_t port = dc != nullptr ? devclass_get_device(dc, unit) : nullptr;
	// A missing class, a missing port and a port without an interrupt all come out as 0, and then
	// nothing is recorded.
	u_long irq = port != nullptr ? bus_get_resource_start(port, SYS_RES_IRQ, 0) : 0;
	if (irq != 0)
		(void)bus_set_resource(psm, SYS_RES_IRQ, KBDC_RID_AUX, irq, 1);
}

kobj_method psm_methods[] = {
	KOBJMETHOD(device_identify, psmidentify),
	KOBJMETHOD(device_probe, psmprobe),
	KOBJMETHOD(device_attach, psmattach),
	KOBJMETHOD(device_detach, psmdetach),
	KOBJMETHOD(device_resume, psmresume),
	KOBJMETHOD_END,
};

devclass_t psm_devclass;

} // namespace

// Makes up for lost interrupts by polling once a second. Each tick sets watchdog and psmsoftintr
// clears it when packets are pending, so a flag still set at the next tick means none were seen
// since. An idle mouse causes the same poll, which then just finds no byte.
void
psmtimeout(void *arg)
{
	psm_softc *sc = static_cast<psm_softc *>(arg);
	// The order matters: the lock is tried only when a poll is due, so it is not left held
	// otherwise. If it is taken, the poll waits for a later tick.
	if (sc->watchdog && kbdc_lock(sc->kbdc, 1)) {
		if (verbose_psm >= 4)
			kern_log(LOG_DEBUG, "psm%d: lost interrupt?\n", sc->unit);
		psmintr(sc);
		(void)kbdc_lock(sc->kbdc, 0);
	}
	sc->watchdog = 1;
	// The timer keeps itself going until psmclose stops it.
	callout_reset(&sc->callout, hz, psmtimeout, sc);
}

// The size makes the bus allocate one psm_softc for each unit, which device_get_softc returns.
constinit driver_t psm_driver = {"psm", psm_methods, sizeof(psm_softc), nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(psm, atkbdc, ::kernel::psm_driver, ::kernel::psm_devclass, nullptr, nullptr);
