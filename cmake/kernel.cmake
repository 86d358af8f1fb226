# Build rules shared by every subsystem folder.
#
# A folder's sources.cmake calls
#   kern_sources(PORTABLE a.cc b.cc  I386 x.S y.cc  HOST z.cc  BOOT16 w.S)
# with paths relative to that folder. PORTABLE files are built twice: into the
# kernel image and into the host object library the tests link. I386 files go
# only into the kernel, HOST files only into the host library.
#
# I386 files under tests/kernel are the boot self-tests: they are linked
# only into the test image (build/kernel-selftest), which is the product
# image's objects plus theirs; the product image (build/kernel) carries no
# test code.

set(KERN_SYS ${CMAKE_SOURCE_DIR}/sys)
set(KERN_GEN ${CMAKE_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${KERN_GEN})

# "machine/..." resolves to the machine's own header folder.
foreach(m i386 host)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/mach/${m})
  file(CREATE_LINK ${KERN_SYS}/${m}/include ${CMAKE_BINARY_DIR}/mach/${m}/machine SYMBOLIC)
endforeach()

set_property(GLOBAL PROPERTY KERN_PORTABLE "")
set_property(GLOBAL PROPERTY KERN_I386 "")
set_property(GLOBAL PROPERTY KERN_HOST "")
set_property(GLOBAL PROPERTY KERN_SELFTEST "")
set(KERN_SELFTEST_DIR ${CMAKE_SOURCE_DIR}/tests/kernel)

function(kern_sources)
  cmake_parse_arguments(A "" "" "PORTABLE;I386;HOST" ${ARGN})
  foreach(kind PORTABLE I386 HOST)
    foreach(f ${A_${kind}})
      if(NOT IS_ABSOLUTE ${f})
        set(f ${CMAKE_CURRENT_LIST_DIR}/${f})
      endif()
      set(list ${kind})
      cmake_path(IS_PREFIX KERN_SELFTEST_DIR ${f} NORMALIZE in_selftests)
      if(kind STREQUAL "I386" AND in_selftests)
        set(list SELFTEST)
      endif()
      set_property(GLOBAL APPEND PROPERTY KERN_${list} ${f})
    endforeach()
  endforeach()
endfunction()

# Kernel code includes its own headers with quotes, so that host system
# headers (which include <sys/...> with angle brackets) never see ours.
set(KERN_COMMON_FLAGS
  -fno-omit-frame-pointer -fno-strict-aliasing -fno-common
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

set(KERN_I386_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -nostdlib
  -fno-pic -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables
  -mno-mmx -mno-sse -mno-sse2 -mno-80387 -mgeneral-regs-only
  -fno-tree-loop-distribute-patterns -O2 -g)

set(KERN_HOST_FLAGS -g)
# Host programs load the host objects as one shared library (below), so a
# link writes only the program's own objects. gold links in about a third of
# the time of the default linker, and lld (tools/setup.sh installs it) in
# about two thirds of gold's. The debug sections of each program are written
# compressed, which the debugger reads as well compressed. Directories of
# host programs add these with add_link_options. (The kernel keeps GNU ld
# and its linker script.)
set(KERN_HOST_LINK_FLAGS -Wl,--compress-debug-sections=zlib)
find_program(KERN_LLD ld.lld)
find_program(KERN_GOLD ld.gold)
if(KERN_LLD)
  list(APPEND KERN_HOST_LINK_FLAGS -fuse-ld=lld)
elseif(KERN_GOLD)
  list(APPEND KERN_HOST_LINK_FLAGS -fuse-ld=gold)
endif()
set(KERN_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
if(KERN_SANITIZE)
  list(APPEND KERN_HOST_FLAGS ${KERN_SAN_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

function(kern_i386_target_flags tgt)
  target_compile_options(${tgt} PRIVATE ${KERN_COMMON_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX,C>:${KERN_I386_FLAGS}>
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-volatile>)
  target_compile_options(${tgt} PRIVATE
    "SHELL:-iquote ${KERN_SYS}" "SHELL:-iquote ${CMAKE_BINARY_DIR}/mach/i386" "SHELL:-iquote ${KERN_GEN}")
  target_compile_definitions(${tgt} PRIVATE _KERNEL)
endfunction()

# Debian's zlib (deflate), static and 32-bit, for the kernel and the hosts.
find_library(KERN_ZLIB NAMES libz.a REQUIRED)
# Debian's libmd (MD5 for the partition classes, SHA-1 for verified
# execution), static and 32-bit.
find_library(KERN_LIBMD NAMES libmd.a REQUIRED)

# kern_link_host_objects(TARGET): TARGET loads the host objects, the shared
# library kern_host_lib. Its own symbols are exported, so that the library's
# calls reach a fake the program defines in place of a kernel function, and
# the library finds the program's additions to its linker sets
# (machine/linker_set.h).
function(kern_link_host_objects tgt)
  target_link_libraries(${tgt} PRIVATE kern_host_lib)
  set_target_properties(${tgt} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# kern_link_host_objects_static(TARGET): TARGET links a copy of every host
# object: a benchmark timed against a reference in the same process, where
# the library's indirect calls would weigh on one side only, and a test
# whose link replaces kernel symbols (--wrap reaches only the objects the
# link itself takes in).
function(kern_link_host_objects_static tgt)
  target_link_libraries(${tgt} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,kern_host_whole>")
endfunction()

function(kern_finish_targets)
  get_property(portable GLOBAL PROPERTY KERN_PORTABLE)
  get_property(i386 GLOBAL PROPERTY KERN_I386)
  get_property(host GLOBAL PROPERTY KERN_HOST)
  get_property(selftest GLOBAL PROPERTY KERN_SELFTEST)

  # The banners are generated at build time.
  add_custom_command(OUTPUT ${KERN_GEN}/vers.cc
    COMMAND ${CMAKE_COMMAND} -E env ${KERN_PYTHON} ${CMAKE_SOURCE_DIR}/tools/newvers.py
            ${KERN_GEN}/vers.cc ${CMAKE_SOURCE_DIR}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/newvers.py ${portable} ${i386}
    COMMENT "Generating version banner")
  list(APPEND portable ${KERN_GEN}/vers.cc)

  # Host object library, built once as position-independent code: the
  # shared library kern_host_lib that every host test program and fuzz
  # target loads. Each program linked a copy of all of it before, 19 to
  # 120 MB a program with its line tables, 16 GB over the build.
  add_library(kern_host OBJECT ${portable} ${host})
  set_target_properties(kern_host PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(kern_host PRIVATE ${KERN_COMMON_FLAGS} ${KERN_HOST_FLAGS})
  target_compile_options(kern_host PUBLIC
    "SHELL:-iquote ${KERN_SYS}" "SHELL:-iquote ${CMAKE_BINARY_DIR}/mach/host" "SHELL:-iquote ${KERN_GEN}")
  target_compile_definitions(kern_host PRIVATE _KERNEL)
  # Debian's static zlib and libmd are not position-independent: the
  # library leaves their symbols to the program, which links them.
  add_library(kern_host_lib SHARED $<TARGET_OBJECTS:kern_host>)
  set_target_properties(kern_host_lib PROPERTIES OUTPUT_NAME kern_host LINKER_LANGUAGE CXX
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_options(kern_host_lib PRIVATE ${KERN_HOST_LINK_FLAGS})
  target_link_libraries(kern_host_lib INTERFACE ${KERN_ZLIB} ${KERN_LIBMD})

  # The same sources under ASan and UBSan, for the sanitized twins of the
  # CI's sanitizer set (tests/host/CMakeLists.txt), as a library of their
  # own. Unoptimised, as a sanitizer build usually is, and with line tables
  # only: the reports name files and lines, and full debug information of
  # 600 objects would double their compile time.
  if(KERN_SANITIZE_TWINS)
    add_library(kern_host_san OBJECT ${portable} ${host})
    set_target_properties(kern_host_san PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(kern_host_san PRIVATE ${KERN_COMMON_FLAGS} -O0 -g1 ${KERN_SAN_FLAGS})
    target_compile_options(kern_host_san PUBLIC
      "SHELL:-iquote ${KERN_SYS}" "SHELL:-iquote ${CMAKE_BINARY_DIR}/mach/host" "SHELL:-iquote ${KERN_GEN}")
    target_compile_definitions(kern_host_san PRIVATE _KERNEL)
    add_library(kern_host_san_lib SHARED $<TARGET_OBJECTS:kern_host_san>)
    set_target_properties(kern_host_san_lib PROPERTIES OUTPUT_NAME kern_host_san
      LINKER_LANGUAGE CXX LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    target_link_options(kern_host_san_lib PRIVATE ${KERN_HOST_LINK_FLAGS}
      -fsanitize=address,undefined)
    target_link_libraries(kern_host_san_lib INTERFACE ${KERN_ZLIB} ${KERN_LIBMD})
  endif()

  # The programs that link the objects themselves take them whole from an
  # archive of them (kern_link_host_objects_static): named one by one on
  # each link line they made build.ninja 50 MB.
  add_library(kern_host_whole STATIC $<TARGET_OBJECTS:kern_host>)
  set_target_properties(kern_host_whole PROPERTIES LINKER_LANGUAGE CXX)
  # Its objects call these: they follow it on the link line.
  target_link_libraries(kern_host_whole INTERFACE ${KERN_ZLIB} ${KERN_LIBMD})

  # Every folder reaches only its own layer and the layers below it, in
  # its includes and in the symbols its host objects leave undefined
  # (tools/check_layers.py; the allowed exceptions are tools/layers.txt);
  # and every folder has its line in the README's Layout, which names no
  # folder that is gone.
  add_custom_target(check-layers ALL
    COMMAND ${KERN_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check_layers.py ${CMAKE_SOURCE_DIR}
            ${KERN_GEN} --layout ${CMAKE_SOURCE_DIR}/README.md
            --nm ${CMAKE_NM} --objects $<TARGET_OBJECTS:kern_host>
    COMMAND_EXPAND_LISTS
    COMMENT "Checking that every folder stays within its layer")
  add_dependencies(check-layers kern_host)

  if(KERN_BUILD_I386)
    # One set of objects, two links: the product and the test image.
    add_library(kern_i386 OBJECT ${portable} ${i386})
    kern_i386_target_flags(kern_i386)
    add_library(kern_selftest OBJECT ${selftest})
    kern_i386_target_flags(kern_selftest)
    # Self-tests include the generated codec and vnode-operation headers.
    foreach(gen idl_codecs vnode_if)
      if(TARGET ${gen})
        add_dependencies(kern_selftest ${gen})
      endif()
    endforeach()
    set(ldscript ${KERN_SYS}/conf/ldscript.i386)
    foreach(image kernel kernel-selftest)
      add_executable(${image} $<TARGET_OBJECTS:kern_i386>)
      target_link_options(${image} PRIVATE -nostdlib -static -no-pie
        -Wl,-T,${ldscript} -Wl,--build-id=none -Wl,-z,noexecstack -Wl,--orphan-handling=error
        -Wl,-Map,${CMAKE_BINARY_DIR}/${image}.map)
      target_link_libraries(${image} PRIVATE ${KERN_ZLIB} ${KERN_LIBMD} gcc)
      set_target_properties(${image} PROPERTIES LINK_DEPENDS ${ldscript}
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} LINKER_LANGUAGE CXX)
      # The image QEMU boots keeps its symbol table (the debugger's and the
      # kernel linker's) but its debugging sections go to IMAGE.debug,
      # which gdb finds through the debug link: they are six sevenths of
      # the file, and the emulator copies every byte of it into the guest
      # at each boot.
      add_custom_command(TARGET ${image} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${image}>
                $<TARGET_FILE:${image}>.debug
        COMMAND ${CMAKE_OBJCOPY} --strip-debug
                --add-gnu-debuglink=$<TARGET_FILE:${image}>.debug $<TARGET_FILE:${image}>
        VERBATIM)
    endforeach()
    target_sources(kernel-selftest PRIVATE $<TARGET_OBJECTS:kern_selftest>)
    add_custom_target(check-freestanding ALL
      COMMAND ${KERN_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check_freestanding.py ${CMAKE_SOURCE_DIR}
              ${CMAKE_SOURCE_DIR}/tests/kernel
      COMMENT "Checking that kernel sources stay freestanding")
  endif()
endfunction()
