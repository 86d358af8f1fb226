#pragma once
// Kernel event queues, as far as the descriptor code needs them.

namespace kernel {

struct thread;

// Drops every note of every event queue of the process that watches fd;
// the caller holds the descriptor table.
void knote_fdclose(thread *td, int fd);

} // namespace kernel
