// Packet assembly, synchronisation and re-encoding of the PS/2 mouse.
// A mouse that loses or invents bytes costs dropped packets; repeated
// errors escalate to re-enabling and then reinitialising the device.

#include "dev/atkbdc/psm_packet.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Turns the mouse's byte stream into decoded movement and reader packets around one shared
// psm_stream. psm_stream_byte collects bytes in the slot at pqueue_end and moves that index on
// once a packet is in sync; its result tells the caller when to re-enable or reinitialise the
// device. psm_stream_process later drains the slots from pqueue_start, decodes and accelerates
// each packet, adds it to the status and puts it in the output ring, which ringbuf_take empties.
// psm_stream_flush returns both queues and the error counters to their start.
int psmerrsecs = 2;
int psmerrusecs = 0;
int psmsecs = 0;
int psmusecs = 500000;
int psmhz = 20;
int pkterrthresh = 2;

SYSCTL_NODE(_debug, OID_AUTO, psm, CTLFLAG_RD, nullptr, "ps/2 mouse");
SYSCTL_NODE(_hw, OID_AUTO, psm, CTLFLAG_RD, nullptr, "ps/2 mouse");
SYSCTL_INT(_debug_psm, OID_AUTO, loglevel, CTLFLAG_RW, &verbose_psm, 0, "");
SYSCTL_INT(_debug_psm, OID_AUTO, hz, CTLFLAG_RW, &psmhz, 0, "");
SYSCTL_INT(_debug_psm, OID_AUTO, errsecs, CTLFLAG_RW, &psmerrsecs, 0, "");
SYSCTL_INT(_debug_psm, OID_AUTO, errusecs, CTLFLAG_RW, &psmerrusecs, 0, "");
SYSCTL_INT(_debug_psm, OID_AUTO, secs, CTLFLAG_RW, &psmsecs, 0, "");
SYSCTL_INT(_debug_psm, OID_AUTO, usecs, CTLFLAG_RW, &psmusecs, 0, "");
SYSCTL_INT(_debug_psm, OID_AUTO, pkterrthresh, CTLFLAG_RW, &pkterrthresh, 0, "");

namespace {

bool
later(const timeval &a, const timeval &b)
{
	// Microseconds count only within the same second, and equal times are not later, so a deadline
	// itself still passes.
	return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_usec > b.tv_usec;
}

int
clamp(int v, int lo, int hi)
{
	return v < lo ? lo : v > hi ? hi : v;
}

void
restart_packet(psm_stream *s)
{
	s->pqueue[s->pqueue_end].inputbytes = 0;
}

// Ax²/a with the sign of the packet's sign bit, at least 1.
int
accelerate(int v, int factor, bool negative)
{
	// No movement stays none; the floor of 1 below is for movement that the division would round
	// away.
	if (v == 0)
		return 0;
	// The product is formed in 64 bits so that it cannot overflow. With factor 4, a movement of 10
	// becomes 25, and a movement of 1 becomes 0 and is raised to 1. Squaring loses the sign, so it
	// comes in as a separate argument.
	long long a = (long long)v * v / factor;
	if (a == 0)
		a = 1;
	if (a > 0x7fffffff)
		a = 0x7fffffff;
	return negative ? -int(a) : int(a);
}

void
ringbuf_put(ringbuf *r, const u_char *src, int len)
{
	// Space is not checked here: the caller must know that len bytes fit, or unread bytes are
	// overwritten.
	for (int i = 0; i < len; i++) {
		r->buf[r->tail] = src[i];
		r->tail = (r->tail + 1) % PSM_BUFSIZE;
	}
	r->count += len;
}

} // namespace

void
psm_stream_flush(psm_stream *s)
{
	s->queue.count = s->queue.head = s->queue.tail = 0;
	// The indices are reset before restart_packet, which clears the count of whichever slot
	// pqueue_end names.
	s->pqueue_start = s->pqueue_end = 0;
	restart_packet(s);
	s->syncerrors = s->pkterrors = 0;
	// A zero time stands for no error yet, so the first packets after a flush are not held back as
	// suspect.
	s->lastinputerr = {};
	s->inputtimeout = {};
}

bool
psm_packets_pending(const psm_stream *s)
{
	return s->pqueue_start != s->pqueue_end;
}

bool
psm_queue_full(const psm_stream *s)
{
	// One slot always stays out of the queue, the one being collected; equal indices can then only
	// mean empty. Of 128 slots at most 127 hold finished packets.
	return (s->pqueue_end + 1) % PSM_PACKETQUEUE == s->pqueue_start;
}

int
psm_stream_byte(psm_stream *s, int c, const timeval &now)
{
	packetbuf *pb = &s->pqueue[s->pqueue_end];
	// A packet left unfinished for more than two seconds after its last byte is given up, and this
	// byte starts a new one. Without this, one lost byte would shift every later packet.
	if (pb->inputbytes > 0 && later(now, s->inputtimeout)) {
		if (verbose_psm >= 3)
			kern_log(LOG_DEBUG, "psmintr: delay too long; resetting byte count\n");
		pb->inputbytes = 0;
		s->syncerrors = s->pkterrors = 0;
	}
	s->inputtimeout = now;
	s->inputtimeout.tv_sec += 2;
	// The clamp keeps the store below inside ipacket whatever packet size the mode holds.
	int size = clamp(s->mode.packetsize, 1, MOUSE_PS2_MAXPACKETSIZE);
	pb->ipacket[pb->inputbytes++] = u_char(c);
	if (pb->inputbytes < size)
		return PSM_BYTE_NONE;
	if (verbose_psm >= 4)
		kern_log(LOG_DEBUG, "psmintr: %02x %02x %02x %02x %02x %02x\n", pb->ipacket[0],
			 pb->ipacket[1], pb->ipacket[2], pb->ipacket[3], pb->ipacket[4],
			 pb->ipacket[5]);

	int first = pb->ipacket[0];
	if (s->flags & PSM_NEED_SYNCBITS) {
		// syncmask[0] selects the fixed bits of a first byte and syncmask[1] is their expected
		// value, learnt from the first full packet. With mask 0xc8, a first byte of 0x09 sets
		// 0x08, and a later 0x48 is out of sync.
		s->mode.syncmask[1] = u_char(first & s->mode.syncmask[0]);
		s->flags &= ~PSM_NEED_SYNCBITS;
		if (verbose_psm >= 2)
			kern_log(LOG_DEBUG, "psmintr: Sync bytes now %04x,%04x\n", s->mode.syncmask[0],
				 s->mode.syncmask[1]);
	} else if ((first & s->mode.syncmask[0]) != s->mode.syncmask[1]) {
		if (verbose_psm >= 3)
			kern_log(LOG_DEBUG,
				 "psmintr: out of sync (%04x != %04x) %d cmds since last error.\n",
				 first & s->mode.syncmask[0], s->mode.syncmask[1],
				 s->cmdcount - s->lasterr);
		s->lasterr = s->cmdcount;
		// The reader's stream may hold a packet built from a byte of the
		// one the error cut: start it again.
		s->queue.count = s->queue.head = s->queue.tail = 0;
		// A run of bad bytes counts as one packet error, however long it lasts; syncerrors counts
		// its bytes.
		if (s->syncerrors == 0)
			s->pkterrors++;
		s->syncerrors++;
		s->lastinputerr = now;
		// The stronger remedy is tested first. For 3-byte packets the third error in a run asks
		// for a re-enable and the sixth for a reinitialisation; with the default threshold of 2, a
		// second bad run asks for it at its first error.
		if (s->syncerrors >= size * 2 || s->pkterrors >= pkterrthresh) {
			if (verbose_psm >= 1)
				kern_log(LOG_DEBUG, "psmintr: reset the mouse.\n");
			restart_packet(s);
			return PSM_BYTE_REINIT;
		}
		if (s->syncerrors == size) {
			if (verbose_psm >= 1)
				kern_log(LOG_DEBUG, "psmintr: re-enable the mouse.\n");
			restart_packet(s);
			return PSM_BYTE_REENABLE;
		}
		if (verbose_psm >= 3)
			kern_log(LOG_DEBUG, "psmintr: discard a byte (%d)\n", s->syncerrors);
		// Only the oldest byte goes, so the remaining ones and the next byte form a new candidate
		// packet. The check thus slides along the stream one byte at a time until a first byte
		// fits.
		pb->inputbytes--;
		memmove(pb->ipacket, pb->ipacket + 1, size_t(pb->inputbytes));
		return PSM_BYTE_NONE;
	}

	s->syncerrors = 0;
	// Right after an error the packets are suspect.
	timeval until = s->lastinputerr;
	until.tv_sec += psmerrsecs;
	until.tv_usec += psmerrusecs;
	// Packets in sync are still dropped until psmerrsecs and psmerrusecs have passed since the
	// last error. pkterrors is not cleared on this path, so another bad run in that time adds to
	// it.
	if ((s->lastinputerr.tv_sec != 0 || s->lastinputerr.tv_usec != 0) && !later(now, until)) {
		restart_packet(s);
		return PSM_BYTE_NONE;
	}
	s->pkterrors = 0;
	s->cmdcount++;
	if (psm_queue_full(s)) {
		restart_packet(s);	// the soft interrupt is behind: drop it
		return PSM_BYTE_NONE;
	}
	// Moving the index is what queues the packet. restart_packet must follow it: called earlier,
	// it would clear the length of the finished packet, which psm_stream_process hands to the
	// decoder.
	s->pqueue_end = (s->pqueue_end + 1) % PSM_PACKETQUEUE;
	restart_packet(s);
	return PSM_BYTE_PACKET;
}

// Level 0 yields three bytes and level 1 eight, so buf needs room for eight even if the packet was
// shorter; at other levels buf is left as it is.
int
tame_mouse(const mousemode_t &mode, mousestatus_t *status, u_char *buf, int len)
{
	static constexpr u_char butmapps2[8] = {
		0, MOUSE_PS2_BUTTON1DOWN, MOUSE_PS2_BUTTON2DOWN,
		MOUSE_PS2_BUTTON1DOWN | MOUSE_PS2_BUTTON2DOWN, MOUSE_PS2_BUTTON3DOWN,
		MOUSE_PS2_BUTTON1DOWN | MOUSE_PS2_BUTTON3DOWN,
		MOUSE_PS2_BUTTON2DOWN | MOUSE_PS2_BUTTON3DOWN,
		MOUSE_PS2_BUTTON1DOWN | MOUSE_PS2_BUTTON2DOWN | MOUSE_PS2_BUTTON3DOWN,
	};
	static constexpr u_char butmapmsc[8] = {
		0x07, 0x03, 0x05, 0x01, 0x06, 0x02, 0x04, 0x00,	// inverted
	};
	// The range is that of a nine-bit signed number: level 0 sends the low eight bits in their own
	// byte and the sign in the first. An x of -3 goes out as 0xfd with MOUSE_PS2_XNEG set.
	int x = clamp(status->dx, -256, 255);
	int y = clamp(status->dy, -256, 255);
	switch (mode.level) {
	case 0:
		// This packet has bits for three buttons only, so the fourth is shown as the first. The
		// change is made in status, from where the caller takes it back.
		if (status->button & MOUSE_BUTTON4DOWN)
			status->button |= MOUSE_BUTTON1DOWN;
		buf[0] = u_char(0x08 | butmapps2[status->button & 7] | (x < 0 ? MOUSE_PS2_XNEG : 0) |
				(y < 0 ? MOUSE_PS2_YNEG : 0));
		buf[1] = u_char(x);
		buf[2] = u_char(y);
		return MOUSE_PS2_PACKETSIZE;
	case 1: {
		int z = clamp(status->dz, -128, 127);
		buf[0] = u_char(0x80 | butmapmsc[status->button & 7]);
		// Movement is split into two parts that add up to the whole; the shift rounds down, so -5
		// goes out as -3 and -2.
		buf[1] = u_char(x >> 1);
		buf[3] = u_char(x - (x >> 1));
		buf[2] = u_char(y >> 1);
		buf[4] = u_char(y - (y >> 1));
		buf[5] = u_char((z >> 1) & 0x7f);
		buf[6] = u_char((z - (z >> 1)) & 0x7f);
		// The buttons past the third move down to bit 0 and are inverted, a clear bit meaning
		// pressed: a button value of 0x08 gives 0x7e.
		buf[7] = u_char((~status->button >> 3) & 0x7f);
		return 8;
	}
	default:
		return len;
	}
}

void
psm_stream_process(psm_stream *s, const timeval &now)
{
	while (psm_packets_pending(s)) {
		packetbuf *pb = &s->pqueue[s->pqueue_start];
		// The slot is given back before it is read, so psm_stream_byte must not run while this
		// loop does.
		s->pqueue_start = (s->pqueue_start + 1) % PSM_PACKETQUEUE;
		psm_motion m{s->button, 0, 0, 0};
		s->dec.config = s->config;
		s->dec.now = now;
		if (!psm_decode_packet(&s->dec, pb->ipacket, pb->inputbytes, &m))
			continue;
		int accel = s->mode.accelfactor;
		// A factor of zero or less means no acceleration, which also keeps zero out of the
		// division.
		if (accel > 0) {
			m.x = accelerate(m.x, accel, pb->ipacket[0] & MOUSE_PS2_XNEG);
			m.y = accelerate(m.y, accel, pb->ipacket[0] & MOUSE_PS2_YNEG);
		}
		mousestatus_t ms{};
		// The exclusive or leaves just the buttons that changed since the last packet.
		ms.flags = ((m.x || m.y || m.z) ? MOUSE_POSCHANGED : 0) | (s->button ^ m.buttons);
		ms.button = m.buttons;
		ms.dx = m.x;
		ms.dy = m.y;
		ms.dz = m.z;
		u_char out[MOUSE_PS2_MAXPACKETSIZE];
		int len = clamp(pb->inputbytes, 0, MOUSE_PS2_MAXPACKETSIZE);
		memcpy(out, pb->ipacket, size_t(len));
		// From level 2 on, the reader gets the device's own bytes.
		if (s->mode.level < 2)
			len = tame_mouse(s->mode, &ms, out, len);
		m.buttons = ms.button;
		// Flags and movement add up over packets, while the buttons below are simply the latest.
		s->status.flags |= ms.flags;
		s->status.dx += ms.dx;
		s->status.dy += ms.dy;
		s->status.dz += ms.dz;
		s->status.button = m.buttons;
		s->button = m.buttons;
		// A packet enters the ring whole or not at all, so a slow reader loses packets but stays
		// aligned. Its movement has been added to the status either way.
		if (s->queue.count + len < PSM_BUFSIZE)
			ringbuf_put(&s->queue, out, len);
	}
}

int
ringbuf_take(ringbuf *r, u_char *dst, int len)
{
	// An empty ring gives 0 and a short one fewer bytes than asked; nothing here waits.
	int n = 0;
	while (n < len && r->count > 0) {
		dst[n++] = r->buf[r->head];
		r->head = (r->head + 1) % PSM_BUFSIZE;
		r->count--;
	}
	return n;
}

} // namespace kernel
