// A CardBus bridge's socket events: acknowledged in the interrupt,
// handled by the event thread once the socket is quiet.

#include "dev/pccbb/pccbb_event.h"
#include "dev/pccard/card_if.h"
#include "dev/pccbb/pccbb_print.h"

namespace kernel {

// Events are latched bits that are cleared by writing them back as ones, so exactly the bits read
// are acknowledged and one that arrives between the two accesses stays pending.
bool
cbb_intr_events(cbb_socket *sc)
{
	uint32_t events = cbb_get(sc, CBB_SOCKET_EVENT);
	if (events != 0)
		cbb_set(sc, CBB_SOCKET_EVENT, events);
	(void)sc->exca->getb(sc->exca, EXCA_CSC);
	return (events & CBB_SOCKET_EVENT_CD) != 0;
}

void
cbb_insert(cbb_socket *sc)
{
	uint32_t event = cbb_get(sc, CBB_SOCKET_EVENT);
	uint32_t state = cbb_get(sc, CBB_SOCKET_STATE);
	DEVPRINTF(sc, "card inserted: event=0x%08x, state=%08x\n", event, state);
	if (state & CBB_STATE_16BIT_CARD) {
		if (sc->exca->pccarddev != nullptr) {
			sc->flags |= CBB_16BIT_CARD;
			exca_insert(sc->exca);
		}
	} else if (state & CBB_STATE_CB_CARD) {
		if (sc->cbdev == nullptr) {
			SOCK_PRINTF(sc, "CardBus card inserted, but no cardbus bus.\n");
			return;
		}
		sc->flags &= ~CBB_16BIT_CARD;
		(void)CARD_ATTACH_CARD(sc->cbdev);
	} else {
		SOCK_PRINTF(sc, "Unsupported card type detected\n");
	}
}

// The kind of card comes from the flag cbb_insert left, because an empty socket no longer reports
// one. The resources are forgotten last, after the bus has detached its card.
void
cbb_removal(cbb_socket *sc)
{
	sc->flags &= ~CBB_CARD_OK;
	if (sc->flags & CBB_16BIT_CARD)
		exca_removal(sc->exca);
	else if (sc->cbdev != nullptr)
		(void)CARD_DETACH_CARD(sc->cbdev);
	cbb_forget_resources(sc);
}

void
cbb_check_socket(cbb_socket *sc)
{
	uint32_t state = cbb_get(sc, CBB_SOCKET_STATE);
	DEVPRINTF(sc, "Status is 0x%x\n", state);
	// Either detect bit set (0x02 or 0x04) means no card is fully seated, so an empty socket at
	// the first look also comes here.
	if (state & CBB_STATE_CD) {
		cbb_removal(sc);
		sc->not_a_card = 0;
	} else if (state & CBB_STATE_NOT_A_CARD) {
		// Ask the bridge to interrogate the card again, a few times.
		if (sc->not_a_card++ < CBB_NOT_A_CARD_RETRIES) {
			// Readings 1 to 20 force a new interrogation; the 21st gives up with the message. A
			// removal or a recognised card resets the count.
			DEVPRINTF(sc, "Not a card bit set, rescanning\n");
			cbb_set(sc, CBB_SOCKET_FORCE, CBB_FORCE_CV_TEST);
		} else {
			SOCK_PRINTF(sc, "Can't determine card type\n");
		}
	} else {
		cbb_insert(sc);
		sc->not_a_card = 0;
	}
}

} // namespace kernel
