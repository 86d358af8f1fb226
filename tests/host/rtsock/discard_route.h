#pragma once
// A daemon's route request for a /24 of an IPv4 key that discards its
// traffic: the fixed fields every route-message case starts from.

#include <cstdint>

#include "idl/rt_idl.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"

namespace kernel {

inline void
discard_route(rt_msg &m, int op, uint8_t *key)
{
	m.rtm_hdr.rtm_type = 2;
	m.rtm_hdr.rtm_version = 93;
	m.rtm_hdr.rtm_op = uint8_t(op);
	m.rtm_af = 2;
	m.rtm_rt_kind = RT_DAEMON;
	m.rtm_nh_type = RNH_DISCARD;
	m.rtm_prefix = {24, key, 4};
}

} // namespace kernel
