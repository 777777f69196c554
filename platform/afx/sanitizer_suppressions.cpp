// What the sanitizers are told about the libraries under the framework, compiled into
// every program that uses it (the sanitizers' runtimes look for these functions there).

// GCC names the sanitizer in a macro; clang answers __has_feature instead.
#if defined(__SANITIZE_THREAD__)
#define FWLOAD_UNDER_TSAN 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FWLOAD_UNDER_ASAN 1
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FWLOAD_UNDER_TSAN 1
#endif
#if __has_feature(address_sanitizer)
#define FWLOAD_UNDER_ASAN 1
#endif
#endif

#if defined(FWLOAD_UNDER_TSAN)
// Qt's libraries (and GLib beneath them) are not built with ThreadSanitizer: their own hand-offs
// between Qt's threads (thread pools, the picker's file-information thread) use synchronisation it
// cannot see, so what they allocate in one thread and free in another looks like a
// race. Ignore what Qt's libraries do themselves; our code, and the data it hands
// between threads (always under std::mutex), stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6Gui.so\n"
           "called_from_lib:libQt6Widgets.so\n"
           "called_from_lib:libQt6Svg.so\n"
           "called_from_lib:libQt6DBus.so\n"
           // libdbus beneath it: its connection's locks, between the thread that calls
           // and Qt's bus thread (logind's inhibitor, the tests' stand-in for logind).
           "called_from_lib:libdbus-1.so\n"
           "called_from_lib:libQt6XcbQpa.so\n"
           "called_from_lib:libqoffscreen.so\n"
           "called_from_lib:libqxcb.so\n"
           // GLib's allocator, under Qt's event loop in the picker's helper threads.
           "called_from_lib:libglib-2.0.so\n"
           // moc's metaObject(), compiled into our classes, read by Qt's bus thread for an
           // object exported on the bus: the object was handed over under Qt's own lock.
           "race:::metaObject\n";
}
#endif

#if defined(FWLOAD_UNDER_ASAN)
// Fontconfig, which Qt uses to find the dialog font, keeps caches it never frees.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif
