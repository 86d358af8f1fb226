// The Synaptics touchpad: its identification through the extended
// command sequence, and its absolute packets turned into relative
// movement, buttons, scrolling and taps. Packets come from the device:
// every field is masked, and positions only enter differences.

#include "dev/atkbdc/psm_model.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Recognises a touchpad by its replies, puts it into absolute mode and turns its packets into
// mouse movement. enable_synaptics asks a series of queries and, when all succeed, stores the
// capabilities in the psm_decoder. decode_synaptics reads them to choose the packet layout, so the
// probe has to fill them before packets are decoded. The decoder also carries the last position,
// pressure, buttons and tap deadline from packet to packet, as movement and taps only show between
// packets.
int synaptics_support;
int tap_threshold = 25;
int tap_timeout = 125000;

TUNABLE_INT("hw.psm.synaptics_support", &synaptics_support);
SYSCTL_DECL(_hw_psm);
SYSCTL_INT(_hw_psm, OID_AUTO, tap_threshold, CTLFLAG_RW, &tap_threshold, 0,
	   "Tap pressure threshold");
SYSCTL_INT(_hw_psm, OID_AUTO, tap_timeout, CTLFLAG_RW, &tap_timeout, 0, "Tap timeout");

namespace {

void
synlog(const char *fmt, int a = 0, int b = 0)
{
	if (verbose_psm >= 2)
		kern_log(LOG_DEBUG, fmt, a, b);
}

// An information query: the extended command, then a 3-byte status.
bool
query(KBDC kbdc, int command, int *status)
{
	// The status is read only if the command went through, and a short reply is a failure; status
	// is meaningful only when this returns true.
	return mouse_ext_command(kbdc, command) && get_mouse_status(kbdc, status, 0, 3) == 3;
}

int
iabs(int v)
{
	return v < 0 ? -v : v;
}

bool
tv_after(const timeval &a, const timeval &b)
{
	return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_usec > b.tv_usec;
}

timeval
tv_add_us(timeval t, long us)
{
	// Adds a duration of zero or more with one carry: 0.95 s plus 125000 µs gives 1075000 µs,
	// which becomes 1.075 s.
	t.tv_sec += us / 1000000;
	t.tv_usec += us % 1000000;
	if (t.tv_usec >= 1000000) {
		t.tv_sec++;
		t.tv_usec -= 1000000;
	}
	return t;
}

// A step of at most one count either way, nothing within the dead band.
int
slow_step(int d, int min)
{
	// With min at 2, differences from -2 to 2 give 0, 3 gives 1 and -15 gives -1.
	return d < -min ? -1 : d > min ? 1 : 0;
}

} // namespace

int
enable_synaptics(KBDC kbdc, psm_probe_info *pi)
{
	if (!synaptics_support)
		return 0;
	// The findings gather in a local record and reach pi only at the end, so a probe that fails
	// halfway leaves pi untouched. The device itself has by then been disabled and had its scaling
	// set.
	synapticshw_t hw{};
	int buttons = 3;
	(void)disable_aux_dev(kbdc);
	(void)set_mouse_scaling(kbdc, 1);
	int status[3];
	// A middle byte of 0x47 identifies the pad; any other reply leaves the device to the next
	// probe.
	if (!query(kbdc, 0x00, status) || status[1] != 0x47)
		return 0;
	hw.infoMinor = status[0];
	hw.infoMajor = status[2] & 0x0f;
	synlog("Synaptics Touchpad v%d.%d\n", hw.infoMajor, hw.infoMinor);
	if (hw.infoMajor < 4) {
		synlog("  Unsupported (pre-v4) Touchpad detected\n");
		return 0;
	}
	if (!query(kbdc, 0x03, status))
		return 0;
	if (status[1] & 0x01) {
		synlog("  Failed to read model information\n");
		return 0;
	}
	hw.infoRot180 = (status[0] & 0x80) != 0;
	hw.infoPortrait = (status[0] & 0x40) != 0;
	hw.infoSensor = status[0] & 0x3f;
	hw.infoHardware = (status[1] >> 1) & 0x7f;
	hw.infoNewAbs = (status[2] & 0x80) != 0;
	hw.capPen = (status[2] & 0x40) != 0;
	hw.infoSimplC = (status[2] & 0x20) != 0;
	hw.infoGeometry = status[2] & 0x0f;
	synlog("  Model information:\n");
	synlog("   infoSensor: %d\n", hw.infoSensor);
	synlog("   infoHardware: %d\n", hw.infoHardware);

	if (!query(kbdc, 0x02, status))
		return 0;
	if (status[1] != 0x47) {
		synlog("  Failed to read extended capability bits\n");
		return 0;
	}
	// Without this bit the capability fields keep their zeroes, and the decoder then ignores the
	// width bits and the extra buttons.
	if (status[0] & 0x80) {
		hw.capExtended = 1;
		hw.capPassthrough = (status[2] & 0x80) != 0;
		hw.capSleep = (status[2] & 0x10) != 0;
		hw.capFourButtons = (status[2] & 0x08) != 0;
		hw.capMultiFinger = (status[2] & 0x02) != 0;
		hw.capPalmDetect = (status[2] & 0x01) != 0;
		synlog("  Extended capabilities:\n");
		synlog("   capPassthrough: %d\n", hw.capPassthrough);
		synlog("   capFourButtons: %d\n", hw.capFourButtons);
		// The next query overwrites status, so the capabilities above have to be taken first. Its
		// high nibble counts the extra buttons: a status[1] of 0x20 gives 2, hence 5 in all.
		if (status[0] & 0x70) {
			if (!query(kbdc, 0x09, status))
				return 0;
			int extra = (status[1] >> 4) & 0x0f;
			buttons = 3 + extra;
			synlog("  Additional Buttons: %d\n", extra);
		}
	} else {
		synlog("  No extended capabilities\n");
	}

	if (!query(kbdc, 0x01, status))
		return 0;
	if (status[1] != 0x47) {
		synlog("  Failed to read mode byte\n");
		return 0;
	}
	// The mode byte: absolute packets, with the wide format when extended.
	if (!mouse_ext_command(kbdc, hw.capExtended ? 0xc1 : 0xc0) ||
	    set_mouse_sampling_rate(kbdc, 20) != 20)
		return 0;
	// The four-button capability overrides a count obtained from the extra query.
	if (hw.capExtended && hw.capFourButtons)
		buttons = 4;
	pi->hw->buttons = buttons;
	if (pi->dec != nullptr) {
		pi->dec->synhw = hw;
		pi->dec->squelch = 0;
	}
	return 1;
}

bool
decode_synaptics(psm_decoder *d, const u_char *pb, psm_motion *m)
{
	// Both halves of the six-byte packet carry fixed bits, checked before any state changes, so a
	// rejected packet leaves the current touch as it was.
	if ((pb[0] & 0xc8) != 0x80 || (pb[3] & 0xc8) != 0xc0)
		return false;	// not an absolute packet
	const synapticshw_t &hw = d->synhw;
	const synaptics_settings &syn = d->syn;
	// A pad that reports no width is given 4, which lies in the finger range below; pressure alone
	// then decides whether it is touched.
	int w = 4;
	// The width is gathered from four scattered bits: a pb[0] of 0x94 gives 4 and 2, a pb[3] of
	// 0xc4 gives 1, together 7.
	if (hw.capExtended)
		w = ((pb[0] & 0x30) >> 2) | ((pb[0] & 0x04) >> 1) | ((pb[3] & 0x04) >> 2);
	int pressure = pb[2];
	m->z = 0;

	if (w == 3 && hw.capPassthrough) {
		// A packet of the pointing stick behind the pad.
		d->guest_buttons = ((pb[1] & 0x01) ? MOUSE_BUTTON1DOWN : 0) |
				   ((pb[1] & 0x04) ? MOUSE_BUTTON2DOWN : 0) |
				   ((pb[1] & 0x02) ? MOUSE_BUTTON3DOWN : 0);
		// Movement is a nine-bit signed number with its sign bit in pb[1]: a pb[4] of 0xfe with
		// the sign set is -2.
		m->x = (pb[1] & 0x10) ? pb[4] - 256 : pb[4];
		m->y = (pb[1] & 0x20) ? pb[5] - 256 : pb[5];
		// Each packet carries the buttons of one device only. Those of the other are remembered,
		// so a button held on the pad is not released by moving the stick.
		m->buttons = d->touchpad_buttons | d->guest_buttons;
		return true;
	}

	int tb = ((pb[0] & 0x01) ? MOUSE_BUTTON1DOWN : 0) | ((pb[0] & 0x02) ? MOUSE_BUTTON3DOWN : 0);
	if (hw.capExtended && hw.capFourButtons) {
		// The extra button is reported only when the bit in pb[3] is set and its partner in pb[0]
		// is not; with both set it is the ordinary button alone.
		if ((pb[3] & 0x01) && !(pb[0] & 0x01))
			tb |= MOUSE_BUTTON4DOWN;
		if ((pb[3] & 0x02) && !(pb[0] & 0x02))
			tb |= MOUSE_BUTTON5DOWN;
	}
	if (pb[3] & 0x02) {
		// The directional pad.
		if (syn.directional_scrolls) {
			tb |= (pb[4] & 0x01) ? MOUSE_BUTTON4DOWN : 0;
			tb |= (pb[5] & 0x01) ? MOUSE_BUTTON5DOWN : 0;
			tb |= (pb[4] & 0x02) ? MOUSE_BUTTON6DOWN : 0;
			tb |= (pb[5] & 0x02) ? MOUSE_BUTTON7DOWN : 0;
		} else if ((pb[4] | pb[5]) & 0x0f) {
			tb |= MOUSE_BUTTON2DOWN;
		}
	}
	// Stored before any tap is added, so that a tap is not remembered as a held button.
	d->touchpad_buttons = tb;
	m->buttons = tb | d->guest_buttons;

	if (w < 4 || w > 7 || pressure < 16 || pressure > 199) {
		// No finger: a short firm touch just ended is a tap.
		d->flags &= ~(PSM_FLAGS_FINGERDOWN | PSM_FLAGS_AVERAGED);
		// The deadline is renewed by every packet without a finger, so it measures how long the
		// touch lasted. With the defaults, a touch that peaked at pressure 30 and ended 100 ms
		// after the last such packet is a tap; after 200 ms it is not. The width chooses the
		// button.
		if (d->zmax > tap_threshold && !tv_after(d->now, d->taptimeout))
			m->buttons |= w == 0 ? MOUSE_BUTTON3DOWN
				      : w == 1 ? MOUSE_BUTTON2DOWN
					       : MOUSE_BUTTON1DOWN;
		// Clearing the peak keeps the next packet without a finger from reporting the same tap
		// again.
		d->zmax = 0;
		d->taptimeout = tv_add_us(d->now, tap_timeout);
		m->x = m->y = 0;
	} else {
		// Each position has 13 bits: eight from its own byte, four from a nibble of pb[1] and the
		// top one from pb[3].
		int x0 = pb[4] | ((pb[1] & 0x0f) << 8) | ((pb[3] & 0x10) << 8);
		int y0 = pb[5] | ((pb[1] & 0xf0) << 4) | ((pb[3] & 0x20) << 7);
		int inc = 1;
		m->x = m->y = 0;
		// The first packet of a touch only records where it began; measured against the previous
		// touch, it would make the pointer jump.
		if (d->flags & PSM_FLAGS_FINGERDOWN) {
			int dx = x0 - d->xold, dy = y0 - d->yold;
			if (!(d->flags & PSM_FLAGS_AVERAGED)) {
				// The first movement of a touch starts the average.
				d->xaverage = dx;
				d->yaverage = dy;
				d->flags |= PSM_FLAGS_AVERAGED;
			}
			// The new average is half this movement and half the old average.
			int xavg = (dx + d->xaverage) >> 1, yavg = (dy + d->yaverage) >> 1;
			inc = (iabs(xavg - d->xaverage) & iabs(yavg - d->yaverage)) + 1;
			d->xaverage = xavg;
			d->yaverage = yavg;
			if (iabs(dx) > syn.low_speed_threshold || iabs(dy) > syn.low_speed_threshold) {
				// Fast movement goes only a quarter of the way to the new position and is then
				// scaled down. From 1000 to 1400, x0 becomes 1100 and the result is 100 * 10 / 85,
				// or 11. As 1100 is also what xold keeps, the rest of the way shows in later
				// packets.
				x0 = (3 * d->xold + x0) / 4;
				y0 = (3 * d->yold + y0) / 4;
				m->x = (x0 - d->xold) * 10 / 85;
				m->y = (y0 - d->yold) * 10 / 85;
			} else {
				m->x = slow_step(dx, syn.min_movement);
				m->y = slow_step(dy, syn.min_movement);
			}
		} else {
			d->flags |= PSM_FLAGS_FINGERDOWN;
		}
		// inc is at least 1, so at a level of 3 no more than two packets in a row are silenced
		// before one passes. The positions below are updated even for a silenced packet.
		d->squelch += inc;
		if (d->squelch < syn.squelch_level)
			m->x = m->y = 0;
		else
			d->squelch = 0;
		d->xold = x0;
		d->yold = y0;
		// The peak is kept for the tap test made when the finger lifts.
		if (pressure > d->zmax)
			d->zmax = pressure;
	}
	// Buttons 4 and 5 double as the wheel, and button 4 wins if both are down.
	m->z = (m->buttons & MOUSE_BUTTON4DOWN) ? -1 : (m->buttons & MOUSE_BUTTON5DOWN) ? 1 : 0;
	return true;
}

} // namespace kernel
