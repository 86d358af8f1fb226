#pragma once
// An IPv4 address request as the configuring daemon sends it: the local
// address, the subnet (length 0: none), the broadcast, the configured
// length word (0: the subnet's) and the fifth pair.

#include <array>
#include <cstdint>

#include "net/if_var.h"

namespace inettest {

struct areq {
	using ip4 = std::array<uint8_t, 4>;

	ip4 local;
	uint16_t dlen;
	ip4 dst;
	uint16_t blen = 0;
	ip4 bcast = {};
	uint16_t cfglen = 0;
	uint16_t flags = 0;
	uint16_t fifthlen = 0;
	ip4 fifth = {};
	kernel::ifa_req rq = {};

	const kernel::ifa_req *get()
	{
		rq = {};
		rq.a[0] = {32, local.data()};
		rq.a[1] = {uint8_t(dlen), dlen != 0 ? dst.data() : nullptr};
		rq.a[2] = {uint8_t(blen), blen != 0 ? bcast.data() : nullptr};
		rq.a[3] = {uint8_t(fifthlen), fifthlen != 0 ? fifth.data() : nullptr};
		rq.word = cfglen != 0 ? cfglen : dlen;
		rq.flags = flags;
		return &rq;
	}
};

} // namespace inettest
