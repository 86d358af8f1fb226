# WAN media: ATM, SONET, serial and channelised ports, frame relay,
# link services and their bundles, dialers, ISDN, the modem, PPP and PPPoE.

rtsock_program(upppd bin/wan/upppd.c bin/wan/upppd_cp.c bin/test/uping_icmp.c bin/test/uclnp.c librtsock/rtsc_lsp.c)
# The PPP daemon with a PPPoE discovery server beside it.
rtsock_main_as(upppd_beside bin/wan/upppd.c upppd_main)
rtsock_program(upppoed bin/wan/upppoed.c bin/wan/upppoe_disc.c $<TARGET_OBJECTS:upppd_beside>
  bin/wan/upppd_cp.c bin/test/uping_icmp.c bin/test/uclnp.c librtsock/rtsc_lsp.c)
# Serial ports: se- devices made, changed and deleted.
rtsock_program(userial bin/wan/userial.c)
rtsock_program(uchan bin/wan/uchan.c)
# A SONET aggregate of two members with IPv4 on its unit, then pings.
rtsock_program(usonet bin/wan/usonet.c bin/test/uping_icmp.c)
rtsock_program(urlsq bin/wan/urlsq.c)
# MFR bundle options records on a bundle device.
rtsock_program(umfropts bin/wan/umfropts.c)
# The extended link-services module: its devices on a card and their bundle bound.
rtsock_program(ulsx bin/wan/ulsx.c)
# Member links joining an MLPPP bundle of a link-services PIC.
rtsock_program(ulsmember bin/wan/ulsmember.c bin/test/ubundle.c)
# An MLPPP bundle of four members on an lsq device, kept for an engine.
rtsock_program(ulsqbundle bin/wan/ulsqbundle.c bin/test/ubundle.c)
# A redundant lsq pair with four members, kept for an engine whose PICs flap.
rtsock_program(urlsqflap bin/wan/urlsqflap.c bin/test/ubundle.c)
rtsock_program(ufrnet bin/wan/ufrnet.c bin/test/uping_icmp.c)
rtsock_program(umfrlink bin/wan/umfrlink.c)
# Bundle statistics of lsq and redundant lsq devices read and cleared.
rtsock_program(ulsstat bin/wan/ulsstat.c)
# Dialer devices, their unit and its option block.
rtsock_program(udialer bin/wan/udialer.c)
# A multilink dialer's bundle unit, a member joining and leaving it.
rtsock_program(umldialer bin/wan/umldialer.c bin/test/ubundle.c)
# Dial on demand: a UDP packet asks a dialer unit for a call, the idle
# timer ends it. Its family request with a filter record is C++ over the
# codecs, as the client library is.
add_library(udialcall_family STATIC bin/wan/udialcall/family.cc)
add_dependencies(udialcall_family idl_codecs)
target_compile_options(udialcall_family PRIVATE ${USER_CXX_FLAGS}
  "SHELL:-iquote ${KERN_SYS}" "SHELL:-iquote ${CMAKE_BINARY_DIR}/mach/i386"
  "SHELL:-iquote ${KERN_GEN}")
target_include_directories(udialcall_family PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/librtsock)
rtsock_program(udialcall bin/wan/udialcall/udialcall.c)
target_link_libraries(udialcall PRIVATE udialcall_family rtsock_client)
# The ISDN daemon's D-channel frames through a raw interface socket.
rtsock_program(uisdn bin/wan/uisdn.c)
# PPP and Cisco HDLC cross-connect devices, their unit and its families.
rtsock_program(uccc bin/wan/uccc.c)
# A cross-connect between two Ethernet units behind an engine.
rtsock_program(uccceth bin/wan/uccceth.c)
# An ATM virtual path added, its counters read, cleared and read again (uatmvp).
rtsock_program(uatmvp bin/wan/uatmvp.c)
# ATM ports handed their configuration, and with it their line options
# sent to the engines (uatmopts).
rtsock_program(uatmopts bin/wan/uatmopts.c)
# A cell-relay unit's counter pair read, cleared and read again (uatmcell).
rtsock_program(uatmcell bin/wan/uatmcell.c)
# The modem device over a serial line: the line discipline, enabling, dialling
# and hanging up through the routing socket.
rtsock_program(umodem bin/wan/umodem.c bin/test/uping_icmp.c)
