// What a second-generation card is told when it opens a circuit: early
// packet discard thresholds and queue weights derived from the rates and
// the card model, the checks made before the circuit is added, the
// OPEN_VC payload and the low word of the circuit's cookie.

#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_var.h"
#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_rate.h"
#include "netwan/atm/atm_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// By card model: the cell payload rate (b/s), the largest EPD threshold
// (cells) and the number of RED profiles.
struct corra_model {
	uint16_t cm_pictype;
	// This is the rate of the 48 payload bytes of each cell; atm_check_trunk_bandwidth scales it
	// up to whole 53-byte cells.
	uint64_t cm_rate;
	uint32_t cm_max_epd;
	uint8_t cm_red_ids;
};
constexpr corra_model models[] = {
	{549, 135631698, 212992, 32}, {551, 30801509, 212992, 32}, {552, 30801509, 106496, 16},
	{553, 40038968, 212992, 32}, {554, 40038968, 106496, 16}, {661, 2170107168ull, 425984, 32},
};
constexpr corra_model other_model = {0, 542526792, 425984, 32};
constexpr uint16_t PIC_661 = 661;
constexpr uint32_t MIN_EPD = 48;

// A null device or a PIC type missing from the table gets other_model, so callers always have a
// nonzero rate to divide by.
const corra_model &
model_of(const ifd *d)
{
	if (d != nullptr)
		for (const corra_model &m : models)
			if (m.cm_pictype == d->ifd_pictype)
				return m;
	return other_model;
}

// The payload's fields (host order; the sender puts them on the wire).
constexpr uint32_t
	P_DEV = 0, P_SEQ = 4, P_HANDLE = 6, P_HDR = 8, P_PEAK = 12, P_SUSTAIN = 16, P_BURST = 20,
	P_Q = 36, P_CBSIZE = 132, P_TRUNKW = 134, P_CBR = 136, P_TOS = 137, P_VCMODE = 138,
	P_ENCAP = 139, P_FLAGS = 141, P_HPQ_SHARED = 142, P_FMTID = 144, P_HPQ = 146,
	P_SAR = 147, P_CBTIMEOUT = 148, P_RETRY = 149;
// Offsets inside one 12-byte queue record. Eight records from P_Q end at 36 + 8 * 12 = 132,
// exactly where P_CBSIZE starts, so neither the record nor the queue count can grow without moving
// the later fields.
constexpr uint32_t PQ_WEIGHT = 0, PQ_FLAGS = 2, PQ_RED = 3, PQ_EPD = 4, PQ_EPD_PLP1 = 8;
enum : uint8_t {
	PF_COS = 0x01, PF_WEIGHT = 0x02, PF_COS8 = 0x04, PF_CELLHDR = 0x08, PF_EPD_COMPUTED = 0x40,
};
enum : uint8_t { PQF_RED = 0x01, PQF_PLP1 = 0x02 };
enum : uint8_t { VCMODE_PLAIN = 0, VCMODE_F4 = 5 };
// The unit's cell-mode word.
enum : uint8_t { CM_SAR3 = 0x01, CM_BUNDLE = 0x06, CM_HDRBIT = 0x08 };

// One counter serves all devices. It advances only for circuits with a nonzero class, and the
// payload carries its low 16 bits, so the number wraps after 65535.
uint32_t seq_num;

// Stores into the circuit's configuration block low byte first, so 0x1234 becomes 34 12 00 00,
// whatever the host's order.
void
vset32(uint8_t *p, uint32_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[off + i] = uint8_t(v >> (8 * i));
}

uint32_t
nqueues(const uint8_t *b)
{
	return (vinfo_u16(b, VINFO_FLAGS) & VI_COS8) ? 8 : 4;
}

const uint8_t *
queue(const uint8_t *b, uint32_t q)
{
	return b + VINFO_COSQ + q * VINFO_Q_LEN;
}

bool
f4(const vpci_node *n)
{
	return n != nullptr && (n->vn_chan_flag & ATM_F4_CHAN);
}

bool
vp_mode(const aifl *u)
{
	return u != nullptr && (u->al_xckind == ATM_XC_TRUNK1 || u->al_xckind == ATM_XC_TRUNK2);
}

uint8_t
nibble(const ifd *d)
{
	const aifd *a = atm_ifd(d);
	return a != nullptr ? a->aifd_portmode & 0xf0 : 0;
}

// A threshold equal to the card's maximum still passes. Zero passes as well; it stands for a value
// not given, which the fill step can compute.
int
check_epd(const ifd *d, const uint8_t *b)
{
	const uint32_t max = corra_max_epd(d), epd = vinfo_u32(b, VINFO_EPD),
	    plp1 = vinfo_u32(b, VINFO_EPD_PLP1);
	if (epd > max || plp1 > max) {
		kern_log(LOG_ERR, "%s:(%s) EPD threshold %d (plp1 %d) exceeds max %d\n",
		    "if_pfe_atm_vpci2_add_check_params", d->ifd_name, int(epd), int(plp1), int(max));
		return EINVAL;
	}
	return 0;
}

// Type of service and rates (step 2 of both payload forms); with weights,
// an unshaped circuit's weight goes to queue 0.
void
fill_rates(const uint8_t *b, uint8_t *p, bool weights)
{
	// Set first so that a missing block, class 0 and an unknown class all end up as UBR.
	p[P_TOS] = ATM_TOS_UBR;
	if (b == nullptr)
		return;
	const uint8_t kind = b[VINFO_CLASS];
	if (kind == 0) {
		// Queue 0's weight is sent only when configured, and the flag tells the card that the
		// field counts.
		if (weights && (vinfo_u16(b, VINFO_FLAGS) & VI_WEIGHT)) {
			atm_put16(p, P_Q + PQ_WEIGHT, vinfo_u16(b, VINFO_WEIGHT));
			p[P_FLAGS] |= PF_WEIGHT;
		}
		return;
	}
	atm_put16(p, P_SEQ, uint16_t(seq_num++));
	switch (kind) {
	case 1:
		p[P_TOS] = ATM_TOS_102;
		p[P_CBR] = b[VINFO_CBR];
		break;
	case 2:
		p[P_TOS] = ATM_TOS_101;
		break;
	case 3:
		p[P_TOS] = ATM_TOS_103;
		break;
	default:
		// An unknown class keeps UBR, yet its rates are still copied below.
		kern_log(LOG_WARNING, "%s: Invalid type of service (%d) using UBR\n",
		    "if_pfe_atm_vpci2_add_fill_ipc_msg", int(kind));
		break;
	}
	atm_put32(p, P_PEAK, vinfo_u32(b, VINFO_PEAK));
	atm_put32(p, P_SUSTAIN, vinfo_u32(b, VINFO_SUSTAIN));
	atm_put16(p, P_BURST, uint16_t(vinfo_u32(b, VINFO_BURST)));
}

// Step 1 of both forms: the EPD threshold of queue 0 (computed when none
// is given and no queues are), the PLP1 threshold.
void
fill_epd(ifd *d, uint8_t *b, uint8_t *p)
{
	const uint16_t fl = vinfo_u16(b, VINFO_FLAGS);
	uint32_t epd = vinfo_u32(b, VINFO_EPD);
	// With queues configured, if_pfe_corra_cos_fill_ipc_msg works out a threshold for each queue
	// instead.
	if (epd == 0 && !(fl & VI_COS)) {
		// Class 0 has no rate, and rate 0 makes if_pfe_atm_epd use its default.
		const uint32_t rate = b[VINFO_CLASS] != 0 ? vinfo_u32(b, VINFO_SUSTAIN) : 0;
		if_pfe_atm_epd(d, &epd, rate);
		// Written back so that the circuit's configuration shows the threshold the card was given.
		vset32(b, VINFO_EPD, epd);
		p[P_FLAGS] |= PF_EPD_COMPUTED;
	}
	atm_put32(p, P_Q + PQ_EPD, epd);
	if (fl & VI_EPD_PLP1) {
		atm_put32(p, P_Q + PQ_EPD_PLP1, vinfo_u32(b, VINFO_EPD_PLP1));
		p[P_Q + PQ_FLAGS] |= PQF_PLP1;
	}
}

// Step 4 and 6 of both forms: what names the circuit.
void
fill_circuit(ifd *d, ifl *l, vpci_node *n, uint32_t key, uint8_t *p)
{
	const aifl *u = atm_ifl(l);
	const uint8_t cm = u != nullptr ? u->al_cellmode : 0;
	p[P_FMTID] = n->vn_fmtid;
	atm_put16(p, P_HANDLE, n->vn_ifvc_index);
	(void)if_pfe_corra_sar_mode(d, l, n, p);
	// The key holds the VPI in bits 16 to 27 and the VCI in the low 16 bits: 0x00050020 is VPI 5,
	// VCI 32.
	atm_put32(p, P_HDR, atm_get_hdr(d, key >> 16 & 0xfff, key & 0xffff, 0, (cm & CM_HDRBIT) ? 1 : 0,
	    vp_mode(u)));
	// Flags are added with OR, as earlier steps have already set theirs in this byte.
	if (cm & CM_HDRBIT)
		p[P_FLAGS] |= PF_CELLHDR;
	p[P_ENCAP] = (l->ifl_encaps == ATMU_ETHER || l->ifl_encaps == ATMU_PPPOE) ? 1 : 0;
	atm_put32(p, P_DEV, d->ifd_index);
	p[P_RETRY] = atm_pending_retried(n) ? 1 : 0;
}

} // namespace

uint32_t
corra_max_epd(const ifd *d)
{
	return model_of(d).cm_max_epd;
}

uint32_t
if_pfe_atm_epd(const ifd *d, uint32_t *threshold, uint32_t rate)
{
	// A configured threshold is returned untouched, without the limits applied below; check_epd
	// tests the circuit's own values beforehand.
	if (*threshold != 0)
		return *threshold;
	const corra_model &m = model_of(d);
	// The threshold is the rate's share of the card's maximum, multiplied in 64 bits because the
	// product exceeds 32. On PIC 551, 1000000 b/s gives 1000000 * 212992 / 30801509 = 6914 cells,
	// 5000 b/s gives 34 and is raised to 48, and rate 0 takes a hundredth of the maximum, 2129.
	const uint64_t c = rate != 0 ? uint64_t(rate) * m.cm_max_epd / m.cm_rate : m.cm_max_epd / 100;
	*threshold = c > m.cm_max_epd ? m.cm_max_epd : c < MIN_EPD ? MIN_EPD : uint32_t(c);
	return *threshold;
}

int
atm_check_trunk_bandwidth(const ifd *d, const uint8_t *b)
{
	if (!vinfo_trunk(b))
		return 0;
	// Converts the payload rate to a rate of whole cells: PIC 551 allows 30801509 / 48 * 53 =
	// 34009994 b/s. The division comes first and drops the remainder.
	const uint64_t max = model_of(d).cm_rate / 48 * 53;
	const uint32_t bw = vinfo_u32(b, VINFO_TRUNKBW);
	if (bw > max) {
		kern_log(LOG_ERR, "%s:(%s) trunk bandwidth %d exceeds max %d\n",
		    "atm_check_trunk_bandwidth", d != nullptr ? d->ifd_name : "", int(bw), int(max));
		return EINVAL;
	}
	return 0;
}

uint16_t
get_trunk_weight(const uint8_t *b)
{
	if (!vinfo_trunk(b))
		return 0;
	// Weight in steps of 500 kb/s, rounded to the nearest: 1300000 gives 3. A small trunk such as
	// 100000 would round to 0 and is raised to 1.
	const uint32_t w = (vinfo_u32(b, VINFO_TRUNKBW) + 250000u) / 500000u;
	return uint16_t(w == 0 ? 1 : w);
}

uint16_t
if_pfe_atm_cos_weight(const uint8_t *b, uint32_t q, uint32_t rate)
{
	const uint8_t *e = queue(b, q);
	uint64_t w = vinfo_u16(e, VQ_WEIGHT);
	// Scaled weights grow with the circuit's rate, by one for each 10 Mb/s, held between 3 and 20.
	// At 45000000 b/s the factor is 4, so weight 25 becomes 100. Circuits in a trunk keep factor
	// 1.
	if (e[VQ_FLAGS] & VQ_SCALED) {
		uint32_t f = 1;
		if (!vinfo_trunk(b)) {
			f = rate / 10000000u;
			f = f > 20 ? 20 : f <= 2 ? 3 : f;
		}
		w *= f;
		// A high priority queue that shares its bandwidth is divided by the number of weighted
		// queues less one, rounding up. With four weighted queues, 100 becomes (100 + 2) / 3 = 34.
		if (q == b[VINFO_HPQ] && !(b[VINFO_HPQ_FULL] & 0x1)) {
			uint32_t n = 0;
			for (uint32_t i = 0; i < nqueues(b); i++)
				n += vinfo_u16(queue(b, i), VQ_WEIGHT) != 0;
			if (n > 0)
				n--;
			if (n > 1)
				w = (w + n - 1) / n;
		}
	}
	// The result stays within 1 to 0x7fff, so a queue configured with weight 0 still gets 1.
	return w > 0x7fff ? 0x7fff : w == 0 ? 1 : uint16_t(w);
}

int
if_pfe_atm_vpci2_add_check_params(ifl *l, const uint8_t *b)
{
	if (b == nullptr)
		return 0;
	ifd *d = l->ifl_ifd;
	if (int e = check_epd(d, b))
		return e;
	// Class 0 carries no rates, so there is nothing to check for it.
	if (b[VINFO_CLASS] != 0)
		if (int e = atm_check_rates(d, atm_ifd(d), b))
			return e;
	return atm_check_trunk_bandwidth(d, b);
}

int
if_pfe_corra_cos_fill_ipc_msg(ifl *l, uint8_t *b, uint8_t *p)
{
	static const char fn[] = "if_pfe_corra_cos_fill_ipc_msg";
	ifd *d = l->ifl_ifd;
	const bool trunk = vinfo_trunk(b);
	const uint32_t trunkbw = vinfo_u32(b, VINFO_TRUNKBW), nq = nqueues(b);
	// Relies on fill_rates having set the service type and the sustained rate in p. A UBR circuit
	// without trunk bandwidth offers no rate to divide among the queues.
	if (p[P_TOS] == ATM_TOS_UBR && trunkbw == 0) {
		kern_log(LOG_ERR, "%s: VC tunnel is not supported for UBR\n", fn);
		return EINVAL;
	}
	const uint8_t hpq = b[VINFO_HPQ];
	// Valid queues are 0 to 3, or 0 to 7 with eight queues.
	if (hpq >= nq) {
		kern_log(LOG_ERR, "%s: VC tunnel high priority queue %d is invalid\n", fn, int(hpq));
		return E2BIG;
	}
	p[P_FLAGS] |= PF_COS | (nq == 8 ? PF_COS8 : 0);
	p[P_HPQ_SHARED] = (b[VINFO_HPQ_FULL] & 0x1) ? 0 : 1;
	p[P_HPQ] = hpq;
	const uint32_t rate = atm_get32(p, P_SUSTAIN);
	uint64_t sum = 0;
	// All weights are needed before any share can be computed, hence a separate pass. Each is at
	// least 1, so the sum is not zero.
	for (uint32_t q = 0; q < nq; q++) {
		const uint16_t w = if_pfe_atm_cos_weight(b, q, rate);
		atm_put16(p, P_Q + 12 * q + PQ_WEIGHT, w);
		sum += w;
	}
	const uint32_t reds = model_of(d).cm_red_ids;
	for (uint32_t q = 0; q < nq; q++) {
		uint8_t *e = b + VINFO_COSQ + q * VINFO_Q_LEN;
		uint8_t *o = p + P_Q + 12 * q;
		// A queue with a RED profile gets no EPD threshold: the loop moves on once the profile
		// number is checked against the model's count.
		if (e[VQ_FLAGS] & VQ_HAS_RED) {
			if (e[VQ_RED] >= reds) {
				kern_log(LOG_ERR, "%s: %s.%d queue %d RED profile is invalid\n", fn,
				    d->ifd_name, int(l->ifl_unit), int(q));
				return EINVAL;
			}
			o[PQ_FLAGS] |= PQF_RED;
			o[PQ_RED] = e[VQ_RED];
			continue;
		}
		uint16_t w;
		memcpy(&w, o + PQ_WEIGHT, 2);
		const uint64_t base = trunk ? trunkbw : rate;
		// The queue's part of the trunk or circuit rate: weight 30 of a sum of 100 at 20000000 b/s
		// is 6000000.
		uint32_t share = sum != 0 ? uint32_t(base * w / sum) : 0;
		// A share of 0 would be read by if_pfe_atm_epd as no rate at all and earn a hundredth of
		// the maximum; 1 leads to the minimum threshold instead.
		if (share == 0)
			share = 1;
		uint32_t epd = vinfo_u32(e, VQ_EPD);
		if_pfe_atm_epd(d, &epd, share);
		vset32(e, VQ_EPD, epd);
		atm_put32(o, PQ_EPD, epd);
		if (e[VQ_FLAGS] & VQ_HAS_PLP1) {
			const uint32_t plp1 = vinfo_u32(e, VQ_EPD_PLP1);
			atm_put32(o, PQ_EPD_PLP1, plp1);
			o[PQ_FLAGS] |= PQF_PLP1;
			kern_log(LOG_DEBUG, "%s: (%s.%d) DUAL EPD: epd=%d epdplp1=%d\n", fn, d->ifd_name,
			    int(l->ifl_unit), int(epd), int(plp1));
		}
	}
	return 0;
}

uint8_t
if_pfe_atm_vc2_mode(const ifd *d)
{
	// The high half of the port mode picks the cell relay mode; any value other than 0x40 and
	// 0x80, including a device without ATM data, gives 1.
	const uint8_t m = nibble(d);
	return m == 0x40 ? 6 : m == 0x80 ? 7 : 1;
}

int
if_pfe_corra_sar_mode(ifd *d, ifl *l, const vpci_node *n, uint8_t *p)
{
	static const char fn[] = "if_pfe_corra_sar_mode";
	const uint8_t m = nibble(d);
	// A mismatch between port mode and encapsulation is only logged, and the open goes on. ILMI
	// and F4 control circuits are exempt.
	if (!(n->vn_flags & VN_ILMI) && !f4(n)) {
		if ((m == 0x10 || m == 0x40 || m == 0x80) && l->ifl_encaps != ATMU_CELL_RELAY)
			kern_log(LOG_WARNING, "%s: %s.%d Please make sure encapsulation is "
			    "atm-ccc-cell-relay for L2 circuit cell mode\n", fn, d->ifd_name,
			    int(l->ifl_unit));
		else if (m == 0x20 && l->ifl_encaps != ATMU_CCC)
			kern_log(LOG_WARNING, "%s: %s.%d Please make sure encapsulation is "
			    "atm-ccc-vc-mux for L2 circuit AAL5 mode\n", fn, d->ifd_name,
			    int(l->ifl_unit));
	}
	const aifl *u = atm_ifl(l);
	const uint8_t cm = u != nullptr ? u->al_cellmode : 0;
	// The bundle bits are tested before the single-cell bit and win when both are set. A nonzero
	// cm also means that u is not null here.
	if (cm & CM_BUNDLE) {
		p[P_SAR] = m == 0x40 ? 4 : m == 0x80 ? 5 : 2;
		p[P_CBTIMEOUT] = uint8_t(u->al_cbtimeout);
		atm_put16(p, P_CBSIZE, u->al_cbsize);
	} else if (cm & CM_SAR3) {
		p[P_SAR] = 3;
	} else if (d->ifd_pictype == PIC_661) {
		// On other PICs the byte keeps the zero from the caller's memset.
		switch (l->ifl_encaps) {
		case ATMU_CCC:
		case ATMU_TCC:
		case ATMU_CCC43:
		case ATMU_CCC56:
			p[P_SAR] = 7;
			break;
		case ATMU_CELL_RELAY:
			p[P_SAR] = 6;
			break;
		default:
			p[P_SAR] = 0;
			break;
		}
	}
	return 0;
}

// The steps depend on each other: the payload is cleared, EPD and rates go in, then the queues,
// which read the service type and rate just written, and last the circuit's identity. Any error
// returns before the payload is complete, so the caller must not send it.
int
if_pfe_atm_vpci2_add_fill_ipc_msg(vpci_node *n, uint8_t *b, uint32_t key, uint8_t *p)
{
	static const char fn[] = "if_pfe_atm_vpci2_add_fill_ipc_msg";
	ifl *l = n->dn_ifl;
	ifd *d = l->ifl_ifd;
	memset(p, 0, ATM_IOCTL_PAYLOAD);
	const bool trunk = n->vn_flags & VN_TRUNK;
	if (b != nullptr) {
		fill_epd(d, b, p);
		if (trunk)
			atm_put16(p, P_TRUNKW, get_trunk_weight(b));
	}
	fill_rates(b, p, true);
	if (b != nullptr && (vinfo_u16(b, VINFO_FLAGS) & VI_COS))
		if (int e = if_pfe_corra_cos_fill_ipc_msg(l, b, p))
			return e;
	fill_circuit(d, l, n, key, p);
	// Cell relay and F4 circuits may have queues only as part of a trunk.
	if (l->ifl_encaps == ATMU_CELL_RELAY || f4(n)) {
		if ((p[P_FLAGS] & PF_COS) && !trunk) {
			kern_log(LOG_ERR, "%s: VC tunnel is not supported for cellrelay or F4 channel\n",
			    fn);
			return EINVAL;
		}
		// Cell relay is decided first, so an F4 channel on such a unit takes the port's mode and
		// not VCMODE_F4.
		p[P_VCMODE] = l->ifl_encaps == ATMU_CELL_RELAY ? if_pfe_atm_vc2_mode(d) : uint8_t(VCMODE_F4);
	} else {
		p[P_VCMODE] = VCMODE_PLAIN;
	}
	uint32_t hdr, epd, plp1;
	uint16_t weight, cbsize;
	memcpy(&hdr, p + P_HDR, 4);
	memcpy(&weight, p + P_Q + PQ_WEIGHT, 2);
	memcpy(&epd, p + P_Q + PQ_EPD, 4);
	memcpy(&plp1, p + P_Q + PQ_EPD_PLP1, 4);
	memcpy(&cbsize, p + P_CBSIZE, 2);
	if_pfe_atm_trace(d, ATM_TR_VC, "%s:(%s) ifd_index=%d vpi=%d vci=%d atm_hdr=0x%x tos=%d "
	    "vc_mode=%d weight=%d epd=%d epdplp1=%d encap=%d fmtid=%d sar_mode=%d bundle_size=%d "
	    "bundle_timeout=%d retry=%d\n", fn, d->ifd_name, int(d->ifd_index),
	    int(key >> 16 & 0xfff), int(key & 0xffff), hdr, int(p[P_TOS]), int(p[P_VCMODE]),
	    int(weight), int(epd), int(plp1), int(p[P_ENCAP]), int(p[P_FMTID]), int(p[P_SAR]),
	    int(cbsize), int(p[P_CBTIMEOUT]), int(p[P_RETRY]));
	return 0;
}

// Unlike the check for ordinary circuits, this one does not look at the trunk bandwidth.
int
if_pfe_atm_crvpi2_add_check_params(ifl *l, const uint8_t *b)
{
	if (b == nullptr)
		return 0;
	ifd *d = l->ifl_ifd;
	if (b[VINFO_CLASS] != 0)
		if (int e = atm_check_rates(d, atm_ifd(d), b))
			return e;
	return check_epd(d, b);
}

int
if_pfe_atm_crvpi2_add_fill_ipc_msg(vpci_node *n, uint8_t *b, uint32_t key, uint8_t *p, int action)
{
	static const char fn[] = "if_pfe_atm_crvpi2_add_fill_ipc_msg";
	ifl *l = n->dn_ifl;
	ifd *d = l->ifl_ifd;
	if_pfe_atm_trace(d, ATM_TR_VC, "%s:(%s) ifdindex=#%d, vci %d.%d \n", fn, d->ifd_name,
	    int(d->ifd_index), int(key >> 16 & 0xfff), int(key & 0xffff));
	memset(p, 0, ATM_IOCTL_PAYLOAD);
	if (b != nullptr)
		fill_epd(d, b, p);
	// No weight is sent for a cross-connect, so class 0 leaves just UBR here.
	fill_rates(b, p, false);
	fill_circuit(d, l, n, key, p);
	// Adding and opening are alike here; any action other than the two VPI ones counts as a port
	// cross-connect.
	const bool vpi = action == ATM_ADD_CRVPI || action == ATM_OPEN_CRVPI;
	p[P_VCMODE] = vpi ? 4 : 3;
	if_pfe_atm_trace(d, ATM_TR_VC, "%s:(%s) ifd_index=%d vpi=%d vci=%d atm_hdr=0x%x  tos=%d,  "
	    "vc_mode=%s weight=%d hiwat=%d chan_handle=%d fmtid=%d sar_mode=%d bundle_size=%d "
	    "bundle_timeout=%d retry=%d action=%d\n", fn, d->ifd_name, int(d->ifd_index),
	    int(key >> 16 & 0xfff), int(key & 0xffff), atm_get32(p, P_HDR), int(p[P_TOS]),
	    vpi ? "vpi promisc" : "port promisc", 0, int(atm_get32(p, P_Q + PQ_EPD)),
	    int(n->vn_ifvc_index), int(p[P_FMTID]), int(p[P_SAR]), 0, int(p[P_CBTIMEOUT]),
	    int(p[P_RETRY]), action);
	return 0;
}

uint32_t
if_pfe_corra_compute_cookie_low(ifl *l, const vpci_node *n, const uint8_t *b)
{
	const ifd *d = l->ifl_ifd;
	const uint16_t pic = d->ifd_pictype, port = d->ifd_port;
	uint32_t w = 0;
	if (b != nullptr && (vinfo_u16(b, VINFO_FLAGS) & VI_COS)) {
		const uint32_t nq = nqueues(b);
		w = pic == PIC_661 && nq == 8 ? 0x80008000u : 0x80000000u;
		// The port number goes where the card family expects it. Port 1 on PIC 549, 551 or 553
		// sets 0x4000. On 552 and 554 both port bits go to bit 13 and the lowest is repeated at
		// bits 20, 25 and 30, so port 3 adds 0x42106000.
		if (pic == 549 || pic == 551 || pic == 553)
			w |= uint32_t(port & 1) << 14;
		else if (pic == 552 || pic == 554)
			w |= uint32_t(port & 3) << 13 | uint32_t(port & 1) << 20 |
			    uint32_t(port & 1) << 25 | uint32_t(port & 1) << 30;
		static constexpr uint8_t shift[] = {9, 16, 21, 26};
		// Each queue with a RED profile puts its number at its own shift: profile 3 on queue 1
		// adds 3 << 16 = 0x30000.
		for (uint32_t q = 0; q < nq; q++) {
			const uint8_t *e = queue(b, q);
			if (!(e[VQ_FLAGS] & VQ_HAS_RED))
				continue;
			if (pic == PIC_661)
				w |= 8;
			w |= uint32_t(e[VQ_RED]) << shift[q % 4];
		}
	}
	// Cell relay sets this bit except on PIC 661, while an F4 channel on any other encapsulation
	// sets it on every PIC. Thus an F4 channel on a packet unit of PIC 661 without queues yields
	// 0x12.
	if ((l->ifl_encaps == ATMU_CELL_RELAY && pic != PIC_661) ||
	    (l->ifl_encaps != ATMU_CELL_RELAY && f4(n)))
		w |= 0x10;
	if (pic == PIC_661)
		w |= 2;
	return w;
}

} // namespace kernel
