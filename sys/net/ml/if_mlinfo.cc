// The link information of multilink members: the link index the member
// holds in its bundle and its link next hop, in the unit's and the
// family's messages, which a backup engine takes them from.

#include "net/if_gen.h"
#include "net/ml/if_mlops.h"
#include "net/if_var.h"

namespace kernel {

int (*ml_mfr_fill_iftlv_obj)(int op, ifl *link, bool ifl_form, if_obj_entry *out);
int (*ml_bundle_fill_iftlv_obj)(int op, ifl *bundle, if_obj_entry *out);

namespace {

constexpr uint8_t AF_ML_PPP = 43, AF_ML_FR = 44, AF_MFR_LINK = 49;

} // namespace

int
ml_fill_iftlv_obj(int op, ifl *link, bool ifl_form, if_obj_entry out[2])
{
	ml_member m;
	if (op == 3 || link == nullptr || !ml_member_view(link->ifl_index, &m))
		return 0;
	if ((m.mm_kind != ML_MEMBER_MLPPP && m.mm_kind != ML_MEMBER_MLFR) || m.mm_lindex < 0 ||
	    m.mm_lindex >= ML_MAX_LINKS || m.mm_bundle == nullptr)
		return 0;
	const ml_link_slot &s = m.mm_bundle->mb_slots[m.mm_lindex];
	const uint32_t kind = ifl_form ? 4 : 5;
	out[0] = {kind, ifl_form ? ML_IFL_OBJ_LINDEX : ML_IFF_OBJ_LINDEX, uint32_t(m.mm_lindex)};
	// The link owns its slot: its next hop goes too.
	if (s.mls_ifl != link->ifl_index || s.mls_nhidx == 0)
		return 1;
	out[1] = {kind, ifl_form ? ML_IFL_OBJ_NH : ML_IFF_OBJ_NH, s.mls_nhidx};
	return 2;
}

uint32_t
ml_iflinfo(int op, ifl *link, if_info *info, uint32_t offset)
{
	static_assert(ML_BUNDLE_OBJS >= 2, "a member's two entries fit too");
	if_obj_entry e[ML_BUNDLE_OBJS];
	int n = ml_mfr_fill_iftlv_obj != nullptr ? ml_mfr_fill_iftlv_obj(op, link, true, e) : 0;
	if (n == 0)
		n = ml_fill_iftlv_obj(op, link, true, e);
	if (n == 0 && ml_bundle_fill_iftlv_obj != nullptr)
		n = ml_bundle_fill_iftlv_obj(op, link, e);
	return n != 0 ? if_info_obj_index(info, uint32_t(n), e, offset) : 0;
}

int
ml_iffinfo(int op, iff *f, if_obj_entry *out, int room)
{
	if (f == nullptr || room <= 0)
		return 0;
	if_obj_entry e[2];
	int n = 0;
	if (f->iff_af == AF_ML_PPP || f->iff_af == AF_ML_FR)
		n = ml_fill_iftlv_obj(op, f->iff_ifl, false, e);
	else if (f->iff_af == AF_MFR_LINK && ml_mfr_fill_iftlv_obj != nullptr)
		n = ml_mfr_fill_iftlv_obj(op, f->iff_ifl, false, e);
	if (n > room)
		n = room;
	for (int i = 0; i < n; i++)
		out[i] = e[i];
	return n;
}

} // namespace kernel
