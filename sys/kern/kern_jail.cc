// Jail settings, least form: the rule that lets jailed processes set their
// host name. Jails themselves are not built yet.

#include "sys/sysctl.h"

namespace kernel {

int jail_set_hostname_allowed = 1;

} // namespace kernel

using namespace kernel;

SYSCTL_NODE(_security, OID_AUTO, jail, CTLFLAG_RW, nullptr, "Jail rules");
SYSCTL_INT(_security_jail, OID_AUTO, set_hostname_allowed, CTLFLAG_RW,
    &jail_set_hostname_allowed, 0, "Processes in jail can set their hostnames");
