#pragma once
// A unit request carrying object entries, as the master's daemon sends a
// replica the values it chose; served while a net_serving_scope holds it.

#include "net/if_gen.h"
#include "net/net_request.h"

namespace kernel {

struct unit_object_request {
	uint8_t type = IF_OBJ_IFL, flags = 0;
	void *addi = nullptr;
	net_request req = {};
	if_obj_entry entries[IF_OBJ_IFL_SLOTS] = {};

	unit_object_request()
	{
		req.type = &type;
		req.flags = &flags;
		req.addi = &addi;
	}
	unit_object_request(const unit_object_request &) = delete;
	unit_object_request &operator=(const unit_object_request &) = delete;

	// The entries as they stand now, handed to the request.
	void publish() { net_req_set_addi(&req, entries); }
};

} // namespace kernel
