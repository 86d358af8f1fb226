// Label-switched interfaces: the "lsi" device, its units by label and
// logical router, and the input of their labels.

#include "nettag/tag_lsi.h"

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/agg/if_agg_member.h"
#include "net/if_fambind.h"
#include "net/if_stats.h"
#include "net/if_link_params.h"
#include "net/if_pointchange.h"
#include "net/netisr.h"
#include "net/route/route_families.h"
#include "netinet/in_loop.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/ip6_var.h"
#include "nettag/tag_input.h"
#include "net/ether/if_ether.h"
#include "nettag/tag_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Keeps one static device whose units sit in a Patricia tree, and turns a received label into the
// unit the packet continues on. Configuration reaches the tree through the method pointers
// lsi_attach installs: unit_add inserts a unit, unit_delete takes it out. Input reads the same
// tree in lsi_take, which strips one label, moves the packet to the unit found and either delivers
// it by family or returns it for another label round. lsi_attach must have initialized the tree
// before any of this runs.
ifd lsi_device;
lsi_stats lsi_counters;
uint32_t lsi_drops;

namespace {

patroot label_tree;
bool device_ready;
// Handed to the device by pointer in lsi_attach, so set_mtu changes the published record in place;
// the MTU occupies bytes 8 to 11.
uint8_t media_rec[16];

constexpr uint32_t DEV_FLAGS = 0x26808f0e, DEV_FLAGS_REPLICA = 0x26838f0f;
constexpr uint32_t UNIT_FLAGS = 0x191cac86, UNIT_FLAGS_REPLICA = 0x197cbc8f;
// Exact complements of the two UNIT_FLAGS masks: a bit is either taken from the request or kept
// from the unit. Change both masks of a pair together.
constexpr uint32_t UNIT_KEPT = 0xe6e35379, UNIT_KEPT_REPLICA = 0xe6834370;
// A unit with one of these bits set receives nothing. Requests can set 0x2 on every system, but
// 0x1 and 0x8 only on a replica, whose mask lets them through.
constexpr uint32_t UNIT_DOWN = 0x1 | 0x2 | 0x8;

bool
replica()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}

// The label is copied in host byte order, which is enough for exact matches; every insert and
// lookup must build its key here. Label 100 in logical routers 0 and 1 gives two distinct keys.
void
key_of(uint8_t lrid, uint32_t label, uint8_t *key)
{
	key[0] = lrid;
	memcpy(key + 1, &label, 4);
}

lsi_ifl *
unit_of(patnode *n)
{
	return n != nullptr ? reinterpret_cast<lsi_ifl *>(reinterpret_cast<char *>(n) -
	    offsetof(lsi_ifl, node)) : nullptr;
}

void
set_mtu(uint32_t mtu)
{
	memcpy(media_rec + 8, &mtu, 4);
}

uint64_t
unit_bandwidth(const ifl_msg *msg)
{
	return msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : lsi_device.ifd_speed;
}

void
unit_free(lsi_ifl *u)
{
	free(u, M_IFLOGICAL);
}

// The request's label record: its length, the label's length (4), the
// label in network order (20 bits).
bool
request_label(const ifl_msg *msg, uint32_t *label)
{
	const uint8_t *r = msg->iflm_lladdr;
	if (r == nullptr || msg->iflm_lladdr_len < LSI_LABEL_REC_LEN || r[0] != LSI_LABEL_REC_LEN ||
	    r[1] != LSI_LABEL_LEN)
		return false;
	*label = be32_get(r + 2);
	// Labels have 20 bits, so 1048575 is the last one accepted.
	return *label <= 0xfffff;
}

// A unit request carries no encapsulation of its own: its link record,
// when given, holds the MTU alone.
bool
has_encapsulation(const ifl_msg *msg, ifl_link_params *lp)
{
	return ifl_link_params_get(msg, lp) > IFL_LP_TYPE1 && (lp->lp_type1 != 0 || lp->lp_type2 != 0);
}

int
unit_add(ifd *d, const ifl_msg *msg, ifl **out)
{
	ifl_link_params lp;
	uint32_t label = 0;
	if (has_encapsulation(msg, &lp) || !request_label(msg, &label))
		return EINVAL;
	// Unit number and label are separate identities, and each must be unused: the number on this
	// device here, the label within its logical router further down.
	if (ifl_find(d, msg->iflm_unit) != nullptr)
		return EEXIST;
	auto *u = static_cast<lsi_ifl *>(malloc(sizeof(lsi_ifl), M_IFLOGICAL, M_NOWAIT | M_ZERO));
	if (u == nullptr)
		return ENOMEM;
	ifl *l = &u->base;
	l->ifl_unit = msg->iflm_unit;
	// Bit 0x10 is in neither request mask, so it is forced on here and again in unit_change.
	l->ifl_flags = (msg->iflm_flags & (replica() ? UNIT_FLAGS_REPLICA : UNIT_FLAGS)) | 0x10;
	l->ifl_lrid = msg->iflm_lr_index;
	l->ifl_snmp = msg->iflm_snmp_index.iflx_index;
	l->ifl_bandwidth = unit_bandwidth(msg);
	l->ifl_mtu = lp.lp_mtu != 0 ? lp.lp_mtu : LSI_MTU;
	l->ifl_encaps = LSI_ENCAPS;
	// The counters live inside the unit's own allocation and go away with it.
	l->ifl_counters = &u->stats;
	u->lrid = msg->iflm_lr_index;
	u->label = label;
	key_of(u->lrid, u->label, u->key);
	patricia_node_init_length(&u->node, sizeof u->key);
	// Checked before the attach, while freeing the unit is still all the undoing needed; once
	// attached, a failure must detach first.
	if (lsi_find(u->lrid, u->label) != nullptr) {
		unit_free(u);
		return EEXIST;
	}
	if (int e = ifl_attach(d, l, msg->iflm_index.iflx_index)) {
		unit_free(u);
		// A result that is not a positive errno is reported as ENOMEM, so the caller never sees it
		// as success.
		return e > 0 ? e : ENOMEM;
	}
	if (!patricia_add(&label_tree, &u->node)) {
		ifl_detach(l);
		unit_free(u);
		return EEXIST;
	}
	if (out != nullptr)
		*out = l;
	return 0;
}

// Label and MTU stay as unit_add set them. An SNMP index of 0 keeps the old one, while a bandwidth
// of 0 puts the unit back to the device speed. Listeners are told only when something really
// changed.
int
unit_change(ifl *l, const ifl_msg *msg)
{
	ifl_link_params lp;
	if (has_encapsulation(msg, &lp))
		return EINVAL;
	uint32_t bits = 0;
	const bool rep = replica();
	const uint32_t flags = (l->ifl_flags & (rep ? UNIT_KEPT_REPLICA : UNIT_KEPT)) |
	    (msg->iflm_flags & (rep ? UNIT_FLAGS_REPLICA : UNIT_FLAGS)) | 0x10;
	if (flags != l->ifl_flags) {
		l->ifl_flags = flags;
		bits |= 0x1;
	}
	const uint32_t snmp = msg->iflm_snmp_index.iflx_index;
	if (snmp != 0 && snmp != l->ifl_snmp) {
		l->ifl_snmp = snmp;
		bits |= 0x20;
	}
	const uint64_t bw = unit_bandwidth(msg);
	if (bw != l->ifl_bandwidth) {
		l->ifl_bandwidth = bw;
		bits |= 0x40;
	}
	if (bits != 0)
		ifl_change(l, bits);
	return 0;
}

// The tree node is embedded in the unit, so it must leave the tree before the memory is freed, or
// a later lookup would walk into it.
void
unit_delete(lsi_ifl *u)
{
	(void)patricia_delete(&label_tree, &u->node);
	snmp_ifl_delete(&u->base);
	ifl_detach(&u->base);
	unit_free(u);
}

// Hands a packet taken off its label to the unit's family by the first
// nibble; false when the unit has no such family or the nibble is none.
bool
deliver(lsi_ifl *u, mbuf *m, int *bytes)
{
	const uint8_t first = mtod<const uint8_t *>(m)[0] >> 4;
	ifl *l = &u->base;
	*bytes = m_pkthdr(m).len;
	// A first byte of 0x45 gives 4, 0x60 gives 6 and 0x83 gives 8. The length was saved above
	// because the input functions take the packet; on false the caller still owns it.
	if (first == 4 && iff_find(l, AF_INET_RT) != nullptr) {
		ip_recv_input(m);
		return true;
	}
	if (first == 6 && iff_find(l, AF_INET6_RT) != nullptr) {
		ip6_recv_input(m);
		return true;
	}
	if (first == 8 && iff_find(l, AF_ISO_RT) != nullptr) {
		// The queue counts and frees what it cannot take.
		(void)netisr_queue(NETISR_ISO, m);
		return true;
	}
	return false;
}

// For packets not yet tied to a usable unit; later failures count on the unit instead. The null
// return lets lsi_take end with it directly.
mbuf *
drop(mbuf *m)
{
	lsi_counters.ierrors++;
	m_freem(m);
	return nullptr;
}

} // namespace

ifd *
get_lsi_ifd()
{
	return &lsi_device;
}

lsi_ifl *
lsi_find(uint8_t lrid, uint32_t label)
{
	uint8_t key[5];
	key_of(lrid, label, key);
	return unit_of(patricia_get(&label_tree, sizeof key, key));
}

void
lsi_input(mbuf *m)
{
	if ((m = lsi_take(m)) != nullptr)
		tag_recv_input(m);
}

mbuf *
lsi_take(mbuf *m)
{
	// A failed m_pullup has already freed the packet, so only the error is counted.
	if (m->len < 4 && (m = m_pullup(m, 4)) == nullptr) {
		lsi_counters.ierrors++;
		return nullptr;
	}
	const uint8_t *top = mtod<const uint8_t *>(m);
	// Label and bottom bit must be read before m_adj strips the entry. Bytes 00 40 01 40 give
	// 0x00400140 >> 12 = 1024, with the bottom bit set.
	const uint32_t label = be32_get(top) >> 12;
	const bool bottom = top[2] & 0x1;
	m_adj(m, 4);
	// Device totals include packets dropped further down, and their bytes exclude the label just
	// removed.
	lsi_counters.ipackets++;
	lsi_counters.ibytes += uint64_t(m_pkthdr(m).len);
	ifl *rcv = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	if (rcv == nullptr)
		return drop(m);
	uint8_t lrid = rcv->ifl_lrid;
	// A member link of a bundle looks its labels up in the bundle's
	// logical router.
	if (iff *member = iff_find(rcv, AF_AE_MEMBER); member != nullptr) {
		ifl *bundle = ae_member_bundle(member);
		if (bundle == nullptr)
			return drop(m);
		lrid = bundle->ifl_lrid;
	}
	lsi_ifl *u = lsi_find(lrid, label);
	if (u == nullptr || (u->base.ifl_flags & UNIT_DOWN))
		return drop(m);
	// From here the packet counts as received on the lsi unit: a following label round takes its
	// logical router and its MPLS table from this index.
	m_pkthdr(m).rcv_ifl_index = u->base.ifl_index;
	if (!bottom) {
		u->stats.iftr_ipackets++;
		u->stats.iftr_ibytes += uint64_t(m_pkthdr(m).len);
		return m;
	}
	// Removing the label can leave the first mbuf empty, and deliver reads one byte. A packet that
	// ended with its label fails here.
	if (m->len < 1 && (m = m_pullup(m, 1)) == nullptr) {
		u->ierrors++;
		return nullptr;
	}
	int bytes = 0;
	if (!deliver(u, m, &bytes)) {
		u->ierrors++;
		m_freem(m);
		return nullptr;
	}
	u->stats.iftr_ipackets++;
	u->stats.iftr_ibytes += uint64_t(bytes);
	return nullptr;
}

// Only operation 2 is served. Bit 0x4 is always reported, so ifd_change runs even when nothing
// differs.
int
lsi_ifdconfig(ifd *d, int op, const void *rq)
{
	if (op != 2)
		return EOPNOTSUPP;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	if (msg == nullptr)
		return EINVAL;
	const bool rep = replica();
	const uint32_t taken = rep ? DEV_FLAGS_REPLICA : DEV_FLAGS;
	uint32_t bits = 0x4;
	const uint32_t flags = (d->ifd_ifflags & ~taken) | (msg->ifdm_flags & taken);
	if (flags != d->ifd_ifflags) {
		d->ifd_ifflags = flags;
		bits |= 0x2;
	}
	uint32_t mtu = 0;
	// The MTU ends at byte 12, so a shorter record is not read. Without an MTU the device returns
	// to LSI_MTU rather than keeping its present value.
	if (msg->ifdm_media != nullptr && msg->ifdm_media_len >= 12)
		memcpy(&mtu, msg->ifdm_media + 8, 4);
	set_mtu(mtu != 0 ? mtu : LSI_MTU);
	if (msg->ifdm_snmp_index.iflx_index != 0 && msg->ifdm_snmp_index.iflx_index != d->ifd_snmp) {
		d->ifd_snmp = msg->ifdm_snmp_index.iflx_index;
		bits |= 0x2000;
	}
	ifd_change(d, bits);
	return 0;
}

int
lsi_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	switch (op) {
	case 1:
		return msg != nullptr ? unit_add(d, msg, out) : EINVAL;
	case 2:
		return msg != nullptr && l != nullptr ? unit_change(l, msg) : EINVAL;
	case 3:
		if (l == nullptr)
			return EINVAL;
		if (l->ifl_families != nullptr)
			return EBUSY;
		// The cast holds only for units made by unit_add, with the ifl at the start of lsi_ifl.
		unit_delete(reinterpret_cast<lsi_ifl *>(l));
		return 0;
	case 7:
		// Removes every unit, families first. The search restarts from the beginning each time
		// because unit_delete has just freed the node that was found.
		while (patnode *n = patricia_find_next(&label_tree, nullptr)) {
			lsi_ifl *u = unit_of(n);
			while (iff *f = u->base.ifl_families)
				(void)lsi_iffconfig(&u->base, f, 3, nullptr, nullptr, nullptr);
			unit_delete(u);
		}
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int (*lsi_vpls_iffinfo)(int op, iff *f, uint8_t *buf);

int
lsi_iffinfo(int op, iff *f, void *buf, int)
{
	// The IPv4 and IPv6 families of lsi units keep no next hop of their
	// own (their procedure tables are empty): only VPLS has items.
	constexpr uint8_t VPLS_FAMILY = 50;
	if (op == 3 || f == nullptr || f->iff_af != VPLS_FAMILY || lsi_vpls_iffinfo == nullptr)
		return 0;
	return lsi_vpls_iffinfo(op, f, static_cast<uint8_t *>(buf));
}

int
lsi_iflinput(ifd *d, mbuf *m)
{
	return ether_vt_lsi_input(d, m, &lsi_drops);
}

int
lsi_attach(ifd *d)
{
	strlcpy(d->ifd_name, "lsi", sizeof d->ifd_name);
	d->ifd_devflags = 0x3;
	d->ifd_ifflags = 0;
	// Units that request no bandwidth inherit this all-ones value through unit_bandwidth.
	d->ifd_speed = ~uint64_t(0);
	d->ifd_type = LSI_IFD_TYPE;
	d->ifd_encaps = LSI_IFD_ENCAPS;
	d->ifd_media[0] = 2;
	d->ifd_media[2] = 255;
	d->ifd_fpc = 255;
	set_mtu(LSI_MTU);
	d->ifd_media_rec = media_rec;
	d->ifd_m.ifdconfig = lsi_ifdconfig;
	d->ifd_m.iflconfig = lsi_iflconfig;
	d->ifd_m.iffconfig = lsi_iffconfig;
	d->ifd_m.input = lsi_iflinput;
	d->ifd_m.iffinfo = lsi_iffinfo;
	(void)patricia_root_init(&label_tree, false, 5, 0);
	// Comes last: tree, MTU record and methods must be in place once the device can be reached.
	return ifd_attach(d);
}

// Repeated calls do nothing. The flag is set only after a successful attach, and if_dump_lsi
// relies on it before touching the tree.
void
lsi_initialize(void *)
{
	if (device_ready)
		return;
	if (lsi_attach(&lsi_device) != 0)
		panic("lsi_initialize can't attach");
	device_ready = true;
}

int
if_lsi(module *, int event, void *)
{
	switch (event) {
	case MOD_LOAD:
		lsi_initialize(nullptr);
		return 0;
	case MOD_UNLOAD:
		printf("if_lsi module unload - not possible for this module type\n");
		return EINVAL;
	default:
		return EOPNOTSUPP;
	}
}

namespace {

int
if_dump_lsi(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int label = 0;
	int error = sysctl_handle_int(oidp, &label, 0, req);
	// A plain read ends here; the dump runs only when a value is written. Writing 0 lists all
	// units, writing 1024 those with that label in any logical router.
	if (error != 0 || req->newptr == nullptr)
		return error;
	printf("In %s: input label=%d\n", "if_dump_lsi", label);
	if (!device_ready) {
		printf("lsi_ifd absent\n");
		return 0;
	}
	if (label_tree.root == nullptr) {
		printf("Empty pattree\n");
		return 0;
	}
	int entry = 0;
	for (patnode *n = patricia_find_next(&label_tree, nullptr); n != nullptr;
	     n = patricia_find_next(&label_tree, n)) {
		lsi_ifl *u = unit_of(n);
		if (label != 0 && u->label != uint32_t(label))
			continue;
		printf("Entry %d:\n", ++entry);
		printf("lrid=%d; label=%d\n", int(u->lrid), int(u->label));
		printf("idx: %d", int(u->base.ifl_index));
		printf(" (%s.%u)\n", lsi_device.ifd_name, u->base.ifl_unit);
		printf("\n");
	}
	return 0;
}

moduledata_t if_lsi_mod = {"if_lsi", if_lsi, nullptr};

} // namespace

SYSCTL_PROC(_debug, OID_AUTO, dump_lsi, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0, if_dump_lsi, "I",
    "Dump the lsi label tree");

DECLARE_MODULE(if_lsi, if_lsi_mod, SI_SUB_PSEUDO, SI_ORDER_ANY);

} // namespace kernel
