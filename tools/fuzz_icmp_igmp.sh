#!/bin/sh
# Runs the fuzz target of ICMP and IGMP input (tests/fuzz/icmp_igmp_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_icmp_igmp.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" icmp_igmp 'sys/netinet/icmp/icmp_*.cc sys/netinet/igmp/igmp*.cc sys/netinet/in_mcast*.cc sys/netinet/tcp/tcp_ctlinput.cc sys/netinet/udp/udp_ctlinput.cc sys/netinet/raw/raw_ip_input.cc sys/netinet/ip/ip_redirect_ctl.cc' "$@"
