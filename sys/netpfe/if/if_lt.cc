// The lt device: made from a configuration whose device-info record names
// a media type, with the device MAC its Ethernet units take offsets of,
// and the forwarding-engine module told of each create, change and
// delete.

#include "netpfe/if/if_lt.h"

#include "idl/ifdev_idl.h"
#include "net/ether/if_ether.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/if/if_pfe_tun_dev.h"
#include "netpfe/if/if_pfe_tun_devcfg.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Creates, changes and deletes lt devices. The module's attach registers lt_ifdconf under the
// prefix "lt-"; a create checks the request, runs the tunnel start step, allocates and fills the
// device, and has the commit step call lt_attach to plug in the methods. Changes and deletes go
// through lt_ifdconfig. The flag mask for a create or change depends on whether this side is a
// replica.
ifd_creator ifd_lt_add;

namespace {

// The replica's mask is the other one with the bits 0x30001 added.
constexpr uint32_t FLAGS = 0x26808c0e, FLAGS_REPLICA = 0x26838c0f;
constexpr uint32_t ADD_BITS = 0x7f8f;

uint32_t
flag_mask()
{
	return lt_replica() ? FLAGS_REPLICA : FLAGS;
}

} // namespace

int
lt_lladdr_parse(const uint8_t *rec, uint32_t held, sockaddr_dl *out)
{
	// The record's head is the 12 bytes before its address.
	if (rec == nullptr || held < sizeof(sockaddr_dl))
		return EINVAL;
	sockaddr_dl in;
	// Copying a whole sockaddr_dl stays in bounds because held was checked first, and the local
	// copy spares rec any alignment demand.
	memcpy(&in, rec, sizeof in);
	// With sdl_nlen 0 the only length that passes is 18, the 12-byte head and 6 address bytes;
	// each name byte allows one more. out is written only after all these checks.
	if (in.sdl_len <= 17 || in.sdl_len > 18u + in.sdl_nlen || in.sdl_len > held ||
	    in.sdl_family != AF_LINK_SDL || in.sdl_alen != 6)
		return EINVAL;
	ether_sdl_init(out, in.sdl_data);
	return 0;
}

int
lt_attach(lt_ifd *t)
{
	ifd *d = &t->d;
	// The address and methods are in place before ifd_attach makes the device known.
	d->ifd_lladdr = &t->lt_lladdr;
	d->ifd_m.ifdconfig = lt_ifdconfig;
	d->ifd_m.iflconfig = lt_iflconfig;
	d->ifd_m.iffconfig = lt_iffconfig;
	d->ifd_m.iflpointchange = if_pfe_iflpointchange;
	d->ifd_m.iffpointchange = if_pfe_iffpointchange;
	d->ifd_m.linfo = lt_iflinfo;
	d->ifd_m.input = lt_input;
	d->ifd_input = lt_input;
	d->ifd_m.iffinfo = lt_iffinfo;
	d->ifd_m.output = if_pfe_ttp_output;
	d->ifd_m.stat = if_pfe_tun_stat;
	d->ifd_m.ifdupdate = lt_ifd_update;
	return ifd_attach(d);
}

int
lt_ifdconf(ifd *, int op, int namelen, const char *name, const void *rq, ifd **out)
{
	// Only a create is handled here. The rest go on with a null device, so op 3 ends in EOPNOTSUPP
	// and the others in EINVAL.
	if (op != 1)
		return lt_ifdconfig(nullptr, op, rq);
	// A bare "lt-" is three characters long and is refused; at least one more must follow.
	if (rq == nullptr || namelen <= 3 || namelen >= IFNAMSIZ_IFD)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	if (r.media == nullptr || r.media->pm_porttype == 0)
		return EINVAL;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	// The count is byte 32 of the media record, so at least 33 bytes must be held before it is
	// read.
	if (msg->ifdm_media_len <= LT_MEDIA_NMACS_OFFSET)
		return EINVAL;
	const uint8_t nmacs = msg->ifdm_media[LT_MEDIA_NMACS_OFFSET];
	if (nmacs > LT_MAX_MACS)
		return ERANGE;
	uint32_t fpc = 255, pic = 255, port = 0;
	(void)if_pfe_name_location(namelen, name, &fpc, &pic, &port);
	if_pfe_tun_where w = {fpc, pic, port, 0};
	if (int e = if_pfe_tun_ifd_start(1, r.media, &w))
		return e;
	auto *t = static_cast<lt_ifd *>(malloc(sizeof(lt_ifd), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (t == nullptr)
		return ENOMEM;
	if (lt_lladdr_parse(msg->ifdm_lladdr, msg->ifdm_lladdr_len, &t->lt_lladdr) != 0) {
		free(t, M_DEVBUF);
		return EINVAL;
	}
	// Ethernet units' frames go through the Ethernet layer, which keeps
	// its own state of the device.
	if (int e = ether_ifd_new(t->lt_lladdr.sdl_data, nullptr, &t->d.ifd_ether)) {
		free(t, M_DEVBUF);
		return e;
	}
	// The key's offset is given from the end of the patnode, hence the subtraction.
	patricia_root_init(&t->lt_pools, false, 2, offsetof(lt_mac_pool, key) - sizeof(patnode));
	ifd *d = &t->d;
	if_pfe_tun_dev_fill(d, namelen, name, r.media, msg, flag_mask(), 0x10 | (lt_replica() ? 0 : 1),
	    w);
	d->ifd_media[0] = 13;
	d->ifd_media[1] = 24;
	d->ifd_media[2] = 24;
	d->ifd_encaps = IFE_LOGICAL_TUNNEL;
	t->lt_nmacs = nmacs;
	t->lt_mtu = r.media->pm_mtu != 0 ? r.media->pm_mtu : LT_NO_MTU;
	t->lt_q[0] = IF_PFE_TUN_DEV_QBYTES;
	t->lt_q[1] = if_pfe_tun_dev_qpackets();
	auto attach = [](ifd *dev, void *) { return lt_attach(lt_dev_of(dev)); };
	// On failure the Ethernet state goes first, because ether_ifdetach still needs the device that
	// is freed next.
	if (int e = if_pfe_tun_dev_commit(d, attach, nullptr, ADD_BITS)) {
		ether_ifdetach(d);
		free(t, M_DEVBUF);
		return e;
	}
	*out = d;
	return 0;
}

int
lt_ifdconfig(ifd *d, int op, const void *rq)
{
	switch (op) {
	case 2:
		if (d == nullptr)
			return EINVAL;
		return if_pfe_tun_dev_change(d, rq, flag_mask(), &lt_dev_of(d)->lt_mtu, false);
	case 3: {
		// A create sets ifd_media[0] to 13, so zero means the device was not filled in by
		// lt_ifdconf.
		if (d == nullptr || d->ifd_media[0] == 0)
			return EOPNOTSUPP;
		if_pfe_tun_dev_remove(d);
		ether_ifdetach(d);
		// This releases the whole lt_ifd that lt_ifdconf allocated, so the ifd must stay its first
		// member.
		free(d, M_DEVBUF);
		return 0;
	}
	default:
		return d == nullptr ? EINVAL : EOPNOTSUPP;
	}
}

namespace {

int
if_lt_attach()
{
	// A creator that is already registered makes a repeated attach succeed without registering
	// twice.
	if (ifd_lt_add.ifc_create != nullptr)
		return 0;
	lt_family_ops_attach();
	lt_vpls_debug = &vpls_debug;
	return ifd_creator_register(&ifd_lt_add, "lt-", lt_ifdconf);
}

} // namespace

int
if_lt_modevent(int event)
{
	return if_pfe_module_event("if_lt", event, if_lt_attach);
}

namespace {

int
if_lt_modevent_fn(module_t, int event, void *)
{
	return if_lt_modevent(event);
}

moduledata_t if_lt_mod = {"if_lt", if_lt_modevent_fn, nullptr};

} // namespace

} // namespace kernel

DECLARE_MODULE(if_lt, ::kernel::if_lt_mod, ::kernel::SI_SUB_PSEUDO, ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_lt, 1);
