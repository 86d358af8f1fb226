// The PS/2 mouse's bring-up: the probe that resets and identifies the
// device, the initialisation a reset or resume repeats, enabling it at
// open, and the recovery of the controller when the device misbehaves.

#include "dev/atkbdc/psm_var.h"
#include "sys/bus_private.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/resource_hints.h"
#include "sys/rman.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// The level is only compared with verbose_psm; the message itself goes out at LOG_DEBUG. Level 0
// is logged unless verbose_psm is negative.
void
psm_log(int level, const char *fmt, int unit, int a)
{
	if (verbose_psm >= level)
		kern_log(LOG_DEBUG, fmt, unit, a);
}

// The controller's own failures, found while recovering from a device's.
void
psm_recover(KBDC kbdc)
{
	// Emptied first, so that bytes left by the device are not taken for the answers to the tests.
	// The command byte is not put back here: psm_doopen, reinitialize and fail_probe do that with
	// psm_restore_controller.
	empty_both_buffers(kbdc, 10);
	if (!test_controller(kbdc))
		kern_log(LOG_ERR, "psm: keyboard controller failed.\n");
	if (test_kbd_port(kbdc) != 0 && verbose_psm > 0)
		kern_log(LOG_DEBUG, "psm: keyboard port failed.\n");
}

void
psm_restore_controller(KBDC kbdc, int command_byte)
{
	empty_both_buffers(kbdc, 10);
	// The mask 0xff writes the whole saved byte, the keyboard's bits as well as the mouse's, so
	// the caller must pass a value really read from the controller and not -1.
	if (!set_controller_command_byte(kbdc, 0xff, command_byte))
		kern_log(LOG_ERR, "psm: failed to restore the keyboard controller command byte.\n");
	empty_both_buffers(kbdc, 10);
}

void
psm_flush_queues(psm_softc *sc)
{
	// The status and buttons go with the queued bytes, so no button stays down on the strength of
	// data that was thrown away.
	psm_stream_flush(&sc->s);
	sc->s.status = {};
	sc->s.button = 0;
}

// Blocks the mouse's data: the controller lock and the auxiliary
// interrupt off, the stale bytes gone. Returns the saved command byte,
// or -1 with the error in *error.
int
block_mouse_data(psm_softc *sc, int *error)
{
	// On success the lock stays held until unblock_mouse_data releases it. Both failures return
	// without it: here it was never taken, below it is given back.
	if (!kbdc_lock(sc->kbdc, 1)) {
		*error = EIO;
		return -1;
	}
	int c = get_controller_command_byte(sc->kbdc);
	if (c == -1 || !set_controller_command_byte(sc->kbdc, kbdc_get_device_mask(sc->kbdc),
						    KBD_DISABLE_KBD_PORT)) {
		(void)kbdc_lock(sc->kbdc, 0);
		*error = EIO;
		return -1;
	}
	// The controller is drained only once its interrupt is off, and the software queues after it,
	// so nothing stale is left in either.
	empty_aux_buffer(sc->kbdc, 0);
	(void)read_aux_data_no_wait(sc->kbdc);
	psm_flush_queues(sc);
	return c;
}

// The second half of block_mouse_data: c must be the command byte that call returned, not -1. The
// lock is released even when the byte can't be written, so a caller that gets EIO holds nothing.
int
unblock_mouse_data(psm_softc *sc, int c)
{
	int error = 0;
	// Bytes that came in while the data was blocked are dropped before the interrupt is restored,
	// or they would be read as the start of a packet.
	empty_aux_buffer(sc->kbdc, 0);
	if (!set_controller_command_byte(sc->kbdc, kbdc_get_device_mask(sc->kbdc), c))
		error = EIO;
	(void)kbdc_lock(sc->kbdc, 0);
	return error;
}

// Enables the device with its interrupt; 0 or EIO.
int
psm_doopen(psm_softc *sc, int command_byte)
{
	// Called with the controller lock held, as reinitialize does. command_byte is the value saved
	// before the ports were changed; both failures write it back.
	KBDC kbdc = sc->kbdc;
	if (!enable_aux_dev(kbdc)) {
		psm_recover(kbdc);
		psm_restore_controller(kbdc, command_byte);
		// A device that refuses the enable command stops being valid, so a later reinitialize
		// won't try to disable it first.
		sc->state &= ~PSM_VALID;
		psm_log(0, "psm%d: failed to enable the device (doopen).\n", sc->unit);
		return EIO;
	}
	int stat[3];
	// Only logged, since nothing below uses the status.
	if (get_mouse_status(kbdc, stat, 0, 3) < 3)
		psm_log(1, "psm%d: failed to get status (doopen).\n", sc->unit);
	// The keyboard's bits come from the saved byte, which undoes the keyboard port being disabled
	// during setup; only the mouse's bits are new.
	if (!set_controller_command_byte(kbdc, kbdc_get_device_mask(kbdc),
					 (command_byte & KBD_KBD_CONTROL_BITS) | KBD_ENABLE_AUX_INT)) {
		(void)disable_aux_dev(kbdc);
		psm_restore_controller(kbdc, command_byte);
		psm_log(0, "psm%d: failed to enable the aux interrupt (doopen).\n", sc->unit);
		return EIO;
	}
	// The watchdog starts only when everything above has worked: psmtimeout is due in two seconds,
	// hz being the ticks in one.
	sc->watchdog = 0;
	callout_reset(&sc->callout, hz * 2, psmtimeout, sc);
	return 0;
}

// The probe's sequence on a device already found: port test, reset,
// enable-disable and identification. 1 when the device answers.
int
doinitialize(psm_softc *sc, mousemode_t *mode)
{
	// Needs the controller lock and leaves the command byte alone on failure; reinitialize
	// restores it. Success is 1 here, unlike the error codes of its neighbours.
	KBDC kbdc = sc->kbdc;
	int c = test_aux_port(kbdc);
	switch (c) {
	case 0:
		break;
	// Odd answers that are tolerated: they are logged, and the reset below decides whether a
	// device is there.
	case 1: case 2: case 3: case 0xfa:
		psm_log(1, "psm%d: strange result for test aux port (%d).\n", sc->unit, c);
		break;
	default:
		psm_log(0, "psm%d: the aux port is not functioning (%d).\n", sc->unit, c);
		if (!(sc->config & PSM_CONFIG_IGNPORTERROR))
			return 0;
		break;
	}
	if (!(sc->config & PSM_CONFIG_NORESET) && !reset_aux_dev(kbdc)) {
		psm_recover(kbdc);
		psm_log(0, "psm%d: failed to reset the aux device.\n", sc->unit);
		return 0;
	}
	// Shows that the device obeys commands and leaves it silent, so that movement data can't mix
	// with the answers to the identification.
	if (!enable_aux_dev(kbdc) || !disable_aux_dev(kbdc)) {
		psm_log(0, "psm%d: failed to enable the aux device.\n", sc->unit);
		return 0;
	}
	empty_both_buffers(kbdc, 10);
	// Read before the probes, which may replace it; enable_mmanplus keeps its low byte and fills
	// in the next one.
	sc->hw.hwid = get_aux_id(kbdc);
	const psm_model *m = psm_find_model(MOUSE_MODEL_GENERIC);
	if (!(sc->config & PSM_CONFIG_NOIDPROBE))
		m = psm_identify(kbdc, sc->unit, &sc->hw, &sc->config, &sc->s.dec);
	// The model and the packet size must come from the same entry, because psm_decode_packet
	// chooses its decoding by the model and falls back to plain PS/2 when the packet is shorter
	// than that model's.
	sc->hw.model = m->model;
	sc->s.dec.model = m->model;
	mode->packetsize = m->packetsize;
	// The reset and the probes have changed both settings, so the wanted ones are sent again. A
	// refusal stores -1, which the tests here then skip at the next initialisation. 0 is a valid
	// resolution but not a valid rate.
	if (mode->rate > 0)
		mode->rate = set_mouse_sampling_rate(kbdc, mode->rate);
	if (mode->resolution >= 0)
		mode->resolution = set_mouse_resolution(kbdc, mode->resolution);
	(void)set_mouse_scaling(kbdc, 1);
	(void)set_mouse_mode(kbdc);
	sc->s.flags |= PSM_NEED_SYNCBITS;
	int stat[3];
	if (get_mouse_status(kbdc, stat, 0, 3) < 3)
		psm_log(0, "psm%d: failed to get status (doinitialize).\n", sc->unit);
	return 1;
}

// With doinit zero the device is only quieted, flushed and, if open, enabled again; otherwise
// doinitialize runs too. Returns 0, EIO or ENXIO.
int
reinitialize(psm_softc *sc, int doinit)
{
	KBDC kbdc = sc->kbdc;
	if (!kbdc_lock(kbdc, 1))
		return EIO;
	// Stops the watchdog during the work. Only psm_doopen starts it again, so it stays off for a
	// device that is closed or gone.
	callout_stop(&sc->callout);
	empty_both_buffers(kbdc, 10);
	int c = get_controller_command_byte(kbdc);
	if (verbose_psm >= 2)
		kern_log(LOG_DEBUG, "psm%d: current command byte: %04x (reinitialize).\n", sc->unit,
			 c);
	if (c == -1 || !set_controller_command_byte(kbdc, kbdc_get_device_mask(kbdc),
						    KBD_DISABLE_KBD_PORT)) {
		(void)kbdc_lock(kbdc, 0);
		psm_log(0, "psm%d: unable to set the command byte (reinitialize).\n", sc->unit);
		return EIO;
	}
	// Only a device known to answer is told to stop sending.
	if (sc->state & PSM_VALID) {
		(void)disable_aux_dev(kbdc);
		empty_aux_buffer(kbdc, 10);
	}
	psm_flush_queues(sc);
	int err = 0;
	if (doinit) {
		if (doinitialize(sc, &sc->s.mode)) {
			sc->state |= PSM_VALID;
		} else {
			psm_restore_controller(kbdc, c);
			sc->state &= ~PSM_VALID;
			psm_log(0, "psm%d: the aux device has gone! (reinitialize).\n", sc->unit);
			err = ENXIO;
		}
	}
	// A closed or vanished device takes the second branch, which gives the keyboard its saved bits
	// and leaves the mouse port disabled. If that write fails too, EIO replaces an earlier ENXIO.
	if ((sc->state & PSM_OPEN) && err == 0) {
		if (psm_doopen(sc, c) != 0)
			psm_log(0, "psm%d: failed to enable the device (reinitialize).\n", sc->unit);
	} else if (!set_controller_command_byte(kbdc, kbdc_get_device_mask(kbdc),
						(c & KBD_KBD_CONTROL_BITS) | KBD_DISABLE_AUX_PORT)) {
		psm_log(0, "psm%d: failed to disable the aux port (reinitialize).\n", sc->unit);
		err = EIO;
	}
	(void)kbdc_lock(kbdc, 0);
	return err;
}

namespace {

// The common way out once psmprobe holds the lock and has raised verbose_psm: it undoes both. A
// command_byte of -1 means there is nothing to restore, because it was never read or was already
// put back.
int
fail_probe(psm_softc *sc, int command_byte)
{
	if (command_byte != -1)
		psm_restore_controller(sc->kbdc, command_byte);
	(void)kbdc_lock(sc->kbdc, 0);
	if (bootverbose && verbose_psm > 0)
		verbose_psm--;
	return ENXIO;
}

} // namespace

int
psmprobe(device_t dev)
{
	psm_softc *sc = static_cast<psm_softc *>(device_get_softc(dev));
	int unit = device_get_unit(dev);
	*sc = {};
	sc->unit = unit;
	sc->kbdc = atkbdc_open(device_get_unit(device_get_parent(dev)));
	if (sc->kbdc == nullptr)
		return ENXIO;
	// The interrupt the mouse port's plug-and-play node gave, else the hinted one.
	if (bus_get_resource_start(dev, SYS_RES_IRQ, KBDC_RID_AUX) == 0) {
		// A hint that is missing, zero or negative falls back to PSM_IRQ.
		int hint = PSM_IRQ;
		if (resource_int_value("psm", unit, "irq", &hint) != 0 || hint <= 0)
			hint = PSM_IRQ;
		(void)bus_set_resource(dev, SYS_RES_IRQ, KBDC_RID_AUX, u_long(hint), 1);
	}
	int rid = KBDC_RID_AUX;
	// Allocated only to learn whether the interrupt can be had, and released at once, so the probe
	// keeps no resource.
	resource *irq = bus_alloc_resource(dev, SYS_RES_IRQ, &rid, 0UL, ~0UL, 1, RF_SHAREABLE);
	if (irq == nullptr) {
		if (bootverbose)
			device_printf(dev, "unable to allocate IRQ\n");
		return ENXIO;
	}
	bus_release_resource(dev, SYS_RES_IRQ, rid, irq);
	sc->config = device_get_flags(dev) & 0xffff;
	device_set_desc(dev, "PS/2 Mouse");
	if (bootverbose)
		verbose_psm++;
	KBDC kbdc = sc->kbdc;
	if (!kbdc_lock(kbdc, 1)) {
		printf("psm%d: unable to lock the controller.\n", unit);
		if (bootverbose && verbose_psm > 0)
			verbose_psm--;
		return ENXIO;
	}
	empty_both_buffers(kbdc, 10);
	int mask = kbdc_get_device_mask(kbdc) & ~KBD_AUX_CONTROL_BITS;
	int c = get_controller_command_byte(kbdc);
	if (verbose_psm)
		printf("psm%d: current command byte:%04x\n", unit, c);
	if (c == -1) {
		printf("psm%d: unable to get the current command byte value.\n", unit);
		return fail_probe(sc, -1);
	}
	// The masks are spelled out because the controller's device mask gains the mouse's bits only
	// at the end of a successful probe.
	if (!set_controller_command_byte(kbdc, KBD_KBD_CONTROL_BITS | KBD_AUX_CONTROL_BITS,
					 KBD_DISABLE_KBD_PORT)) {
		// Restored here, hence the -1 passed below.
		psm_restore_controller(kbdc, c);
		printf("psm%d: unable to set the command byte.\n", unit);
		return fail_probe(sc, -1);
	}
	(void)write_controller_command(kbdc, KBDC_ENABLE_AUX_PORT);

	int t = test_aux_port(kbdc);
	empty_both_buffers(kbdc, 10);
	switch (t) {
	case 0:
		break;
	case 1: case 2: case 3: case 0xfa:
		if (verbose_psm)
			printf("psm%d: strange result for test aux port (%d).\n", unit, t);
		break;
	default:
		// Recovery runs even when the configuration goes on to ignore the error.
		psm_recover(kbdc);
		if (sc->config & PSM_CONFIG_IGNPORTERROR)
			break;
		if (verbose_psm)
			printf("psm%d: the aux port is not functioning (%d).\n", unit, t);
		return fail_probe(sc, c);
	}
	if (!(sc->config & PSM_CONFIG_NORESET)) {
		if (!reset_aux_dev(kbdc)) {
			psm_recover(kbdc);
			if (verbose_psm)
				printf("psm%d: failed to reset the aux device.\n", unit);
			return fail_probe(sc, c);
		}
		// A mouse that came up halfway answers the second reset.
		if (!reset_aux_dev(kbdc)) {
			// Not fatal, unlike the first reset: the enable test below decides.
			psm_recover(kbdc);
			if (verbose_psm >= 2)
				printf("psm%d: failed to reset the aux device (2).\n", unit);
		}
	}
	if (!enable_aux_dev(kbdc) || !disable_aux_dev(kbdc)) {
		psm_recover(kbdc);
		if (verbose_psm)
			printf("psm%d: failed to enable the aux device.\n", unit);
		return fail_probe(sc, c);
	}
	int stat[3];
	// The third status byte is the sampling rate and the second the resolution. -1 marks them
	// unknown, and the code below then doesn't send them back.
	if (get_mouse_status(kbdc, stat, 0, 3) >= 3) {
		sc->s.mode.rate = stat[2];
		sc->s.mode.resolution = stat[1];
	} else {
		sc->s.mode.rate = sc->s.mode.resolution = -1;
	}
	sc->hw.iftype = MOUSE_IF_PS2;
	sc->hw.hwid = get_aux_id(kbdc);
	// Judged by the plain identifier, before psm_identify can change it. No answer gives -1 and so
	// an unknown type.
	switch (sc->hw.hwid) {
	case 2: sc->hw.type = MOUSE_TRACKBALL; break;
	case 0: case 3: case 4: case 6: case 8: sc->hw.type = MOUSE_MOUSE; break;
	default: sc->hw.type = MOUSE_UNKNOWN; break;
	}

	const psm_model *model = psm_find_model(MOUSE_MODEL_GENERIC);
	if (sc->config & PSM_CONFIG_NOIDPROBE) {
		sc->hw.buttons = 2;
	} else {
		// Asked before the probes, so that a model that knows its own count can overwrite it, as
		// the Explorer does with 5.
		sc->hw.buttons = get_mouse_buttons(kbdc);
		model = psm_identify(kbdc, sc->unit, &sc->hw, &sc->config, &sc->s.dec);
	}
	sc->hw.model = model->model;
	sc->s.dec.model = model->model;

	sc->dflt_mode.level = 0;
	sc->dflt_mode.packetsize = MOUSE_PS2_PACKETSIZE;
	sc->dflt_mode.accelfactor = (sc->config & PSM_CONFIG_ACCEL) >> 4;
	// The bits of a packet's first byte to be checked for synchronisation. A forced tap reads its
	// button from the tap bit, which therefore varies and can't be part of the check.
	int syncmask = model->syncmask;
	if (sc->config & PSM_CONFIG_NOCHECKSYNC)
		syncmask = 0;
	else if (sc->config & PSM_CONFIG_FORCETAP)
		syncmask &= ~MOUSE_PS2_TAP;
	sc->dflt_mode.syncmask[0] = u_char(syncmask);
	sc->dflt_mode.syncmask[1] = 0;
	sc->dflt_mode.rate = sc->s.mode.rate;
	sc->dflt_mode.resolution = sc->s.mode.resolution;
	sc->dflt_mode.protocol = MOUSE_PROTO_PS2;
	// The default keeps the plain packet size; only the working copy gets the model's.
	sc->s.mode = sc->dflt_mode;
	sc->s.mode.packetsize = model->packetsize;
	// Copied after psm_identify, which may have added flags to sc->config, as the VersaPad's probe
	// does.
	sc->s.config = sc->config;

	// The configured value is one more than the resolution, so that 0 can mean unset: 1 asks for
	// resolution 0, 3 for 2. Without it, the resolution read before the probes is put back.
	if (sc->config & PSM_CONFIG_RESOLUTION)
		sc->s.mode.resolution =
		    set_mouse_resolution(kbdc, (sc->config & PSM_CONFIG_RESOLUTION) - 1);
	else if (sc->s.mode.resolution >= 0)
		sc->s.mode.resolution = set_mouse_resolution(kbdc, sc->dflt_mode.resolution);
	if (sc->s.mode.rate > 0)
		sc->s.mode.rate = set_mouse_sampling_rate(kbdc, sc->dflt_mode.rate);
	(void)set_mouse_scaling(kbdc, 1);
	sc->s.flags |= PSM_NEED_SYNCBITS;
	// Reads back what the device really accepted; if that fails, the results of the set calls
	// stand.
	if (get_mouse_status(kbdc, stat, 0, 3) < 3) {
		printf("psm%d: failed to get status.\n", unit);
	} else {
		sc->s.mode.rate = stat[2];
		sc->s.mode.resolution = stat[1];
	}
	sc->dflt_mode.rate = sc->s.mode.rate;
	sc->dflt_mode.resolution = sc->s.mode.resolution;

	// The mouse port stays disabled until psm_doopen, and the keyboard gets back the bits it had.
	if (!set_controller_command_byte(kbdc, KBD_KBD_CONTROL_BITS | KBD_AUX_CONTROL_BITS,
					 (c & KBD_KBD_CONTROL_BITS) | KBD_DISABLE_AUX_PORT)) {
		printf("psm%d: unable to set the command byte.\n", unit);
		return fail_probe(sc, c);
	}
	// Last of all, so a failed probe leaves the device mask as it found it.
	kbdc_set_device_mask(kbdc, mask | KBD_AUX_CONTROL_BITS);
	(void)kbdc_lock(kbdc, 0);
	return 0;
}

} // namespace kernel
