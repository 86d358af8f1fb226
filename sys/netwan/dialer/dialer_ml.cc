// Multilink dialers (dialer.h): the dialer block of each bundle unit of a
// port-type-51 device, the bundle timer armed when a subordinate channel
// comes up, the give-up when the channel goes before the bundle has a
// member link, and the connected state that follows the bundle's members.

#include "netwan/dialer/dialer.h"

#include "net/ml/if_mlsubr.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The bundle unit's disconnect towards the engines (bundle op 17).
constexpr int ML_BUNDLE_DIALER_DISCONNECT = 17;

// Few bundles are dialers: a list by unit index does.
ml_dialer_block *ml_dialer_blocks;

bool
debug(int bit)
{
	return (kernel_debug_flags & bit) != 0;
}

ml_dialer_block **
slot_of(uint32_t ifl_index)
{
	ml_dialer_block **pp = &ml_dialer_blocks;
	while (*pp != nullptr && (*pp)->mdb_ifl_index != ifl_index)
		pp = &(*pp)->mdb_next;
	return pp;
}

void
arm_callout(ml_dialer_block *b, uint32_t index, uint32_t seconds)
{
	dialer_timer_arm(&b->timer, index, seconds);
}

const ml_bundle *
bundle_area(const ifl *bundle)
{
	return bundle != nullptr && ml_bundle_of != nullptr ? ml_bundle_of(bundle) : nullptr;
}

} // namespace

void (*dialer_ml_arm)(ml_dialer_block *b, uint32_t ifl_index, uint32_t seconds) = arm_callout;

ml_dialer_block *
ml_dialer_block_of(const ifl *bundle)
{
	if (bundle == nullptr || bundle->ifl_ifd == nullptr ||
	    bundle->ifl_ifd->ifd_type != ML_DIALER_PORTTYPE)
		return nullptr;
	return *slot_of(bundle->ifl_index);
}

uint32_t *
dialer_pfe_seconds(const ifl *l)
{
	if (dialer_ifl *u = dialer_ifl_of(l))
		return &u->dl_pfe_time_to_disconnect;
	if (ml_dialer_block *b = ml_dialer_block_of(l))
		return &b->pfe_time_to_disconnect;
	return nullptr;
}

ml_dialer_block *
ml_dialer_block_alloc()
{
	auto *b = static_cast<ml_dialer_block *>(malloc(sizeof(ml_dialer_block), M_IFLOGICAL,
	    M_NOWAIT | M_ZERO));
	if (b == nullptr)
		return nullptr;
	callout_init(&b->timer, 0);
	dflt_reset_idle(&b->filter);
	return b;
}

void
ml_dialer_block_bind(ml_dialer_block *b, uint32_t ifl_index)
{
	b->mdb_ifl_index = ifl_index;
	b->mdb_next = ml_dialer_blocks;
	ml_dialer_blocks = b;
}

void
ml_dialer_block_free(ml_dialer_block *b)
{
	(void)callout_stop(&b->timer);
	free(b, M_IFLOGICAL);
}

void
ml_dialer_block_detach(uint32_t ifl_index)
{
	ml_dialer_block **pp = slot_of(ifl_index);
	ml_dialer_block *b = *pp;
	if (b == nullptr)
		return;
	dflt_list_remove(ifl_index);
	dialer_ml_arm(b, ifl_index, 0);
	*pp = b->mdb_next;
	ml_dialer_block_free(b);
}

bool
dialer_ml_link_present(const ifl *bundle)
{
	const ml_bundle *m = bundle_area(bundle);
	return m != nullptr && ml_link_present(m);
}

bool
dialer_ml_lindex_taken(const ifl *bundle)
{
	const ml_bundle *m = bundle_area(bundle);
	return m != nullptr && m->mb_inuse != 0;
}

uint32_t
dialer_multilink_wait(const ifd *sub)
{
	uint32_t s = uint32_t(dialer_ppp_timeout);
	if (sub->ifd_cfgword & DIALER_SUB_PPP_OPT_A)
		s += 3;
	if (sub->ifd_cfgword & DIALER_SUB_PPP_OPT_B)
		s += 3;
	return s;
}

void
dialer_check_set_multilink_timeout(ifl *bundle, ifd *sub)
{
	ml_dialer_block *b = ml_dialer_block_of(bundle);
	if (b == nullptr || sub == nullptr || dialer_ml_link_present(bundle) ||
	    (b->flags & ML_DL_TIMER))
		return;
	dialer_ml_arm(b, bundle->ifl_index, dialer_multilink_wait(sub));
	b->flags |= ML_DL_TIMER;
}

void
dialer_check_reset_multilink_timeout(ifl *bundle)
{
	ml_dialer_block *b = ml_dialer_block_of(bundle);
	if (b == nullptr)
		return;
	const char *name = bundle->ifl_ifd->ifd_name;
	if ((b->flags & ML_DL_TIMER) && !dialer_ml_lindex_taken(bundle)) {
		if (debug(0x1))
			kern_log(LOG_DEBUG, "%s: Disabling timer for %s\n", __func__, name);
		dialer_ml_arm(b, bundle->ifl_index, 0);
	}
	if (dialer_ml_link_present(bundle))
		return;
	dialer_ml_set_reset_state(bundle, 2);
	const ml_bundle *m = bundle_area(bundle);
	const int e = m != nullptr && m->mb_dev != nullptr && m->mb_dev->bundle_msg != nullptr ?
	    m->mb_dev->bundle_msg(bundle, ML_BUNDLE_DIALER_DISCONNECT) : ENXIO;
	if (e != 0)
		kern_log(LOG_CRIT, "%s.%d Disconnect message to PFE failed\n", name,
		    int(bundle->ifl_unit));
	if (debug(0x1))
		kern_log(LOG_DEBUG, "%s: %s.%d ML Dialer getting disconnected before bundle came up\n",
		    __func__, name, int(bundle->ifl_unit));
	b->flags &= uint8_t(~ML_DL_TIMER);
}

void
dialer_ml_set_reset_state(ifl *bundle, int op)
{
	ml_dialer_block *b = ml_dialer_block_of(bundle);
	if (b == nullptr)
		return;
	if (op == 1) {
		b->connected = 1;
		(void)dflt_monitor_families(bundle);
	} else if (op == 2) {
		b->connected = 0;
		dflt_unmonitor(bundle);
		dialer_clear_down_marks(bundle);
	}
}

} // namespace kernel
