#!/bin/sh
# Runs the fuzz target of the IPv4 and TCP socket options and the IPv4
# control messages (tests/fuzz/inet_ctl_fuzz.cc) with libFuzzer under ASan
# and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_inet_ctl.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" inet_ctl 'sys/netinet/ip/ip_ctloutput.cc sys/netinet/ip/ip_cmsg.cc sys/netinet/ip/ip_moptions.cc sys/netinet/ip/ip_options_rec.cc sys/netinet/ip/ip_options.cc sys/netinet/tcp/tcp_ctloutput.cc sys/netinet/tcp/tcp_mss_table.cc sys/netinet/udp/udp_*.cc sys/netinet/raw/raw_ip*.cc sys/netinet/ip/ip_output.cc sys/netinet/in_mcast*.cc sys/kern/ipc/uipc_sockopt.cc' "$@"
