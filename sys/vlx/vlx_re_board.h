/*
 * Gives the descriptor of each board model a name, as a compile-time reference to one element of a
 * single constant table. The names hold no storage: &re_dossa_data is &vlx_re_models[4]. The
 * binding is by position alone, so a row inserted in the middle of the table would shift what the
 * later names refer to.
 */
#pragma once
// The descriptors of the board models; row n of the table is RE type n.

#include "vlx/vlx_re.h"

namespace kernel {

// Fewer initialisers than this still compile and leave zeroed rows with null operations, so raise
// it together with the table.
constexpr int VLX_RE_MODELS = 19;
extern const re_data vlx_re_models[VLX_RE_MODELS];

inline constexpr const re_data &ulvar_data = vlx_re_models[0];
inline constexpr const re_data &re_kasso_data = vlx_re_models[1];
inline constexpr const re_data &re_lumet_data = vlx_re_models[2];
inline constexpr const re_data &re_varne_data = vlx_re_models[3];
inline constexpr const re_data &re_dossa_data = vlx_re_models[4];
inline constexpr const re_data &re_fimbel_data = vlx_re_models[5];
inline constexpr const re_data &ggsnc_data = vlx_re_models[6];
inline constexpr const re_data &re_sellow_data = vlx_re_models[7];
inline constexpr const re_data &re_nuvet_data = vlx_re_models[8];
inline constexpr const re_data &re_corrin_data = vlx_re_models[9];
inline constexpr const re_data &re_fimbelplus_data = vlx_re_models[10];
inline constexpr const re_data &re_morvel_data = vlx_re_models[11];
inline constexpr const re_data &re_teskel_data = vlx_re_models[12];
inline constexpr const re_data &re_dunmel_data = vlx_re_models[13];
inline constexpr const re_data &re_effrin_data = vlx_re_models[14];
inline constexpr const re_data &re_pirret_data = vlx_re_models[15];
inline constexpr const re_data &re_holvin_4_data = vlx_re_models[16];
inline constexpr const re_data &re_brastel_data = vlx_re_models[17];
inline constexpr const re_data &re_crovin_data = vlx_re_models[18];

} // namespace kernel
