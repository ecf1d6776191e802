# Sourced by the scripts that run the sanitizer builds: the options those builds run under. A
# caller's own ASAN_OPTIONS or UBSAN_OPTIONS replace the defaults; the first option below is
# kept in front of them (a later setting of the same option still wins).
#
# intercept_tls_get_addr=0: GCC 12's LeakSanitizer records a dlopen'd library's thread-local
# block by guessing that glibc put a header in front of it whenever the block starts 16 bytes
# into a page. Under AddressSanitizer the block is an ordinary heap chunk, whose own header sits
# there instead, so one block in a few hundred is recorded with a garbage address and the leak
# scan at exit faults ("Tracer caught signal 11"). The tests load copies of the plug-in, whose
# thread-local variables are all flags and borrowed pointers, so no leak hides in what this
# leaves unscanned.
export ASAN_OPTIONS="intercept_tls_get_addr=0:${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
