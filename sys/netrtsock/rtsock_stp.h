#pragma once
// The routing socket's face of the STP indexes (type 82, encoded): the
// request handler, the message builders, the classic listeners' reports
// (report bit 38) and the indexes' records in the ifstate queue (type 41).

#include "ifjournal/ifs_stp_records.h"
#include "netrtsock/rtsock_registry.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtcb;

constexpr uint8_t RTS_STP_TYPE = 82, RTS_STP_VERSION = 88;
constexpr uint32_t RTS_STP_MSGLEN = 80;
// The interface instance's length in a message: name and two bytes.
constexpr uint16_t RTS_STP_IFINST_LEN = 18;

// The STP reporters: callback(argument, op, record), op 1 add, 2 change,
// 3 delete.
using rts_stp_reporter_t = void (*)(void *arg, int op, stp_forw_state *record);
extern rts_reporter_slot rts_stp_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_stp_listeners;
int rts_stp_register(int flag, void *fn, void *arg);
void rts_stp_report(int op, stp_forw_state *record);
void rts_stp_reporter(void *list, int op, stp_forw_state *record);

uint32_t rts_stpdelmlen();
// Appends the 80-byte message of the index (its interface instance too
// when asked), or the delete of a deleted record's index: 0, or 55 with
// the list unchanged.
[[nodiscard]] int rts_stpmput(int op, uint32_t seq, stp_forw_state *record, bool with_instance,
    mbuf **list);
[[nodiscard]] int rts_stpdelmput(rts_ifstate *record, mbuf **list);

// The handler of type 82: add (and add-and-get), change, delete, get and
// get-next; 22 without the interface instance where one is needed, 45
// for other operations.
int rts_stpmproc(void *message, mbuf **reply, rtcb *cb);

// Registers type 41 and installs the interface layer's and the peers'
// hooks (start-up).
void rts_stp_ifstate_init(void *);

void rts_stp_ifstate_attach(stp_forw_state *record);
void rts_stp_ifstate_change(stp_forw_state *record);
void rts_stp_ifstate_selective_change(stp_forw_state *record, uint64_t client_types);
void rts_stp_ifstate_detach(stp_forw_state *record);

} // namespace kernel
