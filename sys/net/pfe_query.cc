// The peer queries' entries, installed by the peer layer.

#include "net/pfe_query.h"

namespace kernel {

const pfe_query_ops *pfe_queries;
void (*pfestats_deliver)(socket *so, pfestats_reply *reply);

} // namespace kernel
