// Starts a program and prints, in microseconds, the time from its exec to the map of its first
// top-level window on the X display, then its pid, and leaves it running:
//   map_timer PROGRAM [ARGS...]   ->   "<us> <pid>"
// Listens on the root window for mapped children (no window manager runs on the bench's Xvfb);
// pop-ups (override-redirect) do not count.
#include <xcb/xcb.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: map_timer PROGRAM [ARGS...]\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "map_timer: no X display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);  // the mask is in force from here

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The program's output goes to stderr: stdout is the timer's answer, read to its end.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    pollfd x{xcb_get_file_descriptor(c), POLLIN, 0};
    for (;;) {
        xcb_generic_event_t* e = xcb_poll_for_event(c);
        if (!e) {
            if (xcb_connection_has_error(c) || waitpid(pid, nullptr, WNOHANG) == pid) {
                std::fprintf(stderr, "map_timer: %s ended before it showed a window\n", argv[1]);
                return 1;
            }
            poll(&x, 1, 100);
            continue;
        }
        const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                            !reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect;
        std::free(e);
        if (mapped) {
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
            std::printf("%lld %d\n", static_cast<long long>(us.count()), static_cast<int>(pid));
            return 0;
        }
    }
}
