// Unicast and discard next-hop requests: decoupled next hops held by the
// routing-socket clients that added them. On the backup engine, discard
// next hops stand for the master's, and aggregate members go to the
// forwarding-engine layer.

#include "net/if_var.h"
#include "net/net_report.h"
#include "net/net_request.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace kernel {

int (*rnhagg_request_hook)(int op, uint32_t index, uint32_t member, uint32_t aggindex);

int
rnhagg_request(int op, uint32_t index, uint32_t member, uint32_t aggindex)
{
	// Without the forwarding-engine layer nothing takes aggregate members.
	if (rnhagg_request_hook == nullptr)
		return EOPNOTSUPP;
	return rnhagg_request_hook(op, index, member, aggindex);
}

static bool
rnh_backup_engine()
{
	return vlx_cap_p->is_state_replica;
}

int
rnh_alloc_dead_nexthop(rtb *t, uint32_t index, rnh **out)
{
	*out = nullptr;
	// Index 0 comes from a request: an error, not a reason to stop.
	if (!rnh_backup_engine() || index == 0)
		return EINVAL;
	// An index already in use returns whatever next hop has it, whatever its type, so repeating
	// the call makes no second one. No reference is taken for the caller.
	if (rnh *d = rnh_lookup(index)) {
		*out = d;
		return 0;
	}
	rnh *d = rnh_alloc2(sizeof(rnh), index, 0);
	if (d == nullptr)
		return ENOMEM;
	d->rnh_output = ifoutput_discard;
	d->rnh_flags = RNHF_DISCARD | RNHF_CORE_FREES | RNHF_REFCOUNTED;
	if (t != nullptr)
		d->rnh_table = t->rtb_index;
	rnh_attach(d);
	*out = d;
	return 0;
}

int
rnh_unicast_add(rtb *t, uint32_t index, int af, uint32_t ifindex, const uint8_t *rewrite,
    const uint8_t *tag, uint32_t aggmember, uint32_t aggindex, uint8_t owner, uint32_t adder,
    rnh **result, const rnh_req *req)
{
	*result = nullptr;
	// This path leaves *result null even on success; callers must not expect a next hop for an
	// aggregate member.
	if (rnh_backup_engine() && aggindex != 0)
		return rnhagg_request(1, index, aggmember, aggindex);
	if (int error = rnh_af_options_check(req))
		return error;
	rnh *nh = nullptr;
	int error = rt_nhfind(t, ifindex, rewrite, 0, index, 0, 0, &nh, tag, af);
	if (error != 0)
		return error;
	// The search can succeed without yielding a next hop, so both its error and its result have to
	// be tested.
	if (nh == nullptr)
		return ENOENT;
	nh->rnh_owner_byte = owner;
	*result = nh;
	return rnh_dc_post_add(adder, result, req);
}

int
rnh_unicast_change(rnh *nh, const rnh_req *req)
{
	// Changes are taken only on the backup engine and never for private next hops; elsewhere the
	// operation counts as unsupported.
	if (!rnh_backup_engine() || nh == nullptr || rnh_is_private(nh))
		return EOPNOTSUPP;
	return rnh_dc_change_processing(nh, req);
}

int
rnh_unicast_delete(uint32_t index, uint32_t aggmember, uint32_t aggindex, uint32_t adder,
    rnh *nh)
{
	// Tested before the null check, so an aggregate member can be removed without a next hop being
	// passed.
	if (rnh_backup_engine() && aggindex != 0)
		return rnhagg_request(3, index, aggmember, aggindex);
	if (nh == nullptr)
		return ENOENT;
	return rnh_dc_delete_processing(adder, nh);
}

int
rnh_unicast_request(const net_request *request, int op, uint16_t table, int af, uint32_t index,
    uint32_t ifindex, const uint8_t *rewrite, const uint8_t *tag, uint8_t owner, uint32_t adder,
    rnh *nh, rnh **result, const rnh_req *req, uint32_t aggmember, uint32_t aggindex)
{
	rtb *t = rt_table_find(af, table);
	bool priv = false;
	// Whether the request touches something private is settled before the operation is looked at,
	// so adds, changes and deletes go through the same permission test. A refusal reads as ENOENT.
	if (int error = rt_unicast_request_is_private(t, ifindex, rewrite, 0, tag, &priv))
		return error;
	if (!net_op_ok(request, priv, op))
		return ENOENT;
	switch (op) {
	case 1:
		return rnh_unicast_add(t, index, af, ifindex, rewrite, tag, aggmember, aggindex,
		    owner, adder, result, req);
	case 2:
		return rnh_unicast_change(nh, req);
	case 3:
		return rnh_unicast_delete(index, aggmember, aggindex, adder, nh);
	default:
		return EOPNOTSUPP;
	}
}

int
rnh_discard_add(rtb *t, uint32_t adder, uint32_t index, uint8_t reqflags, const rnh_req *req,
    rnh **result)
{
	*result = nullptr;
	// Both conditions must hold: on the backup engine, request flags 0x3 pass because bit 0x2 is
	// set, while 0x1 is refused.
	if (!rnh_backup_engine() || !(reqflags & 0x2))
		return EOPNOTSUPP;
	if (int error = rnh_af_options_check(req))
		return error;
	rnh *d = nullptr;
	if (int error = rnh_alloc_dead_nexthop(t, index, &d))
		return error;
	*result = d;
	return rnh_dc_post_add(adder, result, req);
}

int
rnh_discard_change(uint8_t reqflags, rnh *nh, const rnh_req *req)
{
	if (!rnh_backup_engine() || !(reqflags & 0x2) || nh == nullptr)
		return EOPNOTSUPP;
	return rnh_dc_change_processing(nh, req);
}

int
rnh_discard_delete(uint32_t adder, rnh *nh)
{
	// Unlike add and change, delete asks for neither the backup engine nor the request flag, only
	// for a next hop.
	if (nh == nullptr)
		return ENOENT;
	return rnh_dc_delete_processing(adder, nh);
}

int
rnh_discard_request(int op, uint16_t table, int af, uint32_t adder, uint32_t index,
    uint8_t reqflags, rnh *nh, rnh **result, const rnh_req *req)
{
	switch (op) {
	case 1:
		// Only an add needs the table; a change or delete works on the next hop already found.
		return rnh_discard_add(rt_table_find(af, table), adder, index, reqflags, req,
		    result);
	case 2:
		return rnh_discard_change(reqflags, nh, req);
	case 3:
		return rnh_discard_delete(adder, nh);
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
