// The peer queries' entries, installed by the peer layer.

#include "net/pfe_query.h"

namespace kernel {

const pfe_query_ops *pfe_queries;
void (*pfestats_deliver)(socket *so, pfestats_context *reply);
void (*pfe_dwn_map_respond)(uint32_t cookie, void *requester, int status, const uint8_t *answer,
    uint32_t len);

} // namespace kernel
