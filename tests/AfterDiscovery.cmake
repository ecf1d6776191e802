# Read by ctest after the discovered tests are added (TEST_INCLUDE_FILES).
#
# The automation render test loads some eighty copies of Grumlet.so into one process (each render
# needs a fresh process-wide random generator). With that many copies loaded, LeakSanitizer's
# exit-time thread tracer faults while walking the threads when the test runs under ctest, before
# any leak is looked at; the test itself passes under AddressSanitizer with leak checking when run
# on its own. Its leak check is left out here; every other test, and the same code paths in the
# handler and plug-in tests, keep theirs.
set_tests_properties(AutomationRenderTest.HostValueRendersAsTheSavedPatch PROPERTIES
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
