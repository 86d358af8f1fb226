#pragma once
// What a CardBus bridge hands to the functions of the card in its socket:
// interrupt, memory and I/O ranges from the bridge's parent, kept on the
// bridge's list, opened onto the card through the CardBus windows or the
// ExCA windows by the card's kind; the card functions' interrupt
// handlers behind the bridge's own interrupt.

#include <cstdint>

#include "dev/pccbb/pccbb_power.h"
#include "sys/bus.h"

namespace kernel {

struct cbb_reslist {
	cbb_reslist *next;
	resource *res;
	int type;
	int rid;
};

struct cbb_intrhand {
	driver_intr_t *intr;
	void *arg;
	cbb_socket *sc;
	void *cookie;		// the parent's
	cbb_intrhand *next;
};

// One CardBus window onto the card: empty while start is all ones.
struct cbb_window {
	u_long start, end;
	bool prefetch;
};
struct cbb_range {
	u_long start, end;
	bool prefetch;
};
// Fits the ranges, in order, into two windows of the given alignment,
// each grown over small holes or towards the nearer range.
void cbb_fit_windows(const cbb_range *ranges, int n, u_long align, cbb_window win[2]);

// Programs CardBus window win (0 or 1; else 22) of the kind.
[[nodiscard]] int cbb_cardbus_mem_open(cbb_socket *sc, int win, uint32_t start, uint32_t end);
[[nodiscard]] int cbb_cardbus_io_open(cbb_socket *sc, int win, uint32_t start, uint32_t end);
// Opens the two windows of type (memory or I/O) over the active ranges
// on the bridge's list.
void cbb_cardbus_auto_open(cbb_socket *sc, int type);

// The bus methods a card function reaches through the bridge.
resource *cbb_alloc_resource(cbb_socket *sc, device_t child, int type, int *rid,
    u_long start, u_long end, u_long count, u_int flags);
[[nodiscard]] int cbb_release_resource(cbb_socket *sc, device_t child, int type, int rid,
    resource *res);
[[nodiscard]] int cbb_activate_resource(cbb_socket *sc, device_t child, int type, int rid,
    resource *res);
[[nodiscard]] int cbb_deactivate_resource(cbb_socket *sc, device_t child, int type, int rid,
    resource *res);
[[nodiscard]] int cbb_card_set_res_flags(cbb_socket *sc, int type, int rid, uint32_t flags);
[[nodiscard]] int cbb_card_set_memory_offset(cbb_socket *sc, int rid, uint32_t cardaddr,
    uint32_t *deltap);
// Names every range a removed card's functions left allocated and forgets
// them all.
void cbb_forget_resources(cbb_socket *sc);

// 1 when a card sits fully in the socket and its functions may run.
int cbb_child_present(cbb_socket *sc);

// A card function's handler, run behind the bridge's interrupt while the
// card is there; a fast handler is refused (22).
[[nodiscard]] int cbb_setup_intr(cbb_socket *sc, device_t child, resource *irq, int flags,
    driver_intr_t *intr, void *arg, void **cookiep);
[[nodiscard]] int cbb_teardown_intr(cbb_socket *sc, device_t child, resource *irq,
    void *cookie);
// What the parent runs for each card handler.
void cbb_func_intr(void *arg);

} // namespace kernel
