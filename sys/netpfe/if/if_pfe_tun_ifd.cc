// The GRE ("gr-"), IP-IP ("ip-"), PIM encapsulation ("pe-"), PIM
// decapsulation ("pd-") and multicast-tunnel ("mt-") devices of a tunnel
// PIC: made by name
// through the routing socket's device add, with the tunnel-services
// context around each request, tunnel cookies for their units, and the
// statistics and update methods of engine-backed devices. The software
// devices "gre", "ipip", "pime", "pimd" and "mtun" are the tunnel layer's
// own.

#include "idl/ifdev_idl.h"
#include "netpfe/if/if_pfe_tun_devcfg.h"
#include "net/tunnel/if_gre.h"
#include "net/tunnel/if_ipip.h"
#include "net/tunnel/if_mt.h"
#include "net/tunnel/if_pimd.h"
#include "net/tunnel/if_pime.h"
#include "net/if_pseudo.h"
#include "net/tunnel/if_tunnel.h"
#include "net/tunnel/if_tunnel_unit.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_tun_dev.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// Creates, changes and deletes five kinds of tunnel PIC devices from one table, whose row is
// picked by the first three characters of the name. An add checks the request, calls the engine
// layer's start, fills a device and passes it to if_pfe_tun_dev_commit, which calls back into
// if_pfe_tun_attach for the row's flags and methods. Later requests reach if_pfe_tun_ifdconfig,
// which finds the row again from the stored name, so that name must keep its prefix. The init
// function at the end registers the creators and sets two hooks that look for TLVs in requests.
struct tun_pic_kind {
	const char *prefix;
	uint8_t attr[3];
	// GRE and PIM refuse a device the tunnel-services start refuses;
	// IP-IP makes it anyway.
	bool stop_on_refusal;
	// The request's device flags a device takes (master, replica), and
	// those a change compares and replaces: bits compared but not taken
	// are cleared by any change.
	uint32_t taken[2], kept[2];
	// GRE, PIM decapsulation and multicast tunnels keep only the low 16
	// bits of those taken at add; GRE adds 0x10, multicast tunnels 0x200.
	bool low16;
	uint32_t add_bits;
	int (*iflconfig)(ifd *, ifl *, int, const void *, ifl **);
	int (*iffconfig)(ifl *, iff *, int, const void *, iff **, void *);
	int (*linfo)(ifl *, void *, int);
	int (*iffinfo)(int, iff *, void *, int);
	ifd_creator *creator;
};

constexpr uint64_t DEFAULT_SPEED = 800000000ull;
constexpr uint32_t FLAGS = 0x26808C0E, FLAGS_REPLICA = 0x26838C0F;
// These are the taken sets plus 0x300, so a change clears those two bits whatever the request
// holds. For multicast tunnels, whose taken set has 0x200, only 0x100 is cleared this way.
constexpr uint32_t FLAGS_KEPT = 0x26808F0E, FLAGS_KEPT_REPLICA = 0x26838F0F;
constexpr uint32_t PD_FLAGS = 0x8C0E, PD_FLAGS_REPLICA = 0x8C0F;
constexpr uint32_t LOW_FLAGS_KEPT = 0x8F0E, LOW_FLAGS_KEPT_REPLICA = 0x8F0F;
constexpr uint32_t MT_FLAGS = 0x8E0E, MT_FLAGS_REPLICA = 0x8E0F;
constexpr uint32_t ADD_BITS = 0x7F8F;

bool
replicated()
{
	// Without a capability record the system counts as a master.
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}

// "xx-F/P/N": the FPC and PIC slots and the port; false for another form.
bool
parse_where(int namelen, const char *name, if_pfe_tun_where *w)
{
	// Skips the three-character prefix, so the caller must have checked that namelen is above 3.
	// "gr-1/0/3" gives FPC 1, PIC 0 and port 3; "gr-1/0" fails for want of the second slash.
	const char *p = name + 3, *end = name + namelen;
	uint32_t v[3] = {};
	for (int i = 0; i < 3; i++) {
		if (p >= end || *p < '0' || *p > '9')
			return false;
		// The bound stops a number before it can overflow: it reaches 999999 at most, and a digit
		// left over then fails the test for the slash or for the end of the name.
		while (p < end && *p >= '0' && *p <= '9' && v[i] < 100000)
			v[i] = v[i] * 10 + uint32_t(*p++ - '0');
		if (i < 2 && (p >= end || *p++ != '/'))
			return false;
	}
	if (p != end)
		return false;
	*w = {v[0], v[1], v[2], 0};
	return true;
}

const tun_pic_kind *kind_of(const ifd *d);

} // namespace

int
if_pfe_tun_ifd_update(ifd *d, pfe_peer *peer, int)
{
	if (peer == nullptr || d == nullptr)
		panic("%s", "peer != NULL && ifd != NULL");
	return if_pfe_ifd_update_cos(d, peer);
}

int
if_pfe_tun_ifdconfig(ifd *d, int op, const void *rq)
{
	switch (op) {
	case 2: {
		if (rq == nullptr)
			return EINVAL;
		if_pfe_ifd_config_req r;
		if (int e = if_pfe_ifd_config_req_decode(rq, &r))
			return e;
		(void)if_pfe_tun_ifd_start(2, r.media, nullptr);
		auto *msg = static_cast<const ifdev_msg *>(rq);
		uint32_t bits = 0;
		if (r.media != nullptr && r.media->pm_speed != 0 && r.media->pm_speed != d->ifd_speed) {
			d->ifd_speed = r.media->pm_speed;
			bits |= 0x4;
		}
		const tun_pic_kind *k = kind_of(d);
		const int rep = replicated() ? 1 : 0;
		// A master GRE device added with request flags 0x2 holds 0x13, as 0x1 and 0x10 are set for
		// it. A change asking for 0x6 leaves 0x11 of that and adds 0x6, giving 0x17; the two bits
		// survive because they are outside the kept set.
		const uint32_t flags = (d->ifd_ifflags & ~k->kept[rep]) | (msg->ifdm_flags & k->taken[rep]);
		if (flags != d->ifd_ifflags) {
			d->ifd_ifflags = flags;
			bits |= 0x2;
		}
		if (msg->ifdm_snmp_index.iflx_index != 0 && msg->ifdm_snmp_index.iflx_index != d->ifd_snmp) {
			d->ifd_snmp = msg->ifdm_snmp_index.iflx_index;
			bits |= 0x2000;
		}
		if (bits != 0) {
			if_pfe_tun_ifd_done(2, d, bits);
			ifd_change(d, bits);
		}
		return 0;
	}
	case 3:
		// The device must be detached before its memory goes. The caller's pointer is dead once
		// this returns.
		if_pfe_tun_dev_remove(d);
		free(d, M_DEVBUF);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

ifd_creator ifd_gre_add, ifd_ipip_add, ifd_pime_add, ifd_pimd_add, ifd_mt_add;

namespace {

int tun_pic_ifd_add(tun_pic_kind *k, int namelen, const char *name, const void *rq, ifd **out);

// The GRE row has to stay first, because kind_of falls back to it. A null in the iffinfo column
// goes into the device's method table as it is.
tun_pic_kind pics[] = {
	{"gr-", {10, 12, 12}, true, {FLAGS, FLAGS_REPLICA}, {FLAGS_KEPT, FLAGS_KEPT_REPLICA}, true,
	    0x10, gre_iflconfig, gre_iffconfig, tun_linfo, nullptr, &ifd_gre_add},
	{"ip-", {9, 11, 11}, false, {FLAGS, FLAGS_REPLICA}, {FLAGS_KEPT, FLAGS_KEPT_REPLICA},
	    false, 0, ipip_iflconfig, ipip_iffconfig, tun_linfo, ipip_iffinfo, &ifd_ipip_add},
	{"pe-", {11, 13, 13}, true, {FLAGS, FLAGS_REPLICA}, {FLAGS_KEPT, FLAGS_KEPT_REPLICA},
	    false, 0, pime_iflconfig, pime_iffconfig, pime_iflinfo, nullptr, &ifd_pime_add},
	{"pd-", {12, 14, 14}, true, {PD_FLAGS, PD_FLAGS_REPLICA},
	    {LOW_FLAGS_KEPT, LOW_FLAGS_KEPT_REPLICA}, true, 0, pimd_iflconfig, pimd_iffconfig,
	    pimd_iflinfo, pimd_iffinfo, &ifd_pimd_add},
	{"mt-", {10, 18, 12}, true, {MT_FLAGS, MT_FLAGS_REPLICA},
	    {LOW_FLAGS_KEPT, LOW_FLAGS_KEPT_REPLICA}, true, 0x200, mt_iflconfig, mt_iffconfig,
	    mt_iflinfo, nullptr, &ifd_mt_add},
};

const tun_pic_kind *
kind_of(const ifd *d)
{
	// Reads the name stored in the device, so the name must be copied in before this is called.
	for (const tun_pic_kind &k : pics)
		if (memcmp(d->ifd_name, k.prefix, 3) == 0)
			return &k;
	// Devices made through if_pfe_tun_ifdconf do not get here, since their prefix has already
	// matched a row; a direct call of if_pfe_tun_attach with another prefix does.
	return &pics[0];
}

} // namespace

int
if_pfe_tun_ifdconf(ifd *, int op, int namelen, const char *name, const void *rq, ifd **out)
{
	if (op != 1)
		return EOPNOTSUPP;
	for (tun_pic_kind &k : pics)
		if (namelen > 3 && memcmp(name, k.prefix, 3) == 0)
			return tun_pic_ifd_add(&k, namelen, name, rq, out);
	return EINVAL;
}

namespace {

int
tun_pic_ifd_add(tun_pic_kind *k, int namelen, const char *name, const void *rq, ifd **out)
{
	// The upper bound leaves room for the terminating zero that the attach writes at index
	// namelen.
	if (namelen <= 3 || namelen >= IFNAMSIZ_IFD || rq == nullptr)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	if (r.media == nullptr || r.media->pm_porttype == 0)
		return EINVAL;
	if_pfe_tun_where w;
	if (!parse_where(namelen, name, &w))
		return EINVAL;
	if (int e = if_pfe_tun_ifd_start(1, r.media, &w); e != 0 && k->stop_on_refusal)
		return e;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	auto *d = static_cast<ifd *>(malloc(sizeof(ifd), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (d == nullptr)
		return ENOMEM;
	const bool rep = replicated();
	if (!rep)
		d->ifd_devflags = 0x8;
	// Slots that do not fit the byte are held at 255 instead of wrapping: 300 would otherwise turn
	// into slot 44.
	d->ifd_fpc = uint8_t(w.fpc > 255 ? 255 : w.fpc);
	d->ifd_picslot = uint8_t(w.pic > 255 ? 255 : w.pic);
	d->ifd_port = uint16_t(w.port);
	d->ifd_pictype = r.media->pm_pictype;
	d->ifd_hwstate = IFD_HW_PRESENT;
	d->ifd_index = msg->ifdm_index;
	d->ifd_snmp = msg->ifdm_snmp_index.iflx_index;
	// The interface type: 131, or 108 when the request named it.
	d->ifd_type = r.media->pm_linktype == 108 ? 108 : 131;
	d->ifd_m.ifdconfig = if_pfe_tun_ifdconfig;
	d->ifd_m.stat = if_pfe_tun_stat;
	d->ifd_m.ifdupdate = if_pfe_tun_ifd_update;
	// The commit takes a plain function pointer and one argument, so the attach's parameters
	// travel in this record. It lives on the stack, which is enough because the commit calls the
	// attach before it returns.
	struct named {
		int namelen;
		const char *name;
		uint32_t flags;
		uint64_t speed;
	} a = {namelen, name, msg->ifdm_flags & k->taken[rep ? 1 : 0],
	    r.media->pm_speed != 0 ? r.media->pm_speed : DEFAULT_SPEED};
	if (k->low16)
		a.flags &= 0xFFFF;
	// The master's taken sets lack bit 0, so it is set here for each master device. A replica's
	// sets include it, and a replica keeps what the request says.
	a.flags |= rep ? 0 : 1;
	auto attach = [](ifd *dev, void *arg) {
		auto *n = static_cast<named *>(arg);
		return if_pfe_tun_attach(dev, n->namelen, n->name, n->flags, uint32_t(n->speed),
		    uint32_t(n->speed >> 32));
	};
	// On failure the commit has already released the cookie database, so only the memory is left
	// to free, and *out is not written.
	if (int e = if_pfe_tun_dev_commit(d, attach, &a, ADD_BITS)) {
		free(d, M_DEVBUF);
		return e;
	}
	*out = d;
	return 0;
}

} // namespace

int
if_pfe_tun_attach(ifd *d, int namelen, const char *name, uint32_t flags, uint32_t bw_low,
    uint32_t bw_high)
{
	// Checked again because the attach can also be called directly, under its other names.
	if (namelen <= 3 || namelen >= IFNAMSIZ_IFD)
		return EINVAL;
	memcpy(d->ifd_name, name, size_t(namelen));
	d->ifd_name[namelen] = 0;
	const tun_pic_kind *k = kind_of(d);
	// Added to what is there, since the add has set 0x8 on a master: a master ends with 0xB, a
	// replica with 0x3.
	d->ifd_devflags |= 0x3;
	d->ifd_ifflags = flags | k->add_bits;
	// Joins the halves split by the caller: 10000000000 arrives as high 2 and low 1410065408.
	d->ifd_speed = uint64_t(bw_high) << 32 | bw_low;
	if (d->ifd_type != 108)
		d->ifd_type = 131;
	memcpy(d->ifd_media, k->attr, sizeof d->ifd_media);
	d->ifd_m.iflconfig = k->iflconfig;
	d->ifd_m.iffconfig = k->iffconfig;
	d->ifd_m.linfo = k->linfo;
	d->ifd_m.iffinfo = k->iffinfo;
	// Comes last, so that the device has its name, flags and methods when it is attached.
	return ifd_attach(d);
}

bool
if_pfe_tun_msg_tlvs(const ifl_msg *msg, const uint8_t **data, uint32_t *len)
{
	if_pfe_ifl_config_req r;
	// A request that cannot be decoded gets the same answer as one without TLVs, and data and len
	// are left untouched.
	if (if_pfe_ifl_config_req_decode(msg, &r) != 0 || !r.has_tlv)
		return false;
	*data = r.tlv.tb_data;
	*len = r.tlv.tb_len;
	return true;
}

namespace {

// The same question of a device request, for the pseudo devices.
bool
ifd_msg_has_tlvs(const ifdev_msg *msg)
{
	if_pfe_ifd_config_req r;
	return if_pfe_ifd_config_req_decode(msg, &r) == 0 && r.has_tlv;
}

} // namespace

void
if_pfe_tun_ifd_init(void *)
{
	// Both hooks are set before the creators register, so a request reaching a new creator finds
	// them in place.
	if_tunnel_msg_tlvs = if_pfe_tun_msg_tlvs;
	if_pseudo_msg_has_tlvs = ifd_msg_has_tlvs;
	for (tun_pic_kind &k : pics) {
		// The five prefixes share one function, which is why it looks up the kind from the name
		// itself. A prefix that is refused is logged and the others are still registered.
		if (ifd_creator_register(k.creator, k.prefix, if_pfe_tun_ifdconf) != 0) {
			kern_log(LOG_ERR, "if_pfe_tun: the %s prefix is taken\n", k.prefix);
		}
	}
}

// if_pfe_tunnel_init has the same stage and order, so neither may rely on the other having run.
SYSINIT(if_pfe_tun_ifd_init, SI_SUB_PSEUDO, SI_ORDER_ANY, if_pfe_tun_ifd_init, nullptr);

} // namespace kernel
