#pragma once
// Host machine: puts start-up state back so that one test process can run
// the same start-up steps again. Test code only; the kernel image has none
// of this.

namespace kernel {

// Forgets the message buffer's mapping.
void msgbuf_forget_for_test();
// Back to the static environment, freeing the dynamic table.
void kenv_forget_dynamic_for_test();
// Forgets the chosen hint source so that a test can choose again.
void hints_reset_for_test();

} // namespace kernel
