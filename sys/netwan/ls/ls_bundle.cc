// Records of bundle units (ls_bundle.h).

#include "netwan/ls/ls_bundle.h"

#include "net/if_gen.h"
#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/fr/mfr_magic.h"
#include "netwan/ls/ls_ioctl_req.h"
#include "netwan/ls/ls_mfr.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netwan/ls/ls_pathmap.h"
#include "netwan/ls/ls_sendmsg.h"
#include "netwan/ls/lsx_bid.h"
#include "netwan/ls/ls_stat_store.h"
#include "sys/errno.h"
#include "sys/keytree.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int (*ls_rlsq_active_of)(const ifd *d);

namespace {

using tree = keytree<keytree_members<ls_bundle, uint32_t, &ls_bundle::lb_index,
    &ls_bundle::lb_bit, &ls_bundle::lb_left, &ls_bundle::lb_right>>;

ls_bundle *bundles;

ml_bundle *
area_of(const ifl *l)
{
	ls_bundle *b = ls_bundle_of(l);
	return b != nullptr ? &b->lb_ml : nullptr;
}

// A redundant bundle unit's child bundle unit (0 primary, 1 secondary).
ifl *
child_of(const ifl *l, int i)
{
	ls_bundle *b = ls_bundle_of(l);
	return b != nullptr && (i == 0 || i == 1) ? b->lb_child[i] : nullptr;
}

ls_peer_counts *
peers_of(ifl *l)
{
	ls_bundle *b = ls_bundle_of(l);
	return b != nullptr ? &b->lb_peers : nullptr;
}

} // namespace

void
ls_bundle_hooks_attach()
{
	ml_bundle_of = area_of;
	ml_bundle_child = child_of;
	ls_peer_counts_of = peers_of;
	// A new LIP magic number reaches every PIC holding bundles.
	mfr_mn.changed = [](uint32_t magic) { (void)if_pfe_ls_mfr_change_magic_num(magic); };
	if_pfe_ls_health_hook = if_pfe_ls_health_status;
	ml_bundle_fill_iftlv_obj = ls_bundle_fill_iftlv_obj;
	// A removed bundle unit's engines still take its pending requests.
	if_pfe_ml_ioctl_sender = if_pfe_ml_ioctl_update;
	if_pfe_mfr_ioctl_sender = if_pfe_ls_mfr_ioctl_update;
}

int
ls_bundle_fill_iftlv_obj(int op, ifl *l, if_obj_entry *out)
{
	const ls_bundle *b = op != 3 ? ls_bundle_of(l) : nullptr;
	const ifd *d = b != nullptr ? l->ifl_ifd : nullptr;
	// The multilink PIC's bundles give none.
	if (d == nullptr || (d->ifd_type != LS_PT_LS && !ls_porttype_lsq(d->ifd_type)))
		return 0;
	if (d->ifd_encaps == WAN_IFE_MLFR)
		return if_pfe_ls_mfr_iflinfo(op, l, out);
	int n = 0;
	out[n++] = {4, LS_IFL_OBJ_BID, b->lb_bid};
	if (uint32_t t[3]; if_pfe_lsq_get_pathid_info(l, t) != 0)
		out[n++] = {t[0], t[1], t[2]};
	return n;
}

int
if_pfe_ls_mfr_iflinfo(int op, ifl *l, if_obj_entry *out)
{
	const ls_bundle *b = op != 3 ? ls_bundle_of(l) : nullptr;
	if (b == nullptr || l->ifl_ifd == nullptr || l->ifl_ifd->ifd_encaps != WAN_IFE_MLFR)
		return 0;
	int n = 0;
	out[n++] = {4, LS_IFL_OBJ_BID, b->lb_bid};
	for (uint32_t i = 0; i < LS_MFR_LINKS; i++)
		out[n++] = {4, LS_IFL_OBJ_MFR_NH + i, b->lb_ml.mb_slots[i].mls_nhidx};
	if (uint32_t t[3]; if_pfe_lsq_get_pathid_info(l, t) != 0)
		out[n++] = {t[0], t[1], t[2]};
	return n;
}

ls_bundle *
ls_bundle_of(const ifl *l)
{
	return l != nullptr ? ls_bundle_by_index(l->ifl_index) : nullptr;
}

ls_bundle *
ls_bundle_by_index(uint32_t index)
{
	return tree::find(bundles, index);
}

int
if_pfe_ls_mfr_ifl_maddr_add(ifl *l, int replicated)
{
	static const char fn[] = "if_pfe_ls_mfr_ifl_maddr_add";
	ls_bundle *b = ls_bundle_of(l);
	if (b == nullptr)
		return ENOENT;
	ifd *d = b->lb_ifd;
	if (b->lb_has_bid) {
		if (ml_debug_cfg())
			kern_log(LOG_DEBUG, "%s %s.%d bid_valid =%d ifl_index=%u bid=%d\n", fn,
			    d->ifd_name, int(l->ifl_unit), b->lb_links_copied ? 2 : 1,
			    unsigned(l->ifl_index), int(b->lb_bid));
		return 0;
	}
	if (int e = if_pfe_ls_bid_bitstring_op(d, l, 1, &b->lb_bid, false, replicated)) {
		if (ml_debug_cfg())
			kern_log(LOG_DEBUG,
			    "%s: %s.%d: BID bitstring operation failed - ifl_index %u, err %d\n", fn,
			    d->ifd_name, int(l->ifl_unit), unsigned(l->ifl_index), e);
		return e;
	}
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s %s.%d ifl=%x ifl_index=%u bid=%d\n", fn, d->ifd_name,
		    int(l->ifl_unit), unsigned(uintptr_t(l)), unsigned(l->ifl_index), int(b->lb_bid));
	if (int e = if_pfe_ls_bidtree_add(nullptr, l, b->lb_bid)) {
		kern_log(LOG_CRIT, "%s %s.%d bid=%d fails err=%d\n", fn, d->ifd_name,
		    int(l->ifl_unit), int(b->lb_bid), e);
		(void)if_pfe_ls_bid_bitstring_op(d, l, 3, &b->lb_bid, true);
		return EINVAL;
	}
	b->lb_has_bid = true;
	// The extended module's bundles carry no queue path.
	if (ls_porttype_lsq(d->ifd_type) && !lsx_ifd(d))
		if_pfe_lsq_alloc_pathid(l, 1);
	return 0;
}

namespace {

// The id, its tree entry and queue path given back: at once, or once the
// PIC confirms the delete that carries the id.
void
bid_release(ls_bundle *b, ifl *l, bool at_once)
{
	if (!b->lb_has_bid)
		return;
	if (ls_porttype_lsq(b->lb_ifd->ifd_type) && !lsx_ifd(b->lb_ifd))
		if_pfe_lsq_free_pathid(l, 1);
	(void)if_pfe_ls_bidtree_delete(nullptr, l, b->lb_bid);
	(void)if_pfe_ls_bid_bitstring_op(b->lb_ifd, l, 3, &b->lb_bid, at_once);
	b->lb_has_bid = false;
}

} // namespace

int
ls_bundle_attach(ifl *l, int replicated)
{
	if (l == nullptr || l->ifl_ifd == nullptr || l->ifl_index == 0)
		return EINVAL;
	if (ls_bundle_of(l) != nullptr)
		return EEXIST;
	if (int e = ls_bdl_cb_attach(); e != 0 || (e = lsq_pathmap_attach()) != 0)
		return e;
	auto *b = static_cast<ls_bundle *>(malloc(sizeof(ls_bundle), M_IFLOGICAL, M_NOWAIT | M_ZERO));
	if (b == nullptr)
		return ENOMEM;
	if (int e = ls_stat_bundle_alloc(b, l)) {
		free(b, M_IFLOGICAL);
		return e;
	}
	b->lb_index = l->ifl_index;
	b->lb_ifl = l;
	ifd *d = b->lb_ifd = l->ifl_ifd;
	tree::insert(&bundles, b);
	int e = if_pfe_ls_mfr_ifl_maddr_add(l, replicated);
	if (e == 0 && (e = ml_bundle_init(&b->lb_ml, l, d->ifd_type)) != 0)
		bid_release(b, l, true);
	if (e == 0 && (e = if_pfe_ml_channel_op(ML_OP_ADD, d->ifd_type, b->lb_bid,
	    &b->lb_channel)) != 0) {
		ml_bundle_release(&b->lb_ml);
		bid_release(b, l, true);
	}
	if (e != 0) {
		(void)tree::remove(&bundles, b);
		ls_stat_bundle_free(b);
		free(b, M_IFLOGICAL);
		return e;
	}
	b->lb_ml.mb_id = b->lb_bid;
	b->lb_ml.mb_kind = l->ifl_encaps == 29 ? 16 : 15;
	b->lb_ml.mb_dev = l->ifl_encaps == 48 ? &mfr_bundle_dev_ops :
	    ls_stat_is_rlsq(d) ? &rlsq_bundle_dev_ops : &ml_bundle_dev_ops;
	return 0;
}

void
ls_bundle_detach(ifl *l, bool deferred)
{
	ls_bundle *b = ls_bundle_of(l);
	if (b == nullptr)
		return;
	// The unit may have left its device already: the record's is used.
	ifd *const was = l->ifl_ifd;
	l->ifl_ifd = b->lb_ifd;
	const uint16_t bid = b->lb_bid;
	bid_release(b, l, !deferred);
	(void)tree::remove(&bundles, b);
	if (!deferred && b->lb_channel != 0)
		(void)if_pfe_ml_channel_op(ML_OP_DELETE, b->lb_ifd->ifd_type, bid, &b->lb_channel);
	l->ifl_ifd = was;
	ml_bundle_release(&b->lb_ml);
	ls_stat_bundle_free(b);
	free(b, M_IFLOGICAL);
}

void
ls_bundle_count_local(const ifl *l, bool out, uint32_t bytes)
{
	ls_bundle *b = ls_bundle_of(l);
	if (b == nullptr)
		return;
	ls_local_traffic &t = b->lb_local;
	(out ? t.opkts : t.ipkts)++;
	(out ? t.obytes : t.ibytes) += bytes;
}

uint16_t
ls_bundle_bid(const ifl *l)
{
	const ls_bundle *b = ls_bundle_of(l);
	return b != nullptr && b->lb_has_bid ? b->lb_bid : LS_BID_NONE;
}

ifl *
if_pfe_ml_bid2ifl(ifd *d, uint8_t bid)
{
	ifl *l = if_pfe_ls_bid2ifl(d, bid);
	const ml_bundle *b = ls_bundle_area(l);
	if (b != nullptr && b->mb_up)
		return l;
	if (l != nullptr)
		kern_log(LOG_DEBUG, "%s %s iflflags=%x bid=%d\n", "if_pfe_ml_bid2ifl", d->ifd_name,
		    l->ifl_flags, int(bid));
	return nullptr;
}

ifl *
if_pfe_rlsq_get_active_child_ifl(ifl *l)
{
	if (l == nullptr || l->ifl_ifd == nullptr || l->ifl_ifd->ifd_type != LS_PT_RLSQ)
		return l;
	ls_bundle *b = ls_bundle_of(l);
	const int a = ls_rlsq_active_of != nullptr ? ls_rlsq_active_of(l->ifl_ifd) : -1;
	return b != nullptr && (a == 0 || a == 1) ? b->lb_child[a] : nullptr;
}

ifl *
if_pfe_rlsq_get_parent_ifl(ifl *l)
{
	ls_bundle *b = ls_bundle_of(l);
	return b != nullptr && b->lb_parent != nullptr ? b->lb_parent : l;
}

void
if_pfe_ml_up(void *, ifl *l)
{
	ml_sympathetic_change(ls_bundle_area(l), reinterpret_cast<void *>(1));
}

void
if_pfe_ml_down(void *, ifl *l)
{
	ml_sympathetic_change(ls_bundle_area(l), nullptr);
}

void
ls_ifd_disabled_change(ifd *d, uint32_t was, uint32_t rq_flags)
{
	if (rq_flags & LS_IFD_DISABLED)
		ifl_walk(d, if_pfe_ml_down, nullptr);
	else if (was & LS_IFD_DISABLED)
		ifl_walk(d, if_pfe_ml_up, nullptr);
}

} // namespace kernel
