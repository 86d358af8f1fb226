#!/bin/sh
# Builds and runs every benchmark of bench/ (host programs, guest programs
# and the guest scripts of tools/bench.py's SCRIPTS), prints one table with
# each figure's mode (host, wall or counted), its ratio to its same-run
# reference, the ratio's spread over the rounds and every round's value,
# and writes it as JSON (build/default/bench/results.json, or --json FILE);
# docs/bench.md says how to read it. Run by hand; never part of the tests.
# Arguments go to tools/bench.py (-k NAME runs only the benchmarks whose
# name holds NAME, --mode wall|counted|both);
# bench/inet/inet_bench.py, udp_bench.py and tcp_bench.py run after it,
# their IPv6 twins (inet6_bench.py, udp_bench.py and tcp_bench.py with
# --inet6), CLNP forwarding (bench/iso/clnp_bench.py), UDP over a
# one-label LSP (bench/mpls/mpls_bench.py), UDP through a GRE tunnel
# (bench/inet/gre_bench.py, with TCP through it too) and UDP through ESP and AH
# (bench/netipsec/ipsec_bench.py) and the route replay to a test PIC over
# TCP against a test engine over RDP (bench/pfe/pic_replay_bench.py),
# unless -k names something else.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
[ -d build/default ] || cmake --preset default >/dev/null
cmake --build --preset default --target benchmarks kernel kernel-selftest loader upipebench usockbench ubasicsbench uexec \
	ufsbench ufatread urtsbench uifaddr udpperf utcp ulsp uesp ugre upferoutes >/dev/null
status=0
python3 tools/bench.py "$@" || status=$?
# IPv4, IPv6, UDP and TCP on the wire against Linux guests: tables of
# their own (-k picks them by "inet", "inet6", "udp" or "tcp" as the others
# by name; "udp" and "tcp" run both families).
case " $* " in
*" -k "*) case " $* " in *" -k inet6"*) inet=no ;; *" -k inet"*) ;; *) inet=no inet6=no ;; esac
	case " $* " in *" -k udp"*) ;; *) udp=no ;; esac
	case " $* " in *" -k tcp"*) ;; *) tcp=no ;; esac
	case " $* " in *" -k clnp"*) ;; *) clnp=no ;; esac
	case " $* " in *" -k mpls"*) ;; *) mpls=no ;; esac
	case " $* " in *" -k ipsec"*) ;; *) ipsec=no ;; esac
	case " $* " in *" -k pic"*) ;; *) pic=no ;; esac ;;
esac
# Their rows, every round with its ratio, go beside the table's JSON.
[ "${inet:-}" = no ] || python3 bench/inet/inet_bench.py --json build/default/bench/inet.json ||
	status=$?
[ "${inet6:-}" = no ] || python3 bench/inet/inet6_bench.py --json build/default/bench/inet6.json ||
	status=$?
[ "${udp:-}" = no ] || python3 bench/inet/udp_bench.py --json build/default/bench/udp.json ||
	status=$?
[ "${udp:-}" = no ] || python3 bench/inet/udp_bench.py --inet6 --json build/default/bench/udp6.json ||
	status=$?
[ "${tcp:-}" = no ] || python3 bench/inet/tcp_bench.py --json build/default/bench/tcp.json ||
	status=$?
[ "${tcp:-}" = no ] || python3 bench/inet/tcp_bench.py --inet6 --json build/default/bench/tcp6.json ||
	status=$?
[ "${clnp:-}" = no ] || python3 bench/iso/clnp_bench.py --json build/default/bench/clnp.json ||
	status=$?
[ "${mpls:-}" = no ] || python3 bench/mpls/mpls_bench.py --json build/default/bench/mpls.json ||
	status=$?
[ "${gre:-}" = no ] || python3 bench/inet/gre_bench.py --json build/default/bench/gre.json ||
	status=$?
[ "${ipsec:-}" = no ] || python3 bench/netipsec/ipsec_bench.py --json build/default/bench/ipsec.json ||
	status=$?
[ "${pic:-}" = no ] || python3 bench/pfe/pic_replay_bench.py --json build/default/bench/pic_replay.json ||
	status=$?
# Pings through a unit of each WAN medium (-k wan, or no -k): bench/wan/wan_bench.py.
case " $* " in *" -k "*) case " $* " in *" -k wan"*) ;; *) wan=no ;; esac ;; esac; [ "${wan:-}" = no ] || python3 bench/wan/wan_bench.py --json build/default/bench/wan.json || status=$?
# Frames flooded and learnt through a VPLS instance, against the Linux
# guest's bridge: bench/pfe/vpls_bench.py.
[ "${vpls:-}" = no ] || python3 bench/pfe/vpls_bench.py --json build/default/bench/vpls.json ||
	status=$?
exit $status
