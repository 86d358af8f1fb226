// The LMI of frame-relay devices in the kernel: one keepalive list of
// devices in expiry order behind one timer (uptime in tenths), each device
// due 0.75 to 1.25 of its interval after the last; the LMI queue the
// input fills (netisr 7); the procedures of fr_lmi.h bound to a device.

#include "netwan/fr/fr_var.h"
#include "netwan/fr/mlfr_link.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/netisr.h"
#include "netinet/ip/ip_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netwan/if_wan.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Runs the keepalive schedule and binds the LMI procedures to a device. One callout serves a list
// of devices sorted by expiry; when it fires, fr_keepalive_expire_timer requeues each due device,
// lets the procedures watch or poll, and arms the callout for the new head. Received LMI frames
// wait in fr_lmi_q until fr_recv_LMI hands a flat copy to the procedures, which reach the device
// through the functions of fr_lmi_env. A state replica keeps the list turning but neither polls
// nor processes frames.
ifqueue fr_lmi_q;
// The uptime in tenths for which the callout is armed. A firing clears it to 0 and sets it again
// only if a device is listed.
uint32_t fr_expire_time;

namespace {

// The keepalive list, its one callout and their first-use set-up.
struct {
	fr_dev *first, *last;
} fr_list;
callout fr_keepalive_thandle;
bool fr_init_done;
bool lmi_q_ready;

bool
replicated()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica != 0;
}

uint32_t
uptime_tenths()
{
	timeval tv;
	getmicrouptime(&tv);
	const uint32_t us = uint32_t(tv.tv_usec);
	// Microseconds become tenths without a division, as (1 + 1/4 + 1/16) / 2^17 is close to
	// 1/100000: 500000 gives 656250, shifted to 5. About the last 1.4 ms of a second give 10,
	// which equals the next second's first value, so the result does not step back.
	return uint32_t(tv.tv_sec) * 10 + ((us + (us >> 2) + (us >> 4)) >> 17);
}

uint32_t
kernel_random()
{
	return uint32_t(random());
}

void
ka_timeout(void *)
{
	fr_keepalive_expire_timer(fr_ka_clock());
}

void
ka_arm_callout(uint32_t tenths)
{
	if (!fr_init_done) {
		callout_init(&fr_keepalive_thandle, 0);
		fr_init_done = true;
	}
	// With hz at 100, 75 tenths become 750 ticks. The product is formed in 64 bits, and a result
	// of 0 is raised to one tick.
	const uint64_t t = uint64_t(tenths) * uint32_t(hz) / 10;
	callout_reset(&fr_keepalive_thandle, int(t > 0 ? t : 1), ka_timeout, nullptr);
}

uint8_t
role_of(const ifd *d)
{
	return uint8_t(((d->ifd_linkflags & FR_LF_DCE) ? FR_ROLE_DCE : 0) |
	    ((d->ifd_linkflags & FR_LF_NOKA) ? FR_ROLE_NOKA : 0));
}

// Inserts after the last device that is not due later (at the head when
// none); true when it went to the head.
bool
insert_sorted(fr_dev *fd)
{
	// Equal expiries keep their order of arrival: with 80, 95 and 120 listed, a new 95 goes
	// between the old 95 and 120.
	fr_dev *after = fr_list.last;
	while (after != nullptr && after->fd_expiry > fd->fd_expiry)
		after = after->fd_prev;
	fd->fd_prev = after;
	fd->fd_next = after != nullptr ? after->fd_next : fr_list.first;
	if (fd->fd_next != nullptr)
		fd->fd_next->fd_prev = fd;
	else
		fr_list.last = fd;
	if (after != nullptr)
		after->fd_next = fd;
	else
		fr_list.first = fd;
	fd->fd_listed = true;
	return after == nullptr;
}

void
unlink(fr_dev *fd)
{
	if (fd->fd_prev != nullptr)
		fd->fd_prev->fd_next = fd->fd_next;
	else
		fr_list.first = fd->fd_next;
	if (fd->fd_next != nullptr)
		fd->fd_next->fd_prev = fd->fd_prev;
	else
		fr_list.last = fd->fd_prev;
	fd->fd_next = fd->fd_prev = nullptr;
	fd->fd_listed = false;
}

uint32_t
jittered(const fr_dev *fd)
{
	return fr_ka_delay(fr_lmi_interval(&fd->fd_lmi, role_of(fd->fd_ifd)), fr_ka_random());
}

// The environment of the procedures on a device.
ifd *
dev(void *p)
{
	return static_cast<ifd *>(p);
}

uint8_t
env_role(void *p)
{
	return role_of(dev(p));
}

uint32_t
env_flags(void *p)
{
	return dev(p)->ifd_ifflags;
}

void
env_set_lmi_down(void *p, bool down)
{
	ifd *d = dev(p);
	// On a device already down or hard down only the bit is recorded; no change is announced and
	// the DLCIs keep their state.
	const bool quiet = (d->ifd_ifflags & (FR_IFD_HARDDOWN | FR_IFD_DOWN)) != 0;
	if (down)
		d->ifd_ifflags |= FR_IFD_LMIDOWN;
	else
		d->ifd_ifflags &= ~FR_IFD_LMIDOWN;
	if (!quiet) {
		ifd_change(d, 2);
		fr_set_all_dlcis(d, !down);
	}
	// The bundles of its member links hear of it.
	fr_dev *fd = fr_dev_of(d);
	if (fd != nullptr && (fd->fd_flags & FR_FD_MLFR) && !(d->ifd_ifflags & FR_IFD_DOWN))
		fr_inform_mlfr(d, down ? MLFR_STATE_LMIDOWN : MLFR_STATE_UP);
}

fr_dlci *
env_tree(void *p)
{
	fr_dev *fd = fr_dev_of(dev(p));
	return fd != nullptr ? fd->fd_tree : nullptr;
}

void
env_set_dlci(void *, fr_dlci *n, bool active)
{
	fr_set_dlci_flag_status(n, active);
}

uint8_t
env_dlci_status(void *, fr_dlci *n)
{
	const ifl *l = n->dn.dn_ifl;
	if (l == nullptr || (l->ifl_flags & FR_IFL_HARDDOWN))
		return 0;
	const uint8_t ml = wan_unit_field(l, &wan_unit::wu_fr).fu_lflags;
	// A unit is held only with both MLFR_JOINED and MLFR_HELD set. A held, down or cross-connect
	// down unit gets 0x80, which is 0x82 without bit 0x02.
	const bool held = (ml & (MLFR_JOINED | MLFR_HELD)) == (MLFR_JOINED | MLFR_HELD);
	return (held || (l->ifl_flags & (FR_IFL_DOWN | FR_IFL_CCCDOWN))) ? 0x80 : 0x82;
}

// A frame of the device itself (no unit), marked as a keepalive.
int
env_send(void *p, const uint8_t *b, uint32_t len)
{
	ifd *d = dev(p);
	if (d->ifd_m.output == nullptr)
		return ENETDOWN;
	// The bytes are copied into the mbuf, so the caller's buffer may lie on its stack, as in
	// fr_keepalive_spvc_status.
	mbuf *m = m_devget(reinterpret_cast<const char *>(b), int(len), 0, 0, nullptr);
	if (m == nullptr)
		return ENOBUFS;
	m_pkthdr(m).lookup_ifl_index = 0;
	m->flags |= M_NETCONTROL;
	return d->ifd_m.output(d, m);
}

uint32_t
env_seconds()
{
	return uint32_t(time_second);
}

} // namespace

// The clock, random source and timer are reached through these pointers. A replacement has to
// count in tenths, and what fr_ka_arm starts has to end in fr_keepalive_expire_timer.
uint32_t (*fr_ka_clock)() = uptime_tenths;
uint32_t (*fr_ka_random)() = kernel_random;
void (*fr_ka_arm)(uint32_t tenths) = ka_arm_callout;

// The interval t is in seconds, the result in tenths: t = 10 gives 50 + 25 + (0 to 49), so 75 to
// 124. An interval of 0 skips the modulo and gives 0, which the expiry loop cannot take: the
// device would be due again at once, without end.
uint32_t
fr_ka_delay(uint8_t t, uint32_t r)
{
	const uint32_t five = 5u * t;
	return five + five / 2 + (five != 0 ? r % five : 0);
}

fr_lmi_env
fr_lmi_env_of(ifd *d)
{
	return {d, env_role, env_flags, env_set_lmi_down, env_tree, env_set_dlci, env_dlci_status,
	    env_send, env_seconds};
}

// A DTE without keepalives has no status reports to set its DLCIs by, so all of them are taken as
// active.
void
fr_mark_dlci_up(ifd *d)
{
	const uint8_t role = role_of(d);
	if (!(role & FR_ROLE_DCE) && (role & FR_ROLE_NOKA))
		fr_set_all_dlcis(d, true);
}

uint32_t
fr_reset_ka(ifd *d, uint32_t mods)
{
	fr_dev *fd = fr_dev_of(d);
	if (fd == nullptr)
		return 0;
	kern_log(LOG_DEBUG, "%s:IFD (%s)->(index %u) mods (%x)\n", "fr_reset_ka", d->ifd_name,
	    unsigned(d->ifd_index), mods);
	uint32_t result = 0;
	if (fd->fd_flags & FR_FD_MLFR) {
		if (mods & FR_KA_MOD_DOWN)
			fr_inform_mlfr(d, MLFR_STATE_DOWN);
		else if (!(d->ifd_ifflags & FR_IFD_DOWN))
			fr_inform_mlfr(d, MLFR_STATE_UP);
	}
	fd->fd_lmi.dte_hist = 0;
	if (mods & (FR_KA_MOD_HARDDOWN | FR_KA_MOD_CLEAR)) {
		// The bit is cleared directly, without the notices of env_set_lmi_down; the caller learns
		// of it from FR_KA_RESULT_CHANGED. On a replica, or with the bit already clear, only a DTE
		// without keepalives has its DLCIs raised.
		if (!replicated() && (d->ifd_ifflags & FR_IFD_LMIDOWN)) {
			d->ifd_ifflags &= ~FR_IFD_LMIDOWN;
			result |= FR_KA_RESULT_CHANGED;
		} else {
			fr_mark_dlci_up(d);
		}
	}
	if (mods & FR_KA_MOD_CLEAR) {
		fr_ifd_state &s = fd->fd_lmi;
		s.sent = s.received = 0;
		s.sent_at = s.received_at = 0;
		s.stats = {};
	}
	return result;
}

void
fr_add_ifd_to_list(ifd *d)
{
	fr_dev *fd = fr_dev_of(d);
	if (fd == nullptr || fd->fd_listed || (d->ifd_ifflags & FR_IFD_KAOFF))
		return;
	const uint32_t delay = jittered(fd);
	fd->fd_expiry = fr_ka_clock() + delay;
	// Behind another device nothing needs arming, as the callout is set for the head or earlier.
	if (!insert_sorted(fd))
		return;
	// An earlier time may be left from a device since removed. That firing finds nothing due and
	// arms for the new head.
	if (fr_expire_time != 0 && fr_expire_time <= fd->fd_expiry)
		return;
	fr_expire_time = fd->fd_expiry;
	fr_ka_arm(delay);
}

void
fr_remove_ifd_from_list(ifd *d)
{
	fr_dev *fd = fr_dev_of(d);
	if (fd != nullptr && fd->fd_listed)
		unlink(fd);
}

void
fr_disable_ka_for_ifd(ifd *d)
{
	fr_dev *fd = fr_dev_of(d);
	if (fd == nullptr)
		return;
	fr_remove_ifd_from_list(d);
	fd->fd_lmi = fr_ifd_state{};
}

int
fr_enable_ka_for_ifd(ifd *d)
{
	if (d == nullptr)
		return 0;
	if (int e = fr_alloc_ifd_state(d))
		return e;
	// A device without units has no DLCI to poll for yet; its first unit
	// puts it on the list.
	if (ifl_findnext(d, nullptr) != nullptr)
		fr_add_ifd_to_list(d);
	return 0;
}

void
fr_keepalive_expire_timer(uint32_t now)
{
	fr_expire_time = 0;
	while (fr_list.first != nullptr && fr_list.first->fd_expiry <= now) {
		fr_dev *fd = fr_list.first;
		unlink(fd);
		// The next expiry counts from now, not from the old expiry, so a late firing brings no
		// burst of catch-up polls. As now is fixed for the pass, a delay above 0 puts the device
		// beyond this loop.
		fd->fd_expiry = now + jittered(fd);
		(void)insert_sorted(fd);
		if (replicated())
			continue;
		ifd *d = fd->fd_ifd;
		const fr_lmi_env e = fr_lmi_env_of(d);
		const uint8_t role = role_of(d);
		if (role & FR_ROLE_DCE)
			fr_lmi_dce_watch(&fd->fd_lmi, e);
		// A DCE without FR_ROLE_NOKA both watches and polls in one turn; only the two roles
		// together skip the poll.
		if ((role & (FR_ROLE_DCE | FR_ROLE_NOKA)) != (FR_ROLE_DCE | FR_ROLE_NOKA))
			fr_lmi_dte_poll(&fd->fd_lmi, e);
	}
	if (fr_list.first != nullptr) {
		fr_expire_time = fr_list.first->fd_expiry;
		// The loop left a head later than now, so the difference cannot wrap.
		fr_ka_arm(fr_list.first->fd_expiry - now);
	}
}

int
fr_ka_config(ifd *d, void *, const uint8_t *data)
{
	fr_lmi_header_config();
	fr_dev *fd = d != nullptr ? fr_dev_of(d) : nullptr;
	if (fd == nullptr)
		return 0;
	const bool mfr = d->ifd_encaps == WAN_IFE_MLFR;
	bool changed;
	if (d->ifd_linkflags & FR_LF_DCE) {
		// On a DCE the configured data goes to the DCE side; the DTE side, set up unless
		// FR_LF_NOKA is on, gets null.
		changed = fr_lmi_config_dce(&fd->fd_lmi, data, mfr);
		if (!(d->ifd_linkflags & FR_LF_NOKA))
			changed |= fr_lmi_config_dte(&fd->fd_lmi, nullptr, mfr, true);
	} else {
		changed = fr_lmi_config_dte(&fd->fd_lmi, data, mfr, false);
	}
	// Relisting draws a new delay, so a changed interval counts from now instead of after the old
	// expiry.
	if (changed && fd->fd_listed) {
		fr_remove_ifd_from_list(d);
		fr_add_ifd_to_list(d);
	}
	return 0;
}

const uint8_t *
fr_get_ka_data_from_ifd(const ifd *d)
{
	// The record was checked to hold its 8 bytes when it was saved.
	const if_pfe_context *c = if_pfe_ctx(d);
	// Byte 9 tells how many bytes to skip after the first 12: a value of 4 puts the data at offset
	// 16.
	return c != nullptr && c->pc_ka != nullptr ? c->pc_ka + 12 + c->pc_ka[9] : nullptr;
}

int
fr_ka_onoff_on_aps(ifd *d)
{
	fr_dev *fd = fr_dev_of(d);
	if (fd == nullptr)
		return 0;
	// Only the place on the list is given up; the LMI state stays, unlike in
	// fr_disable_ka_for_ifd.
	if (d->ifd_ifflags & FR_IFD_KAOFF) {
		fr_remove_ifd_from_list(d);
		return 0;
	}
	if (int e = fr_enable_ka_for_ifd(d))
		return e;
	return fr_ka_config(d, nullptr, fr_get_ka_data_from_ifd(d));
}

// Sends only for a point-to-point unit with a 2-byte address, on a device that is up and is a DCE
// or runs keepalives. In other cases it returns silently, so callers need not test first.
void
fr_keepalive_spvc_status(ifl *l, bool active)
{
	ifd *d = l->ifl_ifd;
	fr_dev *fd = fr_dev_of(d);
	if (fd == nullptr || replicated() || (d->ifd_ifflags & FR_IFD_DOWN) ||
	    !(l->ifl_flags & FR_IFL_P2P))
		return;
	if (!(d->ifd_linkflags & FR_LF_DCE) && (d->ifd_linkflags & FR_LF_NOKA))
		return;
	const uint32_t key = fr_dlci_key(wan_unit_field(l, &wan_unit::wu_addr));
	if (fr_key_len(key) != 2)
		return;
	uint8_t m[16];
	const uint32_t len = fr_lmi_async_status(&fd->fd_lmi, key, active, m);
	// The frame is counted before it is sent, so one that env_send fails to deliver counts too.
	fd->fd_lmi.sent++;
	fd->fd_lmi.sent_at = uint32_t(time_second);
	(void)env_send(d, m, len);
}

void
fr_lmi_q_init()
{
	// lmi_enqueue calls this for every frame; without the flag each call would set up the queue
	// again over the frames waiting in it.
	if (lmi_q_ready)
		return;
	lmi_q_ready = true;
	ifq_init(&fr_lmi_q, "fr_lmi_q", 25000, 250, 0);
}

void
fr_recv_LMI(mbuf *)
{
	if (!lmi_q_ready)
		return;
	while (mbuf *m = ifq_dequeue(&fr_lmi_q)) {
		if (replicated()) {
			kern_log(LOG_CRIT, "Received LMI when in replicated mode\n");
			m_freem(m);
			continue;
		}
		// The frame carries the device's index, set by lmi_enqueue, and not a pointer. If the
		// lookup finds no device, the frame is just freed.
		ifd *d = ifd_by_index(uint16_t(m_pkthdr(m).proto_word1));
		fr_dev *fd = d != nullptr ? fr_dev_of(d) : nullptr;
		const int len = m_pkthdr(m).len;
		// The procedures take one flat buffer, while a frame may be spread over a chain of mbufs.
		// Without memory for the copy the frame is dropped.
		uint8_t *buf = fd != nullptr && len > 0 ?
		    static_cast<uint8_t *>(malloc(uint32_t(len), M_TEMP, M_NOWAIT)) : nullptr;
		if (fd != nullptr && len > 0 && buf == nullptr)
			kern_log(LOG_ERR, "Unable to get %d bytes to process LMIs\n", len);
		if (buf != nullptr) {
			m_copydata(m, 0, len, buf);
			fr_lmi_receive(&fd->fd_lmi, fr_lmi_env_of(d), buf, uint32_t(len));
			free(buf, M_TEMP);
		}
		m_freem(m);
	}
}

} // namespace kernel

namespace kernel {

namespace {

// After the link layer's netisrs: the LMI queue drains itself.
void
fr_lmi_boot(void *)
{
	netisr_register(NETISR_LMI, fr_recv_LMI, nullptr, 0);
}
SYSINIT(fr_lmi, SI_SUB_PROTO_DOMAIN, SI_ORDER_THIRD, fr_lmi_boot, nullptr);

} // namespace

} // namespace kernel
