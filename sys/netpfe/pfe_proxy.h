#pragma once
// The proxy thread of a peer record.

namespace kernel {

struct pfe_peer;

// Body of the kernel thread "peer proxy"; arg is the pfe_peer it serves
// for the record's whole life.
void peer_proxy(void *arg);

} // namespace kernel
