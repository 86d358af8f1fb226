// An ATM circuit as the circuit requests and messages see it: a request
// names it by its VPCI, which becomes its circuit number; a reply carries
// its traffic parameters, OAM and InATMARP state and, in the full form,
// its counters.

#include "netwan/atm/atm_vcinfo.h"

#include "netwan/atm/atm_var.h"

#include "net/if_gen.h"
#include "net/if_var.h"
#include "net/if_vc.h"
#include "netrtsock/rtsock_ifvc.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// Builds the section into at (null: sizes only) and returns its length.
class vcinfo_writer {
public:
	explicit vcinfo_writer(uint8_t *at) : at_(at) {}
	// A section of size bytes whose length goes in the byte slot.
	uint8_t *put8(uint8_t *slot, uint32_t size) { return put(slot, nullptr, size); }
	uint8_t *put16(uint16_t *slot, uint32_t size) { return put(nullptr, slot, size); }
	uint8_t *head() { return put(nullptr, nullptr, sizeof(atm_vcinfo_head)); }
	uint32_t written() const { return n_; }

private:
	uint8_t *put(uint8_t *slot8, uint16_t *slot16, uint32_t size)
	{
		uint8_t *p = at_ != nullptr ? at_ + n_ : nullptr;
		if (p != nullptr) {
			memset(p, 0, size);
			if (slot8 != nullptr)
				*slot8 = uint8_t(size);
			if (slot16 != nullptr)
				*slot16 = uint16_t(size);
		}
		n_ += size;
		return p;
	}
	uint8_t *at_;
	uint32_t n_ = 0;
};

uint32_t
queues_of(const vpci_node *n)
{
	return (n->vn_flags & VN_COS8) ? 8 : 4;
}

bool
oam_counted(const vpci_node *n)
{
	return (n->vn_flags & (VN_OAM | VN_PASSIVE_OAM)) || n->oam != nullptr;
}

void
copy_to(uint8_t *p, const void *src, uint32_t size)
{
	if (p != nullptr)
		memcpy(p, src, size);
}

// The section: with msg and at null only its size.
uint32_t
build(const vpci_node *n, bool summary, rts_ifvcm *msg, uint8_t *at)
{
	vcinfo_writer w(at);
	// Slots exist only with a message; sizes need none.
	uint8_t dummy8[7] = {};
	uint16_t dummy16[4] = {};
	uint8_t dummy8b[3] = {};
	uint8_t *l8 = msg != nullptr ? msg->len8 : dummy8;
	uint16_t *l16 = msg != nullptr ? msg->len16 : dummy16;
	uint8_t *l8b = msg != nullptr ? msg->len8b : dummy8b;
	const uint8_t *t = n->vn_traffic;

	if (uint8_t *p = w.head()) {
		atm_vcinfo_head h = {};
		if (t != nullptr) {
			h.avh_epd = vinfo_u32(t, VINFO_EPD);
			h.avh_epd_plp1 = vinfo_u32(t, VINFO_EPD_PLP1);
			h.avh_weight = vinfo_u16(t, VINFO_WEIGHT);
			h.avh_sched = vinfo_u32(t, VINFO_TRUNKBW);
			if (n->vn_flags & VN_COS) {
				h.avh_hpq_full = t[VINFO_HPQ_FULL];
				h.avh_hpq = t[VINFO_HPQ];
			}
		}
		h.avh_flags = uint16_t(n->vn_flags & ~AVH_UP);
		if (n->vn_flags & VN_UP)
			h.avh_flags |= AVH_UP;
		memcpy(p, &h, sizeof h);
	}
	if (t != nullptr && (n->vn_flags & VN_SUBSCRIBED))
		copy_to(w.put8(&l8[ATM_VCI_L8_SHAPE], ATM_VCI_SHAPE), t + VINFO_PEAK, ATM_VCI_SHAPE);
	if (t != nullptr && (n->vn_flags & VN_OAM))
		copy_to(w.put8(&l8[ATM_VCI_L8_OAMPARM], ATM_VCI_OAMPARM), t + VINFO_OAM_PERIOD,
		    ATM_VCI_OAMPARM);
	if (t != nullptr && (n->vn_flags & VN_COS)) {
		// Each queue's entry, then its class name: this system keeps no
		// class names on the device, so the name stays zero.
		const uint32_t nq = queues_of(n);
		if (uint8_t *p = w.put8(&l8[ATM_VCI_L8_COSQ], nq * ATM_VCI_COSQ_ENTRY))
			for (uint32_t q = 0; q < nq; q++)
				memcpy(p + q * ATM_VCI_COSQ_ENTRY, t + VINFO_COSQ + q * VINFO_Q_LEN,
				    VINFO_Q_LEN);
	}
	if (n->vn_flags & VN_INARP)
		copy_to(w.put8(&l8[ATM_VCI_L8_INARP], ATM_VCI_INARP), n->vn_inarp, ATM_VCI_INARP);
	if (oam_counted(n))
		copy_to(w.put8(&l8[ATM_VCI_L8_OAMSTATS], ATM_VCI_OAMSTATS), &n->vn_oamstats,
		    ATM_VCI_OAMSTATS);
	if (!summary) {
		const ifvc *vc = &n->vn_vc;
		ifvc_statblk b;
		if (ifvc_sum_stats(vc->ifvc_stats[IFVC_PFE_CUR], vc->ifvc_stats2[IFVC_LOCAL_CUR], &b))
			copy_to(w.put8(&l8[ATM_VCI_L8_TRAFFIC], ATM_VCI_TRAFFIC), &b, ATM_VCI_TRAFFIC);
		if (ifvc_sum_stats(vc->ifvc_stats[IFVC_PFE_BASE], vc->ifvc_stats2[IFVC_LOCAL_BASE],
		    &b))
			copy_to(w.put8(&l8[ATM_VCI_L8_TRAFFIC_BASE], ATM_VCI_TRAFFIC), &b,
			    ATM_VCI_TRAFFIC);
		if (auto *x = static_cast<const atm_vc_xstats *>(vc->ifvc_stats[ATM_VC_XSTATS])) {
			const uint32_t nq = queues_of(n);
			copy_to(w.put16(&l16[ATM_VCI_L16_Q32], nq * ATM_VCI_Q32), x->xs_q,
			    nq * ATM_VCI_Q32);
			copy_to(w.put16(&l16[ATM_VCI_L16_Q32_BASE], nq * ATM_VCI_Q32), x->xs_q_base,
			    nq * ATM_VCI_Q32);
			copy_to(w.put16(&l16[ATM_VCI_L16_Q48], nq * ATM_VCI_Q48), x->xs_q2,
			    nq * ATM_VCI_Q48);
			copy_to(w.put16(&l16[ATM_VCI_L16_Q48_BASE], nq * ATM_VCI_Q48), x->xs_q2_base,
			    nq * ATM_VCI_Q48);
			if (uint8_t *p = w.put8(&l8b[ATM_VCI_L8B_EXTRA], ATM_VCI_EXTRA)) {
				memcpy(p, x->xs_extra64, sizeof x->xs_extra64);
				memcpy(p + sizeof x->xs_extra64, x->xs_extra32, sizeof x->xs_extra32);
			}
		}
	}
	copy_to(w.put8(&l8b[ATM_VCI_L8B_MEDIA0], ATM_VCI_MEDIA), &n->vn_media[0], ATM_VCI_MEDIA);
	copy_to(w.put8(&l8b[ATM_VCI_L8B_MEDIA1], ATM_VCI_MEDIA), &n->vn_media[1], ATM_VCI_MEDIA);
	return w.written();
}
static_assert(sizeof(atm_vc_xstats::xs_extra64) + sizeof(atm_vc_xstats::xs_extra32) ==
    ATM_VCI_EXTRA);
static_assert(sizeof(atm_oam_stats) == ATM_VCI_OAMSTATS);
static_assert(sizeof(vpci_node::vn_inarp) == ATM_VCI_INARP);
static_assert(sizeof(ifvc_statblk) == ATM_VCI_TRAFFIC);
static_assert(VINFO_OAM_PERIOD - VINFO_PEAK == ATM_VCI_SHAPE);

} // namespace

int
atm_vcinfo(ifvc *vc, uint8_t kind, void *area, ifl *l, uint32_t *word, int op, const void *rq)
{
	static const char fn[] = "atm_vcinfo";
	if (word != nullptr) {
		if (l == nullptr || l->ifl_ifd == nullptr)
			return ENOENT;
		if (op == 3)
			return EOPNOTSUPP;
		vpci_node *n = atm_get_vcinode(l, *word);
		if (op == 1 || op == 2) {
			if (n == nullptr) {
				kern_log(LOG_WARNING, "%s(%s): vcn NULL for vci 0x%x\n", fn,
				    l->ifl_ifd->ifd_name, *word);
				return ENOENT;
			}
			if (!vlx_cap_p->is_state_replica)
				return 0;
			const auto *r = static_cast<const rts_ifvc_rq *>(rq);
			const atm_master_vc m = {r != nullptr ? r->vcflags : n->vn_flags,
			    atm_replica_vc_oam_state()};
			return atm_vcconfig(l, n, op, &m);
		}
		if (n == nullptr)
			return ENOENT;
		*word = n->vn_vc.ifvc_num;
		return 0;
	}
	if (vc == nullptr || vc->ifvc_ifl == nullptr || atm_ifd(vc->ifvc_ifl->ifl_ifd) == nullptr)
		return 0;
	const auto *n = reinterpret_cast<const vpci_node *>(vc);
	const bool summary = kind != 0;
	auto *a = static_cast<rts_ifvc_area *>(area);
	if (a == nullptr)
		return int(build(n, summary, nullptr, nullptr) / 4);
	auto *msg = reinterpret_cast<rts_ifvcm *>(a->message);
	return int(build(n, summary, msg, a->message + sizeof(rts_ifvcm) + a->offset));
}

} // namespace kernel
