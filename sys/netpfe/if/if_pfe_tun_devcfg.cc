// The configuration steps the lt and vt devices share.

#include "netpfe/if/if_pfe_tun_devcfg.h"

#include "idl/ifdev_idl.h"
#include "net/tunnel/if_tunnel.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Applies add and change requests to the lt and vt devices and orders the last steps of an add and
// the steps of a delete. An add runs cookie database, attach, then engine notice; a delete starts
// with the engine layer and ends with the detach. A change collects one bit per kind of difference
// and reports them together at its end. The device's memory stays with the caller throughout.
constexpr uint32_t Q_PACKETS = 41, Q_FEW_MBUFS = 168;
constexpr uint32_t NO_MTU = 0xffffffff;

} // namespace

void
if_pfe_tun_dev_fill(ifd *d, int namelen, const char *name, const if_pfe_media *m,
    const ifdev_msg *msg, uint32_t mask, uint32_t extra, const if_pfe_tun_where &w)
{
	memcpy(d->ifd_name, name, size_t(namelen));
	d->ifd_name[namelen] = 0;
	d->ifd_ifflags = (msg->ifdm_flags & mask) | extra;
	d->ifd_devflags = 0x3;
	d->ifd_speed = m->pm_speed != 0 ? m->pm_speed : IF_PFE_TUN_DEV_SPEED;
	d->ifd_fpc = uint8_t(w.fpc > 255 ? 255 : w.fpc);
	d->ifd_picslot = uint8_t(w.pic > 255 ? 255 : w.pic);
	d->ifd_port = uint16_t(w.port);
	d->ifd_pictype = m->pm_pictype;
	d->ifd_hwstate = IFD_HW_PRESENT;
	d->ifd_type = m->pm_linktype == 108 ? 108 : 131;
	d->ifd_index = msg->ifdm_index;
	d->ifd_snmp = msg->ifdm_snmp_index.iflx_index;
}

uint32_t
if_pfe_tun_dev_qpackets()
{
	const uint32_t n = nmbufs > 0 ? uint32_t(nmbufs) : 0;
	// With 100 mbufs the limit is 25. From 164 up the quarter reaches 41 and the fixed limit
	// holds, as it does for a zero or negative count.
	return n > 0 && n < Q_FEW_MBUFS && n / 4 < Q_PACKETS ? n / 4 : Q_PACKETS;
}

int
if_pfe_tun_dev_change(ifd *d, const void *rq, uint32_t mask, uint32_t *mtu, bool announce_always)
{
	if (rq == nullptr || d == nullptr)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	uint32_t bits = 0;
	const bool media = d->ifd_media[0] != 0;
	if (r.has_tlv && media) {
		if (int e = if_pfe_ifdconfig_tlv(d, rq, &r.tlv))
			return e;
		bits |= 0x1000;
		if (int e = if_pfe_tun_ifd_start(2, r.media, nullptr))
			return e;
	}
	if (mtu != nullptr && r.media != nullptr) {
		const uint32_t want = r.media->pm_mtu != 0 ? r.media->pm_mtu : NO_MTU;
		if (want != *mtu) {
			*mtu = want;
			bits |= 0x4;
		}
	}
	// Bits outside mask keep the device's value: with mask 0x0F, device flags 0x31 and request
	// flags 0x52 give 0x32.
	const uint32_t flags = (d->ifd_ifflags & ~mask) | (msg->ifdm_flags & mask);
	if (flags != d->ifd_ifflags) {
		d->ifd_ifflags = flags;
		bits |= 0x2;
	}
	// An index of zero in the request means no change, so it cannot clear the one the device has.
	if (msg->ifdm_snmp_index.iflx_index != 0 && msg->ifdm_snmp_index.iflx_index != d->ifd_snmp) {
		d->ifd_snmp = msg->ifdm_snmp_index.iflx_index;
		bits |= 0x2000;
	}
	if (bits != 0) {
		if (announce_always || media)
			if_pfe_tun_ifd_done(2, d, bits);
		ifd_change(d, bits);
	}
	return 0;
}

int
if_pfe_tun_dev_commit(ifd *d, int (*attach)(ifd *d, void *arg), void *arg, uint32_t bits)
{
	if (int e = if_tunnel_cookie_init(d))
		return e;
	if (int e = attach(d, arg)) {
		// The engine layer has not been told yet, so the cookie database is the one step to take
		// back here.
		if_tunnel_cookie_release(d);
		return e > 0 ? e : ENOMEM;
	}
	if_pfe_tun_ifd_done(1, d, bits);
	return 0;
}

void
if_pfe_tun_dev_remove(ifd *d)
{
	(void)if_pfe_tun_ifd_start(3, nullptr, nullptr);
	if_pfe_tun_ifd_done(3, d, 0);
	if_tunnel_cookie_release(d);
	ifd_detach(d);
}

} // namespace kernel
