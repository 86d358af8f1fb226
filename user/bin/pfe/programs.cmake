# The forwarding-engine peers: routes, filters, CoS and statistics for
# the engines, TTP and TNP, and the replication between routing engines.

user_program(utnp bin/pfe/utnp.c)
# TTP to and from a test engine through the capture devices.
user_program(uttpbpf bin/pfe/uttpbpf.c)
# The echo side of the TTP benchmark, on an engine-backed port.
rtsock_program(uttpecho bin/pfe/uttpecho.c)
user_program(ukvr bin/pfe/ukvr.c)
# The replicating daemon of the two-engine tests: a session replicated,
# split into its snoop pair and merged at a switchover.
rtsock_program(ukvrd bin/pfe/ukvrd.c)
# The backup routing engine's state daemon: the master's records applied
# through this engine's routing socket, ukvrd beside it.
rtsock_program(ubackupre bin/pfe/ubackupre.c)
# The CoS daemon: settings, profiles and tables bound for the engines.
rtsock_program(upfecos bin/pfe/upfecos.c)
# The firewall daemon: compiled filters installed, read back from the engines.
rtsock_program(upfedfw bin/pfe/upfedfw.c lib/uthr.S)
# Routes for the forwarding engines: adds, changes and deletes, and the
# batch phases at a router's scale.
rtsock_program(upferoutes bin/pfe/upferoutes.c bin/pfe/upferoutes_batch.c)
# Deleted routes behind an engine that stops reading.
rtsock_program(upfestall bin/pfe/upfestall.c)
# An interface daemon's configuration of one engine-backed device.
rtsock_program(uifcfg bin/pfe/uifcfg.c)
# The statistics of one engine-backed device.
rtsock_program(upfestats bin/pfe/upfestats.c)
# The kernel-synchronisation gate of a multichassis member.
rtsock_program(uksgate bin/pfe/uksgate.c)
user_program(upfelcc bin/pfe/upfelcc.c)
