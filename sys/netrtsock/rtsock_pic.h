#pragma once
// The routing socket's face of the PIC records (type 68, encoded): the
// request handler and its request engine, the message builders, the
// listeners' reports (report bit 30) and the PICs' records in the ifstate
// queue (type 34).

#include "ifjournal/ifs_pic_records.h"
#include "netrtsock/rtsock_registry.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtcb;

constexpr uint8_t RTS_PIC_TYPE = 68, RTS_PIC_VERSION = 89;
constexpr uint32_t RTS_PIC_MSGLEN = 68;
// The PIC class of a services card that may carry its core counts.
constexpr uint8_t RTS_PIC_CLASS_SERVICES = 4;
// Change kind bit 0: a presence change, served by the PIC's point change.
constexpr uint32_t RTS_PIC_CHANGE_PRESENCE = 0x1;

using rts_pic_reporter_t = void (*)(void *arg, int op, pic *p);
extern rts_reporter_slot rts_pic_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_pic_listeners;
int rts_pic_register(int flag, void *fn, void *arg);
void rts_pic_report(int op, pic *p);
void rts_pic_reporter(void *list, int op, pic *p);

uint32_t rts_picmlen();
uint32_t rts_picdelmlen();
// Appends the 68-byte message of the PIC (a services card's core counts as
// an info item): 0, 12 without room for the item, 55 without room for the
// message; the list is unchanged on failure.
[[nodiscard]] int rts_picmput(int op, uint32_t seq, pic *p, mbuf **list);
[[nodiscard]] int rts_picdelmput(rts_ifstate *record, mbuf **list);

// The handler of type 68; 45 for operations other than 1 to 5.
int rts_picmproc(void *message, mbuf **reply, rtcb *cb);

void rts_pic_ifstate_attach(pic *p);
void rts_pic_ifstate_change(pic *p);
void rts_pic_ifstate_detach(pic *p);
// Registers type 34 and installs the PIC layer's and the peers' hooks.
void rts_pic_ifstate_init(void *);

} // namespace kernel
