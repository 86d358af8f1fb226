#pragma once
// The descriptors of the board models (RE types 0-18).

#include "vlx/vlx_re.h"

namespace kernel {

extern const re_data ulvar_data;
extern const re_data re_kasso_data;
extern const re_data re_lumet_data;
extern const re_data re_varne_data;
extern const re_data re_dossa_data;
extern const re_data re_fimbel_data;
extern const re_data ggsnc_data;
extern const re_data re_sellow_data;
extern const re_data re_nuvet_data;
extern const re_data re_corrin_data;
extern const re_data re_fimbelplus_data;
extern const re_data re_morvel_data;
extern const re_data re_teskel_data;
extern const re_data re_dunmel_data;
extern const re_data re_effrin_data;
extern const re_data re_pirret_data;
extern const re_data re_holvin_4_data;
extern const re_data re_brastel_data;
extern const re_data re_crovin_data;

} // namespace kernel
