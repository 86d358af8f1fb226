// The LMI procedures (fr_lmi.h): the user side's poll, the network side's
// watch and the receive side of both. Messages are outside input: every
// byte read is within the frame, and what does not parse is counted.

#include "netwan/fr/fr_lmi.h"

#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Runs both ends of the DLCI 0 keepalive exchange over the state in fr_ifd_state. A poll expiry
// first scores the previous poll in a history, then sends the next enquiry. An accepted STATUS
// clears the outstanding-poll flag and, when full, brings the DLCI tree into line with the report.
// In the other direction, an enquiry is answered at once, and the answer zeroes the history that
// the watch builds up. Building and parsing share one of two layout templates, picked by the
// configured type.
fr_lmi_template lmi_ansi_header, lmi_itu_header;
bool lmi_header_opts_initialized;

void
fr_lmi_header_config()
{
	if (lmi_header_opts_initialized)
		return;
	// The ITU offsets are one lower than the ANSI ones, which puts its send sequence at byte 11,
	// inside the bytes 8-11 word. Code that copies or compares that word has to allow for this.
	lmi_ansi_header = {{0x00, 0x75, 0x95, 0x01}, {0x00, 0x7d, 0x95, 0x01},
	    {0x01, 0x00, 0x03, 0x02}, {0x01, 0x01, 0x03, 0x02}, {0x01, 0x02, 0x07, 0x00},
	    14, 12, 13, 0x07, 10};
	lmi_itu_header = {{0x00, 0x75, 0x51, 0x01}, {0x00, 0x7d, 0x51, 0x01},
	    {0x00, 0x53, 0x02, 0x00}, {0x01, 0x53, 0x02, 0x00}, {0x02, 0x57, 0x00, 0x00},
	    13, 11, 12, 0x57, 9};
	lmi_header_opts_initialized = true;
}

const fr_lmi_template &
fr_lmi_template_of(uint8_t type)
{
	fr_lmi_header_config();
	return type == FR_LMI_ITU ? lmi_itu_header : lmi_ansi_header;
}

namespace {

constexpr uint8_t LMI_HEAD[4] = {0x00, 0x01, 0x03, 0x08};
constexpr uint8_t PVC_ACTIVE = 0x02;
constexpr uint32_t MAXDLCI = 1024;

uint8_t
in_range(uint8_t v, uint8_t lo, uint8_t hi, uint8_t dflt)
{
	// An out-of-range value gets the default and is not clamped: a T392 of 3 becomes 15, not 5.
	return v >= lo && v <= hi ? v : dflt;
}

uint16_t
low_bits(uint8_t n)
{
	// Mask of the newest n history bits: 4 gives 0xf. From 16 up the whole history counts, which
	// also keeps the shift below the width of the integer.
	return n >= 16 ? 0xffff : uint16_t((1u << n) - 1);
}

void
set_type(fr_ifd_state *s, uint8_t type)
{
	s->type = type == FR_LMI_ITU ? FR_LMI_ITU : FR_LMI_ANSI;
	s->tmpl = &fr_lmi_template_of(s->type);
}

const fr_lmi_template &
tmpl(const fr_ifd_state *s)
{
	// Falls back to a look-up by type while no configuration has set the pointer.
	return s->tmpl != nullptr ? *s->tmpl : fr_lmi_template_of(s->type);
}

uint8_t
next_seq(uint8_t seq)
{
	// Zero is skipped on wrap because it stands for "no sequence yet" in the state and in received
	// messages.
	return seq == 255 ? 1 : uint8_t(seq + 1);
}

// The head every message starts with: address of DLCI 0, control, the
// protocol discriminator and bytes 4-11.
void
head(uint8_t *p, const uint8_t *w47, const uint8_t *w811)
{
	memcpy(p, LMI_HEAD, 4);
	memcpy(p + 4, w47, 4);
	memcpy(p + 8, w811, 4);
}

void
send(fr_ifd_state *s, const fr_lmi_env &e, const uint8_t *p, uint32_t len)
{
	s->sent++;
	s->sent_at = e.seconds();
	(void)e.send(e.dev, p, len);
}

// Takes the link down after an error count, from either side.
void
link_down(fr_ifd_state *s, const fr_lmi_env &e, bool count)
{
	if (count)
		s->stats.down_events++;
	if (fr_dlci *root = e.tree(e.dev))
		e.set_dlci(e.dev, root, false);
	e.set_lmi_down(e.dev, true);
}

bool
lmi_down(const fr_lmi_env &e)
{
	return (e.flags(e.dev) & 0x8) != 0;
}

// A full STATUS: the header, then one element per DLCI of a unit that is
// there (2-byte addresses only).
struct full_build {
	const fr_lmi_env *e;
	const fr_lmi_template *t;
	uint8_t *p;
	uint32_t len, room;
};

// First pass: sizes the buffer. It also counts DLCIs that add_elem may leave out, so room is an
// upper bound and len is what gets sent.
int
count_elem(void *arg, fr_dlci *n)
{
	auto *b = static_cast<full_build *>(arg);
	if (fr_key_len(n->dn.dn_dlci) == 2)
		b->room += 5;
	return 0;
}

int
add_elem(void *arg, fr_dlci *n)
{
	auto *b = static_cast<full_build *>(arg);
	const uint32_t key = n->dn.dn_dlci;
	if (fr_key_len(key) != 2 || b->len + 5 > b->room)
		return 0;
	const uint8_t st = b->e->dlci_status(b->e->dev, n);
	if (st == 0)
		return 0;
	uint8_t *q = b->p + b->len;
	q[0] = b->t->pvc_id;
	q[1] = 3;
	// The key holds the DLCI's high six bits from bit 26 and its low four from bit 20. DLCI 100
	// has key 0x18410000, giving octets 0x06 and 0xa0; fr_lmi_pvc_elem does the reverse.
	q[2] = uint8_t(key >> 26);
	q[3] = uint8_t(0x80 | (key >> 20 & 0xf) << 3);
	q[4] = st;
	b->len += 5;
	return 0;
}

void
answer_enquiry(fr_ifd_state *s, const fr_lmi_env &e, const uint8_t *p, bool full, uint8_t peer_seq)
{
	const fr_lmi_template &t = tmpl(s);
	// Cleared before the allocation, so if that fails the flag stays clear and the next watch
	// expiry records no error.
	s->flags &= uint8_t(~FR_LMI_DCE_SENT);
	if (lmi_down(e))
		e.set_lmi_down(e.dev, false);
	const uint8_t rseq = p[t.seq_recv];
	// Resumes from the number the peer says it last received: with dce_seq 7 and a peer reporting
	// 5, the reply carries 6. A zero from the peer leaves a running sequence alone.
	if (s->dce_seq == 0 || (rseq != 0 && rseq != s->dce_seq))
		s->dce_seq = rseq;
	fr_dlci *root = e.tree(e.dev);
	full_build b = {&e, &t, nullptr, t.hdrlen, t.hdrlen};
	if (full && root != nullptr)
		(void)fr_tree_walk(root, count_elem, &b);
	b.p = static_cast<uint8_t *>(malloc(b.room, M_TEMP, M_NOWAIT));
	if (b.p == nullptr) {
		kern_log(LOG_ERR, "Unable to output LMIs, out of mbufs\n");
		return;
	}
	// Echoes the enquiry's own bytes 8-11, so the reply has the report type asked for. The
	// sequence numbers must be written afterwards, since in the ITU layout this copy covers the
	// send sequence.
	head(b.p, t.status, p + 8);
	s->dce_seq = next_seq(s->dce_seq);
	b.p[t.seq_send] = s->dce_seq;
	b.p[t.seq_recv] = peer_seq;
	if (full && root != nullptr) {
		s->stats.full_status_sent++;
		(void)fr_tree_walk(root, add_elem, &b);
		s->stats.full_status_done++;
	} else if (root != nullptr) {
		s->stats.li_status_sent++;
	}
	s->flags |= FR_LMI_DCE_SENT;
	s->dce_hist = 0;
	send(s, e, b.p, b.len);
	s->stats.other_sent = s->sent - s->stats.full_status_done;
	free(b.p, M_TEMP);
}

// The DLCIs a full STATUS reports, by number, with their active bits.
struct report {
	// One bit per 10-bit DLCI, the same layout as the unconfigured map in the statistics: DLCI 100
	// is bit 4 of byte 12.
	uint8_t seen[MAXDLCI / 8];
	uint8_t active[MAXDLCI / 8];
};

void
bit_put(uint8_t *map, uint32_t d)
{
	map[d / 8] = uint8_t(map[d / 8] | 1u << (d % 8));
}

bool
bit_get(const uint8_t *map, uint32_t d)
{
	return (map[d / 8] >> (d % 8)) & 1;
}

} // namespace

bool
fr_lmi_pvc_elem(const fr_lmi_template &t, const uint8_t *p, uint32_t n, uint32_t *key,
    bool *active, uint32_t *elemlen)
{
	// The minimum length of 3 keeps both DLCI octets and the status octet inside the element. The
	// outputs are meaningful only on true; elemlen may already be written when the extension bit
	// check fails.
	if (n < 2 || p[0] != t.pvc_id || p[1] < 3 || uint32_t(p[1]) + 2 > n)
		return false;
	*elemlen = uint32_t(p[1]) + 2;
	// DLCI octet 2 has the extension bit set for the 2-byte form the
	// element carries; the status octet is the element's last byte.
	if (!(p[3] & 0x80))
		return false;
	*key = uint32_t(p[2] & 0x3f) << 26 | uint32_t(p[3] & 0x78) << 17 | 0x10000;
	*active = (p[*elemlen - 1] & PVC_ACTIVE) != 0;
	return true;
}

bool
fr_lmi_config_dce(fr_ifd_state *s, const uint8_t *d, bool mfr)
{
	const uint8_t t392 = d != nullptr ? in_range(d[2], 5, 30, 15) : 15;
	const bool changed = t392 != s->t392;
	s->t392 = t392;
	s->dce_n392 = d != nullptr ? in_range(d[0], 1, 10, 3) : 3;
	s->dce_n393 = d != nullptr ? in_range(d[1], 1, 10, 4) : 4;
	set_type(s, d != nullptr ? d[7] : uint8_t(mfr ? FR_LMI_ITU : FR_LMI_ANSI));
	return changed;
}

bool
fr_lmi_config_dte(fr_ifd_state *s, const uint8_t *d, bool mfr, bool dce)
{
	const uint8_t t391 = d != nullptr ? in_range(d[6], 5, 30, 10) : 10;
	const bool changed = t391 != s->t391;
	s->t391 = t391;
	s->n391 = d != nullptr ? in_range(d[3], 1, 255, 6) : 6;
	s->dte_n392 = d != nullptr ? in_range(d[4], 1, 10, 3) : 3;
	s->dte_n393 = d != nullptr ? in_range(d[5], 1, 10, 4) : 4;
	// Without data, a device that is also DCE keeps the type it already has.
	if (d != nullptr)
		set_type(s, d[7]);
	else if (!dce)
		set_type(s, uint8_t(mfr ? FR_LMI_ITU : FR_LMI_ANSI));
	return changed;
}

void
fr_lmi_reset(fr_ifd_state *s, bool dce)
{
	s->fullsize = 14;
	s->flags = dce ? FR_LMI_DCE_SENT : 0;
	s->dte_seq = s->dte_rseq = s->dce_seq = 0;
	s->dte_hist = s->dce_hist = 0;
	s->sent = s->received = s->sent_at = s->received_at = 0;
	memset(&s->stats, 0, sizeof s->stats);
}

uint8_t
fr_lmi_interval(const fr_ifd_state *s, uint8_t role)
{
	// A device with the DCE role runs at T392, even if it polls as well.
	return (role & FR_ROLE_DCE) ? s->t392 : s->t391;
}

void
fr_lmi_dte_poll(fr_ifd_state *s, const fr_lmi_env &e)
{
	const uint32_t f = e.flags(e.dev);
	if ((e.role(e.dev) & FR_ROLE_NOKA) || (f & 0x2))
		return;
	s->dte_hist = uint16_t(s->dte_hist << 1);
	// While the link is down, it comes back once the newest N392 history bits are clear. With N392
	// 3, an error followed by three answered polls gives 1000, and the link is restored.
	if (f & 0x8) {
		if (s->flags & FR_LMI_POLLED) {
			s->dte_hist |= 1;
		} else if ((s->dte_hist & low_bits(s->dte_n392)) == 0) {
			e.set_lmi_down(e.dev, false);
			// Otherwise old errors would still count: in 1000, bit 3 lies within an N393 of 4.
			s->dte_hist = 0;
		}
	} else if (s->flags & FR_LMI_POLLED) {
		s->dte_hist |= 1;
		// With N392 3 and N393 4, a history of 1011 takes the link down. A device that is hard
		// down goes down on the first missed poll.
		const int errs = __builtin_popcount(s->dte_hist & low_bits(s->dte_n393));
		if (errs >= s->dte_n392 || (f & 0x1))
			link_down(s, e, !(e.role(e.dev) & FR_ROLE_DCE));
	}
	// The enquiry goes out even when the link is down, since answered polls are what bring it
	// back.
	const fr_lmi_template &t = tmpl(s);
	uint8_t m[16];
	s->dte_seq = next_seq(s->dte_seq);
	// With N391 6, sequences 6, 12 and so on ask for full status. The zero test guards the modulo.
	const bool full = s->n391 == 0 || s->dte_seq % s->n391 == 0;
	head(m, t.enquiry, full ? t.full : t.link);
	if (full) {
		s->flags |= FR_LMI_POLLED | FR_LMI_POLLED_FULL;
		s->stats.full_enq_sent++;
	} else {
		s->flags = uint8_t((s->flags & ~FR_LMI_POLLED_FULL) | FR_LMI_POLLED);
		s->stats.li_enq_sent++;
	}
	m[t.seq_send] = s->dte_seq;
	m[t.seq_recv] = s->dte_rseq;
	send(s, e, m, t.hdrlen);
}

void
fr_lmi_dce_watch(fr_ifd_state *s, const fr_lmi_env &e)
{
	if (!(e.role(e.dev) & FR_ROLE_DCE))
		return;
	s->dce_hist = uint16_t(s->dce_hist << 1);
	if (!(s->flags & FR_LMI_DCE_SENT))
		return;
	// Sending a STATUS sets the flag again, so one expiry after an answer marks an error even on a
	// working link. The next answer zeroes the history, so errors add up only over expiries with
	// no answer between them: with N392 3 and N393 4, it goes 1, 11, 111 and the third takes the
	// link down.
	s->dce_hist |= 1;
	if (lmi_down(e))
		return;	// only a received enquiry brings it back
	const int errs = __builtin_popcount(s->dce_hist & low_bits(s->dce_n393));
	if (errs >= s->dce_n392 || (e.flags(e.dev) & 0x1))
		link_down(s, e, true);
}

bool
fr_keepalive_process_spvc_status(const fr_ifd_state *s, const fr_lmi_env &e, const uint8_t *p,
    uint32_t len)
{
	const fr_lmi_template &t = tmpl(s);
	uint32_t key, elen;
	bool active;
	// The length test comes first because the unsigned subtraction would otherwise wrap.
	if (len <= t.async_elem ||
	    !fr_lmi_pvc_elem(t, p + t.async_elem, len - t.async_elem, &key, &active, &elen))
		return false;
	fr_dlci *n = fr_tree_find(e.tree(e.dev), key);
	// A DLCI the device does not have is ignored, yet the message still counts as well formed.
	if (n != nullptr && active != ((n->dn_flags & FR_DLCI_ACTIVE) != 0))
		e.set_dlci(e.dev, n, active);
	return true;
}

void
fr_lmi_receive(fr_ifd_state *s, const fr_lmi_env &e, const uint8_t *p, uint32_t len)
{
	const fr_lmi_template &t = tmpl(s);
	s->received++;
	s->received_at = e.seconds();
	// Twelve bytes cover the words compared below and the report type byte, which sits just before
	// async_elem in both layouts.
	if (len < 12 || memcmp(p, LMI_HEAD, 4) != 0) {
		s->stats.invalid++;
		return;
	}
	const bool async = p[t.async_elem - 1] == FR_REPORT_ASYNC;
	// An asynchronous STATUS carries no sequence numbers, so it may be shorter than hdrlen; its
	// element is checked against len when parsed.
	if (!async && len < t.hdrlen) {
		s->stats.invalid++;
		return;
	}
	// Bytes 8-11 as compared: the ITU send sequence lies inside them.
	uint8_t w811[4];
	memcpy(w811, p + 8, 4);
	const uint8_t peer_seq = async ? 0 : p[t.seq_send];
	// For ITU this zeroes w811[3], matching the zero in the templates. The ANSI send sequence is
	// at byte 12, outside the word.
	if (!async && t.seq_send < 12)
		w811[t.seq_send - 8] = 0;
	const bool full = memcmp(w811, t.full, 4) == 0;
	const bool link = memcmp(w811, t.link, 4) == 0;
	if (memcmp(p + 4, t.enquiry, 4) == 0) {
		if (async || (!full && !link)) {
			s->stats.invalid++;
			return;
		}
		if (!(e.role(e.dev) & FR_ROLE_DCE)) {
			if (full)
				s->stats.full_recv++;
			else
				s->stats.li_recv++;
			return;
		}
		answer_enquiry(s, e, p, full, peer_seq);
		return;
	}
	if (memcmp(p + 4, t.status, 4) != 0) {
		s->stats.invalid++;
		return;
	}
	if (async) {
		if (fr_keepalive_process_spvc_status(s, e, p, len))
			s->stats.async_recv++;
		else
			s->stats.invalid++;
		return;
	}
	if (full) {
		s->stats.full_recv++;
		if (!(s->flags & FR_LMI_POLLED)) {
			s->stats.unexpected++;
			return;
		}
	} else if (link) {
		s->stats.li_recv++;
		// A link-integrity reply does not satisfy a full-status poll, whereas a full reply is
		// accepted for either kind.
		if (s->flags & FR_LMI_POLLED_FULL) {
			s->stats.unexpected++;
			return;
		}
	} else {
		s->stats.invalid++;
		return;
	}
	// The reply must echo the last enquiry's number. A stale one leaves the poll outstanding, so
	// the next expiry scores an error.
	if (p[t.seq_recv] != s->dte_seq) {
		s->stats.unexpected++;
		return;
	}
	s->dte_rseq = peer_seq;
	s->flags &= uint8_t(~FR_LMI_POLLED);
	fr_dlci *root = e.tree(e.dev);
	if (!full || root == nullptr)
		return;
	// The report: each element wholly within the message is taken; one
	// of another identifier is skipped by its length, one that runs past
	// the message ends it; both count as invalid.
	report r = {};
	// The two bytes of identifier and length must be present before either is read.
	for (uint32_t at = t.hdrlen; at + 2 <= len;) {
		uint32_t key, elen;
		bool active;
		if (fr_lmi_pvc_elem(t, p + at, len - at, &key, &active, &elen)) {
			const uint32_t d = fr_key_dlci(key);
			bit_put(r.seen, d);
			if (active)
				bit_put(r.active, d);
			at += elen;
			continue;
		}
		s->stats.invalid++;
		if (p[at + 1] == 0 || at + 2 + p[at + 1] > len)
			break;
		at += 2u + p[at + 1];
	}
	// Starts as everything reported; the walk then clears the DLCIs the tree holds, leaving the
	// unconfigured ones.
	memcpy(s->stats.unconfigured, r.seen, sizeof r.seen);
	struct merge {
		report *r;
		fr_lmi_stats *st;
		const fr_lmi_env *e;
	} m = {&r, &s->stats, &e};
	(void)fr_tree_walk(root, [](void *arg, fr_dlci *n) {
		auto *m = static_cast<merge *>(arg);
		const uint32_t key = n->dn.dn_dlci;
		const uint32_t d = fr_key_dlci(key);
		// The maps cover 2-byte addresses, so a DLCI with a longer address counts as not reported.
		const bool reported = fr_key_len(key) == 2 && bit_get(m->r->seen, d);
		if (fr_key_len(key) == 2)
			m->st->unconfigured[d / 8] &= uint8_t(~(1u << (d % 8)));
		const bool was = (n->dn_flags & FR_DLCI_ACTIVE) != 0;
		if (reported) {
			n->dn_flags |= FR_DLCI_REPORTED;
			const bool act = bit_get(m->r->active, d);
			if (act != was)
				m->e->set_dlci(m->e->dev, n, act);
		} else {
			// A full report is taken as complete: a DLCI it does not name goes inactive.
			n->dn_flags &= uint16_t(~FR_DLCI_REPORTED);
			if (was)
				m->e->set_dlci(m->e->dev, n, false);
		}
		ifvc_changed(&n->dn_vc);
		return 0;
	}, &m);
}

uint32_t
fr_lmi_async_status(const fr_ifd_state *s, uint32_t key, bool active, uint8_t *out)
{
	const fr_lmi_template &t = tmpl(s);
	// Must precede the element, which overlaps the end of these 12 bytes. The total is 15 bytes
	// for ANSI and 14 for ITU.
	head(out, t.status, t.async);
	uint8_t *q = out + t.async_elem;
	q[0] = t.pvc_id;
	q[1] = 3;
	q[2] = uint8_t(key >> 26);
	q[3] = uint8_t(0x80 | (key >> 20 & 0xf) << 3);
	q[4] = active ? 0x82 : 0x80;
	return t.async_elem + 5u;
}

} // namespace kernel
