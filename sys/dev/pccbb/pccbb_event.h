#pragma once
// What a CardBus bridge does when its socket changes: the interrupt that
// acknowledges and masks the card-detect events, and the event thread's
// look at the socket once it has been quiet, which inserts a 16-bit card
// through ExCA into the PC Card bus or a CardBus card into the CardBus
// bus, and removes whichever was there.

#include "dev/pccbb/pccbb_res.h"

namespace kernel {

// Readings of the not-a-card bit that are retried before the bridge says
// it cannot tell the card's kind.
constexpr int CBB_NOT_A_CARD_RETRIES = 20;

// Acknowledges the socket's events; true when a card-detect change is
// among them (the caller masks, clears card OK and wakes the thread). The
// ExCA status-change read at the end clears the interrupt on some chips.
bool cbb_intr_events(cbb_socket *sc);

// One look at the socket by the event thread, under Giant.
void cbb_check_socket(cbb_socket *sc);
void cbb_insert(cbb_socket *sc);
void cbb_removal(cbb_socket *sc);

} // namespace kernel
