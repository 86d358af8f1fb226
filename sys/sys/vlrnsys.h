#pragma once
// The router's multiplexed system call (159) and the FIPS error reaction.

#include "sys/types.h"

namespace kernel {

struct thread;

struct vlrnsys_args {
	u_long cmd;
	uintptr_t arg;
};
static_assert(sizeof(vlrnsys_args) == 8);

enum : u_long {
	VLRN_PFE_DISCONNECT = 1,	// disconnect every forwarding-engine peer
	VLRN_SCB_RESTART = 2,
	VLRN_OSTREL_NMI = 3,
	VLRN_WDOGPAT_SET = 4,		// this process pats the watchdog
	VLRN_WDOGPAT_CLEAR = 5,		// ... no more, nor its marked descendants
	VLRN_FIPS_ERROR = 6,		// arg: a fips_error_report in user memory
	VLRN_FIPS_SET_LEVEL = 7,
	VLRN_FIPS_GET_LEVEL = 8,
	VLRN_VERIEXEC_CHECK_FD = 9,	// arg: a descriptor
};

// A FIPS error report as a daemon passes it (12 bytes).
struct fips_error_report {
	int fe_code;
	int fe_len;
	uint32_t fe_msg;	// user address of the message text
};
static_assert(sizeof(fips_error_report) == 12);

[[nodiscard]] int vlrnsys(thread *td, vlrnsys_args *uap);
// Logs the error; panics at a raised security level in FIPS mode (except
// for code 9); otherwise kills the reporting process as by SIGABRT.
// Returns 1 only when there is no process to kill.
int fips_error(thread *td, int code, const char *message);

// Set by the forwarding-engine peers: disconnects every peer.
extern void (*vlrn_pfe_disconnect_all)(int);

} // namespace kernel
