#pragma once
// Trace records and the text log of the ifstate queue. Trace records stay
// on an in-memory list for inspection of a crash dump; nothing reads them
// back.

#include "sys/cdefs.h"
#include "sys/types.h"

namespace kernel {

struct rts_ifstate;
struct rts_ifstate_ident;

enum : uint8_t {
	IFS_EV_ADD = 0, IFS_EV_CHG = 1, IFS_EV_DEL = 2, IFS_EV_FREE = 3,
	IFS_EV_ENQ_TAIL = 4, IFS_EV_DEQ = 5, IFS_EV_ENQ_AFTER = 6, IFS_EV_ENQ_HEAD = 7,
	IFS_EV_ERROR = 8,
};

enum : int { IFS_LOG_PRODUCER = 0x1, IFS_LOG_CONSUMER = 0x2, IFS_LOG_TRACE = 0x4 };

struct rts_ifstate_trace {
	rts_ifstate_trace *next;
	uint32_t time;		// whole seconds
	uint8_t type;
	uint8_t rtsid;
	uint8_t event;
	uint8_t pad;
	uint32_t serial;
	uint8_t msgtype;
	uint8_t op;
	uint8_t context;	// 1 interrupt thread, 2 daemon request, 0 otherwise
	uint8_t pad2;
	uint16_t len;
	uint16_t pad3;
	char info[];
};
static_assert(sizeof(rts_ifstate_trace) == 24);
static_assert(offsetof(rts_ifstate_trace, serial) == 12);
static_assert(offsetof(rts_ifstate_trace, len) == 20);

struct rts_ifstate_trace_list {
	rts_ifstate_trace *first;
	rts_ifstate_trace *last;
	int count;
};
extern rts_ifstate_trace_list rts_ifstate_traces;
extern rts_ifstate_trace_list rts_ifstate_dump_traces;

extern int rts_ifstate_trace_enabled;
extern int rts_ifstate_tracerec_max;
extern int rts_ifstate_log_consumer_id;
extern int rts_ifstate_log_producer_id;
extern int rts_ifstate_log_level;
extern int rts_ifstate_log_suppress_type;
extern int rts_ifs_dump_wait_time;
extern char rts_ifstate_error_log[200];

extern int rts_ifs_dump_in_progress;

// Whether producer lines are logged or traced (during a kernel dump they
// all are), and whether consumer lines are logged. The queue's hot paths
// ask first, so that they build no line that nobody logs.
inline bool
rts_ifstate_producer_logged()
{
	return rts_ifs_dump_in_progress != 0 ||
	    (rts_ifstate_log_level & (IFS_LOG_PRODUCER | IFS_LOG_TRACE)) != 0;
}

inline bool
rts_ifstate_consumer_logged()
{
	return (rts_ifstate_log_level & IFS_LOG_CONSUMER) != 0;
}

void rts_ifstate_log_producer(int event, rts_ifstate_ident *ident, const char *fmt, ...)
    __printflike(3, 4);
void rts_ifstate_log_consumer(int client_id, rts_ifstate_ident *ident, const char *fmt, ...)
    __printflike(3, 4);
void rts_ifstate_log_set(int level);
// Gives the board's mastership and identification their trace (at
// start-up).
void rts_ifstate_board_install(void *);
void rts_ifstate_trace_error(const char *text);
void rts_ifstate_trace_init();
void rts_ifstate_trace_flush();

// Kernel dumps that must hold the queue still.
void rts_ifstate_dump_listener(int event, int flags);
void rts_ifstate_wait_dump_end();

// The request being served on this thread, as the routing socket recorded it.
struct rts_ifstate_request {
	uint32_t pid;		// process that opened the request's socket
	uint32_t serial;	// serial number of the request
	uint8_t rtsid;		// the socket's routing-socket id
	uint8_t origin;		// origin byte of a replicated request
	uint8_t msgtype;
	uint8_t op;
};
// Fills the current request; false when none is being served.
extern bool (*rts_ifstate_current_request)(rts_ifstate_request *out);

// Who causes a change, from the current request: its process (0 without
// a request or from routing-socket id 1), its serial (0 without one), and
// its routing-socket id (1 without a request; a state replica's is the
// request's origin).
uint32_t rts_ifstate_sender_pid();
uint32_t rts_ifstate_sender_global();
uint8_t rts_ifstate_sender_rtsid();
// Marks a record with the current request's process and routing-socket id.
void rts_ifstate_stamp_sender(rts_ifstate *record);

} // namespace kernel
