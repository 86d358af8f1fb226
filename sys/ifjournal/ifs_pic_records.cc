// The hooks between the PIC layer, the routing socket and the peers.

#include "ifjournal/ifs_pic_records.h"

namespace kernel {

const rts_pic_ops *rts_pic_hooks;
int (*pic_request_hook)(int op, pic_req *req, pic **out);
void (*pic_pfe_report_hook)(pic *p, int op);

} // namespace kernel
