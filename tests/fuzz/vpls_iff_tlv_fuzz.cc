// Fuzz target for the family TLVs the daemons send: the bytes are one TLV
// block applied to a CE family of an instance that has learnt a few
// addresses (one of them static). After each block the family's values
// must be ones a TLV can give, its learnt count must match its list and
// stay within a nonzero limit (the static aside), and everything is put
// back for the next block.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"
#include "net/radix.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_tlv.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

ifd Dev;
ifl Unit;
iff Fam;
rnh *Nh;
vrtb *T;
rt *Static;
iff_procs Procs;
constexpr uint8_t STATIC_MAC[8] = {0, 0, 2, 0, 0, 0, 0, 0xff};

int
nh_request(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *, rnh **out)
{
	if (f != &Fam || op != 1 || type != RNH_UNICAST || index != Unit.ifl_index)
		return EINVAL;
	*out = Nh;
	return 0;
}

void
build()
{
	boot();
	vpls_rtb_aux_init();
	vpls_iff_aux_init();
	vpls_token_init();
	T = static_cast<vrtb *>(calloc(1, sizeof(vrtb)));
	uint16_t index = RTB_INDEX_ANY;
	if (rt_table_init(VPLS_AF, &index, 0, 0, 6, "vpls1", 0, &T->vrtb_rtb, 0, 0) != 0)
		fault("no VPLS table");
	static const uint8_t zero[16] = {};
	rt *def = rt_alloc(0, zero, RT_PERM, 0, 0, plain_nh(RNH_DISCARD, false), nullptr);
	if (def == nullptr || rn_init(&T->vrtb_rtb, 0, def) != 0 ||
	    vpls_rtb_aux_op(&T->vrtb_rtb, 1) != 0)
		fault("no VPLS tree");
	Procs.nh_request = nh_request;
	std::strcpy(Dev.ifd_name, "ge-0/0/0");
	if (ifd_attach(&Dev) != 0 || ifl_attach(&Dev, &Unit, 0) != 0)
		fault("no unit");
	Fam.iff_ifl = &Unit;
	Fam.iff_af = VPLS_AF;
	Fam.iff_rtbindex = index;
	Fam.iff_proc = &Procs;
	Unit.ifl_families = &Fam;
	if (itable32_insert(iftable[VPLS_AF], &Fam, Unit.ifl_index) != 0 ||
	    vpls_iff_aux_op(&Fam, 1, Unit.ifl_index, 1) != 0)
		fault("no VPLS family");
	Nh = plain_nh(RNH_UNICAST, true);
	Nh->rnh_iff = &Fam;
	Static = rt_add(&T->vrtb_rtb, VPLS_MAC_PLEN, STATIC_MAC, 0, VPLS_RT_STATIC_SMAC,
	    Unit.ifl_index, VPLS_RTF_STATIC, Nh, nullptr);
	vpls_learn_req rq = {Unit.ifl_index, 8, STATIC_MAC};
	if (Static == nullptr || vpls_learn_l2addr(nullptr, &rq, Static) != 0)
		fault("no static address");
}

void
learn_some()
{
	for (uint8_t i = 1; i <= 6; i++) {
		uint8_t m[8] = {0, 0, 2, 0, 0, 0, 1, i};
		vpls_learn_req rq = {Unit.ifl_index, 8, m};
		(void)vpls_learn_l2addr(nullptr, &rq, nullptr);
	}
}

void
check(vpls_iff_aux *a)
{
	uint32_t n = 0;
	bool has_static = false;
	for (vpls_learnt_addr *le = a->viff_learnt_list.head; le != nullptr; le = le->vla_next) {
		n++;
		has_static |= le->vla_rt == Static;
	}
	if (n != a->viff_num_learnt)
		fault("the family's count is not its list");
	if (!has_static)
		fault("a static address was aged");
	if (a->viff_max_learn != 0 && a->viff_num_learnt > a->viff_max_learn &&
	    a->viff_num_learnt > 1)
		fault("learnt beyond the limit");
	if (a->viff_status_down > 1)
		fault("a status no TLV can give");
	if (a->viff_status_down == 1 && a->viff_num_learnt != 1)
		fault("a family down kept what it learnt");
}

} // namespace

FUZZ_TARGET(build, 0, 4096)
{
	vpls_iff_aux *a = vpls_iff_aux_get(Unit.ifl_index);
	learn_some();
	std::vector<uint8_t> b(data, data + size);
	vpls_tlv_block blk = {b.data(), uint16_t(b.size()), 1};
	bool changed = false;
	(void)vpls_set_iff_tlv_info(&Fam, &blk, &changed);
	check(a);
	// Back to the start: up, no limit, only the static address learnt.
	if (a->viff_status_down)
		(void)vpls_iff_set_status_down(&Fam, a, 0);
	if (a->viff_instance_link.prevp != nullptr)
		vpls_iff_aux_rtb_list_update(a, 3);
	a->viff_max_learn = 0;
	if (vpls_delete_iff_learnt_routes(&Fam, int(a->viff_num_learnt) - 1, true) != 0 &&
	    a->viff_num_learnt != 1)
		fault("the learnt addresses would not go");
	Fam.iff_flags = 0;
}
