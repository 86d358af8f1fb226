// The D-channel path: signalling frames the engine delivers for a D
// channel are queued for netisr 19 and handed to the raw interface
// sockets of protocol 2, where the ISDN daemon reads them (its own frames
// go out through the same sockets and the device's output). A D channel
// has one unit, made and changed here.

#include "netwan/isdn/if_isdn.h"

#include "net/if_link_params.h"
#include "net/if_pointchange.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "net/netisr.h"
#include "net/raw_if.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Carries D-channel frames from the input to the raw sockets through one queue shared by all D
// channels, and keeps each channel's single unit. isdn_if_init has to run first, since it sets up
// the queue and registers isdn_softintr for it. isdn_dc_input marks a frame with its unit's index
// and queues it; isdn_softintr later looks that index up again and passes the frame on, or frees
// it. isdn_dc_iflconfig makes, changes and deletes the unit whose flags and counters the input
// uses.
ifqueue isdn_intrq;
int isdn_dch_max_intr_pkts = 50;

SYSCTL_DECL(_net_link);
SYSCTL_NODE(_net_link, OID_AUTO, isdn, CTLFLAG_RW, nullptr, "ISDN");
SYSCTL_INT(_net_link_isdn, OID_AUTO, isdn_dch_max_intr_pkts, CTLFLAG_RW, &isdn_dch_max_intr_pkts,
    0, "number of isdn packets processed at a stretch");

namespace {

// The two limits meet at an average frame of 100 bytes: longer frames fill the queue by bytes,
// shorter ones by count.
constexpr int ISDN_INTRQ_MAXBYTES = 25000, ISDN_INTRQ_MAXPKTS = 250;
constexpr uint32_t UNIT_DOWN = 0x2;	// the unit's frames are not taken

// The unit and its own counters, which its statistics pointer names.
struct isdn_dc_unit {
	// Must stay the first member: unit_free casts the ifl pointer back to the whole block and
	// frees it.
	ifl du_ifl;
	alignas(8) uint8_t du_counters[IFSTAT_BASE_LEN];
};

ifl *
first_unit(const ifd *d)
{
	// A null key asks for the first entry. The cast needs the tree node to lie at the very start
	// of the ifl.
	return reinterpret_cast<ifl *>(patricia_find_next(const_cast<patroot *>(&d->ifd_units),
	    nullptr));
}

void
unit_free(ifl *l)
{
	(void)if_pfe_iflconfig_delete(l);
	free(reinterpret_cast<isdn_dc_unit *>(l), M_IFLOGICAL);
}

void
count_input(ifl *l, uint32_t bytes)
{
	auto *c = static_cast<if_traffic *>(l->ifl_counters);
	c->iftr_ipackets++;
	c->iftr_ibytes += bytes;
}

int
unit_add(ifd *d, const ifl_msg *msg, ifl **out)
{
	if (out != nullptr)
		*out = nullptr;
	// One unit is the limit, whatever its number, so a second add fails even with another unit
	// number.
	if (first_unit(d) != nullptr)
		return EEXIST;
	if (msg == nullptr)
		return EINVAL;
	ifl_link_params lp;
	const uint32_t have = ifl_link_params_get(msg, &lp);
	// The returned extent tells whether the message reaches this parameter at all. An absent or
	// zero type is accepted and the fixed one is used; only a different nonzero type is refused.
	if (have > IFL_LP_TYPE1 && lp.lp_type1 != 0 && lp.lp_type1 != ISDN_DC_IFL_TYPE) {
		kern_log(LOG_ERR, "%s: Invalid link type %d\n", d->ifd_name, int(lp.lp_type1));
		return EINVAL;
	}
	if (have > IFL_LP_TYPE2 && lp.lp_type2 != 0 && lp.lp_type2 != ISDN_DC_IFL_ENCAPS) {
		kern_log(LOG_ERR, "%s: Invalid encapsulation %d\n", d->ifd_name, int(lp.lp_type2));
		return EINVAL;
	}
	auto *u = static_cast<isdn_dc_unit *>(malloc(sizeof(isdn_dc_unit), M_IFLOGICAL,
	    M_NOWAIT | M_ZERO));
	if (u == nullptr)
		return ENOMEM;
	ifl *l = &u->du_ifl;
	l->ifl_unit = msg->iflm_unit;
	l->ifl_flags = msg->iflm_flags;
	l->ifl_linkkind = ISDN_DC_IFL_TYPE;
	l->ifl_encaps = ISDN_DC_IFL_ENCAPS;
	l->ifl_mtu = lp.lp_mtu != 0 ? lp.lp_mtu : wan_ifd_mtu(d);
	l->ifl_bandwidth = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : d->ifd_speed;
	l->ifl_snmp = msg->iflm_snmp_index.iflx_index;
	// The counters live in the unit's own block and are named before the attach, because
	// count_input follows this pointer as soon as a frame finds the unit.
	l->ifl_counters = u->du_counters;
	// Here the add itself failed and only the memory goes back. After a failed attach, unit_free
	// must also undo the add.
	if (if_pfe_ifl_add(l) != 0) {
		free(u, M_IFLOGICAL);
		return ENOMEM;
	}
	if (ifl_attach(d, l, msg->iflm_index.iflx_index) != 0) {
		unit_free(l);
		return ENOMEM;
	}
	if (out != nullptr)
		*out = l;
	return 0;
}

int
unit_change(ifd *d, ifl *l, const ifl_msg *msg)
{
	if (l == nullptr || msg == nullptr)
		return EINVAL;
	// Gathers what changed so that ifl_change is called once, or not at all: new flags and a new
	// MTU together give 0x21.
	uint32_t mask = 0;
	if (msg->iflm_flags != l->ifl_flags) {
		l->ifl_flags = msg->iflm_flags;
		mask |= 0x01;
	}
	ifl_link_params lp;
	(void)ifl_link_params_get(msg, &lp);
	if (lp.lp_mtu != 0 && lp.lp_mtu != l->ifl_mtu) {
		l->ifl_mtu = lp.lp_mtu;
		mask |= 0x20;
	}
	// A zero bandwidth means the device's speed, so it can undo an earlier setting, while a zero
	// MTU above keeps the current one.
	const uint64_t bw = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : d->ifd_speed;
	if (bw != l->ifl_bandwidth) {
		l->ifl_bandwidth = bw;
		mask |= 0x40;
	}
	if (mask != 0)
		ifl_change(l, mask);
	return 0;
}

int
unit_delete(ifl *l)
{
	if (l == nullptr)
		return ENOENT;
	// A unit that still has protocol families is refused and stays as it was.
	if (l->ifl_families != nullptr)
		return EISCONN;
	// Detached first, so that the unit is out of the device's tree before its memory is freed.
	ifl_detach(l);
	unit_free(l);
	return 0;
}

void
isdn_boot(void *)
{
	isdn_if_init();
}

} // namespace

SYSINIT(isdn_if, SI_SUB_PROTO_IF, SI_ORDER_SECOND, isdn_boot, nullptr);

void
isdn_if_init()
{
	static bool done;
	// Keeps a second call from initialising a queue that may already hold frames.
	if (done)
		return;
	done = true;
	ifq_init(&isdn_intrq, "isdn_intrq", ISDN_INTRQ_MAXBYTES, ISDN_INTRQ_MAXPKTS, 0);
	netisr_register(NETISR_ISDN, isdn_softintr, &isdn_intrq, NETISR_DRAINS);
}

int
isdn_dc_input(ifd *d, mbuf *m)
{
	ifl *l = d != nullptr ? first_unit(d) : nullptr;
	// The frame is consumed on every path, so the caller must not touch it afterwards.
	if (l == nullptr || (l->ifl_flags & UNIT_DOWN)) {
		m_freem(m);
		return 0;
	}
	// Read before the enqueue, which takes the frame over and may have freed it on return.
	const uint32_t bytes = uint32_t(m_pkthdr(m).len);
	// A full queue counts the drop and frees the frame.
	if (netisr_enqueue_marked(&isdn_intrq, NETISR_ISDN, m, &pkthdr::rcv_ifl_index,
	        l->ifl_index) == 0)
		count_input(l, bytes);
	return 0;
}

void
isdn_softintr(mbuf *)
{
	for (int n = 0;;) {
		mbuf *m = ifq_dequeue(&isdn_intrq);
		if (m == nullptr)
			return;
		if (isdn_intrq.ifq_len < 0)
			printf("ifq_len? %d", isdn_intrq.ifq_len);
		// The unit may have gone while its frame waited.
		if (ifl_by_index(m_pkthdr(m).rcv_ifl_index) == nullptr) {
			m_freem(m);
			continue;
		}
		raw_if_input(m, RAWIF_PROTO_ISDN);
		// Only frames handed to the sockets count, not those dropped for a vanished unit. The
		// limit is read afresh each time, so a sysctl change acts at once, and even a limit of
		// zero lets one frame through a run. The handler reschedules itself because frames may
		// still be waiting.
		if (++n > isdn_dch_max_intr_pkts) {
			schednetisr(NETISR_ISDN);
			return;
		}
	}
}

int
isdn_dc_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	const auto *msg = static_cast<const ifl_msg *>(rq);
	switch (op) {
	case 1:
		return unit_add(d, msg, out);
	case 2:
		return unit_change(d, l, msg);
	case 3:
		return unit_delete(l);
	default:
		return 0;
	}
}

} // namespace kernel
