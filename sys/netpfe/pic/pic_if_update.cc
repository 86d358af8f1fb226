// Devices, units and families to a PIC peer: a card takes interface state
// only through its peer type's delivery hook; without one the record is
// dealt with and nothing is sent. A type whose hook the proxy runs before
// every slot (flag 1) reaches these slots only when its hook left the
// record to the class, so the hook is not run a second time.

#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"

namespace kernel {

namespace {

// The hook's 2 ("use the class's slot") means nothing more to do here.
int
pic_if_deliver(pfe_peer *peer, void *object)
{
	peertype_t *pt = peer != nullptr ? peer->pfe_peertype : nullptr;
	if (pt == nullptr || pt->deliver_hook == nullptr || (pt->flags & PEERTYPE_HOOK_FIRST))
		return 1;
	int r = pt->deliver_hook(peer, static_cast<rts_ifstate *>(object));
	return r == 2 ? 1 : r;
}

} // namespace

int
ifd_pic_update(pfe_peer *peer, int, void *object, void *)
{
	return pic_if_deliver(peer, object);
}

int
ifl_pic_update(pfe_peer *peer, int, void *object, void *)
{
	return pic_if_deliver(peer, object);
}

int
iff_pic_update(pfe_peer *peer, int, void *object, void *)
{
	return pic_if_deliver(peer, object);
}

} // namespace kernel
