#pragma once
// The request the route and interface core serves. The layer that asks
// (the routing socket) fills a record of its requester and hands it down
// with every call into the core; the core's request functions take it and
// pass it on. A null record is the kernel itself acting: every check
// passes, nothing is read in backup mode and no replication information
// comes with it.

#include "sys/types.h"

namespace kernel {

// The operation of a request, and of the report of a change (1 to 3).
enum : uint8_t {
	RTM_ADD = 1,
	RTM_CHANGE = 2,
	RTM_DELETE = 3,
	RTM_GET = 4,
	RTM_GETNEXT = 5,
	RTM_CLEAR = 6,
	RTM_DELETE_ALL = 7,
	RTM_ADD_AND_GET = 8,
	RTM_CHANGE_AND_GET = 9,
};

// Flags of a request's replication information (net/if_gen.h).
enum : uint8_t {
	RTCB_REQ_ADDI = 0x1,		// an object-index array is installed
	RTCB_REQ_FRESH_STATS = 0x2,	// statistics are read from the engines
};

struct net_request {
	// The requester, the asking layer's own; the core only hands it back.
	void *requester;
	// The requester's permission for operation op on an object (priv: the
	// object is private): nonzero when allowed.
	int (*op_ok)(void *requester, int priv, int op);
	// The requester's filter programs for the object as a message of
	// msg_type: nonzero when they take it.
	int (*filter)(void *requester, void *object, int msg_type);
	// The requester reads in backup mode (walks the private index ranges).
	bool read_mode;
	// The requester's own fields, read and written where they stand: the
	// request's message type, its RTCB_REQ_* flags and the slot of the
	// object-index array installed in it.
	const uint8_t *type;
	uint8_t *flags;
	void **addi;
	// The request's own message, as a statistics request passes it on to
	// the other chassis (read only); null: none.
	struct mbuf *const *msg;
};

inline int
net_op_ok(const net_request *req, int priv, int op)
{
	return req == nullptr || req->op_ok(req->requester, priv, op);
}

// The permission and then the filter programs.
inline int
net_sync_op_ok(const net_request *req, int priv, int op, void *object, int msg_type)
{
	return req == nullptr ||
	    (req->op_ok(req->requester, priv, op) && req->filter(req->requester, object, msg_type));
}

inline int
net_filter_sync(const net_request *req, void *object, int msg_type)
{
	return req == nullptr || req->filter(req->requester, object, msg_type);
}

inline bool
net_read_mode(const net_request *req)
{
	return req != nullptr && req->read_mode;
}

inline uint8_t
net_req_type(const net_request *req)
{
	return req != nullptr ? *req->type : 0;
}

inline uint8_t
net_req_flags(const net_request *req)
{
	return req != nullptr ? *req->flags : 0;
}

inline void *
net_req_addi(const net_request *req)
{
	return req != nullptr ? *req->addi : nullptr;
}

// The slot of the request's message, or null.
inline struct mbuf *const *
net_req_msg(const net_request *req)
{
	return req != nullptr ? req->msg : nullptr;
}

// Whether the request's flags say an object-index array is installed.
inline bool
net_req_has_addi(const net_request *req)
{
	return (net_req_flags(req) & RTCB_REQ_ADDI) != 0;
}

// Installs the array and sets RTCB_REQ_ADDI; null takes the array away
// and clears the flag. Nothing without a request.
inline void
net_req_set_addi(const net_request *req, void *addi)
{
	if (req == nullptr)
		return;
	*req->addi = addi;
	if (addi != nullptr)
		*req->flags |= RTCB_REQ_ADDI;
	else
		*req->flags &= uint8_t(~RTCB_REQ_ADDI);
}

// The request the running request function serves, for the code it
// reaches through procedures that do not carry it: the attach functions a
// media module calls take an object's generation from it, a route's
// reverse-path indexes come from it. Null when none runs (the kernel).
extern const net_request *net_serving;

// Makes req the request served for the scope's life.
class net_serving_scope {
public:
	explicit net_serving_scope(const net_request *req) : saved_(net_serving)
	{
		net_serving = req;
	}
	~net_serving_scope() { net_serving = saved_; }
	net_serving_scope(const net_serving_scope &) = delete;
	net_serving_scope &operator=(const net_serving_scope &) = delete;

private:
	const net_request *saved_;
};

} // namespace kernel
