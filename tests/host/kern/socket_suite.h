#pragma once
// What every socket suite starts with: the socket layer and the
// allocators of names and control blocks, then the suite's own start.
// Once for each suite: each gives its own start, and so has a once of its
// own.

#include "sys/malloc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace kernel {

MALLOC_DECLARE(M_SONAME);
MALLOC_DECLARE(M_PCB);

template <class More>
void
socket_suite_boot(More more)
{
	static const bool booted =
	    (socket_layer_init(), malloc_init(M_SONAME), malloc_init(M_PCB), more(), true);
	(void)booted;
}

// A socket of the protocol switch row (of the row's type), held by cr,
// with one reference and not yet attached.
inline socket *
test_socket(protosw *row, ucred *cr)
{
	socket *so = soalloc(M_NOWAIT);
	so->so_type = row->pr_type;
	so->so_proto = row;
	so->so_cred = crhold(cr);
	so->so_count = 1;
	return so;
}

// Frees a socket whose attach was refused, and its hold on the
// credential.
inline void
test_socket_drop(socket *so)
{
	crfree(so->so_cred);
	so->so_cred = nullptr;
	sodealloc(so);
}

// Closes the socket as its last descriptor would: the row's detach frees
// it with its control block.
inline void
test_socket_close(socket *so)
{
	so->so_state |= SS_NOFDREF;
	so->so_count = 0;
	if (so->so_pcb != nullptr)
		(void)so->so_proto->pr_usrreqs->pru_detach(so);
}

} // namespace kernel
