#pragma once
// Idle page zeroing: the "pagezero" process and the steps it takes.
// vm_page_zero_idle_wakeup (vm_pageout.h) is the page-freeing side.

#include "sys/types.h"

namespace kernel {

extern int idlezero_enable;	// vm.idlezero_enable: 0 stops zeroing
extern int idlezero_maxrun;	// vm.idlezero_maxrun: exported, no effect
extern u_int cnt_prezero;	// vm.stats.misc.cnt_prezero: pages cleared here

// 1 while pre-zeroed free pages are short of the marks.
int vm_page_zero_check();
// Clears one free page of the rover's colour, if one is not yet clear.
int vm_page_zero_idle();
// Host tests: forget every setting and the process's state.
void vm_zeroidle_reset();

} // namespace kernel
