// Fuzz target for the VPLS family requests of Ethernet units: the first
// byte picks the port kind and the instance's settings, the rest is the
// request's option block. Each input adds the family, changes it with
// the same block, sends a frame in and deletes it; whatever fails, the
// unit, the family records and the instance must be left as they were.

#include <cstdlib>
#include <cstring>

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"
#include "net/route/radix.h"
#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_media.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/mbuf.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

ifd Dev;
ifl Unit;
vrtb *T;
uint16_t Index;

int
keep_nothing(ifd *, mbuf *m)
{
	m_freem(m);
	return 0;
}

void
build()
{
	boot();
	vpls_rtb_aux_init();
	vpls_iff_aux_init();
	vpls_token_init();
	vpls_user_flood_nh_on = 0;
	T = static_cast<vrtb *>(calloc(1, sizeof(vrtb)));
	Index = RTB_INDEX_ANY;
	if (rt_table_init(VPLS_AF, &Index, 0, 0, 6, "vpls1", 0, &T->vrtb_rtb, 0, 0) != 0)
		fault("no VPLS table");
	static const uint8_t zero[16] = {};
	rnh *discard = plain_nh(RNH_DISCARD, false);
	rt *def = rt_alloc(0, zero, RT_PERM, 0, 0, discard, nullptr);
	if (def == nullptr || rn_init(&T->vrtb_rtb, 0, def) != 0 ||
	    vpls_rtb_aux_op(&T->vrtb_rtb, 1) != 0)
		fault("no VPLS tree");
	T->vrtb_rtb.rtb_nh_discard = discard;
	std::strcpy(Dev.ifd_name, "ge-0/0/0");
	Dev.ifd_m.output = keep_nothing;
	if (ifd_attach(&Dev) != 0 || ifl_attach(&Dev, &Unit, 0) != 0)
		fault("no unit");
	Unit.ifl_mtu = 1514;
}

void
check_clean()
{
	vpls_rtb_aux *aux = get_vpls_rtb_aux(Index);
	if (iff_find(&Unit, VPLS_AF) != nullptr)
		fault("a family was left on the unit");
	if (vpls_iff_aux_get(Unit.ifl_index) != nullptr)
		fault("the family's aux was left");
	if (aux->vra_ce_list != nullptr || aux->vra_ve_list != nullptr)
		fault("the instance kept a member");
	if (T->vrtb_instance_list.head != nullptr)
		fault("the instance list kept the family");
}

} // namespace

FUZZ_TARGET(build, 1, 2048)
{
	const uint8_t sel = data[0];
	T->vrtb_flags = (sel & 0x2 ? VRTB_CORE_IFLS : 0) | (sel & 0x4 ? VRTB_RE_FLOOD : 0);
	iff_config_req rq = {};
	rq.af = VPLS_AF;
	rq.rtbindex = sel & 0x8 ? 0 : Index;
	rq.flags = (sel & 0x1 ? VPLS_IFF_CORE : 0) | (sel & 0x30);
	rq.change = sel >> 6 & 0x1;
	rq.opt.options = size > 1 ? data + 1 : nullptr;
	rq.opt.len = uint16_t(size - 1);
	rq.opt.kind = 1;
	iff *f = nullptr;
	if (vpls_ether_iffconfig(&Unit, nullptr, 1, &rq, &f, nullptr) != 0) {
		if (f != nullptr)
			fault("a refused add gave a family");
		check_clean();
		return;
	}
	if (f == nullptr || iff_find(&Unit, VPLS_AF) != f)
		fault("an add gave no family");
	(void)vpls_ether_iffconfig(&Unit, f, 2, &rq, nullptr, nullptr);
	if (mbuf *m = m_gethdr(M_NOWAIT, MT_DATA)) {
		const int len = size - 1 < 60 ? 60 : size - 1 > 200 ? 200 : int(size - 1);
		m->len = len;
		m_pkthdr(m).len = len;
		std::memset(mtod<uint8_t *>(m), 0, size_t(len));
		std::memcpy(mtod<uint8_t *>(m), data + 1, size_t(len < int(size - 1) ? len : size - 1));
		if (vpls_ether_input(&Unit, &m, 0) != 0)
			m_freem(m);
	}
	if (vpls_ether_iffconfig(&Unit, f, 3, nullptr, nullptr, nullptr) != 0)
		fault("the delete failed");
	check_clean();
}
