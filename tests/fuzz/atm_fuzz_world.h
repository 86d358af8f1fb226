#pragma once
// The ATM world of the ATM fuzz targets: the IPv4 world of the inet
// targets, and two ATM devices (one of each card generation) with a unit
// of every encapsulation, each with one open circuit, OAM and InATMARP
// on, and IPv4 (with an address), IPv6 and ISO families where a unit
// carries them. Frames the kernel sends are checked and released; the
// queues the input feeds are run after every input.

#include "fuzz_packet.h"
#include "inet_fuzz_boot.h"

#include "net/if_stats.h"
#include "netiso/clnp.h"
#include "netiso/esis.h"
#include "netwan/atm/atm_input.h"
#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_oamcell.h"
#include "netwan/if_spppsubr.h"

namespace atmfuzz {

using namespace kernel;
using inetfuzz::fault;

constexpr uint8_t encaps[] = {ATMU_SNAP, ATMU_NLPID_LLC, ATMU_VCMUX, ATMU_PPP_VCMUX,
    ATMU_PPP_LLC, ATMU_NLPID, ATMU_CELL_RELAY, ATMU_ETHER, ATMU_PPP_MLLLC, ATMU_PPPOE, 99};
constexpr int NUNITS = sizeof encaps + 1;	// and the ILMI unit

struct atm_world_dev {
	ifd dev = {};
	aifd *a = nullptr;
	ifl units[NUNITS] = {};
	iff fams[NUNITS][3] = {};
	ifa addr = {};
	vpci_node *vc[NUNITS] = {};
	uint32_t cookie[NUNITS] = {};
};
inline atm_world_dev D[2];
inline uint32_t fake_now = 1000;
inline size_t frames_out;

inline int
card(ifl *, ifd *, uint32_t, uint32_t *cookie, const uint8_t *, vpci_node *n, int op)
{
	if (op == ATM_ADD_VC) {
		static uint32_t next = 0x00010000;
		*cookie = next;
		next += 0x00010000;
		n->vn_cookie2 = *cookie;
		n->vn_flags |= VN_COOKIE_OK;
	} else if (op == ATM_GET_VCINDEX) {
		*cookie = 0;
	}
	return 0;
}

// What the kernel sends: a cookie header and at most a cell or the
// largest reply (a target sending longer messages raises the bound).
inline int32_t frame_max = 256;
inline int
output(ifd *, mbuf *m)
{
	if (m_pkthdr(m).len < 4 || m_pkthdr(m).len > frame_max)
		fault("a frame out of its bounds");
	frames_out++;
	m_freem(m);
	return 0;
}

// Labelled packets stop at the MPLS input's door: that input has a
// target and a world of its own.
inline void
mpls_in(mbuf *m)
{
	if (m_pkthdr(m).len < 0)
		fault("a labelled packet of negative length");
	m_freem(m);
}

inline uint32_t clock_fn() { return fake_now; }
inline void arm_fn(uint32_t) {}

// Builds the two ports once: true on the call that built them, so a
// target can add its own hooks then.
inline bool
world_boot()
{
	static bool booted;
	if (booted)
		return false;
	booted = true;
	inetfuzz::boot();
	esis_init();
	sppp_init();
	atm_input_init();
	atm_inputs.mpls = mpls_in;
	atm_clock = clock_fn;
	atm_oam_arm = arm_fn;
	atm_pending_arm = arm_fn;
	for (int g = 0; g < 2; g++) {
		atm_world_dev &w = D[g];
		strcpy(w.dev.ifd_name, g ? "at-1/0/0" : "at-0/0/0");
		if (ifd_attach(&w.dev) != 0)
			fault("no device");
		w.a = atm_ifd_attach(&w.dev, uint8_t(g));
		w.a->aifd_caps = ATM_CAP_OAM;
		w.a->aifd_availbw = 1000000;
		w.a->aifd_vpci_action = card;
		w.a->aifd_oam_output = if_oam_output;
		w.dev.ifd_m.output = output;
		w.addr.ifa_addr[0] = 10;
		w.addr.ifa_addr[3] = uint8_t(1 + g);
		for (int i = 0; i < NUNITS; i++) {
			ifl &l = w.units[i];
			const bool ilmi = i == NUNITS - 1;
			l.ifl_unit = ilmi ? ATM_ILMI_UNIT : uint32_t(i);
			l.ifl_encaps = ilmi ? ATMU_SNAP : encaps[i];
			if (ifl_attach(&w.dev, &l, 0) != 0 || atm_ifl_attach(&l) == nullptr)
				fault("no unit");
			static const int afs[3] = {2, 28, 7};
			for (int f = 0; f < 3; f++) {
				w.fams[i][f].iff_af = uint8_t(afs[f]);
				w.fams[i][f].iff_ifl = &l;
				w.fams[i][f].iff_next = l.ifl_families;
				l.ifl_families = &w.fams[i][f];
			}
			w.fams[i][0].iff_addrs = &w.addr;
			uint8_t p[VINFO_LEN] = {};
			const uint16_t flags = VI_INARP;
			memcpy(p + VINFO_FLAGS, &flags, 2);
			const uint16_t period = 1;
			memcpy(p + VINFO_OAM_PERIOD, &period, 2);
			p[VINFO_OAM_UP] = 2;
			p[VINFO_OAM_DOWN] = 2;
			const uint32_t vpci = ilmi ? 16 : (1u << 16 | uint32_t(32 + i));
			if (atm_vpci_add(&l, &w.vc[i], __builtin_bswap32(vpci), &w.cookie[i], p) != 0)
				fault("no circuit");
		}
	}
	return true;
}

inline void
drain(ifqueue *q, void (*handler)(mbuf *))
{
	while (mbuf *m = ifq_dequeue(q)) {
		if (handler != nullptr)
			handler(m);
		else
			m_freem(m);
	}
}

// Runs every queue the input feeds.
inline void
run_queues()
{
	drain(&atm_oam_q, atm_oam_intr);
	drain(&atm_ilmi_q, atm_intr);
	drain(&sppp_intrq, nullptr);
	drain(&esisintrq, nullptr);
	drain(&arpintrq, nullptr);
}

// The card header of a frame for unit i of device g; cell: marked as one.
inline size_t
card_header(int g, int i, bool cell, uint8_t *out)
{
	const uint32_t c = D[g].cookie[i];
	if (g) {
		const uint8_t h[8] = {0, 0, uint8_t(cell ? 0x08 : 0), 0, uint8_t(c >> 24),
		    uint8_t(c >> 16), 0, 0};
		memcpy(out, h, 8);
		return 8;
	}
	memcpy(out, &c, 4);
	out[0] = cell ? 0x80 : 0;
	return 4;
}

// Packet input counters never run backwards past zero.
inline void
check_counters()
{
	for (auto &w : D) {
		if (w.a->aifd_ierrors > (1ull << 40))
			fault("device input errors ran backwards");
		for (int i = 0; i < NUNITS; i++) {
			const auto *s = static_cast<const if_traffic *>(w.vc[i]->vn_vc.ifvc_stats[2]);
			if (s != nullptr && s->iftr_ipackets > (1ull << 40))
				fault("circuit input count ran backwards");
		}
	}
}

// The frame of the card header and the input, split after cut bytes.
inline mbuf *
frame(int g, int i, bool cell, const uint8_t *data, size_t size, size_t cut)
{
	uint8_t buf[512];
	const size_t h = card_header(g, i, cell, buf);
	if (size > sizeof buf - h)
		size = sizeof buf - h;
	memcpy(buf + h, data, size);
	return fuzz_packet(buf, h + size, cut);
}

} // namespace atmfuzz
