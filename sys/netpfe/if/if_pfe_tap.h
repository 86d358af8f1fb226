#pragma once
// Forwarding-engine taps: packets the engines copy up to the routing
// engine (multicast arriving on the wrong interface, sampled discards)
// reach the listeners of the static device "tap"; how many listen of
// each kind decides the discard-sample mode every engine is sent.

#include "ifjournal/ifs_peer_report.h"
#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct pfe_peer;
struct module;

// Listener counts by tap type: 1 interface-mismatch reporters, 2 tap
// units, 0 accepted and never read.
extern uint32_t if_pfe_tap_type_listeners[3];
extern ifd if_pfe_tap_ifd;

// Both end by raising system-configuration change flag 2.
void if_pfe_tap_add_listener(uint32_t type);
void if_pfe_tap_remove_listener(uint32_t type);
// The routing socket's interface-mismatch registration hook: 0 adds a
// type-1 listener, anything else removes one.
void if_pfe_tap_ifmismatch_register(int flag);

// The discard-sample field of the system configuration (peer_sysconf_ops).
void if_pfe_tap_discard_sample_get(uint32_t *field);
void if_pfe_tap_discard_sample_set(const uint32_t *field);
// The discard-sample mode (0 none, 1 mismatch reporters, 2 tap units).
uint8_t if_pfe_tap_discard_sample_mode();
// The discard-sample route message (type 9, subtype 6) to one engine.
[[nodiscard]] int rt_msg_discard_sample(pfe_peer *peer);

[[nodiscard]] int if_pfe_tap_attach();
[[nodiscard]] int if_pfe_tap_modevent(module *mod, int event, void *arg);
// rq: the routing socket's device and unit messages.
[[nodiscard]] int if_pfe_tap_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int if_pfe_tap_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
[[nodiscard]] int if_pfe_tap_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out,
    void *extra);
// A copied packet of the engine protocol; always consumes m.
void if_pfe_tap_input(uint8_t proto, mbuf *m);

} // namespace kernel
