#pragma once
// The SCB reset line of the boards that drive one: a pulse the router
// call's SCB restart asks for (scb_restart, vlx_prodinfo.h). Each returns 0.

namespace kernel {

// RE-Kasso: bit 6 of board register 0x40, set for 100 microseconds.
int re_kasso_scb_restart();
// RE-Lumet: bit 6 of port 0x4036, cleared for 100 microseconds.
int re_lumet_scb_restart();
// RE-Varne and RE-Dossa: bit 5 of Force register 7, cleared for 200
// microseconds.
int re_varne_scb_restart();

} // namespace kernel
