#!/bin/sh
# Fuzzes PF_KEY as a write reaches it (tests/fuzz/pfkey_output_fuzz.cc):
# key_output over a buffer chain, the checker, the handlers, the
# key-chain store and the replies on the sockets, with libFuzzer under
# ASan and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh). The seeds are tests/fuzz/corpus/pfkey_output.
# usage: tools/fuzz_pfkey_output.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" pfkey_output 'sys/netkey/key_usrreq.cc sys/netkey/key_msg.cc sys/netkey/key_db.cc sys/netkey/key_handlers.cc sys/netkey/key_spd.cc sys/netkey/key_spd_handlers.cc sys/netkey/key_acquire.cc sys/netkey/key_reply.cc sys/netkey/keychain.cc' "$@"
