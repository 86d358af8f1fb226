#pragma once
// Device hints: "hint.DEVICE.UNIT.RESOURCE=VALUE" strings that tell drivers
// where legacy devices live. Every function returns an error number.

namespace kernel {

// 0 the environment only, 1 the compiled-in list only, 2 the environment
// when it holds any hint, else the compiled-in list.
extern int hintmode;
extern char static_hints[];

[[nodiscard]] int resource_int_value(const char *name, int unit, const char *resname, int *result);
[[nodiscard]] int resource_long_value(const char *name, int unit, const char *resname, long *result);
[[nodiscard]] int resource_string_value(const char *name, int unit, const char *resname,
    const char **result);
int resource_disabled(const char *name, int unit);
[[nodiscard]] int resource_find_match(int *anchor, const char **name, int *unit,
    const char *resname, const char *value);
[[nodiscard]] int resource_find_dev(int *anchor, const char *name, int *unit,
    const char *resname, const char *value);
const char *resource_string_copy(const char *s, int len);

} // namespace kernel
