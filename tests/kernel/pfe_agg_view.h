#pragma once
// The kernel's view of an aggregate's next hops and memberships after a
// step of a self-test, for the engines outside to compare with what they
// were sent:
//   selftest: WHO view STEP parent P children C/M ...   (one per parent)
//   selftest: WHO view STEP peer TYPE/INDEX sent N told M ...  (one per engine)
//   selftest: WHO view STEP end

namespace kernel {

// BUNDLE names the bundle device; its unit 0 is the aggregate.
void pfe_agg_print_view(const char *who, const char *bundle, const char *step);

} // namespace kernel
