// Fuzz target for the interface daemon's requests to the IRB device: the
// input is {u8 record length, the device add's link-level address record,
// u8 length, the unit's MTU-and-encapsulation record, then a unit point
// change's TLVs}. The device is added from them; when it is made, a unit
// is added and point-changed (TLV 168 may bind it to the one VPLS table),
// its information record is asked for and written, and everything is
// deleted again. No device, unit or binding may outlive its input, and
// the information written must be as long as its size query said.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"
#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netvpls/if_irb_var.h"
#include "netvpls/vpls_rttable.h"
#include "netvpls/vpls_token.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

vrtb *Table;

void
build()
{
	boot();
	vpls_rtb_aux_init();
	vpls_iff_aux_init();
	vpls_token_init();
	rt_table_register(VPLS_AF, vpls_rttable_alloc, vpls_rttable_op, vpls_rts_rtb_ifstate_detach,
	    vpls_rts_rtb_ifstate_free);
	irb_initialize();
	Table = static_cast<vrtb *>(malloc(sizeof(vrtb), M_RTABLE, M_NOWAIT | M_ZERO));
	uint16_t index = 1;
	const char name[] = "vpls-fuzz";
	if (Table == nullptr ||
	    rt_table_init(VPLS_AF, &index, 0, 0, int(sizeof(name)), name, 0x18, &Table->vrtb_rtb, 0,
		0) != 0)
		fault("no VPLS table");
}

// The next length-prefixed part of the input.
std::vector<uint8_t>
part(const uint8_t *&p, size_t &left)
{
	if (left == 0)
		return {};
	size_t n = *p++;
	left--;
	if (n > left)
		n = left;
	std::vector<uint8_t> v(p, p + n);
	p += n;
	left -= n;
	return v;
}

void
unit_round(ifd *d, const std::vector<uint8_t> &params, const std::vector<uint8_t> &tlvs)
{
	ifl_msg m = {};
	m.iflm_unit = 0;
	m.iflm_link_params = params.empty() ? nullptr : const_cast<uint8_t *>(params.data());
	m.iflm_link_params_len = uint32_t(params.size());
	ifl *l = nullptr;
	if (irb_iflconfig(d, nullptr, 1, &m, &l) != 0)
		return;
	if (l == nullptr || irb_unit_get(l) == nullptr)
		fault("a unit made without its record");
	if_pointchange pc = {};
	pc.info = tlvs.empty() ? nullptr : tlvs.data();
	pc.infolen = uint32_t(tlvs.size());
	(void)if_pfe_irb_iflpointchange(d, l, &pc);
	const uint16_t bound = irb_unit_get(l)->iu_rtb_index;
	if (bound != IRB_RTB_NONE && bound != Table->vrtb_rtb.rtb_index)
		fault("bound to a table that does not exist");
	if (bound != IRB_RTB_NONE && Table->vrtb_irb_iflidx != l->ifl_index)
		fault("the table does not know its IRB unit");
	int size = if_pfe_irb_linfo(l, nullptr, 1);
	if (size <= 0 || size > 4096)
		fault("an impossible information size");
	std::vector<uint8_t> info(size_t(size) + 16, 0xa5);
	info[0] = 0;
	if (if_pfe_irb_linfo(l, info.data(), 1) != size)
		fault("the information is not as long as its size");
	for (size_t i = size_t(size); i < info.size(); i++)
		if (info[i] != 0xa5)
			fault("the information ran past its size");
	if (irb_iflconfig(d, l, 3, nullptr, nullptr) != 0)
		fault("the unit would not go");
	if (Table->vrtb_irb_iflidx != 0)
		fault("the table kept a deleted unit");
}

} // namespace

FUZZ_TARGET(build, 0, 1024)
{
	const uint8_t *p = data;
	size_t left = size;
	std::vector<uint8_t> lladdr = part(p, left);
	std::vector<uint8_t> params = part(p, left);
	std::vector<uint8_t> tlvs(p, p + left);
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	reinterpret_cast<if_pfe_media *>(media)->pm_porttype = IRB_PORT_TYPE;
	ifdev_msg msg = {};
	msg.ifdm_media = media;
	msg.ifdm_media_len = sizeof(media);
	msg.ifdm_lladdr = lladdr.empty() ? nullptr : lladdr.data();
	msg.ifdm_lladdr_len = uint32_t(lladdr.size());
	ifd *d = nullptr;
	int e = irb_ifd_add(nullptr, 1, 3, "irb", &msg, &d);
	if (e != 0) {
		if (the_irbifd != nullptr || ifd_find("irb", 3) != nullptr)
			fault("a refused add left a device");
		return;
	}
	if (d == nullptr || the_irbifd != d)
		fault("the device made is not the IRB device");
	unit_round(d, params, tlvs);
	if (irb_ifdconfig(d, 3, &msg) != 0)
		fault("the device would not go");
	if (the_irbifd != nullptr || ifd_find("irb", 3) != nullptr)
		fault("the device outlived its delete");
}
