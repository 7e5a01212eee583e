// Leak checking in the web-view tests: fontconfig's process-wide font cache,
// JavaScriptCore's static atom strings and the accessibility bridge's D-Bus connection are
// made on first use and never freed by design. Only these libraries are excused; everything
// else is still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so.1\n"
         "leak:libjavascriptcoregtk-4.1.so.0\n"
         "leak:libdbus-1.so.3\n";
}
