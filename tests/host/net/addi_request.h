#pragma once
// A routing-socket request that carries additional data, as a replica's
// requests do: the test sets its type and its object-index entries.

#include <cstddef>
#include <cstdint>

#include "net/net_request.h"

namespace nettest {

template <size_t N>
struct addi_request {
	uint8_t type = 0;
	uint32_t entries[N] = {};
	uint8_t flags = kernel::RTCB_REQ_ADDI;
	void *addi = entries;
	const kernel::net_request req = {nullptr, nullptr, nullptr, false, &type, &flags, &addi};

	addi_request() = default;
	addi_request(const addi_request &) = delete;
	addi_request &operator=(const addi_request &) = delete;
};

} // namespace nettest
