// The static device "tap", its one unit, the tap listeners and the
// discard-sample mode they decide, and the input of tapped packets.

#include "ifjournal/ifs_rtsock_report.h"
#include "netpfe/if/if_pfe_tap.h"
#include "net/net_report.h"
#include "netinet/ip/ip_lookup.h"
#include "net/if_pointchange.h"
#include "net/route/route.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/rt/rt_pfe_prefix.h"
#include "idl/ifl_idl.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Sets up one static pseudo device, "tap", and counts the listeners on it. Attaching registers the
// device and then installs the hooks for mismatch registration, packet input and, if its slot is
// empty, the message to peers. Adding or deleting the unit and calling the registration hook move
// the counts and announce a change; the message carries the mode worked out from the counts at
// that moment. Packet input reports multicast packets that arrived on an interface other than
// their route's, and frees what it was given.
uint32_t if_pfe_tap_type_listeners[3];
ifd if_pfe_tap_ifd;

namespace {

constexpr uint32_t SYSCONF_CHG_DISCARD_SAMPLE = 2;

// Speed (u64) then MTU (u32), as media records begin.
uint8_t tap_media[IF_PFE_MEDIA_REC_LEN];

void
sysconf_changed()
{
	if (rts_sysconf_ifstate_change_hook != nullptr)
		rts_sysconf_ifstate_change_hook(SYSCONF_CHG_DISCARD_SAMPLE);
}

bool
replicated()
{
	return vlx_cap_p->is_state_replica != 0;
}

} // namespace

void
if_pfe_tap_add_listener(uint32_t type)
{
	// A type above 2 changes no count, but the change is announced all the same. Type 0 is counted
	// although the mode does not depend on it.
	if (type <= 2)
		if_pfe_tap_type_listeners[type]++;
	sysconf_changed();
}

void
if_pfe_tap_remove_listener(uint32_t type)
{
	// A count of zero stays zero; without this test it would wrap to 4294967295 and the listener
	// would seem present for good.
	if (type <= 2 && if_pfe_tap_type_listeners[type] != 0)
		if_pfe_tap_type_listeners[type]--;
	sysconf_changed();
}

void
if_pfe_tap_ifmismatch_register(int flag)
{
	// Zero registers and nonzero withdraws, the reverse of what a flag usually means.
	if (flag == 0)
		if_pfe_tap_add_listener(1);
	else
		if_pfe_tap_remove_listener(1);
}

uint8_t
if_pfe_tap_discard_sample_mode()
{
	// Type 2 outranks type 1. With counts 0, 3, 1 the mode is 2, and once the type 2 listener goes
	// it falls to 1.
	if (if_pfe_tap_type_listeners[2] != 0)
		return 2;
	return if_pfe_tap_type_listeners[1] != 0 ? 1 : 0;
}

int
rt_msg_discard_sample(pfe_peer *peer)
{
	// A peer that does not need the message counts as success, with nothing sent.
	if (!peer_need_send(peer, 9, 6, 255, 0, 0))
		return 0;
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, 9, 6, 4));
	if (p == nullptr)
		return ENOMEM;
	p[0] = if_pfe_tap_discard_sample_mode();
	p[1] = p[2] = p[3] = 0;
	return peer_send(peer, p);
}

void
if_pfe_tap_discard_sample_get(uint32_t *field)
{
	*field = if_pfe_tap_type_listeners[1];
}

void
if_pfe_tap_discard_sample_set(const uint32_t *field)
{
	// A primary master or backup keeps its own count. Elsewhere the given value replaces the type
	// 1 count, and an equal value returns early so that no needless change is announced.
	if (vlx_cap_p->is_primary_master || vlx_cap_p->is_primary_backup ||
	    *field == if_pfe_tap_type_listeners[1])
		return;
	if_pfe_tap_type_listeners[1] = *field;
	sysconf_changed();
}

int
if_pfe_tap_ifdconfig(ifd *d, int op, const void *rqp)
{
	if (op != 2)
		return EOPNOTSUPP;
	if_pfe_ifd_config_req rq;
	if (if_pfe_ifd_config_req_decode(rqp, &rq) != 0)
		return EINVAL;
	if (rq.has_tlv)
		return ENOTTY;
	const bool r = replicated();
	const uint32_t f = rq.flags & (r ? 0x26838c0f : 0x26808c0e);
	// This mask holds the bits 0x300, which the mask for f lacks. If the device has them set, the
	// comparison below fails and they are cleared; bits outside this mask survive.
	const uint32_t k = r ? 0x26838f0f : 0x26808f0e;
	uint32_t chg = 0;
	if ((d->ifd_ifflags & k) != f) {
		// Bit 0x2 of the hardware state moves opposite to flag 0x2, and only when that flag
		// changes. After attach the flag is set, so a request with flags 0 clears it and sets the
		// state bit.
		if (((d->ifd_ifflags ^ f) & 0x2) != 0) {
			if (f & 0x2)
				d->ifd_hwstate &= uint16_t(~0x2);
			else
				d->ifd_hwstate |= 0x2;
		}
		d->ifd_ifflags = f | (d->ifd_ifflags & ~k);
		chg |= 0x02;
	}
	// Zero means no new word, so the word cannot be set back to zero this way.
	if (rq.cfgword != 0 && rq.cfgword != d->ifd_cfgword) {
		d->ifd_cfgword = rq.cfgword;
		chg |= 0x2000;
	}
	if (chg != 0)
		ifd_change(d, chg);
	return 0;
}

int
if_pfe_tap_iflconfig(ifd *d, ifl *l, int op, const void *rqp, ifl **out)
{
	// A delete needs a valid request for unit 0 too, because these checks run before op is looked
	// at.
	if (rqp == nullptr)
		return EINVAL;
	auto *msg = static_cast<const ifl_msg *>(rqp);
	if_pfe_ifl_config_req rq;
	if (if_pfe_ifl_config_req_decode(rqp, &rq) != 0 || rq.has_tlv || msg->iflm_unit != 0)
		return EINVAL;
	const uint32_t f = rq.flags & (replicated() ? 0x197cbcdf : 0x191cacd6);
	switch (op) {
	case 1: {
		auto *u = static_cast<ifl *>(malloc(sizeof(ifl), M_IFLOGICAL, M_NOWAIT | M_ZERO));
		if (u == nullptr)
			return ENOMEM;
		u->ifl_unit = 0;
		u->ifl_flags = f;
		u->ifl_devword = msg->iflm_options;
		u->ifl_lrid = msg->iflm_lr_index;
		if (int error = ifl_attach(d, u, msg->iflm_index.iflx_index); error != 0) {
			free(u, M_IFLOGICAL);
			return error;
		}
		if (out != nullptr)
			*out = u;
		// The unit itself counts as a type 2 listener, so the mode is 2 while it exists. This
		// comes after the attach, so a failed add leaves the count alone; the delete must take
		// back exactly this one.
		if_pfe_tap_add_listener(2);
		return 0;
	}
	case 2: {
		if (l == nullptr)
			return EINVAL;
		uint32_t chg = 0;
		// The unit's flags are replaced whole, unlike the device's, which keep the bits outside
		// their mask.
		if (l->ifl_flags != f) {
			l->ifl_flags = f;
			chg |= 0x01;
		}
		if (msg->iflm_options != 0 && msg->iflm_options != l->ifl_devword) {
			l->ifl_devword = msg->iflm_options;
			chg |= 0x20;
		}
		if (chg != 0)
			ifl_change(l, chg);
		return 0;
	}
	case 3:
		if (l == nullptr)
			return EINVAL;
		if_pfe_tap_remove_listener(2);
		ifl_detach(l);
		free(l, M_IFLOGICAL);
		return 0;
	default:
		return 0;
	}
}

int
if_pfe_tap_iffconfig(ifl *, iff *, int, const void *, iff **, void *)
{
	return EPROTONOSUPPORT;
}

void
if_pfe_tap_input(uint8_t proto, mbuf *m)
{
	// The destination address starts at byte 16, so the first 20 bytes must be contiguous.
	// m_pullup frees the chain when it fails and leaves m null, hence the test before m_freem.
	if (proto == 2 && m_pkthdr(m).len >= 20 && (m->len >= 20 || (m = m_pullup(m, 20)))) {
		const uint8_t *ip = mtod<const uint8_t *>(m);
		bool mcast = ip[16] >= 224 && ip[16] <= 239;
		bool local_block = ip[16] == 224 && ip[17] == 0 && ip[18] == 0;
		if (mcast && !local_block) {
			rt *r = ip_rtlookup(1, ip, null_ifl_idx, 0, nullptr);
			if (r != nullptr && r->rt_ifindex != m_pkthdr(m).rcv_ifl_index)
				if_mismatch_notify(2, m);
		}
	}
	// (IPv6 copies are not examined: there is no IPv6 route lookup here
	// yet.)
	if (m != nullptr)
		m_freem(m);
}

int
if_pfe_tap_attach()
{
	ifd *d = &if_pfe_tap_ifd;
	strlcpy(d->ifd_name, "tap", sizeof(d->ifd_name));
	d->ifd_index = 12;
	d->ifd_gen = 13;
	d->ifd_hwstate = IFD_HW_PRESENT;
	d->ifd_ifflags = 0x00000002;
	uint64_t speed = ~uint64_t(0);
	uint32_t mtu = 0xffffffffu;
	// Copied as bytes because the array promises no alignment for a 64-bit value. The device keeps
	// a pointer to it, so the array must be static.
	memcpy(tap_media, &speed, 8);
	memcpy(tap_media + 8, &mtu, 4);
	d->ifd_media_rec = tap_media;
	d->ifd_physsel = 0;
	d->ifd_media[0] = 1;
	d->ifd_media[1] = 2;
	d->ifd_encaps = 255;
	d->ifd_fpc = 255;
	d->ifd_m.ifdconfig = if_pfe_tap_ifdconfig;
	d->ifd_m.iflconfig = if_pfe_tap_iflconfig;
	d->ifd_m.iffconfig = if_pfe_tap_iffconfig;
	// The methods are filled in first, since the device can be reached once it is attached.
	if (ifd_attach(d) != 0)
		panic("if_pfe_tap_attach");
	rts_ifmmregister_callback = if_pfe_tap_ifmismatch_register;
	if_pfe_ttp_tap_input = if_pfe_tap_input;
	if (pfe_sysconf_vector[1] == nullptr)
		pfe_sysconf_vector[1] = rt_msg_discard_sample;
	return 0;
}

int
if_pfe_tap_modevent(module *, int event, void *)
{
	return if_pfe_module_event("if_pfe_tap", event, if_pfe_tap_attach);
}

namespace {
moduledata_t if_pfe_tap_mod = {"if_pfe_tap", if_pfe_tap_modevent, nullptr};
} // namespace
DECLARE_MODULE(if_pfe_tap, if_pfe_tap_mod, SI_SUB_PSEUDO, 0xfffffff);

} // namespace kernel
