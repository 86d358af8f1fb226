#!/usr/bin/env python3
"""System-call entry on the real image: the 0x80 trap gate and the LDT
call gates as the processor sees them, and calls through both gates
reaching the dispatcher and returning its result in eax, edx and carry;
and the context savectx keeps for a crash dump."""
from systest import main, selftest_boot


def test_gates_and_calls(m):
    selftest_boot(m, "selftest=syscall", timeout=60, lines=[
        # Trap gate (type 0xf), DPL 3, present, kernel code selector.
        "selftest: idt 0x80 type 0xef selector 0x20 copy 0 target ok",
        "selftest: ldt selector 0x50",
        # 386 call gate (type 0xc), DPL 3, one parameter word copied.
        "selftest: ldt 0 type 0xec selector 0x20 copy 1 target ok",
        "selftest: ldt 4 type 0xec selector 0x20 copy 1 target ok",
        "selftest: ldt 16 type 0xec selector 0x20 copy 1 target ok",
        "selftest: int0x80 code 1 eax 0x1234 edx 0x5678 cf 0 calls 0 sigsys 0",
        # The restart steps back over the two-byte int, so the call runs
        # again.
        "selftest: int0x80 code 2 eax 0x2 edx 0xaaaa cf 0 calls 2 sigsys 0",
        # Just-return leaves the frame as it was.
        "selftest: int0x80 code 3 eax 0x3 edx 0xaaaa cf 0 calls 0 sigsys 0",
        "selftest: int0x80 code 4 eax 0x5 edx 0xaaaa cf 1 calls 0 sigsys 0",
        # Out of range: entry 0 signals SIGSYS and fails with ENOSYS.
        "selftest: int0x80 code 9999 eax 0x4e edx 0xaaaa cf 1 calls 0 sigsys 1",
        "selftest: lcall code 1 eax 0x1234 edx 0x5678 cf 0 calls 0 sigsys 0",
        "selftest: lcall code 4 eax 0x5 edx 0xaaaa cf 1 calls 0 sigsys 0",
        "selftest: lcall code -1 eax 0x4e edx 0xaaaa cf 1 calls 0 sigsys 1",
    ])


def test_savectx(m):
    selftest_boot(m, "selftest=savectx", timeout=60, lines=[
        "selftest: savectx cr3 ok ebx 0x5a5a1234 gs ok psl bit1 1",
        "selftest: savectx esp ok eip ok",
    ])


if __name__ == "__main__":
    main([test_gates_and_calls, test_savectx])
