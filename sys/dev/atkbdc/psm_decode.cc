// A PS/2 packet into buttons and x, y and wheel movement, by model. The
// bytes come from the device and any values are possible: every field is
// masked or bounded, nothing indexes by them.

#include "dev/atkbdc/psm_model.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The low n bits of v as a signed number.
int
sign_extend(int v, int bits)
{
	// Flipping the sign bit and then subtracting it carries it into the upper bits: with 4 bits,
	// 0xf becomes 7 - 8 = -1 and 7 becomes 15 - 8 = 7.
	int m = 1 << (bits - 1);
	v &= (1 << bits) - 1;
	return (v ^ m) - m;
}

constexpr int butmap[8] = {
	0, MOUSE_BUTTON1DOWN, MOUSE_BUTTON3DOWN, MOUSE_BUTTON1DOWN | MOUSE_BUTTON3DOWN,
	MOUSE_BUTTON2DOWN, MOUSE_BUTTON1DOWN | MOUSE_BUTTON2DOWN,
	MOUSE_BUTTON2DOWN | MOUSE_BUTTON3DOWN,
	MOUSE_BUTTON1DOWN | MOUSE_BUTTON2DOWN | MOUSE_BUTTON3DOWN,
};

// Bit 1 changes nothing here, so entry 2 equals 0 and 6 equals 4; decode_versapad reports that bit
// as button 4.
constexpr int butmap_versapad[8] = {
	0, MOUSE_BUTTON3DOWN, 0, MOUSE_BUTTON3DOWN, MOUSE_BUTTON1DOWN,
	MOUSE_BUTTON1DOWN | MOUSE_BUTTON3DOWN, MOUSE_BUTTON1DOWN,
	MOUSE_BUTTON1DOWN | MOUSE_BUTTON3DOWN,
};

constexpr int ABOVE_BUTTON3 = ~(MOUSE_BUTTON1DOWN | MOUSE_BUTTON2DOWN | MOUSE_BUTTON3DOWN);

// MouseMan+ extended packets.
bool
mmanplus_ext(const u_char *pb, int x)
{
	// All three marks must agree, since fast movement alone could show some of them. The low
	// nibble of pb[1] checks byte 2: with pb[2] & 3 at 1 it must be 6.
	return (pb[0] & 0x48) == 0x48 && (x > 191 || x < -191) &&
	       (pb[2] & 3) * 4 + 2 == (pb[1] & 0x0f);
}

void
decode_mmanplus(u_char *pb, int prev, psm_motion *m)
{
	// An ordinary packet has no bits for the buttons above 3, so their last state is held.
	if (!mmanplus_ext(pb, m->x)) {
		m->buttons |= prev & ABOVE_BUTTON3;
		return;
	}
	// Bytes 0x48, 0xd6, 0x11 give type 1: x was 214, the check nibble 6 matches, and the outcome
	// is z = 1 with button 4 down.
	int type = ((pb[1] >> 4) & 3) | ((pb[0] & 0x30) >> 2);
	m->x = m->y = 0;
	switch (type) {
	case 1:	// wheel and buttons 4, 5
		m->z = (pb[2] & 0x80) ? 0 : sign_extend(pb[2], 4);
		m->buttons |= (pb[2] & 0x10) ? MOUSE_BUTTON4DOWN : 0;
		m->buttons |= (pb[2] & 0x20) ? MOUSE_BUTTON5DOWN : 0;
		break;
	case 2:	// the roller's other encoding
		if (pb[2] & 0xf0)
			m->z = (pb[2] & 0x80) ? -1 : 1;
		else if (pb[2] & 0x0f)
			m->z = (pb[2] & 0x08) ? -2 : 2;
		break;
	default:
		if (verbose_psm >= 1)
			kern_log(LOG_DEBUG,
				 "psmintr: unknown PS2++ packet type %d: 0x%02x 0x%02x 0x%02x\n", type,
				 pb[0], pb[1], pb[2]);
		// Drops the buttons just decoded, so an unknown packet changes none.
		m->buttons = prev;
		break;
	}
}

void
decode_versapad(psm_decoder *d, u_char *pb, psm_motion *m)
{
	m->buttons = butmap_versapad[pb[0] & 7] | ((pb[0] & 0x02) ? MOUSE_BUTTON4DOWN : 0);
	m->x = m->y = 0;
	if (pb[0] & 0x10) {
		// The pad sends absolute 12-bit positions with the upper bits of both axes in pb[4]: a low
		// nibble of 0xf with pb[1] at 0xf0 is 0xff0, or -16.
		int x0 = sign_extend(((pb[4] & 0x0f) << 8) | pb[1], 12);
		int y0 = sign_extend(((pb[4] >> 4) << 8) | pb[2], 12);
		if (d->flags & PSM_FLAGS_FINGERDOWN) {
			m->x = d->xold - x0;
			m->y = y0 - d->yold;
			// Pulls each difference one step towards zero: a jitter of 1 gives no movement, -5
			// gives -4.
			m->x += m->x < 0 ? 1 : m->x > 0 ? -1 : 0;
			m->y += m->y < 0 ? 1 : m->y > 0 ? -1 : 0;
		} else {
			// The first sample of a touch only sets the reference point; a difference from the
			// previous touch would make the pointer jump.
			d->flags |= PSM_FLAGS_FINGERDOWN;
		}
		d->xold = x0;
		d->yold = y0;
	} else {
		d->flags &= ~PSM_FLAGS_FINGERDOWN;
	}
	// Done last, as it alters the byte that held the buttons and the touch bit.
	pb[0] = u_char((pb[0] & ~(MOUSE_PS2_XNEG | MOUSE_PS2_YNEG)) |
		       (m->x < 0 ? MOUSE_PS2_XNEG : 0) | (m->y < 0 ? MOUSE_PS2_YNEG : 0));
}

} // namespace

// m->buttons brings the previous state in and takes the new one out. The result is true unless
// decode_synaptics decides otherwise, and pb is edited in place for some models.
bool
psm_decode_packet(psm_decoder *d, u_char *pb, int len, psm_motion *m)
{
	int prev = m->buttons;
	if (len < MOUSE_PS2_PACKETSIZE) {
		m->x = m->y = m->z = 0;
		return true;
	}
	int need = psm_find_model(d->model)->packetsize;
	if (len < need)
		d = nullptr;	// a short packet of a longer model: the PS/2 part only
	// Must come before x is read: bit 6 of byte 0 replaces the top bit of pb[1], so 0x40 with 0x05
	// makes 0x85, or 133.
	if (d != nullptr && d->model == MOUSE_MODEL_THINK)
		pb[1] = u_char((pb[1] & 0x7f) | ((pb[0] & 0x40) << 1));
	m->buttons = butmap[pb[0] & 7];
	if (d != nullptr && (d->config & PSM_CONFIG_FORCETAP) && !(pb[0] & MOUSE_PS2_TAP))
		m->buttons |= MOUSE_BUTTON4DOWN;
	// The sign is a ninth bit kept in byte 0: 0xf0 with it set is 240 - 256 = -16.
	m->x = (pb[0] & MOUSE_PS2_XNEG) ? pb[1] - 256 : pb[1];
	m->y = (pb[0] & MOUSE_PS2_YNEG) ? pb[2] - 256 : pb[2];
	m->z = 0;
	if (d == nullptr)
		return true;

	switch (d->model) {
	case MOUSE_MODEL_GLIDEPOINT:
		m->buttons |= (pb[0] & MOUSE_PS2_TAP) ? 0 : MOUSE_BUTTON4DOWN;
		break;
	case MOUSE_MODEL_NETSCROLL:
		m->buttons |= (pb[3] & 0x02) ? MOUSE_BUTTON4DOWN : 0;
		m->buttons |= (pb[3] & 0x01) ? MOUSE_BUTTON5DOWN : 0;
		m->z = (pb[3] & 0x10) ? pb[4] - 256 : pb[4];
		break;
	case MOUSE_MODEL_NET:
	case MOUSE_MODEL_INTELLI:
		m->z = int8_t(pb[3]);
		if (m->z < -6 || m->z > 6)
			m->z = 0;	// a wheel never turns that far in one sample
		m->buttons |= (pb[0] & 0x40) ? MOUSE_BUTTON4DOWN : 0;
		m->buttons |= (pb[0] & 0x80) ? MOUSE_BUTTON5DOWN : 0;
		break;
	case MOUSE_MODEL_THINK:
		m->buttons |= (pb[0] & MOUSE_PS2_TAP) ? MOUSE_BUTTON4DOWN : 0;
		break;
	case MOUSE_MODEL_MOUSEMANPLUS:
		decode_mmanplus(pb, prev, m);
		break;
	case MOUSE_MODEL_VERSAPAD:
		decode_versapad(d, pb, m);
		break;
	case MOUSE_MODEL_EXPLORER:
		m->buttons |= (pb[3] & 0x10) ? MOUSE_BUTTON4DOWN : 0;
		m->buttons |= (pb[3] & 0x20) ? MOUSE_BUTTON5DOWN : 0;
		m->z = sign_extend(pb[3], 4);
		break;
	case MOUSE_MODEL_4D:
		// The high nibble of byte 0 is the wheel here, so the signs come from the movement bytes
		// themselves.
		m->x = int8_t(pb[1]);
		m->y = int8_t(pb[2]);
		switch (pb[0] & 0xf0) {
		case 0x10: m->z = 1; break;
		case 0x30: m->z = -1; break;
		case 0x40: m->z = 2; break;
		case 0xc0: m->z = -2; break;
		default: break;
		}
		break;
	case MOUSE_MODEL_4DPLUS:
		// Both axes below -240 mark a wheel packet, not movement: pb[2] at 0x0f gives button 4 and
		// z = -1.
		if (m->x < -240 && m->y < -240) {
			m->buttons |= (pb[2] & 0x08) ? MOUSE_BUTTON4DOWN : 0;
			m->z = sign_extend(pb[2], 3);
			m->x = m->y = 0;
		} else {
			m->buttons |= prev & ABOVE_BUTTON3;
		}
		break;
	case MOUSE_MODEL_SYNAPTICS:
		if (synaptics_support)
			return decode_synaptics(d, pb, m);
		break;
	default:
		break;
	}
	return true;
}

} // namespace kernel
