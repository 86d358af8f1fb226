// Fuzz target for synchronous PPP and Cisco HDLC input: frames land on a
// PPP device and a Cisco HDLC device as the engines hand them up
// (sppp_input), and the control packets they queue are run through the
// soft interrupt at once: LCP echo requests and replies, the daemon's
// path, SLARP keepalives and requests. The first byte picks the device
// and the unit's states (LCP, MPLS and ISO control protocols, magic
// number, link down), the second where the frame is cut into two
// buffers; the rest is the frame. The framing decision is also checked
// over every state: it never strips more than the frame, and every
// frame ends exactly once with no buffer left behind. The same bytes go
// in as the daemon's state TLVs, its point changes and PPP option TLVs,
// and the unit's and family's information is written back from them.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/if_var.h"
#include "net/netisr.h"
#include "netwan/if_sppp_lcp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_sppp_keepalive.h"
#include "netwan/if_uppp_opts.h"
#include "netwan/if_uppp_pc.h"
#include "net/if_pointchange.h"
#include "sys/mbuf.h"

using namespace kernel;

namespace {

ifd devs[2];
ifl units[2];
int handed_on, sent;

void
take(mbuf *m)
{
	handed_on++;
	m_freem(m);
}

int
out(ifd *, mbuf *m)
{
	if (m_pkthdr(m).len > MHLEN)
		abort();	// a reply longer than anything received
	sent++;
	m_freem(m);
	return 0;
}

void
boot()
{
	host_kernel_init();
	host_mbuf_boot();
	ifinit(nullptr);
	sppp_init();
	const char *names[2] = {"so-0/0/0", "so-0/0/1"};
	for (int k = 0; k < 2; k++) {
		strcpy(devs[k].ifd_name, names[k]);
		if (ifd_attach(&devs[k]) != 0)
			abort();
		units[k].ifl_encaps = k == 0 ? UPPP_ENC_SERIAL : UPPP_ENC_CHDLC;
		if (ifl_attach(&devs[k], &units[k], 0) != 0 || sppp_attach(&units[k], k == 1) != 0)
			abort();
		sppp_of(units[k].ifl_index)->pp_layer1 = 1;
	}
	sppp_mpls_input = take;
	sppp_iso_input = take;
	sppp_output = out;
}

} // namespace

FUZZ_TARGET(boot, 2, 2 + MHLEN + MLEN)
{
	const uint8_t sel = data[0];
	const uint8_t *p = data + 2;
	const size_t n = size - 2;
	// Every state against the framing decision.
	sppp st = {};
	st.pp_lcp = (sel & 0x01) ? 5 : 1;
	st.pp_ipcp = (sel & 0x02) ? 5 : 0;
	st.pp_ipv6cp = (sel & 0x04) ? 5 : 0;
	st.pp_tagcp = (sel & 0x08) ? 5 : 0;
	st.pp_osinlcp = (sel & 0x10) ? 5 : 0;
	const sppp_verdict v = sppp_classify(&st, sel & 0x20, sel & 0x40, p, uint32_t(n));
	if (v.strip > n || (v.action >= SPPP_TO_IP && v.action <= SPPP_TO_ISO && v.strip >= n))
		abort();
	const u_int mbufs = mbstat.m_mbufs;
	const int k = sel >> 7;
	sppp *sp = sppp_of(units[k].ifl_index);
	// IPv4 and IPv6 stay closed here: their layers are fuzzed on their own.
	sp->pp_lcp = st.pp_lcp;
	sp->pp_ipcp = sp->pp_ipv6cp = 0;
	sp->pp_tagcp = st.pp_tagcp;
	sp->pp_osinlcp = st.pp_osinlcp;
	sp->pp_magic = (sel & 0x20) ? 0x01020304 : 0;
	devs[k].ifd_ifflags = (sel & 0x40) ? UPPP_IFL_LINKDOWN : 0;
	if (mbuf *m = fuzz_packet(p, n, data[1]))
		(void)(k == 0 ? sppp_input(&devs[k], m) : ciscohdlc_input(&devs[k], m));
	while (mbuf *m = ifq_dequeue(&sppp_intrq))
		sppp_softintr(m);
	netisr = 0;
	// The same bytes as the daemon's state TLVs of a request, for the unit
	// or one of its families, and the information written back.
	static iff fam;
	fam.iff_af = (sel & 0x10) ? 47 : 2;
	uint32_t mask = 0;
	sppp *p0 = sppp_of(units[0].ifl_index);
	(void)uppp_change_tlvs(&units[0], p0, (sel & 0x08) ? &fam : nullptr, 1, p, uint32_t(n),
	    &mask);
	units[0].ifl_flags = 0;
	// And as the information TLVs of the daemon's point changes.
	if_pointchange pc = {};
	pc.info = p;
	pc.infolen = uint32_t(n);
	fam.iff_ifl = &units[0];
	(void)sppp_iflpointchange(&devs[0], &units[(sel & 0x40) ? 1 : 0], &pc);
	(void)sppp_iffpointchange(&units[0], &fam, &pc);
	units[0].ifl_flags = 0;
	sppp_delifl_from_list(p0);
	uint8_t type = 0;
	static uint8_t info[1024];
	const uint32_t need = uppp_ifl_info(1, &units[0], p0, &type, nullptr, 0);
	if (need > sizeof(info) || uppp_ifl_info(1, &units[0], p0, &type, info, need) != need)
		abort();
	// The family's stored NCP TLVs written back as its information.
	const int flen = sppp_iffinfo(1, &fam, nullptr, 0);
	if (flen < 0 || size_t(flen) > sizeof(info) || (flen > 0 && sppp_iffinfo(1, &fam, info, 0) != 1))
		abort();
	// And as the PPP options container and CHAP block of a configuration
	// request, then the unit's information items with them.
	static uint8_t conf[4 + 2 + MHLEN + MLEN];
	const uint16_t clen = uint16_t(4 + n), opts = IFTLV_TYPE_PPP_OPTIONS_T,
	    chap = IFTLV_TYPE_PPP_CHAP_OPTIONS_T;
	memcpy(conf, &opts, 2);
	memcpy(conf + 2, &clen, 2);
	memcpy(conf + 4, p, n);
	(void)uppp_ifl_ppp_options_tlv(&units[(sel & 0x40) ? 1 : 0], conf);
	memcpy(conf, &chap, 2);
	(void)uppp_handle_chap_options(&units[0], conf);
	static uint8_t items[4096];
	const int ilen = sppp_linfo(&units[0], nullptr, 0);
	if (ilen < 0 || size_t(ilen) > sizeof(items) || sppp_linfo(&units[0], items, sel & 1) != ilen)
		abort();
	if (mbstat.m_mbufs != mbufs)
		abort();	// a frame kept or freed twice
}
