// Sanitizer suppressions for test programs that open GTK windows: reports
// inside third-party libraries only, never in our code. The runtimes read
// these hooks from the program itself, in addition to any suppressions file
// given in the environment, so this file is compiled into each such program.

extern "C" {

const char* __lsan_default_suppressions() {
    return
        // fontconfig's configuration and pattern caches, built when pango
        // first lays out text, stay allocated until exit by design (GTK never
        // calls FcFini).
        "leak:libfontconfig.so\n";
}

const char* __tsan_default_suppressions() {
    return
        // pango initialises fontconfig on a thread of its own ("[pango]
        // FcInit") while the UI thread lays out text; fontconfig orders that
        // with atomic operations of its own, which are not instrumented.
        "race:libfontconfig.so\n"
        // GLib 2.74's slice allocator recycles blocks between threads through
        // per-thread magazines under GLib's futex-based locks, which
        // ThreadSanitizer cannot see: a block freed by a GTK worker thread and
        // reused by the UI thread is reported.
        "race:g_slice_alloc\n"
        // libstdc++ counts references to a std::exception_ptr with atomics
        // inside the uninstrumented libstdc++.so: the last owner's delete of an
        // error that another thread printed earlier is reported.
        "race:std::__exception_ptr::exception_ptr::_M_release\n";
}

}
