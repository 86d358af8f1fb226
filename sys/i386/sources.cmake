kern_sources(
  PORTABLE
    i386/bios_parse.cc
    i386/bios16_args.cc
    i386/bootinfo_copy.cc
    i386/busdma_machdep.cc
    i386/cpu_bus.cc
    i386/db_disasm.cc
    i386/db_machdep.cc
    i386/dump_machdep.cc
    i386/elf_machdep.cc
    i386/i386_mem.cc
    i386/identcpu.cc
    i386/intr_machdep.cc
    i386/io_apic_pin.cc
    i386/legacy.cc
    i386/local_apic_lvt.cc
    i386/local_apic_vector.cc
    i386/memsize.cc
    i386/mptable_parse.cc
    i386/nehemiah.cc
    i386/nexus.cc
    i386/nexus_md.cc
    i386/pmap_bootstrap_tables.cc
    i386/pmap_calc.cc
    i386/segments.cc
    i386/sf_buf.cc
    i386/sig_machdep.cc
    i386/sigcode.cc
    i386/ptrace_machdep.cc
    i386/sys_machdep.cc
    i386/sys_machdep_ldt.cc
    i386/syscall.cc
    i386/sysresource.cc
    i386/trap_fatal.cc
    i386/vm86_emulate.cc
    i386/vm_machdep.cc
    isa/isa_dma.cc
    isa/nmi.cc
    isa/rtc_time.cc
    isa/tsc_rate.cc
  I386
    i386/bios.cc
    i386/vlx_firmware_md.cc
    i386/bios32.cc
    i386/bios16.cc
    isa/isa_dma_md.cc
    i386/apic_vector.S
    i386/atomic.S
    i386/autoconf.cc
    i386/bb_init.cc
    i386/prof_machdep.cc
    i386/kernel_text.cc
    i386/clockrate.cc
    i386/busdma_md.cc
    i386/cpu_reset.cc
    i386/db_interface.cc
    i386/db_trace.cc
    i386/dbregs.S
    i386/early_alloc.cc
    i386/md_kstack.cc
    i386/minidump_machdep.cc
    i386/exception.S
    i386/fips_clear.cc
    i386/identblue.cc
    i386/io_apic.cc
    i386/local_apic.cc
    i386/locore.S
    i386/machdep.cc
    i386/memsize_bios.cc
    i386/mptable.cc
    i386/nexus_mapdev.cc
    i386/pmap.cc
    i386/pmap_pv.cc
    i386/pmap_range.cc
    i386/random_machdep.cc
    i386/mem.cc
    i386/i386_mem_md.cc
    i386/iodev.cc
    i386/pmap_user.cc
    i386/setjmp.S
    i386/support.S
    i386/support_page.S
    i386/support_fueword.S
    i386/swtch.S
    i386/sys_machdep_cpu.cc
    i386/trap.cc
    i386/vm86.cc
    i386/vm86bios.S
    i386/vm_machdep_buf.cc
    isa/atpic.cc
    isa/clock.cc
    isa/elcr.cc
    isa/npx.cc)

# The start-up path up to the processor-class check, and the console, panic
# and debugger path that reports a refusal, run on any processor from the
# 486 on (CMPXCHG and XADD are the oldest instructions the locks use), so
# they are built without the 686's conditional moves. This is every file
# whose code runs from the entry to the debugger's prompt after the refusal.
# Only the kernel image: the host library builds the same portable files
# for the machine it runs on.
set(KERN_EARLY_I486_SOURCES
  ddb/db_break.cc ddb/db_command.cc ddb/db_examine.cc ddb/db_input.cc
  ddb/db_lex.cc ddb/db_log_trace.cc ddb/db_main.cc ddb/db_output.cc
  ddb/db_run.cc ddb/db_sym.cc ddb/db_watch.cc
  dev/sio/sio_calc.cc dev/sio/sio_cons.cc dev/sio/sio_gdb.cc
  gdb/gdb_main.cc
  i386/i386/bootinfo_copy.cc i386/i386/db_disasm.cc i386/i386/db_interface.cc
  i386/i386/db_machdep.cc i386/i386/db_trace.cc i386/i386/identblue.cc
  i386/i386/identcpu.cc i386/i386/machdep.cc i386/i386/pmap_bootstrap_tables.cc
  i386/i386/segments.cc i386/i386/trap.cc i386/i386/vm_machdep.cc
  i386/isa/atpic.cc i386/isa/elcr.cc
  kern/kern_environment.cc kern/kern_health_monitor.cc kern/sync/kern_mutex.cc
  kern/kern_shutdown.cc kern/kern_softdog.cc kern/proc/kern_thread.cc
  kern/time/kern_timeout.cc kern/bus/subr_hints.cc kern/subr_kdb.cc kern/linker/subr_module.cc
  kern/subr_msgbuf.cc kern/subr_param.cc kern/subr_pcpu.cc kern/subr_prf.cc
  kern/subr_prf_format.cc kern/sync/subr_turnstile.cc kern/tty/tty_cons.cc
  libkern/bcopy.cc libkern/mem.cc libkern/string.cc libkern/strtoq.cc)
list(TRANSFORM KERN_EARLY_I486_SOURCES PREPEND ${KERN_SYS}/)
set_source_files_properties(${KERN_EARLY_I486_SOURCES} PROPERTIES COMPILE_OPTIONS
  "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,kern_i386>:-march=i486;-mtune=generic>")
