// Redundant units: the partner named by the redundancy block, and the
// switchover status that decides which of the two works.

#include "netpfe/if/if_pfe_tlv.h"

#include "net/if_alias.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t RED_TLV_LEN = sizeof(if_tlv) + sizeof(if_pfe_redundancy_info);
constexpr uint32_t SWITCHOVER_TLV_LEN = sizeof(if_tlv) + 4;

ifl_redundancy_state *
red(const ifl *l)
{
	return static_cast<ifl_redundancy_state *>(l->ifl_redundancy);
}

const char *
dev_name(const ifl *l)
{
	return l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "";
}

void
bad_len(const ifl *l, const if_tlv *t, uint32_t expected)
{
	kern_log(LOG_WARNING,
	    "%s: Invalid TLV - ifd_name %s, ifl_subunit %d, tlv_type %d, tlv_len %d, expected TLV "
	    "length %zu\n", "if_pfe_ifl_redundancy", dev_name(l), int(l->ifl_unit),
	    int(t->it_type), int(t->it_len), size_t(expected));
}

} // namespace

int
if_pfe_ifl_redundancy_info_tlv(ifl *l, const if_tlv *t)
{
	if (l == nullptr || t == nullptr)
		return EINVAL;
	if (t->it_len != RED_TLV_LEN) {
		bad_len(l, t, RED_TLV_LEN);
		return EINVAL;
	}
	if (int e = ifl_alloc_redundancy_state(l))
		return e;
	if_pfe_redundancy_info ri;
	memcpy(&ri, reinterpret_cast<const uint8_t *>(t) + sizeof(if_tlv), sizeof(ri));
	ri.ri_ifd_name[sizeof(ri.ri_ifd_name) - 1] = '\0';	// a name from outside
	ifl_redundancy_state *s = red(l);
	if (memcmp(s->irs_ifd_name, ri.ri_ifd_name, sizeof(ri.ri_ifd_name)) == 0 &&
	    s->irs_unit == ri.ri_unit && s->irs_state == ri.ri_conf_status)
		return 0;
	memset(s->irs_ifd_name, 0, sizeof(s->irs_ifd_name));
	memcpy(s->irs_ifd_name, ri.ri_ifd_name, sizeof(ri.ri_ifd_name));
	s->irs_unit = ri.ri_unit;
	s->irs_state = ri.ri_conf_status;
	s->irs_working = ifl_redundancy_get_working_status(l);
	if (s->irs_working == 1)
		ifl_redundancy_stop_active_wait_timer(l);
	else
		ifl_redundancy_start_active_wait_timer(l);
	kern_log(LOG_DEBUG, "%s: %s.%u: Redundant IFL %s.%u, conf_status %d, working_status %d\n",
	    "if_pfe_ifl_redundancy_info_tlv", dev_name(l), unsigned(l->ifl_unit), s->irs_ifd_name,
	    unsigned(s->irs_unit), int(s->irs_state), int(s->irs_working));
	return 0;
}

int
if_pfe_ifl_switchover_status_tlv(ifl *l, const if_tlv *t)
{
	if (l == nullptr || t == nullptr)
		return EINVAL;
	if (t->it_type != IFLTLV_SWITCHOVER) {
		kern_log(LOG_WARNING,
		    "%s: Invalid TLV - ifd_name %s, ifl_subunit %d, tlv_type %d, expected TLV type %d\n",
		    "if_pfe_ifl_switchover_status_tlv", dev_name(l), int(l->ifl_unit),
		    int(t->it_type), int(IFLTLV_SWITCHOVER));
		return EINVAL;
	}
	if (t->it_len != SWITCHOVER_TLV_LEN) {
		bad_len(l, t, SWITCHOVER_TLV_LEN);
		return EINVAL;
	}
	ifl_redundancy_state *s = red(l);
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	if (s == nullptr || x == nullptr) {
		kern_log(LOG_WARNING, "%s: IFL redundancy is NOT configured on %s.%u\n",
		    "if_pfe_ifl_switchover_status_tlv", dev_name(l), unsigned(l->ifl_unit));
		return EINVAL;
	}
	uint32_t status;
	memcpy(&status, reinterpret_cast<const uint8_t *>(t) + sizeof(if_tlv), sizeof(status));
	if (status != 0 && status != x->pe_switchover)
		x->pe_switchover = status;
	ifl *partner = ifl_get_redundant_ifl(l);
	ifl_redundancy_state *ps = partner != nullptr ? red(partner) : nullptr;
	if (status == 0) {
		const if_pfe_ifl_ext *px = if_pfe_ext(partner);
		if (px != nullptr && px->pe_switchover == 1)
			s->irs_working = 2;
	} else if (status == 1) {
		s->irs_working = 1;
		if (ps != nullptr)
			ps->irs_working = 2;
	}
	if (status >= 1 && status <= 3 && if_pfe_ifl_switchover_update != nullptr)
		if_pfe_ifl_switchover_update(l, status);
	return 0;
}

} // namespace kernel
