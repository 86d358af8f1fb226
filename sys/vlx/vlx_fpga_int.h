#pragma once
// The Force boards' switches of an FPGA's interrupt 15 line. No descriptor
// uses them (every model has the default); they are the boards' own.

namespace kernel {

// RE-Varne: on clears bit 7 of Force register 2, off sets it.
void re_varne_enable_fpga_int15(int *slot, int on);
// RE-Dossa: sets (on) or clears (off) the two bits 6 << 3 * slot of Force
// register 0x0d; a slot whose bits lie outside the register changes nothing.
void re_dossa_enable_fpga_int15(int *slot, int on);

} // namespace kernel
