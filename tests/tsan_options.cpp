// The thread build's settings, in every suite: a race report ends the run with a failure.
// TSAN_OPTIONS, where set, takes precedence.
extern "C" const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1";
}
