// The entry of a block in the exported connection lists. The record keeps
// its layout, but no kernel address leaves the kernel: the block and its
// socket are named by the block's generation number, every other pointer
// is 0.

#include "netinet/pcb/in_pcb.h"

#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

void
in_pcbtoxinpcb(const inpcb *inp, xinpcb *xi)
{
	*xi = xinpcb{};
	xi->xi_len = sizeof(xinpcb);
	memcpy(&xi->xi_inp, inp, sizeof(inpcb));
	uint32_t id = uint32_t(inp->inp_gencnt);
	inpcb &x = xi->xi_inp;
	x.inp_hash = {};
	x.inp_list = {};
	x.inp_rtlist = {};
	x.inp_rt = nullptr;
	x.inp_ppcb = nullptr;
	x.inp_pcbinfo = nullptr;
	x.inp_socket = inp->inp_socket != nullptr ? reinterpret_cast<socket *>(uintptr_t(id)) : nullptr;
	x.inp_label = nullptr;
	x.inp_options = nullptr;
	x.inp_moptions = nullptr;
	x.inp_reserved = nullptr;
	x.in6p_outputopts = nullptr;
	x.in6p_moptions = nullptr;
	x.in6p_icmp6filt = nullptr;
	x.inp_portlist = {};
	x.inp_phd = nullptr;
	// The lock holds its owner and its names.
	memset(static_cast<void *>(&x.inp_mtx), 0, sizeof x.inp_mtx);
	if (inp->inp_socket != nullptr) {
		sotoxsocket(inp->inp_socket, &xi->xi_socket);
		xi->xi_socket.xso_so = id;
		xi->xi_socket.so_pcb = id;
	}
}

} // namespace kernel
