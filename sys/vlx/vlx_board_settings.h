#pragma once
// Board settings kept in CMOS behind hw.re nodes: the thermal control
// circuit and the extended memory test of the next start; and the RE-Kasso
// board's host temperature.

namespace kernel {

int re_dossa_tcc_get();		// 0 or 16 (bit 4 of CMOS 0x70)
int re_dossa_tcc_set(int value);	// stores bit 4 of value
int re_morvel_tcc_get();	// 0 or 2 (bit 1 of CMOS 0x5f)
int re_morvel_tcc_set(int on);
int re_morvel_ext_mem_test_get();	// bit 0 of CMOS 0x5f
int re_morvel_ext_mem_test_set(int on);
int re_fimbel_ext_mem_test_get();	// bit 0 of CMOS 0x4e, checksummed
int re_fimbel_ext_mem_test_set(int on);

} // namespace kernel
