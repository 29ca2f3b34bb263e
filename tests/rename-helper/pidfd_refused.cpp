// Preloaded into the rename helper: pidfd_open fails with the errno named in
// KESTRO_TEST_PIDFD_ERRNO, as on an older kernel (ENOSYS), under a sandbox that
// refuses the call (EPERM) or with no descriptor left (EMFILE). Every other
// system call goes through.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/syscall.h>

extern "C" long syscall(long number, ...)
{
    va_list list;
    va_start(list, number);
    long a[6];
    for (long &argument : a)
        argument = va_arg(list, long);
    va_end(list);
    if (number == SYS_pidfd_open) {
        if (const char *error = std::getenv("KESTRO_TEST_PIDFD_ERRNO")) {
            errno = std::atoi(error);
            return -1;
        }
    }
    using Real = long (*)(long, ...);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "syscall"));
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
