// Fuzz target for the slow-protocol receive path and the LACPDU decoder:
// frames on the two members of a bundle (one with an 18-byte link
// header), through the subtype demultiplexer, the marker responder and
// the LACP and OAM software interrupts into the kernel's 802.3ad machines
// or the daemons' sockets. The first byte picks the member, who runs LACP, the
// bundle's LACP mode and whether the clock runs after the frame; the
// second where the frame is cut into two buffers; the rest is the frame.
// Every frame must end, no buffer may outlive the input, a marker gets at
// most one response, and the machines stay in their states.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/agg/if_802_3ad.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_oam.h"
#include "net/agg/if_lacp.h"
#include "net/if_var.h"
#include "net/netisr.h"
#include "sys/callout.h"
#include "sys/mbuf.h"

using namespace kernel;

namespace {

const uint8_t own_sys[6] = {0x02, 0xaa, 0, 0, 0, 1};

ifd ae;
ae_bundle aeb;
aeifd_lacp agg;
ifd member[2];
ifl unit[2];
int responses, lacpdus;

int
output(ifd *, mbuf *m)
{
	const uint8_t *f = mtod<const uint8_t *>(m);
	int hdr = m->len >= 18 && f[12] == 0x81 && f[13] == 0 ? 18 : 14;
	if (m->len > hdr + 2 && f[hdr] == 2 && f[hdr + 2] == 2)
		responses++;
	else
		lacpdus++;
	m_freem(m);
	return 0;
}

void
boot()
{
	host_kernel_init();
	host_mbuf_boot();
	ifinit(nullptr);
	lacp_initialize();
	ethoam_init();
	memcpy(lacp_system_vars.mac, own_sys, 6);
	strcpy(ae.ifd_name, "ae0");
	ae.ifd_ae = &aeb;
	aeb.ae_lacp = &agg;
	agg.al_ifd = &ae;
	agg.al_admin_key = 1;
	if (ifd_attach(&ae) != 0)
		abort();
	for (int i = 0; i < 2; i++) {
		snprintf(member[i].ifd_name, sizeof(member[i].ifd_name), "ge-0/0/%d", i);
		const uint8_t mac[6] = {0x52, 0x54, 0, 0, 0, uint8_t(i + 1)};
		if (ether_ifattach(&member[i], mac, nullptr) != 0)
			abort();
		ether_of(&member[i])->ed_hdrlen = i == 0 ? 14 : 18;
		member[i].ifd_m.output = output;
		member[i].ifd_bundle = &ae;
		member[i].ifd_agg_slot = uint8_t(i);
		if (ifl_attach(&member[i], &unit[i], 0) != 0)
			abort();
		lacp_port &p = agg.al_ports[i];
		p.lp_ifd = &member[i];
		p.lp_cfg_port = uint16_t(i + 1);
		p.lp_cfg_admin_key = 1;
		lacp_init(&p);
	}
}

void
check_port(const lacp_port &p)
{
	if (p.lp_rcv_state > LACP_RCV_CURRENT || p.lp_mux_state > LACP_MUX_COLLECTING_DISTRIBUTING ||
	    p.lp_periodic_state > LACP_PERIODIC_TX || agg.al_nselected > 2)
		abort();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_once(boot);
	if (size < 2 || size > 2 + size_t(MHLEN) + size_t(MLEN))
		return 0;
	const int k = data[0] & 1;
	const bool kernel_lacp = data[0] & 2;
	const uint16_t mode = uint16_t(1 + (data[0] >> 2) % 3);
	const int secs = (data[0] >> 4) & 7;
	lacp_in_userspace = kernel_lacp ? 0 : 1;
	agg.al_mode = mode;
	agg.al_periodic = (data[0] & 0x80) ? LACP_PERIODIC_SLOW : LACP_PERIODIC_FAST;
	for (int i = 0; i < 2; i++) {
		lacp_port &p = agg.al_ports[i];
		lacp_cleanup(&p);
		memset(static_cast<void *>(&p), 0, sizeof(p));
		p.lp_ifd = &member[i];
		p.lp_cfg_port = uint16_t(i + 1);
		p.lp_cfg_admin_key = 1;
		lacp_init(&p);
		if (kernel_lacp)
			lacp_state_init(member[i].ifd_name, &agg, &p);
	}
	agg.al_nselected = 0;
	const u_int mbufs = mbstat.m_mbufs;
	mbuf *m = fuzz_packet(data + 2, size - 2, data[1]);
	if (m == nullptr)
		return 0;
	m_pkthdr(m).rcv_ifl_index = unit[k].ifl_index;
	responses = 0;
	i802_3_slow_recv_input(m);
	lacp_softintr(nullptr);
	ethoam_lfm_softintr(nullptr);
	for (int t = 0; t < secs * hz; t++)
		callout_tick();
	if (responses > 1)
		abort();	// a marker answered twice
	for (const lacp_port &p : agg.al_ports)
		check_port(p);
	for (int i = 0; i < 2; i++) {
		lacp_cleanup(&agg.al_ports[i]);
	}
	if (mbstat.m_mbufs != mbufs)
		abort();	// a buffer outlived the input
	return 0;
}
