// Generic configuration of engine-backed devices and units: the device
// configuration change (flags, encapsulation, media fields, option TLVs),
// the unit's forwarding extension, deletion and hardware removal.
//
// The serial-type encapsulations' methods and keepalives belong to media
// modules this kernel does not have; an encapsulation change stores the
// encapsulation and installs nothing.

#include "netpfe/if/if_pfe_ifd.h"

#include "net/agg/if_agg_linkstate.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/peer/pfe_type_set.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include <initializer_list>
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/stats/if_pfe_agg_stat.h"
#include "idl/envelope_idl.h"
#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/vlrnsys.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"
#include "sys/malloc.h"

namespace kernel {

// Applies configuration requests to engine-backed devices and their units, and takes both down
// again. The decode functions turn a routing message into a request whose pointers still lead into
// that message; the generic config entries dispatch on the op and hand the request to the change
// functions. if_pfe_ifdconfig_change compares the request with the device, tells the engines of
// new flags, stores the media fields, and publishes through ifd_change once at the end. Media
// modules use the add helpers to check a name and location before they make a device, and loss of
// the connection walks the devices to mark their hardware absent.
extern int vlx_product_type;

namespace {

bool
tlv_from(const rts_hdr *h, uint8_t format, if_tlv_block *b)
{
	// Item 255 holds the option block. The block borrows the message's bytes, so it is good only
	// while the message is.
	const rts_msg_info *blob = rts_msg_info_find(h, 255);
	if (blob == nullptr || blob->rmi_u.rmi_generic.itg_data == nullptr ||
	    blob->rmi_u.rmi_generic.itg_len == 0)
		return false;
	b->tb_data = blob->rmi_u.rmi_generic.itg_data;
	// tb_len has 16 bits: 70000 bytes are cut to 65535 rather than wrapping to 4464.
	b->tb_len = uint16_t(blob->rmi_u.rmi_generic.itg_len > 0xffff
	    ? 0xffff : blob->rmi_u.rmi_generic.itg_len);
	b->tb_format = format;
	return true;
}

void
set_mtu(ifd *d, uint32_t mtu)
{
	if (d->ifd_media_rec != nullptr)
		memcpy(static_cast<uint8_t *>(d->ifd_media_rec) + 8, &mtu, sizeof(mtu));
}

} // namespace

int
if_pfe_ifd_config_req_decode(const void *msg, if_pfe_ifd_config_req *rq)
{
	*rq = {};
	if (msg == nullptr)
		return EINVAL;
	auto *m = static_cast<const ifdev_msg *>(msg);
	if (m->ifdm_media_len != 0) {
		// A length of zero means no media part; a part shorter than the structure is refused, so
		// its fields can be read later without a length check.
		if (m->ifdm_media == nullptr || m->ifdm_media_len < sizeof(if_pfe_media))
			return EINVAL;
		rq->media = reinterpret_cast<const if_pfe_media *>(m->ifdm_media);
	}
	if (m->ifdm_lladdr_len != 0) {
		rq->ka = m->ifdm_lladdr;
		rq->ka_len = m->ifdm_lladdr_len;
	}
	// Format 0 means no options, even if the message has an item 255.
	rq->has_tlv = m->ifdm_info_format != 0 && tlv_from(&m->ifdm_hdr, m->ifdm_info_format,
	    &rq->tlv);
	rq->flags = m->ifdm_state;
	return 0;
}

int
if_pfe_ifl_config_req_decode(const void *msg, if_pfe_ifl_config_req *rq)
{
	*rq = {};
	if (msg == nullptr)
		return EINVAL;
	auto *m = static_cast<const ifl_msg *>(msg);
	rq->has_tlv = m->iflm_info_format != 0 && tlv_from(&m->iflm_hdr, m->iflm_info_format,
	    &rq->tlv);
	rq->flags = m->iflm_flags;
	return 0;
}

namespace {

uint32_t
location_number(const char **p, const char *end)
{
	uint32_t v = 0;
	// The bound keeps v below 1000000, so it can't overflow; of 1234567 it reads 123456 and leaves
	// the 7, which then fails the caller's separator or end test.
	while (*p < end && **p >= '0' && **p <= '9' && v < 100000)
		v = v * 10 + uint32_t(*(*p)++ - '0');
	return v;
}

} // namespace

// Reads fpc, pic and port from what follows the first dash: ge-1/2/3 gives 1, 2 and 3, while
// ge-1/2/3.0 is refused for its tail. The name needs no terminator, as namelen bounds the scan. On
// false some outputs may already be written.
bool
if_pfe_name_location(int namelen, const char *name, uint32_t *fpc, uint32_t *pic,
    uint32_t *port)
{
	const char *end = name + namelen, *p = name;
	while (p < end && *p != '-')
		p++;
	if (p >= end)
		return false;
	p++;
	if (p >= end || *p < '0' || *p > '9')
		return false;
	*fpc = location_number(&p, end);
	if (p >= end || *p++ != '/' || p >= end || *p < '0' || *p > '9')
		return false;
	*pic = location_number(&p, end);
	if (p >= end || *p++ != '/' || p >= end || *p < '0' || *p > '9')
		return false;
	*port = location_number(&p, end);
	return p == end;
}

bool
if_pfe_add_location_ok(const char *module, uint32_t fpc, uint32_t pic)
{
	// The 255 limit is there because ifd_fpc is a byte.
	if (fpc >= vlx_router_max_fpc_slots || fpc > 255) {
		kern_log(LOG_CRIT, "%s: Add attempted with bad nic %d\n", module, int(fpc));
		return false;
	}
	if (pic >= 4) {
		kern_log(LOG_CRIT, "%s: Add attempted with bad pic %d\n", module, int(pic));
		return false;
	}
	return true;
}

ifd *
if_pfe_ifd_new(const char *name, int namelen, uint32_t fpc, uint32_t pic, uint32_t port,
    uint16_t porttype, uint16_t pictype)
{
	auto *d = static_cast<ifd *>(malloc(sizeof(ifd), M_DEVBUF, M_WAITOK | M_ZERO));
	if (d == nullptr)
		return nullptr;
	// The caller must keep namelen below the size of ifd_name to leave room for the terminator;
	// if_pfe_media_add_request refuses IFNAMSIZ_IFD and above.
	memcpy(d->ifd_name, name, size_t(namelen));
	d->ifd_name[namelen] = 0;
	d->ifd_fpc = uint8_t(fpc);
	d->ifd_picslot = uint8_t(pic);
	d->ifd_port = uint16_t(port);
	d->ifd_type = porttype;
	d->ifd_pictype = pictype;
	d->ifd_hwstate = IFD_HW_PRESENT;
	return d;
}

uint32_t
if_pfe_ifd_flag_mask()
{
	// A replica also takes bits 0x00030001. Elsewhere bit 0, which if_pfe_ifd_remove sets, is kept
	// out of a request's reach.
	return vlx_cap_p->is_state_replica ? 0x26838f0f : 0x26808f0e;
}

// Encapsulation 50 needs a port type from the first list; 48 and 49 also accept further port and
// PIC types; other values pass. name_out is written only on refusal.
bool
if_pfe_check_encap_legal(const ifd *d, uint16_t e, char *name_out, size_t len)
{
	const char *name = nullptr;
	bool chan = pfe_type_in(d->ifd_type, {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 54, 66, 74, 85});
	if (e == 50) {
		if (chan)
			return true;
		name = "Flexible-frame-relay";
	} else if (e == 48 || e == 49) {
		uint16_t pt = d->ifd_pictype;
		if (chan || pfe_type_in(d->ifd_type, {1, 2, 3, 4, 5, 15, 16, 69, 70}) ||
		    (pt >= 1537 && pt <= 1542) || (pt >= 1544 && pt <= 1547) ||
		    (pt >= 1557 && pt <= 1566))
			return true;
		name = "Extended FR CCC/TCC";
	} else {
		return true;
	}
	if (name_out != nullptr && len > 0)
		strlcpy(name_out, name, len);
	return false;
}

bool
if_pfe_pic_is_multistream(uint16_t porttype)
{
	return porttype == 8 || porttype == 9 || porttype == 14;
}

uint32_t
vlx_ifd_max_mtu_multi_stream()
{
	return vlx_product_type == 6 || vlx_product_type == 9 ? 4500 : 9192;
}

bool
if_pfe_ifd_mtu_invalid(const ifd *d, uint32_t mtu)
{
	if (vlx_product_type == 9 && d->ifd_pictype == 518)
		return false;
	uint32_t max = vlx_ifd_max_mtu_multi_stream();
	// Only multistream ports are limited: on product type 6 a port of type 8 is refused an MTU of
	// 9000, while port type 1 gets it.
	if (mtu <= max || !if_pfe_pic_is_multistream(d->ifd_type))
		return false;
	kern_log(LOG_ERR, "%s: requested mtu (%u) exceeds the max (%u) allowed \n", d->ifd_name,
	    mtu, max);
	kern_log(LOG_ERR, "%s: Previous MTU is retained.\n", d->ifd_name);
	return true;
}

int
if_pfe_ifdconfig_change(ifd *d, const void *, const if_pfe_ifd_config_req *rq)
{
	if (d == nullptr || rq == nullptr)
		return EINVAL;
	const uint32_t k = if_pfe_ifd_flag_mask();
	const if_pfe_media *m = rq->media;
	// Bits outside the mask are ignored in the request and kept on the device.
	uint32_t f = rq->flags & k, change = 0;
	if ((d->ifd_ifflags & k) != f)
		change |= 0x02;
	if (m != nullptr)
		change |= 0x04;
	if (rq->cfgword != 0 && rq->cfgword != d->ifd_cfgword)
		change |= 0x2000;
	// Scheduling the port cannot do is refused before anything changes.
	if (m != nullptr) {
		struct {
			uint16_t bit;
			bool (*legal)(const ifd *);
			const char *msg;
		} const sched[] = {
			{IFD_LF_UNIT_SCHED, if_pfe_check_scheduler_legal,
			    "%s (porttype %d) doesn't support per-unit-scheduler\n"},
			{IFD_LF_SHARED_SCHED, if_pfe_check_shared_scheduler_legal,
			    "%s (porttype %d) doesn't support shared-scheduler\n"},
			{IFD_LF_HIER_SCHED, if_pfe_check_hier_scheduler_legal,
			    "%s (porttype %d) doesn't support hierarchical-scheduler\n"},
		};
		for (const auto &s : sched)
			if ((m->pm_linkflags & s.bit) && !s.legal(d)) {
				kern_log(LOG_WARNING, s.msg, d->ifd_name, int(d->ifd_type));
				return EINVAL;
			}
	}

	bool member_changed = false;
	if (change & 0x02) {
		// A bundle's member reports its new up or down state at the end.
		const uint32_t now = (d->ifd_ifflags & ~k) | f;
		// Must be worked out before the store below, which loses the old flags; only bits 0, 1 and
		// 3 count.
		member_changed = d->ifd_bundle != nullptr && ((d->ifd_ifflags ^ now) & 0x0b);
		d->ifd_ifflags = now;
		// Every engine hears of the new flags at once; the ifstate
		// record follows with the rest.
		if (int e = if_pfe_ifd_fconfig_all(d, f & IFD_PFE_FLAG_MASK)) {
			if (if_pfe_traced(d, 2))
				kern_log(LOG_CRIT, "if_pfe: Couldn't config flags for %s\n", d->ifd_name);
			return e;
		}
	}
	if (m != nullptr) {
		if (m->pm_link != 0 && m->pm_link != d->ifd_encaps) {
			// The encapsulation can't change under existing units; a zero pm_link asks for no
			// change.
			if (d->ifd_units.root != nullptr)
				return EISCONN;
			char name[32];
			if (!if_pfe_check_encap_legal(d, m->pm_link, name, sizeof(name))) {
				kern_log(LOG_CRIT, "%s: encap %s not allowed ifd(%s)\n",
				    "if_pfe_ifdconfig_change", name, d->ifd_name);
				return EINVAL;
			}
			d->ifd_encaps = m->pm_link;
		}
		// Unlike the fields where zero means unchanged, the link flags are taken as given, so zero
		// clears them.
		if (m->pm_linkflags != d->ifd_linkflags)
			d->ifd_linkflags = m->pm_linkflags;
		if (m->pm_porttype != 0 && m->pm_porttype != d->ifd_type) {
			if (if_pfe_traced(d, 4))
				kern_log(LOG_CRIT, "if_pfe: %s - Can't change port type from %d to %d\n",
				    d->ifd_name, int(d->ifd_type), int(m->pm_porttype));
			return EINVAL;
		}
		if (m->pm_speed != 0) {
			// For these port types PIC types 683 to 688 take a speed; PIC type 0 ignores it, and
			// the others log a mismatch but let the request go on.
			if (pfe_type_in(d->ifd_type, {1, 2, 3, 4, 5, 15, 16, 69, 70})) {
				if (d->ifd_pictype >= 683 && d->ifd_pictype <= 688)
					if_pfe_ifdconfig_ngs_speed(d, m->pm_speed);
				else if (d->ifd_pictype == 0)
					;	// kept
				else if (m->pm_speed != if_pfe_ifd_speed(d))
					kern_log(LOG_ERR, "%s: speed is not configurable for this pic.\n",
					    d->ifd_name);
			} else {
				if_pfe_ifd_set_speed(d, m->pm_speed);
			}
		}
		if (m->pm_mtu != 0) {
			if (if_pfe_ifd_mtu_invalid(d, m->pm_mtu))
				return EINVAL;
			set_mtu(d, m->pm_mtu);
		}
		if (m->pm_physsel != 0)
			d->ifd_physsel = m->pm_physsel;
		if (m->pm_clocksel != 0)
			d->ifd_clocksel = m->pm_clocksel;
		if (m->pm_linksel != 0)
			d->ifd_linksel = m->pm_linksel;
		if (m->pm_class != 0)
			d->ifd_media[0] = m->pm_class;
		if (m->pm_linktype != 0)
			d->ifd_media[1] = m->pm_linktype;
		if (m->pm_hdrlen != 0)
			d->ifd_media[2] = m->pm_hdrlen;
		// The hold times are copied even when zero.
		d->ifd_uphold = m->pm_uphold;
		d->ifd_downhold = m->pm_downhold;
	}
	int result = 0;
	if (rq->has_tlv) {
		change |= 0x1000;
		// An error here is returned only at the end, so the changes already stored are still
		// published.
		result = if_pfe_ifdconfig_tlv(d, rq, &rq->tlv);
	}
	// Drops 0x1000, so options alone publish nothing; flags with options give 0x1002 & 0x200e =
	// 0x0002.
	change &= 0x200e;
	if (change != 0) {
		if (change & 0x2000)
			d->ifd_cfgword = rq->cfgword;
		ifd_change(d, change);
	}
	if (member_changed)
		agg_linkstate_ifd_change(d);
	return result;
}

int
if_pfe_generic_iflconfig(ifl *l, int op, const void *rq)
{
	// Ops 1 and 2 share a path, because if_pfe_iflconfig_change makes the extension for queue
	// statistics when it is missing. Op 4 is accepted and does nothing.
	switch (op) {
	case 1:
	case 2: {
		if_pfe_ifl_config_req r;
		if (int e = if_pfe_ifl_config_req_decode(rq, &r))
			return e;
		return if_pfe_iflconfig_change(l->ifl_ifd, l, &r);
	}
	case 3:
		return if_pfe_iflconfig_delete(l);
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
if_pfe_media_add_request(int namelen, const char *name, int loclen, const void *rq,
    const char *module, uint32_t port_max, if_pfe_ifd_config_req *r, uint32_t *fpc,
    uint32_t *pic, uint32_t *port)
{
	if (namelen <= 0 || namelen >= IFNAMSIZ_IFD || rq == nullptr)
		return EINVAL;
	if (int e = if_pfe_ifd_config_req_decode(rq, r))
		return e;
	if (r->media == nullptr)
		return EINVAL;
	if (!if_pfe_name_location(loclen, name, fpc, pic, port) || *port > port_max)
		return EINVAL;
	if (!if_pfe_add_location_ok(module, *fpc, *pic))
		return EINVAL;
	return 0;
}

int
if_pfe_generic_ifdconfig(ifd *d, int op, const void *rq, int (*del)(ifd *d))
{
	switch (op) {
	case 1:
		return EINVAL;
	case 2: {
		if_pfe_ifd_config_req r;
		if (int e = if_pfe_ifd_config_req_decode(rq, &r))
			return e;
		return if_pfe_ifdconfig_change(d, nullptr, &r);
	}
	case 3:
		return del(d);
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
if_pfe_media_register(ifd_creator *c, const char *const *prefixes, size_t n,
    int (*create)(ifd *, int, int, const char *, const void *, ifd **),
    const if_pfe_msg_entry *block)
{
	// A filled first slot means the set is registered already, so a repeated call does nothing and
	// succeeds.
	if (n == 0 || c[0].ifc_create != nullptr)
		return 0;
	for (size_t i = 0; i < n; i++) {
		if (int e = ifd_creator_register(&c[i], prefixes[i], create)) {
			// Undo only what succeeded: a failure at index 2 unregisters 1 and then 0.
			while (i-- > 0)
				ifd_creator_unregister(&c[i]);
			return e;
		}
	}
	if (block != nullptr)
		if_pfe_msg_register(block);
	return 0;
}

int
if_pfe_ifl_add(ifl *l)
{
	if (l->ifl_pfe_ext != nullptr) {
		if (if_pfe_traced(l->ifl_ifd))
			kern_log(LOG_DEBUG, "if_pfe_ifl_add: opaque field exists already");
		return EINVAL;
	}
	l->ifl_pfe_ext = malloc(sizeof(if_pfe_ifl_ext), M_IFLOGICAL, M_NOWAIT | M_ZERO);
	return l->ifl_pfe_ext != nullptr ? 0 : ENOMEM;
}

int
if_pfe_iflconfig_delete(ifl *l)
{
	if (l->ifl_pfe_ext == nullptr)
		return 0;
	// What hangs off the extension goes first, since it is reached through the extension.
	if_pfe_ifl_q_stats_free(l);
	agg_stat_area_free(static_cast<if_pfe_ifl_ext *>(l->ifl_pfe_ext)->pe_aggstats);
	free(l->ifl_pfe_ext, M_IFLOGICAL);
	l->ifl_pfe_ext = nullptr;
	return 0;
}

int
if_pfe_iflconfig_change(ifd *d, ifl *l, const if_pfe_ifl_config_req *rq)
{
	// The extension is made before the queue statistics are allocated, and only if missing, since
	// if_pfe_ifl_add refuses a second one.
	if (if_pfe_ifl_generic_q_stats_needed(l)) {
		if (if_pfe_ext(l) == nullptr)
			if (int e = if_pfe_ifl_add(l))
				return e;
		if (int e = if_pfe_ifl_q_stats_alloc(l))
			return e;
	}
	if (rq == nullptr || !rq->has_tlv)
		return 0;
	return if_pfe_iflconfig_tlv(d, l, &rq->tlv);
}

int
if_pfe_ifdconfig_delete(ifd *d)
{
	if (d->ifd_units.root != nullptr) {
		if (if_pfe_traced(d, 2))
			kern_log(LOG_CRIT, "if_pfe: Delete of %s with IFLs present\n", d->ifd_name);
		return EBUSY;
	}
	ifd_detach(d);
	if (if_pfe_context *c = if_pfe_ctx(d)) {
		// The channel and controller state must go while the context stands, as
		// if_pfe_context_free below frees it. The ifd itself is not freed here.
		if_pfe_ctlr_chan_release_unpublished(d);
		if_pfe_free_ifc(c);
		if_pfe_free_ifc(d);
		if_pfe_ctlr_media_delete(c);
	}
	if_pfe_context_free(d);
	return 0;
}

void
if_pfe_ifd_remove(ifd *d, int forced)
{
	if (d->ifd_index == 0 || d->ifd_type == 0)
		return;
	// These port types survive a lost connection, whose walkers pass forced as 0; only a forced
	// removal takes them.
	if (!forced && pfe_type_in(d->ifd_type, {29, 30, 37, 79, 80, 97, 104}))
		return;
	// The device stays in place, marked absent and with flag bit 0 set; 0x4002 includes the flags
	// bit 0x02 used by if_pfe_ifdconfig_change.
	d->ifd_hwstate &= uint16_t(~IFD_HW_PRESENT);
	d->ifd_ifflags |= 0x0001;
	ifd_change(d, 0x4002);
}

void
if_pfe_disconnect_walker(void *, ifd *d)
{
	if_pfe_ifd_remove(d, 0);
}

void
if_pfe_disconnect_fpc(void *slot, ifd *d)
{
	if (slot != nullptr && d->ifd_fpc == *static_cast<const uint8_t *>(slot))
		if_pfe_ifd_remove(d, 0);
}

void
if_pfe_disconnect_all()
{
	ifd_walk(if_pfe_disconnect_walker, nullptr);
}

void
if_pfe_disconnect_hook_init(void *)
{
	// The hook's argument is not used: the walk covers the devices whatever it says.
	vlrn_pfe_disconnect_all = [](int) { if_pfe_disconnect_all(); };
}
SYSINIT(if_pfe_disconnect_hook, SI_SUB_PROTO_IF, SI_ORDER_ANY, if_pfe_disconnect_hook_init,
    nullptr);

bool
if_pfe_if_hw_present(const ifd *d)
{
	if (d == nullptr)
		return false;
	// A channel's own state does not count; the device at the top of the controller chain decides
	// for those below it.
	while (d->ifd_controller != nullptr)
		d = d->ifd_controller;
	return (d->ifd_hwstate & IFD_HW_PRESENT) != 0;
}

} // namespace kernel
