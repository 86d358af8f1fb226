# The routing socket: its test programs, families and next hops, and the
# daemons' records it carries (IPsec and keys, cards, services, flows).

rtsock_program(rtsocktest bin/rtsock/rtsocktest.c)
# The routing socket's further families and the acknowledgement region.
rtsock_program(rtsfamtest bin/rtsock/rtsfamtest.c)
# IPsec SAs and PKCS requests through the routing socket.
user_program(uipsec bin/rtsock/uipsec.c)
target_include_directories(uipsec PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/librtsock)
# The interface cards' events as a listening daemon hears them.
user_program(upicev bin/rtsock/upicev.c)
target_include_directories(upicev PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/librtsock)
# Services-PIC and L2TP configuration as their daemons keep it.
user_program(upiccfg bin/rtsock/upiccfg.c)
target_include_directories(upiccfg PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/librtsock)
# Flow collector and aggregator configuration as their daemons keep it.
user_program(uflowcfg bin/rtsock/uflowcfg.c)
target_include_directories(uflowcfg PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/librtsock)
# Interface cards as the card daemon reports them.
rtsock_program(upicmsg bin/rtsock/upicmsg.c)
rtsock_program(uesp bin/rtsock/uesp.c)
# TCP authentication keys into the key store.
user_program(utcpkey bin/rtsock/utcpkey.c)
# PF_KEY messages and the replies they draw, line by line.
user_program(upfkey bin/rtsock/upfkey.c)
# Next-hop kinds made, read and deleted through the routing socket.
rtsock_program(unhkinds bin/rtsock/unhkinds.c)
# A services device's statistics read, cleared and read again.
rtsock_program(usvcstat bin/rtsock/usvcstat.c)
# An encryption-services card's device, unit and tunnel SAs, and the
# public-key operations the card computes for the key daemon (uescard).
rtsock_program(uescard bin/rtsock/uescard.c bin/rtsock/uescard_pkcs.c)
# A services device's units and their channels, read back from each unit's
# information (usvcchan).
rtsock_program(usvcchan bin/rtsock/usvcchan.c bin/test/ubundle.c)
