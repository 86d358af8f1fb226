# Network configuration and sockets: addresses, interfaces, ping, the
# Internet sockets, the capture devices, VLAN, VPLS, IRB and tunnel units.

rtsock_program(urouter bin/net/urouter.c)
user_program(urawif bin/net/urawif.c)
user_program(uvpls bin/net/uvpls.c)
user_program(ubpf bin/net/ubpf.c)
user_program(ufxp bin/net/ufxp.c)
user_program(ufxpbench bin/net/ufxpbench.c)
# Raw frames through the capture devices, for the network test bench.
user_program(ubpfecho bin/net/ubpfecho.c)
# IPv4 addresses on the ports and the ARP and IPv4 counters, for the bench.
rtsock_program(uifaddr bin/net/uifaddr.c bin/test/uclnp.c)
# An IS-IS speaker on the IS-IS PDU socket, the peer of FRR's isisd.
rtsock_program(uisis bin/net/uisis.c)
# IPv6 neighbours configured through the routing socket: static and proxy.
rtsock_program(uneigh6 bin/net/uneigh6.c)
# The flags of a logical interface watched with the flags ioctl.
rtsock_program(uifwatch bin/net/uifwatch.c)
rtsock_program(uping bin/net/uping.c bin/test/uping_icmp.c bin/test/ubundle.c librtsock/rtsc_lsp.c)
user_program(uirb bin/net/uirb.c)
user_program(uinet bin/net/uinet.c)
user_program(uinet6 bin/net/uinet6.c)
# UDP: echo, numbered senders and receivers for the test bench.
user_program(uudp bin/net/uudp.c)
user_program(ulabelsend bin/net/ulabelsend.c)
# IPv6 sockets: UDP streams, raw ICMPv6 echo and the calls' refusals.
user_program(usock6 bin/net/usock6.c)
# TCP: sinks, sources, echo and the connection modes of the bench.
user_program(utcp bin/net/utcp.c)
# TCP administration: connection list, forced drop, credentials.
user_program(utcbadm bin/net/utcbadm.c)
# Multicast: joins, leaves and a bounded flood of joins for the bench.
user_program(umcast bin/net/umcast.c)
user_program(uifioctl bin/net/uifioctl.c)
rtsock_program(uvlan bin/net/uvlan.c)
# LACP settings, bundle members (family 45) and the link-protocol sockets.
rtsock_program(ulacp bin/net/ulacp.c)
rtsock_program(ult bin/net/ult.c)
# Label-switched interface units and their label tree.
rtsock_program(ulsi bin/net/ulsi.c)
# The IRB device, a unit bound to a VPLS table and its information.
rtsock_program(uirbdev bin/net/uirbdev.c)
rtsock_program(ulcwx bin/net/ulcwx.c)
rtsock_program(uvt bin/net/uvt.c)
rtsock_program(uvplsinst bin/net/uvplsinst.c librtsock/rtsc_lsp.c)
# The same instance with room for the learning benchmark's addresses.
rtsock_main_as(uvplsinst_beside bin/net/uvplsinst.c uvplsinst_main)
rtsock_program(uvplsbench bin/net/uvplsbench.c $<TARGET_OBJECTS:uvplsinst_beside>
  librtsock/rtsc_lsp.c)
rtsock_program(uvplsbenchcons bin/net/uvplsbench.c $<TARGET_OBJECTS:uvplsinst_beside>
  librtsock/rtsc_lsp.c)
target_compile_definitions(uvplsbenchcons PRIVATE UVPLSBENCH_CONSOLE)
rtsock_program(ugre bin/net/ugre.c)
# Static label-switched paths: the MPLS family and pushing next hops.
rtsock_program(ulsp bin/net/ulsp.c librtsock/rtsc_lsp.c)
# The ephemeral port ranges of Internet sockets from user mode.
user_program(uportrange bin/net/uportrange.c)
