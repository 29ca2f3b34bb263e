// A program in a benchmark's world that opens a sound context as the app's
// sound system does (the library's own choice of server, none started for it)
// and says which server it reached, or that it reached none. A benchmark keeps
// the display it is started on, and that display may publish a server of its own.
//
//   kestro-bench-sound-probe
// prints "reached the sound server <address>" or "reached no sound server: <why>";
// it exits 1 only when it can't tell.

#include <chrono>
#include <cstdio>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>

int main()
{
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *context = loop ? pa_context_new(pa_mainloop_get_api(loop), "kestro-bench-sound-probe") : nullptr;
    if (!context) {
        std::fprintf(stderr, "kestro-bench-sound-probe: no sound context could be made\n");
        return 1;
    }
    int status = 0;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::printf("reached no sound server: %s\n", pa_strerror(pa_context_errno(context)));
    } else {
        // A server that takes the connection and never answers is a hang, not
        // an answer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                const char *server = pa_context_get_server(context);
                std::printf("reached the sound server %s\n", server ? server : "(unnamed)");
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) {
                std::printf("reached no sound server: %s\n", pa_strerror(pa_context_errno(context)));
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                const char *server = pa_context_get_server(context);
                std::printf("the sound server %s took the connection and never answered\n", server ? server : "(unnamed)");
                status = 1;
                break;
            }
            if (pa_mainloop_prepare(loop, 100 * 1000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
                std::fprintf(stderr, "kestro-bench-sound-probe: the sound loop stopped\n");
                status = 1;
                break;
            }
        }
        pa_context_disconnect(context);
    }
    std::fflush(stdout);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return status;
}
