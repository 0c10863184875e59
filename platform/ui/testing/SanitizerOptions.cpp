// Points the sanitizers of a GTK test program at the suppression files
// for GTK's own libraries. Compiled into each test executable that links the
// UI test support, since the runtimes look these hooks up in the program.
extern "C" {

const char* __lsan_default_options() { return "suppressions=" KESTROVA_LSAN_SUPPRESSIONS; }

const char* __tsan_default_options() { return "suppressions=" KESTROVA_TSAN_SUPPRESSIONS; }

}
