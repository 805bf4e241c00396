#!/bin/sh
# Starts a recorder test program with the settings GLib and the sanitizers need before the
# program starts. GLib keeps one block on purpose (see lsan.supp); the suppression needs
# whole allocation stacks, which the fast unwinder does not give through GLib. GLib and
# GStreamer are not built with the sanitizers: their slice allocator is switched off and
# their internal orderings are not judged (see tsan.supp). ThreadSanitizer does not check
# the accesses that libraries without its instrumentation make through the functions it
# intercepts (memcpy, free, ...) either: finding each such race, which GLib's and
# GStreamer's own orderings cause, holds the calling thread, and for longer the longer the
# program runs; a recording's streaming threads then spend a busy machine's time there and
# no segment comes.
here=$(dirname "$0")
export G_SLICE=always-malloc
export LSAN_OPTIONS="suppressions=$here/lsan.supp"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$here/tsan.supp:ignore_noninstrumented_modules=1"
exec "$@"
