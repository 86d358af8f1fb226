// Fuzz target for the PPPoE session TLVs the daemon sends for a unit of
// the pp device (options 132, session changes 133), through the unit TLV
// parser as they arrive. The first byte shapes the carrier: its link
// kind (Ethernet, ATM or other), port type (plain or queuing PIC), the
// product and whether the carrying unit is the one the TLVs name; the
// rest is the TLV block. Afterwards the unit information must have the
// length it announces, the session's texts stay terminated and its
// header within its area, a frame on the session gets a length field
// that matches it, and the unit's delete leaves no session behind.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_pppoe.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/if/if_pfe_services_chan.h"
#include "netpfe/if/if_pfe_svc_dev.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "pfe_device_world.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "vlx/vlx_prodinfo.h"

using namespace kernel;

namespace {

ifd *pp;
ifd carrier;
ifl under, session;
const uint8_t MAC[6] = {0x02, 0, 0, 0, 0, 0x09};

const pfe_pppoe_wan_ops wan = {
    [](ifd *, ifl *) {},
    [](ifl *) {},
    [](uint32_t, bool) {},
    [](ifd *, uint16_t *id) {
	    *id = 0x31;
	    return 0;
    },
    [](ifl *, ifl *) {},
    [](ifl *, uint8_t out[24]) { memset(out, 0x11, 24); },
};

void
build()
{
	pfeworld::boot_interfaces();
	malloc_init(M_IFSERVICE);
	pp = pfeworld::make_device(if_pfe_pppoe_ifd_add, "pp0", PPPOE_PORTTYPE, 40);
	strcpy(carrier.ifd_name, "ge-1/0/3");
	carrier.ifd_index = 41;
	carrier.ifd_lladdr = const_cast<uint8_t *>(MAC);
	if (ifd_attach(&carrier) != 0)
		abort();
	under.ifl_unit = 7;
	under.ifl_mtu = 1500;
	session.ifl_unit = 1;
	if (ifl_attach(&carrier, &under, 500) != 0 || ifl_attach(pp, &session, 501) != 0 ||
	    if_pfe_ifl_add(&session) != 0)
		abort();
	pfe_pppoe_wan = &wan;
}

bool
terminated(const char *s, size_t n)
{
	return memchr(s, 0, n) != nullptr;
}

} // namespace

FUZZ_TARGET(build, 1, 4096)
{
	const uint8_t shape = data[0];
	static const uint8_t kinds[] = {PPPOE_UNDER_ETHER, PPPOE_UNDER_ATM, 5, 0};
	under.ifl_linkkind = kinds[shape & 3];
	carrier.ifd_type = (shape & 4) ? 77 : 64;
	carrier.ifd_ifflags = (shape & 8) ? 0x2 : 0;
	static const int products[] = {7, 20, 1, 12};
	vlx_product_type = products[(shape >> 4) & 3];
	if_tlv_block b = {};
	b.tb_format = 1;
	b.tb_data = data + 1;
	b.tb_len = uint16_t(size - 1);
	(void)if_pfe_iflconfig_tlv(pp, &session, &b);

	if (const if_pfe_pppoe_sess *s = if_pfe_pppoe_sess_of(&session, false)) {
		if (!terminated(s->ps_uifd_name, sizeof s->ps_uifd_name) ||
		    !terminated(s->ps_text2, sizeof s->ps_text2) ||
		    !terminated(s->ps_text3, sizeof s->ps_text3) ||
		    s->ps_uifd_namelen != strlen(s->ps_uifd_name) || s->ps_rwlen > PPPOE_RW_MAX ||
		    s->ps_hdrlen > PPPOE_RW_MAX)
			abort();
		uint8_t len = 0;
		const uint8_t *rw = if_pfe_pppoe_getrewrite(&session, &len);
		if ((rw == nullptr) != (len == 0))
			abort();
	}
	const int want = if_pfe_pppoe_linfo(2, &session, nullptr, 0);
	static uint8_t info[1024];
	if (want < 0 || size_t(want) > sizeof info ||
	    if_pfe_pppoe_linfo(2, &session, info, sizeof info) != want)
		abort();

	// A frame of the routing engine's on the session.
	const int framelen = 14 + (shape >> 6) * 30;
	static uint8_t frame[128];
	mbuf *m = m_devget(reinterpret_cast<const char *>(frame), framelen, 0, 0, nullptr);
	if (m != nullptr) {
		if (const if_pfe_pppoe_sess *s = if_pfe_pppoe_sess_of(&session, false);
		    s != nullptr && if_pfe_pppoe_frame_length(s, m) == 0) {
			uint8_t f[2];
			m_copydata(m, s->ps_lenoff, 2, f);
			if (be16_get(f) != framelen - s->ps_hdrlen)
				abort();
		}
		m_pkthdr(m).lookup_ifl_index = session.ifl_index;
		(void)pp->ifd_m.output(pp, m);
	}
	(void)if_pfe_pppoe_chan_update_done(&session, 3);
	if (if_pfe_pppoe_iflconfig(&session, 3, nullptr) != 0 ||
	    if_pfe_pppoe_sess_of(&session, false) != nullptr)
		abort();
	// The unit comes back for the next input as the generic add leaves it.
	if (if_pfe_ext(&session) == nullptr && if_pfe_ifl_add(&session) != 0)
		abort();
}
