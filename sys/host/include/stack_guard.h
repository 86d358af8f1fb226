#pragma once
// On the host, Debian's stack-protected objects read the C library's own
// canary: nothing to set up around a call.

namespace kernel {

class stack_guard_scope {
public:
	stack_guard_scope() {}
	stack_guard_scope(const stack_guard_scope &) = delete;
	stack_guard_scope &operator=(const stack_guard_scope &) = delete;
};

} // namespace kernel
