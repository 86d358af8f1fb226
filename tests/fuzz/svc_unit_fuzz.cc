// Fuzz target for the unit requests of services, monitoring, PIC-peer,
// secure-tunnel and ovmk devices as the interface daemon sends them: the first
// byte picks the device; then the unit number (u16, 0xfffe and 0xffff
// standing for 16383 and 16384), the flag word, the further word and the
// speed of the add, the stated length of its MTU-and-encapsulation
// record and the record's bytes; what follows is the change's flag word,
// further word and speed. Each input adds the unit, changes it when the
// add was taken and deletes it: a refused add leaves no unit, a delete
// always goes, and no unit outlives its input.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "idl/ifl_idl.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/if/if_pfe_services_chan.h"
#include "netpfe/if/if_pfe_svc_dev.h"
#include "pfe_device_world.h"
#include "sys/endian.h"

using namespace kernel;

namespace {

struct member {
	pfeworld::ifd_add_fn add;
	const char *name;
	uint16_t porttype;
	ifd *d;
};
member members[] = {
	{if_pfe_services_ifd_add, "sp-0/1/0", 53, nullptr},
	{if_pfe_services_ifd_add, "cp-0/2/0", 56, nullptr},
	{if_pfe_monitor_ifd_add, "mo-0/1/0", 38, nullptr},
	{if_pfe_picpeer_ifd_add, "pc-0/1/0", 78, nullptr},
	{if_pfe_st_ifd_add, "st0", 97, nullptr},
	// A device whose units the ovmk method makes.
	{if_pfe_monitor_ifd_add, "mo-0/1/7", 38, nullptr},
};
constexpr size_t MEMBERS = sizeof members / sizeof members[0];

void
build()
{
	pfeworld::boot_interfaces();
	malloc_init(M_IFSERVICE);
	if_pfe_services_init();
	uint16_t index = 20;
	for (member &m : members)
		m.d = pfeworld::make_device(m.add, m.name, m.porttype, index++);
	members[MEMBERS - 1].d->ifd_m.iflconfig = ovmk_iflconfig;
}

uint32_t
rd(const uint8_t *&p, const uint8_t *end, int n)
{
	uint32_t v = 0;
	for (int i = 0; i < n; i++)
		v = v << 8 | (p < end ? *p++ : 0);
	return v;
}

} // namespace

FUZZ_TARGET(build, 1, 64)
{
	const uint8_t *p = data, *end = data + size;
	member &m = members[rd(p, end, 1) % MEMBERS];
	ifd *d = m.d;
	static uint32_t next;
	uint32_t number = rd(p, end, 2);
	if (number == 0xfffe)
		number = SERVICES_CONTROL_UNIT;
	else if (number == 0xffff)
		number = 16384;
	ifl_msg rq = {};
	rq.iflm_unit = number;
	rq.iflm_index.iflx_index = 9000 + next++ % 1000;
	rq.iflm_flags = rd(p, end, 4);
	rq.iflm_options = rd(p, end, 4);
	rq.iflm_bandwidth = rd(p, end, 4);
	uint8_t params[16] = {};
	const uint32_t stated = rd(p, end, 1) % (sizeof params + 1);
	for (uint32_t i = 0; i < stated; i++)
		params[i] = uint8_t(rd(p, end, 1));
	if (stated != 0) {
		rq.iflm_link_params = params;
		rq.iflm_link_params_len = stated;
	}
	const bool was = ifl_find(d, number) != nullptr;
	if (was)
		abort();
	ifl *l = nullptr;
	const int e = d->ifd_m.iflconfig(d, nullptr, 1, &rq, &l);
	if ((e == 0) != (l != nullptr) || (e != 0 && ifl_find(d, number) != nullptr))
		abort();
	if (l == nullptr)
		return;
	if (l->ifl_ifd != d || l->ifl_unit != number)
		abort();
	ifl_msg ch = rq;
	ch.iflm_flags = rd(p, end, 4);
	ch.iflm_options = rd(p, end, 4);
	ch.iflm_bandwidth = rd(p, end, 4);
	ifl *out = nullptr;
	(void)d->ifd_m.iflconfig(d, l, 2, &ch, &out);
	if (out != l)
		abort();
	const uint32_t index = l->ifl_index;
	const uint8_t encaps = l->ifl_encaps;
	if (d->ifd_m.iflconfig(d, l, 3, &rq, &out) != 0 || out != nullptr ||
	    ifl_find(d, number) != nullptr)
		abort();
	// The services tables drop a unit's record when its last client took
	// the delete; here at once.
	(void)if_pfe_services_ifl_record_config(3, index, number, 0, nullptr, encaps);
}
