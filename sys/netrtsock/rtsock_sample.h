#pragma once
// The routing socket's face of traffic sampling (type 40, encoded): the
// request handler, the message builders, the classic listeners' reports
// (report bit 19) and the instances' records in the ifstate queue (type 18).

#include "ifjournal/ifs_sample_records.h"
#include "netrtsock/rtsock_registry.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtcb;

constexpr uint8_t RTS_SAMPLE_TYPE = 40, RTS_SAMPLE_VERSION = 89;
constexpr uint32_t RTS_SAMPLE_MSGLEN = 56;

// The sampling reporters: callback(argument, op, instance), op 1 add,
// 2 change, 3 delete.
using rts_samp_reporter_t = void (*)(void *arg, int op, pfe_sample_block *block);
extern rts_reporter_slot rts_sample_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_samp_listeners;
int rts_samp_register(int flag, void *fn, void *arg);
void rts_samp_report(int op, pfe_sample_block *block);
void rts_samp_reporter(void *list, int op, pfe_sample_block *block);

uint32_t rts_sample_mlen();
uint32_t rts_sample_delmlen();
// Append the 56-byte message of the cell, or of a deleted record's copy
// (operation 3, sequence 0): 0, or 55 with the list unchanged.
[[nodiscard]] int rts_sample_mput(int op, uint32_t seq, int sample_class, int proto,
    mbuf **list);
[[nodiscard]] int rts_sample_delmput(rts_ifstate *record, mbuf **list);

// The handler of type 40: EINVAL for classes other than 1, 2 and 5,
// EOPNOTSUPP for operations other than 1..4, else the owner's result; a
// get answers with the instance's message.
int rts_samplemproc(void *message, mbuf **reply, rtcb *cb);

void rts_sample_ifstate_attach(pfe_sample_block *block);
void rts_sample_ifstate_change(pfe_sample_block *block);
void rts_sample_ifstate_detach(pfe_sample_block *block);

} // namespace kernel
