#pragma once
// The engines the self-tests of the engine link wait for: which of the
// listeners' peers are up, and whether they have been handed every
// interface-state record queued so far.

namespace kernel {

struct pfe_peer;

// Past its handshake, with its socket still open.
bool pfe_engine_connected(const pfe_peer *p);
// Connected and holding an interface-state client.
bool pfe_engine_online(const pfe_peer *p);
// How many listeners hold an engine that is up by the given test.
int pfe_engines_count(bool (*up)(const pfe_peer *));
// True when some listener holds an online engine.
bool pfe_engine_up();
// Every online engine's client has passed the whole queue.
bool pfe_engines_caught_up();
// Waits for pfe_engines_caught_up, up to two minutes in tenths of a second
// asleep on chan; whether they caught up.
bool pfe_wait_caught_up(void *chan, const char *wmesg);

} // namespace kernel
