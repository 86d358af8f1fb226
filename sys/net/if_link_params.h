// The MTU-and-encapsulation record of a unit request (iflm_link_params):
// the one place that knows its layout. 8 bytes, host byte order:
//   0  u32 MTU (0: the device's)
//   4  first type byte
//   5  second type byte, the unit's encapsulation code on most media
//   6  two further bytes
// The record reaches us from the interface daemon, so it may be short or
// missing: a field the request does not carry in full reads as 0, and
// nothing past the received bytes is read.
//
// What the two type bytes mean is the medium's: Ethernet, aggregate and
// logical-tunnel units read them as link kind and encapsulation; services
// units as their services encapsulation and link encapsulation; IP-IP
// units read bytes 4-5 as one u16 decapsulation setting.

#pragma once

#include "idl/ifl_idl.h"
#include "sys/systm.h"
#include "sys/types.h"

namespace kernel {

constexpr uint32_t IFL_LP_LEN = 8;
constexpr uint32_t IFL_LP_MTU = 0, IFL_LP_TYPE1 = 4, IFL_LP_TYPE2 = 5, IFL_LP_MORE = 6;

struct ifl_link_params {
	uint32_t lp_mtu;
	uint8_t lp_type1;
	uint8_t lp_type2;
	uint8_t lp_more[2];
	uint32_t lp_len;	// bytes the request carried, at most IFL_LP_LEN
};

// Decodes the request's record into out and returns how many of its
// bytes the request carried (0 without one).
inline uint32_t
ifl_link_params_get(const ifl_msg *msg, ifl_link_params *out)
{
	uint8_t b[IFL_LP_LEN] = {};
	uint32_t n = 0;
	if (msg != nullptr && msg->iflm_link_params != nullptr)
		n = msg->iflm_link_params_len < IFL_LP_LEN ? msg->iflm_link_params_len : IFL_LP_LEN;
	if (n != 0)
		memcpy(b, msg->iflm_link_params, n);
	// A field cut short by the end of the record reads as 0.
	out->lp_mtu = 0;
	if (n >= IFL_LP_MTU + 4)
		memcpy(&out->lp_mtu, b + IFL_LP_MTU, 4);
	out->lp_type1 = b[IFL_LP_TYPE1];
	out->lp_type2 = b[IFL_LP_TYPE2];
	out->lp_more[0] = b[IFL_LP_MORE];
	out->lp_more[1] = b[IFL_LP_MORE + 1];
	out->lp_len = n;
	return n;
}

// Bytes 4-5 as one u16 in host order, for media that use them so.
inline uint16_t
ifl_link_params_type16(const ifl_link_params &p)
{
	const uint8_t b[2] = {p.lp_type1, p.lp_type2};
	uint16_t v;
	memcpy(&v, b, 2);
	return v;
}

} // namespace kernel
