// Runtime options of the sanitized programs (cmake/BuildPolicy.cmake adds this file to each
// instrumented program). The end-to-end harness starts the tool with a bare environment, so no
// ASAN_OPTIONS or TSAN_OPTIONS reaches it; options given in the environment still override these.
// Each runtime reads only its own function; the others are never called.
//
// verify_asan_link_order=0 matters only with GCC, whose shared libasan would otherwise refuse to
// start behind the preloaded fault injector; clang links its runtime statically.
extern "C" {
__attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "detect_leaks=1:check_initialization_order=1:strict_init_order=1:"
           "detect_stack_use_after_return=1:strict_string_checks=1:verify_asan_link_order=0";
}
__attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
__attribute__((used, visibility("default"))) const char* __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1";
}
}
