// Alias indexes of services channels and the redundancy state of units.

#include "net/if_alias.h"
#include "net/if_gen.h"
#include "net/net_request.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// The texts of the errors an alias allocation can meet.
static const char *
alias_error_text(int error)
{
	switch (error) {
	case ENOMEM: return "Cannot allocate memory";
	case EEXIST: return "File exists";
	case ENOSPC: return "No space left on device";
	default: return "Unknown error";
	}
}

void
ifl_alias_free(ifl *l)
{
	if (l->ifl_alias == 0)
		return;
	(void)itable32_invalidate(iftable[0], l->ifl_alias);
	l->ifl_alias = 0;
}

int
ifl_alias_alloc(ifl *l)
{
	uint32_t old = l->ifl_alias;
	int error = 0;
	if (vlx_cap_p->is_state_replica) {
		const net_request *req = net_serving;
		auto *addi = net_req_has_addi(req)
		    ? static_cast<const if_obj_entry *>(net_req_addi(req)) : nullptr;
		if (addi == nullptr || net_req_type(req) != IF_OBJ_IFL)
			__assert_fail_kernel("addi && current_rtcb->rtcb_type == 6", __FILE__, __LINE__);
		uint32_t want = addi[IFL_OBJ_ALIAS].value;
		if (want == old)
			return 0;
		ifl_alias_free(l);
		if (want == 0) {
			kern_log(LOG_ERR, "%s(%d) Unexpected index 0\n", "ifl_alias_alloc", __LINE__);
			return 0;
		}
		if (itable32_lookup(iftable[0], want) != nullptr)
			error = EEXIST;
		else
			error = itable32_insert(iftable[0], l, want);
		if (error == 0)
			l->ifl_alias = want;
	} else {
		if (old != 0)
			return 0;
		uint32_t i = 0;
		error = itable32_alloc_with_dep(iftable[0], iftable_refs, l, &i,
		    ITABLE_RANGE_GENERAL);
		if (error == 0)
			l->ifl_alias = i;
	}
	if (error != 0) {
		kern_log(LOG_ERR, "%s(%d) Failed %s idx %u aidx %u\n", "ifl_alias_alloc", __LINE__,
		    alias_error_text(error), old, l->ifl_alias);
		return error;
	}
	if (l->ifl_alias >= IFL_ALIAS_LIMIT) {
		kern_log(LOG_CRIT, "%s: alias %u out of range for ifl %u\n", "ifl_alias_alloc",
		    l->ifl_alias, l->ifl_index);
		ifl_alias_free(l);
		return ENOSPC;
	}
	return 0;
}

// ----- redundancy

void (*if_pfe_ifl_redundancy_active_timeout)(ifl *l);
void (*if_pfe_ifl_switchover_update)(ifl *l, uint32_t status);

static ifl_redundancy_state *
red(const ifl *l)
{
	return static_cast<ifl_redundancy_state *>(l->ifl_redundancy);
}

int
ifl_alloc_redundancy_state(ifl *l)
{
	if (l->ifl_redundancy != nullptr)
		return 0;
	l->ifl_redundancy = malloc(sizeof(ifl_redundancy_state), M_IFLOGICAL, M_NOWAIT | M_ZERO);
	return l->ifl_redundancy != nullptr ? 0 : ENOMEM;
}

void
ifl_free_redundancy_state(ifl *l)
{
	if (l->ifl_redundancy == nullptr)
		return;
	ifl_redundancy_stop_active_wait_timer(l);
	free(l->ifl_redundancy, M_IFLOGICAL);
	l->ifl_redundancy = nullptr;
}

static void
ifl_redundancy_wait_expired(void *arg)
{
	auto *l = static_cast<ifl *>(arg);
	if (ifl_redundancy_state *s = red(l))
		s->irs_timer.record = nullptr;
	if (if_pfe_ifl_redundancy_active_timeout != nullptr)
		if_pfe_ifl_redundancy_active_timeout(l);
}

void
ifl_redundancy_start_active_wait_timer(ifl *l)
{
	ifl_redundancy_state *s = red(l);
	if (vlx_cap_p->is_state_replica || s == nullptr || s->irs_timer.record != nullptr)
		return;
	if (ifl_redundancy_is_active(l) || ifl_get_redundant_ifl(l) != nullptr)
		return;
	s->irs_timer = timeout(ifl_redundancy_wait_expired, l, 1000);
}

void
ifl_redundancy_stop_active_wait_timer(ifl *l)
{
	ifl_redundancy_state *s = red(l);
	if (s == nullptr || s->irs_timer.record == nullptr)
		return;
	untimeout(ifl_redundancy_wait_expired, l, s->irs_timer);
	s->irs_timer.record = nullptr;
}

ifl *
ifl_get_redundant_ifl(ifl *l)
{
	ifl_redundancy_state *s = red(l);
	if (s == nullptr || s->irs_ifd_name[0] == '\0')
		return nullptr;
	size_t n = strnlen(s->irs_ifd_name, sizeof(s->irs_ifd_name));
	if (n == sizeof(s->irs_ifd_name))
		return nullptr;	// not terminated: names nothing
	ifd *d = ifd_find(s->irs_ifd_name, int(n));
	return d != nullptr ? ifl_find(d, s->irs_unit) : nullptr;
}

uint32_t
ifl_redundancy_get_working_status(ifl *l)
{
	ifl_redundancy_state *s = red(l);
	if (s == nullptr)
		return 0;
	ifl *p = ifl_get_redundant_ifl(l);
	if (p != nullptr && ifl_redundancy_is_active(p))
		return 2;
	return s->irs_working;
}

bool
ifl_redundancy_is_active(const ifl *l)
{
	if (l == nullptr)
		return false;
	ifl_redundancy_state *s = red(l);
	return s == nullptr || s->irs_state != IFL_RED_STANDBY;
}

} // namespace kernel
