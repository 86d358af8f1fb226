// The socket layer's generic send, receive and poll, in the least form the
// protocol switches need until sockets exist: nothing can reach them yet,
// and they refuse.

#include "sys/errno.h"
#include "sys/protosw.h"

namespace kernel {

int
sosend(socket *, sockaddr *, uio *, mbuf *, mbuf *, int, thread *)
{
	return EOPNOTSUPP;
}

int
soreceive(socket *, sockaddr **, uio *, mbuf **, mbuf **, int *)
{
	return EOPNOTSUPP;
}

int
sopoll(socket *, int, ucred *, thread *)
{
	return EOPNOTSUPP;
}

// Reports the send buffer's high-water mark as the block size; there is
// no socket record to read it from yet.
int
pru_sense_null(socket *, stat *)
{
	return 0;
}

} // namespace kernel
