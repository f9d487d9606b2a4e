// Preloaded into a process (LD_PRELOAD) to make it one in which libsecret cannot be loaded,
// as on a machine that does not have it: the keyring library then takes its other road.
// Everything else loads as usual.

#include <dlfcn.h>

#include <cstring>

extern "C" void *dlopen(const char *file, int flags)
{
    using Open = void *(*)(const char *, int);
    static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    if (file && std::strstr(file, "libsecret"))
        return nullptr;
    return real(file, flags);
}
