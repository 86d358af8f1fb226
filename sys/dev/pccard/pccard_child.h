#pragma once
// What the 16-bit card bus gives a card function's child: its instance
// data, the card identity as instance variables, the child's PnP and
// location strings, attribute-memory and CCR access and the CIS walk.

#include <cstddef>
#include <cstdint>

#include "dev/pccard/pccard_function.h"
#include "sys/bus.h"

namespace kernel {

struct pccard_ivar {
	resource_list resources;
	pccard_function *pf;
};

// The function behind a child of the bus; a child without one is fatal.
pccard_function *pccard_child_function(device_t child);

// Bus methods.
int pccard_read_ivar(device_t bus, device_t child, int which, uintptr_t *result);
int pccard_child_pnpinfo_str(device_t bus, device_t child, char *buf, size_t buflen);
int pccard_child_location_str(device_t bus, device_t child, char *buf, size_t buflen);
int pccard_attr_read_method(device_t bus, device_t child, uint32_t offset, uint8_t *val);
int pccard_attr_write_method(device_t bus, device_t child, uint32_t offset, uint8_t val);
int pccard_ccr_read_method(device_t bus, device_t child, uint32_t reg, uint8_t *val);
int pccard_ccr_write_method(device_t bus, device_t child, uint32_t reg, uint8_t val);
int pccard_cis_scan_method(device_t bus, device_t child, pccard_scan_t *fct, void *arg);

// Chooses the function's configuration entry: the first I/O-type entry
// whose I/O, memory and interrupt needs the socket can meet, reserved on
// the child's list. No entry chosen when none can be met.
void pccard_function_init(pccard_function *pf, pccard_ivar *ivar);
// Gives back every range reserved for a function that is not enabled.
void pccard_function_free(pccard_function *pf, pccard_ivar *ivar);

// The card bus's insertion and removal (card_attach_card and
// card_detach_card): the socket powered, the CIS read, an entry chosen,
// enabled and a driver attached for each function; and all of it undone.
int pccard_attach_card(device_t dev);
int pccard_detach_card(device_t dev);
// "manufacturer product", or the ids when the card lacks either string.
void pccard_set_default_descr(device_t dev);

// A child's ranges come from those reserved for its function; others'
// requests pass to the socket.
resource *pccard_alloc_resource(device_t dev, device_t child, int type, int *rid,
    u_long start, u_long end, u_long count, u_int flags);
int pccard_release_resource(device_t dev, device_t child, int type, int rid, resource *r);
int pccard_activate_resource(device_t dev, device_t child, int type, int rid, resource *r);
// A child's own ranges: I/O 0-1, memory 0-4, interrupt 0 (22 for
// others), reserved from the socket as they are set (12 when it cannot).
int pccard_set_resource(device_t dev, device_t child, int type, int rid, u_long start,
    u_long count);
// The child's list (bus_generic_rl_get_resource reads it).
resource_list *pccard_get_resource_list(device_t dev, device_t child);
void pccard_delete_resource(device_t dev, device_t child, int type, int rid);
// Describes a function no driver took.
void pccard_probe_nomatch(device_t bus, device_t child);

// One handler per function, behind the pending-bit wrapper.
int pccard_setup_intr(device_t dev, device_t child, resource *irq, int flags,
    driver_intr_t intr, void *arg, void **cookiep);
int pccard_teardown_intr(device_t dev, device_t child, resource *irq, void *cookie);

// Copies src (null: empty) into dst of len bytes with every double quote
// escaped; a quote that no longer fits with its backslash ends the copy.
void pccard_quote_copy(char *dst, size_t len, const char *src);

// The card's CIS through a window the socket controller maps onto
// attribute memory at card address 0.
struct pccard_cis_window {
	pccard_softc *sc;
	int rid;
	resource *res;
	pccard_cis_io io;
};
void pccard_cis_window_init(pccard_cis_window *w, pccard_softc *sc);

} // namespace kernel
