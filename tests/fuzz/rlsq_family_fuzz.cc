// Fuzz target for the address of a redundant-lsq family request (a
// record a routing-socket client sends; rlsq_iffconfig): the input is the
// address, offered as the family add of bundle unit 1 on an lsq PIC
// beside the redundant device rlsq0 and its bundle unit 1. Checks: an
// add either leaves nothing behind or makes a family that a delete with
// the same request takes away whole, the PIC out of the pair again.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ge_fuzz_world.h"

#include "idl/ifl_idl.h"
#include "net/if_fambind.h"
#include "netwan/if_wan.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_rlsq.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "netwan/ls/ls_rlsq_ifd.h"
#include "sys/errno.h"

using namespace gefuzz;

namespace {

ifd *rdev, *pic;
ifl *child;

ifl *
bundle_unit(ifd *d)
{
	uint8_t params[8] = {};
	params[5] = 28;
	ifl_msg m = {};
	m.iflm_unit = 1;
	m.iflm_link_params = params;
	m.iflm_link_params_len = sizeof params;
	ifl *l = nullptr;
	if (d->ifd_m.iflconfig(d, nullptr, 1, &m, &l) != 0 || l == nullptr)
		abort();
	return l;
}

void
boot()
{
	boot_interfaces();
	if_wan_attach(nullptr);
	if (rlsq_initialize() != 0)
		abort();
	rdev = make_port("rlsq0", LS_PT_RLSQ, 1, rlsq_ifd_add, 566);
	pic = make_port("lsq-1/0/0", 64, 2, if_wan_ifd_add, 566);
	(void)bundle_unit(rdev);
	child = bundle_unit(pic);
	if_pfe_ls_health_status(pic, RLSQ_HEALTH_UP);
}

} // namespace

FUZZ_TARGET(boot, 0, 512)
{
	std::vector<uint8_t> a(data, data + size);
	iff_config_req rq = {};
	rq.lladdr = a.data();
	rq.lladdr_len = uint16_t(a.size());
	rq.af = AF_RLSQ;
	iff *f = nullptr;
	const int e = rlsq_iffconfig(child, nullptr, 1, &rq, &f, nullptr);
	if (e != 0) {
		if ((e != EINVAL && e != ENXIO && e != EEXIST && e != ENOENT) || f != nullptr ||
		    child->ifl_families != nullptr || ls_rlsq_parent_of(pic) != nullptr)
			abort();
		return;
	}
	if (f == nullptr || child->ifl_families != f || f->iff_af != AF_RLSQ ||
	    ls_rlsq_parent_of(pic) != rdev)
		abort();
	if (rlsq_iffconfig(child, f, 3, &rq, nullptr, nullptr) != 0 ||
	    child->ifl_families != nullptr || ls_rlsq_parent_of(pic) != nullptr)
		abort();
}
