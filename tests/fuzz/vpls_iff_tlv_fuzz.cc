// Fuzz target for the family TLVs and table entries the daemons send: the
// bytes are one TLV block applied to a CE family of an instance that has
// learnt a few addresses (one of them static), then the same bytes as
// 12-byte table entries applied to the instance. After each the family's
// values must be ones a TLV can give, its learnt count must match its
// list and stay within a nonzero limit (the static aside), the table
// must hold no more than its limit, the family's TLVs read back must fill
// exactly the size counted for them, and everything is put back for the
// next input. The same bytes then come as the TLVs of a family point
// change, which hands the VPLS ones to the VPLS layer, under the same
// checks; the table's words for its engine messages must be its own. The bytes are also a generic-configuration token blob: its
// add, change and delete must leave the token table as it was.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"
#include "net/route/radix.h"
#include "idl/gencfg_idl.h"
#include "ifjournal/ifs_gencfg_records.h"
#include "net/if_gen.h"
#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_vpls.h"
#include "netvpls/vpls_msg_attr.h"
#include "sys/itable.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_rtb_tlv.h"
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
	vpls_pfe_procs_install();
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

// The family's TLVs into a buffer of exactly the counted size.
void
read_back()
{
	uint32_t need = vpls_iff_get_tlvs(&Fam, nullptr, 0, nullptr, nullptr);
	std::vector<uint8_t> buf(need);
	if_info blk = {buf.data(), 0, IFINFO_EMPTY};
	vpls_iff_attr attrs[VPLS_IFF_ATTR_MAX];
	int n = 0;
	if (vpls_iff_get_tlvs(&Fam, &blk, 0, attrs, &n) != need || blk.len != need)
		fault("the TLVs written are not the size counted");
}

void
point_change(uint8_t *data, size_t size, vpls_iff_aux *a)
{
	if_pointchange rq = {};
	rq.info = size != 0 ? data : nullptr;
	rq.infolen = uint32_t(size);
	(void)if_pfe_iffpointchange(&Unit, &Fam, &rq);
	check(a);
	read_back();
}

void
apply_table(const uint8_t *data, size_t size)
{
	std::vector<vpls_rtb_tlv> e(size / sizeof(vpls_rtb_tlv));
	if (!e.empty())
		std::memcpy(e.data(), data, e.size() * sizeof(vpls_rtb_tlv));
	int n = vpls_tlv_info(1, &T->vrtb_rtb, e.data(), int(e.size()));
	if (n != int(e.size()))
		fault("not every table entry was applied");
	vpls_rtb_aux *ta = get_vpls_rtb_aux(T->vrtb_rtb.rtb_index);
	// Only the static address may stay above a lowered limit.
	if (ta->vra_max_learnt >= 0 && ta->vra_num_learnt > ta->vra_max_learnt &&
	    ta->vra_num_learnt > 1)
		fault("the table holds more than its limit");
	vpls_rtb_tlv back[VPLS_RTB_TLV_COUNT];
	if (vpls_tlv_info(255, &T->vrtb_rtb, back, 0) != VPLS_RTB_TLV_COUNT ||
	    int32_t(back[0].type) != 1 || std::memcmp(back[0].value, &ta->vra_max_learnt, 4) != 0)
		fault("the table entries read back are not the table's");
	rt_pfe_vpls_table_words w{};
	if_pfe_vpls->rtb_msg_words(&T->vrtb_rtb, &w);
	if (w.attr != uint32_t(ta->vra_max_learnt) || w.flags != ta->vra_flush_count ||
	    std::memcmp(w.tags, T->vrtb_bridge_vtag, sizeof w.tags) != 0 ||
	    w.params[0] != ta->vra_table_value)
		fault("the table's engine words are not its own");
}

void
token_blob(const uint8_t *data, size_t size)
{
	std::vector<uint8_t> bytes(data, data + size);
	gencfg_t g = {};
	g.gencfg_blob = bytes.empty() ? nullptr : bytes.data();
	g.gencfg_blob_len = uint32_t(bytes.size());
	gencfg_msg msg = {};
	msg.gencfg_blob = g.gencfg_blob;
	msg.gencfg_blob_len = g.gencfg_blob_len;
	if (vpls_token_gencfg_add(&g, &msg) != 0) {
		if (size >= 8)
			fault("a blob holding both words was refused");
		return;
	}
	uint32_t token;
	std::memcpy(&token, bytes.data(), 4);
	if (itable32_lookup(vpls_tokens, token) != &g)
		fault("the blob's token is not its own");
	if (vpls_token_gencfg_change(&g, &msg) != 0)
		fault("a change naming the blob's own token was refused");
	uint32_t other = token ^ 1;
	std::memcpy(bytes.data(), &other, 4);
	if (vpls_token_gencfg_change(&g, &msg) != EPERM)
		fault("a change naming another token was taken");
	std::memcpy(bytes.data(), &token, 4);
	if (vpls_token_gencfg_delete(&g) != 0 || itable32_lookup(vpls_tokens, token) != nullptr)
		fault("the blob's token outlived it");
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
	read_back();
	learn_some();
	std::vector<uint8_t> pc(data, data + size);
	point_change(pc.data(), pc.size(), a);
	learn_some();
	apply_table(data, size);
	token_blob(data, size);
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
	vpls_rtb_aux *ta = get_vpls_rtb_aux(T->vrtb_rtb.rtb_index);
	ta->vra_max_learnt = 5000;
	T->vrtb_rtb.rtb_options = 0;
}
