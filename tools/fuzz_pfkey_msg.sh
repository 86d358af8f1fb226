#!/bin/sh
# Fuzzes the PF_KEY message checker, the SA and policy handlers and the key-chain messages (tests/fuzz/pfkey_msg_fuzz.cc) with
# libFuzzer under ASan and UBSan; the checker is built instrumented (see
# tools/fuzz_kern.sh). The seeds are tests/fuzz/corpus/pfkey_msg (written
# by tests/fuzz/mkpfkey_msg_seeds.py).
# usage: tools/fuzz_pfkey_msg.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" pfkey_msg 'sys/netkey/key_msg.cc sys/netkey/key_db.cc sys/netkey/key_handlers.cc sys/netkey/key_spd.cc sys/netkey/key_spd_handlers.cc sys/netkey/key_acquire.cc sys/netkey/key_reply.cc sys/netkey/keychain.cc sys/netkey/key_debug.cc' "$@"
