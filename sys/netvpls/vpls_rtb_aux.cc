// The table aux of every family-50 route table: created with the table,
// found by a 4-byte patricia key {family, 0, table index}, deleted with it.

#include "netpfe/if/if_pfe_platform.h"
#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_route_watch.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

patroot *vpls_rtb_aux_root;
int vpls_max_l2addr_learnt_per_table = 5000;

namespace {

patroot vpls_rtb_aux_root_store;

void
aux_key(uint8_t key[VPLS_RTB_AUX_KEYLEN], uint16_t index)
{
	key[0] = VPLS_AF;
	key[1] = 0;
	key[2] = uint8_t(index >> 8);
	key[3] = uint8_t(index);
}

vpls_rtb_aux *
aux_of(patnode *n)
{
	return n != nullptr ? reinterpret_cast<vpls_rtb_aux *>(n) : nullptr;
}

int
aux_create(rtb *t)
{
	if (get_vpls_rtb_aux(t->rtb_index) != nullptr)
		return EEXIST;
	auto *a = static_cast<vpls_rtb_aux *>(
	    malloc(sizeof(vpls_rtb_aux), M_RTABLE, M_NOWAIT | M_ZERO));
	if (a == nullptr)
		return ENOMEM;
	vrtb *vt = vrtb_of(t);
	if (vpls_alloc_platform_tokens != nullptr) {
		// It fills the table's tokens and flood keys and sets VRTB_TOKENS.
		int error = vpls_alloc_platform_tokens(vt, nullptr);
		if (error != 0) {
			free(a, M_RTABLE);
			return error;
		}
	}
	aux_key(a->vra_key, t->rtb_index);
	strncpy(a->vra_name, t->rtb_name, RTB_NAMELEN);
	a->vra_max_learnt = vpls_max_l2addr_learnt_per_table;
	uint16_t tf = vrtb_flag_word(t);
	if (tf & VRTB_TF_CORE_IFLS)
		vt->vrtb_flags |= VRTB_CORE_IFLS;
	if (tf & VRTB_TF_RE_FLOOD)
		vt->vrtb_flags |= VRTB_RE_FLOOD;
	a->vra_ve_list = nullptr;
	a->vra_ce_list = nullptr;
	mnh_init(&a->vra_mnh_list);
	// Learnt keys carry their own length (address length + 2).
	if (!(vt->vrtb_flags & VRTB_TOKENS))
		patricia_root_init(&a->vra_learnt_tree, false, 0, 0);
	patricia_node_init_length(&a->vpls_rtb_aux_patnode, VPLS_RTB_AUX_KEYLEN);
	if (!patricia_add(vpls_rtb_aux_root, &a->vpls_rtb_aux_patnode))
		panic("%s: table aux %u would not go into its tree", "vpls_rtb_aux_op",
		    t->rtb_index);
	return 0;
}

int
aux_delete(rtb *t)
{
	vpls_rtb_aux *a = get_vpls_rtb_aux(t->rtb_index);
	if (a == nullptr)
		return ENOENT;
	vrtb *vt = vrtb_of(t);
	vpls_flood_table_delete(a);
	mnh_ifl_cleanup(&a->vra_mnh_list);
	// Learnt addresses leave with their families, before the table.
	kassert(a->vra_num_learnt == 0);
	if (vt->vrtb_flags & VRTB_TOKENS) {
		vpls_token_invalidate(vt->vrtb_token_ce_flood);
		vpls_token_invalidate(vt->vrtb_token_flood_all);
		vpls_token_invalidate(vt->vrtb_token_lc_flood);
		if ((vt->vrtb_flags & VRTB_RE_FLOOD) && vt->vrtb_token_re_flood != 0 &&
		    vt->vrtb_token_re_flood != vt->vrtb_token_flood_all)
			vpls_token_invalidate(vt->vrtb_token_re_flood);
	}
	if (!patricia_delete(vpls_rtb_aux_root, &a->vpls_rtb_aux_patnode))
		panic("%s: table aux %u was not in its tree", "vpls_rtb_aux_op", t->rtb_index);
	free(a, M_RTABLE);
	return 0;
}

} // namespace

void
vpls_rtb_aux_init()
{
	vpls_rtb_aux_root = patricia_root_init(&vpls_rtb_aux_root_store, false,
	    VPLS_RTB_AUX_KEYLEN, 0);
	(void)vpls_route_watcher_register();	// logs its failure
}

vpls_rtb_aux *
get_vpls_rtb_aux(uint16_t table_index)
{
	if (vpls_rtb_aux_root == nullptr)
		return nullptr;
	uint8_t key[VPLS_RTB_AUX_KEYLEN];
	aux_key(key, table_index);
	return aux_of(patricia_get(vpls_rtb_aux_root, VPLS_RTB_AUX_KEYLEN, key));
}

vpls_rtb_aux *
vpls_get_rtb_aux_least()
{
	if (vpls_rtb_aux_root == nullptr)
		return nullptr;
	return aux_of(patricia_find_next(vpls_rtb_aux_root, nullptr));
}

vpls_rtb_aux *
vpls_get_rtb_aux_next(vpls_rtb_aux *aux)
{
	if (vpls_rtb_aux_root == nullptr || aux == nullptr)
		return nullptr;
	return aux_of(patricia_find_next(vpls_rtb_aux_root, &aux->vpls_rtb_aux_patnode));
}

int
vpls_rtb_aux_op(rtb *t, int op)
{
	if (t == nullptr || t->rtb_af != VPLS_AF)
		return EINVAL;
	switch (op) {
	case 1: return aux_create(t);
	case 3: return aux_delete(t);
	default: return EINVAL;
	}
}

} // namespace kernel
