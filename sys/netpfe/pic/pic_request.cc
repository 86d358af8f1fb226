// The request engine of the PIC table: what a PIC message (type 68) asks
// of the cards, served by the card type's vector and the PIC's own
// configuration and point-change routines.

#include "netpfe/pic/pic_vectors.h"

#include "sys/errno.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

enum : int { PIC_OP_ADD = 1, PIC_OP_CHANGE = 2, PIC_OP_DELETE = 3, PIC_OP_GET = 4,
	PIC_OP_GET_NEXT = 5 };

} // namespace

int
pic_request(int op, pic_req *req, pic **out)
{
	if (req == nullptr || out == nullptr)
		return EINVAL;
	*out = nullptr;
	pic *p = pic_find(req->fpc, req->slot);
	switch (op) {
	case 0:
		return 0;
	case PIC_OP_ADD:
		if (p != nullptr)
			return EEXIST;
		return pic_pfe_get_vectors(req->type)->add(req);
	case PIC_OP_CHANGE:
		if (p == nullptr)
			return ENOENT;
		if (req->req_flags & PIC_REQ_POINTCHANGE) {
			pic_pointchange_fn f = pic_pfe_of(p)->pic_pointchange;
			return f != nullptr ? f(p, req) : 0;
		}
		return pic_pfe_of(p)->pic_config(PIC_OP_CHANGE, p, req);
	case PIC_OP_DELETE:
		if (p == nullptr)
			return ENOENT;
		return pic_pfe_of(p)->pic_config(PIC_OP_DELETE, p, req);
	case PIC_OP_GET:
		if (p == nullptr)
			return ENOENT;
		*out = p;
		return 0;
	case PIC_OP_GET_NEXT:
		for (;;) {
			if (++req->slot >= PIC_PER_FPC) {
				req->slot = 0;
				req->fpc++;
			}
			if (req->fpc >= vlx_router_max_fpc_slots)
				return ENOENT;
			if ((p = pic_find(req->fpc, req->slot)) != nullptr) {
				*out = p;
				return 0;
			}
		}
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
