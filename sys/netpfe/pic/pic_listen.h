#pragma once
// The PIC listener: interface cards with a processor of their own connect
// over TCP to port 6234 in route table 1 and are served by the ordinary
// peer records of the address-keyed listener range. The kernel process
// "if_pic_listen" owns the listening socket, accepts each connection and
// hands it to the record of its address; the PIC then identifies itself
// with a peer-information message (IPC type 21, subtype 1).
//
// Everything here runs under the network Giant lock unless the network
// stack is MP-safe.

#include "sys/types.h"

namespace kernel {

struct socket;
struct sockaddr;
struct pfe_peer;

inline constexpr uint16_t PIC_MGMT_PORT = 6234;
inline constexpr int PIC_MGMT_BACKLOG = 48;
inline constexpr uint16_t PIC_MGMT_RTABLE = 1;	// the internal network's table
inline constexpr int PIC_PEER_SNDBUF = 131072;
// Seconds the listener waits before it opens again after a failure: the
// cards must be able to come back, but a failure that repeats must not
// spin.
inline constexpr int PIC_LISTEN_RESTART_SECONDS = 5;
// A closed record's reason when its address connects again while it still
// held a connection.
inline constexpr uint8_t PFE_CLOSE_CONN_EXISTS = 8;

extern socket *pic_mgmt_socket;
// Times the listener was opened (each restart counts).
extern uint32_t pic_listen_opens;

// Whether the IPv4 address (host order) is on the internal network: a
// route of table 1 reaches it over one of that table's interfaces. Tests
// replace it.
extern bool (*pic_peer_internal)(uint32_t addr);
bool pic_peer_internal_route(uint32_t addr);

// Body of "if_pic_listen": opens the listener, runs the accept loop, and
// after its end closes every PIC peer and opens again after a delay.
[[noreturn]] void if_pic_listen(void *arg);
// One life of the listener: returns the error that ended it, after
// if_pic_close.
int if_pic_open();
// Closes every PIC-class peer ("socket error").
void if_pic_close();
// Accepts one completed connection and gives it its record: 0 or errno
// (the socket is closed on an error).
[[nodiscard]] int pic_listener_connect(socket *so);
// The record of an accepted connection from addr (host order), in *out;
// sa, the remote address, passes to the record on success. 0,
// ECONNREFUSED (a backup outside the upgrade window, or a peer off the
// internal network) or EAGAIN (no record); on an error the caller closes
// the socket and frees sa.
[[nodiscard]] int pic_peer_admit(socket *so, uint32_t addr, sockaddr *sa, pfe_peer **out);
// A Valid PIC peer that connects again: only its old socket is closed,
// the record waits for the new one.
void pic_peer_socket_close(pfe_peer *peer);

} // namespace kernel
