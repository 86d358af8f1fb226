// Fuzz target for the Ethernet input: frames on four devices (untagged,
// one VLAN tag, two tags, a logical tunnel) with VLAN units in their
// VLAN-id trees. The first byte picks the device and whether the packet
// names its unit, the second where the frame is cut into two buffers;
// the rest is the frame. Every frame must end exactly once: delivered to
// the probe input, queued, or freed, with at most one drop counter moved,
// and no buffer outlives the input.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_var.h"
#include "net/netisr.h"
#include "sys/mbuf.h"

using namespace kernel;

namespace {

const uint8_t own_mac[6] = {0x52, 0x54, 0x00, 0xab, 0xcd, 0x01};
constexpr uint16_t TYPE_PROBE = 0x88B5;

struct dev_units {
	ifd dev;
	ifl units[4];
	std::vector<uint8_t> cfgs[4];
};
dev_units devs[4];
int delivered;
ifqueue iso_q, sna_q;

int
probe_input(ifl *, mbuf *m, int hdrlen)
{
	if (hdrlen < 0 || hdrlen > m_pkthdr(m).len)
		abort();	// a header longer than the frame was handed on
	delivered++;
	m_freem(m);
	return 0;
}
const ether_input_reg probe = {TYPE_PROBE, 0, 0, probe_input, 0};
const ether_input_reg probe_ip = {0x0800, 0, ETHER_IN_STRIP, probe_input, 0};

void
cfg(dev_units &d, int i, uint16_t outer, uint16_t inner, uint16_t tags, uint16_t otpid,
    uint16_t itpid)
{
	std::vector<uint8_t> &r = d.cfgs[i];
	r.assign(ETHER_VLAN_CFG_MINLEN, 0);
	r[0] = uint8_t(r.size());
	uint8_t *v = r.data() + ETHER_VLAN_PART_OFF;
	be16_put(v + 0, outer);
	be16_put(v + 2, inner);
	be16_put(v + 10, otpid);
	be16_put(v + 12, itpid);
	be16_put(v + 14, tags);
	if (ether_vid_add(&d.units[i], r.data(), nullptr) != 0)
		abort();
}

void
boot()
{
	host_kernel_init();
	host_mbuf_boot();
	ifinit(nullptr);
	const char *names[4] = {"ge-0/0/0", "ge-0/0/1", "ge-0/0/2", "lt-0/0/0"};
	const uint8_t hdrlens[4] = {14, 18, 22, 14};
	for (int k = 0; k < 4; k++) {
		dev_units &d = devs[k];
		strcpy(d.dev.ifd_name, names[k]);
		d.dev.ifd_fpc = 255;
		if (ether_ifattach(&d.dev, own_mac, nullptr) != 0)
			abort();
		ether_of(&d.dev)->ed_hdrlen = hdrlens[k];
		if (k == 3)
			d.dev.ifd_encaps = 44;
		const uint32_t units[4] = {0, 10, 20, 32767};
		const uint8_t encaps[4] = {14, 57, 27, 14};
		for (int i = 0; i < 4; i++) {
			d.units[i].ifl_unit = units[i];
			d.units[i].ifl_encaps = k == 3 ? encaps[i] : 14;
			if (ifl_attach(&d.dev, &d.units[i], 0) != 0)
				abort();
		}
	}
	cfg(devs[1], 1, 10, 4095, 1, 0x8100, 0x8100);
	cfg(devs[1], 2, 20, 4095, 1, 0x88A8, 0x8100);
	cfg(devs[2], 1, 10, 100, 2, 0x88A8, 0x8100);
	cfg(devs[2], 2, 10, 101, 2, 0x8100, 0x8100);
	cfg(devs[3], 1, 10, 4095, 1, 0x8100, 0x8100);
	if (ether_register_input(&probe) != 0 || ether_register_input(&probe_ip) != 0)
		abort();
	ifq_init(&iso_q, "isoq", 1 << 20, 1000, 100);
	ifq_init(&sna_q, "snaq", 1 << 20, 1000, 100);
	netisr_register(NETISR_ISO, [](mbuf *m) { m_freem(m); }, &iso_q, 0);
	netisr_register(NETISR_SNA, [](mbuf *m) { m_freem(m); }, &sna_q, 0);
}

int
drain(ifqueue *q)
{
	int n = 0;
	while (mbuf *m = ifq_dequeue(q)) {
		m_freem(m);
		n++;
	}
	return n;
}

} // namespace

FUZZ_TARGET(boot, 2, 2 + size_t(MHLEN))
{
	dev_units &d = devs[data[0] & 3];
	ether_ifd *e = ether_of(&d.dev);
	const u_int mbufs = mbstat.m_mbufs;
	mbuf *m = fuzz_packet(data + 2, size - 2, data[1]);
	if (m == nullptr)
		return;
	// Bits 2-3: the unit the packet names (0: none).
	int named = (data[0] >> 2) & 3;
	if (named != 0)
		m_pkthdr(m).rcv_ifl_index = d.units[named].ifl_index;
	const uint32_t noifl = e->ed_noifl, badtag = e->ed_badtag;
	const uint64_t unknown = e->ed_unknown;
	const int before = delivered;
	int r = ether_input(&d.dev, m);
	if (r != 0 && r != ETHER_INPUT_NOIFL)
		abort();
	int queued = drain(&iso_q) + drain(&sna_q);
	int moved = int(e->ed_noifl - noifl) + int(e->ed_badtag - badtag) +
	    int(e->ed_unknown - unknown);
	if (moved > 1 || delivered - before + queued + moved > 1)
		abort();	// a frame ended twice
	if (mbstat.m_mbufs != mbufs)
		abort();	// a buffer outlived the input
}
