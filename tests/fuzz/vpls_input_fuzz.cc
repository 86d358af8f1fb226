// Fuzz target for the VPLS input: the bytes are one received frame, after
// a first byte that picks the receiving unit (bits 0-1: three units of one
// instance, untagged, single-tagged and double-tagged, or a unit of no
// instance), the platform (bit 2: hardware learning and bridging), where
// the frame's buffer chain splits (bits 3-6) and whether the bridge domain
// has a VLAN tag (bit 7). The frame is queued and the VPLS netisr run. The
// instance shares its index with an IPv4 table whose local unit carries an
// IPv4 family, so IPv4 frames reach the L3 intercept and IPv4 input, and it
// has an IRB unit, so frames to the IRB address and broadcast ARP reach it.
// After each frame no buffer may be left over, no frame may go back out of
// its receiving unit or grow or shrink by other than a tag, the IRB unit
// must have had at most one copy, behind the domain's tag, naming its
// layer-2 unit, and a frame it took as its own must not be bridged as
// well; the learnt counts must agree with the tree and the lists and stay
// within the limits; then every unit forgets.

#include <cstdlib>
#include <cstring>

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"
#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "net/netisr.h"
#include "net/route/radix.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netvpls/vpls_bridge.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_socket.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/endian.h"
#include "vlx/vlx_prodinfo.h"
#include "vpls_learnt_check.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

constexpr int32_t TABLE_LIMIT = 64;
constexpr uint32_t UNIT_LIMIT = 16;
constexpr int UNITS = 3;

struct vpls_unit {
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	rnh *nh = nullptr;
	uint8_t vlan_cfg[ETHER_VLAN_CFG_MINLEN] = {};
};
vpls_unit U[UNITS];
vrtb *T;
ifl local_unit;
iff local_fam;

int sent_count;
int32_t in_len;
uint32_t in_unit;

// The instance's IRB unit: a device of the IRB type whose input checks
// what the bridge hands it. Its bridge domain's tag is VLAN 10 when the
// input asks for one.
const uint8_t IRB_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x1b, 0x01};
constexpr uint16_t IRB_VLAN = 10;
ifd irb_dev;
ifl irb_unit;
ether_ifd irb_ether;
int irb_tags;
int irb_frames;
bool irb_own;	// the IRB unit took a frame to its address

int
irb_take(ifd *, mbuf *m)
{
	if (m_pkthdr(m).rcv_ifl_index != irb_unit.ifl_index)
		fault("an IRB frame that does not name the IRB unit");
	m_tag *t = m_tag_find(m, ETHER_TAG_IRB_L2IFL, nullptr);
	uint32_t l2 = 0;
	if (t != nullptr)
		std::memcpy(&l2, t + 1, sizeof l2);
	if (l2 != in_unit)
		fault("an IRB frame that does not name its layer-2 unit");
	const int32_t len = m_pkthdr(m).len;
	if (len != in_len && len != in_len + 4 && len != in_len - 4)
		fault("an IRB frame with a length no tag explains");
	const int hl = irb_get_ether_hdr_len(&irb_unit);
	if (hl != ETHER_HDR_LEN + 4 * irb_tags || m->len < hl)
		fault("an IRB frame without its header in the first buffer");
	const uint8_t *p = mtod<const uint8_t *>(m);
	const bool tagged = be16_get(p + 12) == ETHERTYPE_VLAN;
	if (tagged != (irb_tags == 1) || (tagged && (be16_get(p + 14) & 0xfff) != IRB_VLAN))
		fault("an IRB frame not behind its bridge domain's tag");
	const bool own = std::memcmp(p, IRB_MAC, 6) == 0;
	if (!own && !((p[0] & 1) && be16_get(p + hl - 2) == ETHERTYPE_ARP))
		fault("an IRB frame neither to its address nor a broadcast ARP");
	if (++irb_frames > 1)
		fault("more than one copy for the IRB unit");
	irb_own = own;
	m_freem(m);
	return 0;
}

bool
irb_no_table(const ifl *, uint16_t *)
{
	return false;
}
const uint8_t *
irb_vtag(const ifl *, int *count)
{
	// {outer tag, inner tag, outer TPID, inner TPID}, host order.
	static const uint16_t rec[4] = {IRB_VLAN, 0, ETHERTYPE_VLAN, 0};
	*count = irb_tags;
	return reinterpret_cast<const uint8_t *>(rec);
}
const irb_unit_hooks irb_hooks = {irb_no_table, nullptr, nullptr, irb_vtag, nullptr};

int
capture(ifd *, mbuf *m)
{
	const int32_t len = m_pkthdr(m).len;
	if (len != in_len && len != in_len + 4 && len != in_len - 4)
		fault("a frame sent with a length no tag explains");
	if (m_pkthdr(m).lookup_ifl_index == in_unit)
		fault("a frame sent back out of its receiving unit");
	if (++sent_count > UNITS - 1)
		fault("more copies than other units");
	m_freem(m);
	return 0;
}

int
nh_request(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *, rnh **out)
{
	for (vpls_unit &u : U)
		if (&u.fam == f && op == 1 && type == RNH_UNICAST && index == u.unit.ifl_index) {
			*out = u.nh;
			return 0;
		}
	return EINVAL;
}
iff_procs procs;

void
build()
{
	boot();
	vpls_rtb_aux_init();
	vpls_iff_aux_init();
	vpls_token_init();
	ifq_init(&vpls_intrq, "vpls_inq", 200000, 200, 0);
	T = static_cast<vrtb *>(calloc(1, sizeof(vrtb)));
	uint16_t index = TABLE;
	if (rt_table_init(VPLS_AF, &index, 0, 0, 5, "fuzz", 0, &T->vrtb_rtb, 0, 0) != 0)
		fault("no VPLS table");
	static const uint8_t zero[16] = {};
	rnh *discard = plain_nh(RNH_DISCARD, false);
	rt *def = rt_alloc(0, zero, RT_PERM, 0, 0, discard, nullptr);
	if (def == nullptr || rn_init(&T->vrtb_rtb, 0, def) != 0 ||
	    vpls_rtb_aux_op(&T->vrtb_rtb, 1) != 0)
		fault("no VPLS tree");
	T->vrtb_rtb.rtb_nh_local = plain_nh(RNH_LOCAL, false);
	get_vpls_rtb_aux(index)->vra_max_learnt = TABLE_LIMIT;
	// The instance's local unit, with the IPv4 family the intercept
	// classifies through.
	if (iflocal_find(index) == nullptr && ifl_attach(&ifd_local, &local_unit, index) != 0)
		fault("no local unit");
	ifl *local = iflocal_find(index);
	if (iff_find(local, AF_INET_RT) == nullptr) {
		local_fam = W.fam;
		local_fam.iff_ifl = local;
		local_fam.iff_next = nullptr;
		local->ifl_families = &local_fam;
		if (itable32_insert(iftable[AF_INET_RT], &local_fam, local->ifl_index) != 0)
			fault("no local IPv4 family");
	}
	procs.nh_request = nh_request;
	int i = 0;
	for (vpls_unit &u : U) {
		std::snprintf(u.dev.ifd_name, sizeof u.dev.ifd_name, "ge-0/0/%d", i);
		if (ifd_attach(&u.dev) != 0 || ifl_attach(&u.dev, &u.unit, 0) != 0)
			fault("no unit");
		u.dev.ifd_m.output = capture;
		u.fam.iff_ifl = &u.unit;
		u.fam.iff_af = VPLS_AF;
		u.fam.iff_rtbindex = index;
		u.fam.iff_proc = &procs;
		u.unit.ifl_families = &u.fam;
		if (itable32_insert(iftable[VPLS_AF], &u.fam, u.unit.ifl_index) != 0 ||
		    vpls_iff_aux_op(&u.fam, 1, u.unit.ifl_index, 1) != 0)
			fault("no VPLS family");
		vpls_iff_aux_rtb_list_update(vpls_iff_aux_get(u.unit.ifl_index), 1);
		u.nh = plain_nh(RNH_UNICAST, true);
		u.nh->rnh_iff = &u.fam;
		// The world's own hold: the learnt routes come and go each input,
		// and the core frees a next hop whose last holder has gone.
		rnh_ref(u.nh);
		if (i > 0) {
			u.vlan_cfg[0] = sizeof(u.vlan_cfg);
			auto *v = reinterpret_cast<ether_vlan_part *>(u.vlan_cfg + ETHER_VLAN_PART_OFF);
			be16_put(v->ev_outer, uint16_t(0x100 + i));
			be16_put(v->ev_tags, uint16_t(i));
			u.unit.ifl_vlan_cfg = u.vlan_cfg;
		}
		i++;
	}
	vpls_iff_aux_get(U[0].unit.ifl_index)->viff_max_learn = UNIT_LIMIT;
	std::strcpy(irb_dev.ifd_name, "irb");
	irb_dev.ifd_type = IFD_TYPE_IRB;
	std::memcpy(irb_ether.ed_lladdr.sdl_data, IRB_MAC, 6);
	irb_dev.ifd_ether = &irb_ether;
	irb_dev.ifd_m.input = irb_take;
	if (ifd_attach(&irb_dev) != 0 || ifl_attach(&irb_dev, &irb_unit, 0) != 0)
		fault("no IRB unit");
	T->vrtb_irb_iflidx = irb_unit.ifl_index;
	irb_unit_ops = &irb_hooks;
}

mbuf *
frame(const uint8_t *data, size_t size, size_t split, uint32_t rcv)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		fault("no mbuf");
	m_pkthdr(m).rcv_ifl_index = rcv;
	if (split > size)
		split = size;
	std::memcpy(m->data, data, split);
	m->len = int32_t(split);
	m_pkthdr(m).len = int32_t(split);
	if (size > split) {
		mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		if (n == nullptr)
			fault("no mbuf");
		n->len = 0;
		m->next = n;
		if (m_append(n, int(size - split), data + split) == 0)
			fault("no room");
		m_pkthdr(m).len = int32_t(size);
	}
	return m;
}

void
check()
{
	vplsfuzz::check_learnt(T, U, TABLE_LIMIT, UNIT_LIMIT, true);
}

} // namespace

FUZZ_TARGET(build, 1, 1600)
{
	const uint8_t pick = data[0];
	const int which = pick & 3;
	in_unit = which < UNITS ? U[which].unit.ifl_index : W.unit.ifl_index;
	vlx_product_type = (pick & 4) ? 21 : 0;
	irb_tags = (pick & 0x80) ? 1 : 0;
	in_len = int32_t(size - 1);
	sent_count = 0;
	const uint64_t mbufs = mbstat.m_mbufs;
	// Two frames: a second from the same source is the learnt case.
	for (int i = 0; i < 2; i++) {
		irb_frames = 0;
		irb_own = false;
		(void)vpls_recv_input(frame(data + 1, size - 1, (pick >> 3) & 0xf, in_unit));
		netratelimit = 0;
		vpls_intr(nullptr);
		if (vpls_intrq.ifq_count != 0)
			fault("frames left in the queue");
		if (irb_own && sent_count != 0)
			fault("a frame the IRB unit took as its own was bridged as well");
		check();
		sent_count = 0;
	}
	for (vpls_unit &u : U)
		if (vpls_learn_iff_delete(&u.fam) != 0)
			fault("a family would not forget");
	check();
	if (T->vrtb_rtb.rtb_routes != 1)
		fault("routes left behind");
	drain_all();
	if (mbstat.m_mbufs != mbufs)
		fault("buffers left over");
	vlx_product_type = 0;
}
