// Fuzz target for the ISO family's ATM, GRE and LSI bindings as the
// routing socket's family requests reach them: a unit's requests one
// after another, each followed by a PDU sent through the family and, on
// ATM, the sender of a frame it received. Bytes: the unit (bits 0-1: ATM,
// GRE or LSI; bits 2-4: the ATM encapsulation; bit 5: a cell-relay
// header; bit 6: a multipoint unit; bit 7: a 4482-byte device), then per
// request the operation (1 add, 2 change, 3 delete, others; those the
// interface layer refuses itself are passed over), the MTU (4
// bytes), the flags (2 bytes, spread over the family's flag bits), the
// option list's length (1 byte) and its bytes. A family left at the end is
// deleted; the unit must have none then, and every buffer must be back.

#include "fuzz_bytes.h"
#include "fuzz_once.h"
#include "iso_fuzz_boot.h"

#include "net/tunnel/if_gre.h"
#include "net/tunnel/if_tunnel_unit.h"
#include "netinet/media/in_atm.h"
#include "netiso/iso_atm.h"
#include "netiso/iso_gre.h"
#include "netiso/iso_lsi.h"
#include "netiso/iso_p2p.h"

using namespace kernel;
using namespace isofuzz;

namespace {

const uint8_t encapsulations[8] = {0, 2, 3, 4, 5, 6, 7, 8};
in_atm_unit atm_view;
const ifl *atm_owner;

const in_atm_module_ops atm_layer = {
    [](const ifl *l, in_atm_unit *out) {
	    if (l != atm_owner)
		    return false;
	    *out = atm_view;
	    return true;
    },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

ifd atm_dev, lsi_dev, gre_dev;
ifl atm_unit, lsi_unit;
tun_unit gre;	// a GRE unit's record as the tunnel layer keeps it

void
build()
{
	boot();
	std::strcpy(atm_dev.ifd_name, "at-0/0/0");
	atm_dev.ifd_m.output = drop_frame;
	std::strcpy(lsi_dev.ifd_name, "lsi");
	lsi_dev.ifd_m.output = drop_frame;
	std::strcpy(gre_dev.ifd_name, "gr-0/0/0");
	gre_dev.ifd_m.output = drop_frame;
	if (ifd_attach(&atm_dev) != 0 || ifl_attach(&atm_dev, &atm_unit, 0) != 0 ||
	    ifd_attach(&lsi_dev) != 0 || ifl_attach(&lsi_dev, &lsi_unit, 0) != 0 ||
	    ifd_attach(&gre_dev) != 0)
		fault("no units");
	gre.kind = &gre_kind;
	gre.mtu = gre.cfg_mtu = gre.path_mtu = 1500;
	gre.t.base.ifl_encaps = gre_kind.encaps;
	if (ifl_attach(&gre_dev, &gre.t.base, 0) != 0)
		fault("no GRE unit");
	gre.t.base.ifl_encaps = gre_kind.encaps;
	atm_owner = &atm_unit;
	in_atm_module = &atm_layer;
}

using config_fn = int (*)(ifl *, iff *, int, const iff_config_req *, iff **, void *);

// A short PDU through the family's link output, and on ATM the sender of
// a received frame.
void
traffic(ifl *l, iff *f)
{
	const iso_link_procs *p = iso_procs_of(f);
	if (p == nullptr)
		return;
	static const uint8_t pdu[24] = {0x81, 20, 1, 30, 0x1c, 0, 24};
	if (p->output != nullptr) {
		mbuf *m = inetfuzz::packet(pdu, sizeof pdu, 0, 0);
		if (m != nullptr)
			(void)p->output(l, m, nullptr);
	}
	if (p->sdl != nullptr) {
		mbuf *m = inetfuzz::packet(pdu, sizeof pdu, 0, l->ifl_index);
		if (m != nullptr) {
			iso_link_address a;
			(void)p->sdl(f, m, &a);
			m_freem(m);
		}
	}
}

} // namespace

FUZZ_TARGET(build, 1, 1024)
{
	buffers_back check;
	const uint8_t how = data[0];
	ifl *l;
	config_fn config;
	switch (how & 3) {
	case 0:
		l = &atm_unit;
		config = iso_atm_iffconfig;
		break;
	case 1:
		l = &gre.t.base;
		config = iso_gre_iffconfig;
		break;
	default:
		l = &lsi_unit;
		config = iso_lsi_iffconfig;
		break;
	}
	atm_unit.ifl_encaps = encapsulations[(how >> 2) & 7];
	atm_unit.ifl_flags = (how & 0x40) ? ATM_IFL_MULTIPOINT : 0;
	atm_view = {};
	atm_view.corra = (how & 0x20) != 0;
	atm_view.hdrflag = true;
	atm_view.hdr[0] = 0x00100020;
	atm_view.devmtu = (how & 0x80) ? 4482 : 1500;
	iff *f = nullptr;
	fuzz_bytes c = {data + 1, size - 1};
	while (const uint8_t *h = c.take(8)) {
		iff_config_req rq = {};
		rq.af = AF_ISO_RT;
		memcpy(&rq.mtu, h + 1, 4);
		const uint16_t bits = uint16_t(h[5] | h[6] << 8);
		rq.flags = uint64_t(bits & 0xff) | uint64_t(bits >> 8) << 8 |
		    (bits & 0x8000 ? ISO_IFF_MTU_SET : 0);
		const uint8_t *opts = c.take(h[7]);
		if (opts != nullptr && h[7] != 0) {
			rq.opt.options = opts;
			rq.opt.len = h[7];
			rq.opt.kind = 1;
		}
		const int op = h[0] & 3 ? h[0] & 3 : h[0];
		// The interface layer answers these itself (17, 2): an add for a
		// unit with the family, a change or delete for one without.
		if ((op == 1 && f != nullptr) || ((op == 2 || op == 3) && f == nullptr))
			continue;
		iff *made = nullptr;
		const int e = config(l, op == 1 ? nullptr : f, op, &rq, &made, nullptr);
		if (e == 0 && op == 1)
			f = made;
		if (e == 0 && op == 3 && f != nullptr)
			f = nullptr;
		if (f != nullptr && iff_find(l, AF_ISO_RT) != f)
			fault("the family is not the unit's");
		if (f != nullptr)
			traffic(l, f);
	}
	if (f != nullptr && config(l, f, 3, nullptr, nullptr, nullptr) != 0)
		fault("the family's delete was refused");
	if (iff_find(l, AF_ISO_RT) != nullptr)
		fault("a family was left on the unit");
}
