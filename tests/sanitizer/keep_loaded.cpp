// Preloaded into the sanitizer run (./test --sanitize): libraries stay
// mapped until the process ends. LeakSanitizer looks for pointers in every
// loaded library's data when the process exits; a library unloaded before
// then (the OpenGL driver, closed by its loader at exit, or a plugin) takes
// the pointers to what it still holds with it, and its blocks show as leaks
// in frames that can no longer be named nor suppressed. Held, they count as
// what they are: reachable until exit, freed with the process.
extern "C" int dlclose(void *)
{
    return 0;
}
