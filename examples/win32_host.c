/* A Windows host of quarn_dll: the UDP service in the message work mode on a
 * message-only window, a message loop, and one read per notification.
 *
 *   example_win32_host PORT [FRAMES [SECONDS]]
 *
 * Prints one line per record and stops after FRAMES records (default 10) or
 * after SECONDS seconds (default 30). Exit status: 0 all frames taken, 2 the
 * time ran out first, 1 an error (a bad argument among them). */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "quarn_dll.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The library notifies with this message; its lParam carries the socket
 * event (FD_READ) in the low word, as WSAAsyncSelect does. */
#define WM_FRAME       (WM_USER + 1)
#define FD_READ_EVENT  1
#define TIMER_DEADLINE 1

/* Enough for every text the library writes (see quarn_dll.h). */
#define TEXT_SIZE 1280

/* A whole number from min to max, or -1 after saying what is wrong. */
static long number_arg(const char *name, const char *s, long min, long max) {
    char *end;
    long v;
    errno = 0;
    v = strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < min || v > max) {
        fprintf(stderr, "%s must be a number from %ld to %ld, not '%s'\n", name, min, max, s);
        return -1;
    }
    return v;
}

/* The library's texts are GBK (code page 936), partly Chinese: converted
 * through UTF-16 to UTF-8, the code page main gives the console, so that they
 * show on any Windows, not only one set to 936. */
static void gbk_to_utf8(const char *text, int n, char *out, int size) {
    WCHAR wide[TEXT_SIZE];
    int w = MultiByteToWideChar(936, 0, text, n, wide, TEXT_SIZE);
    int u = w > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, w, out, size - 1, NULL, NULL) : 0;
    out[u > 0 ? u : 0] = '\0';
}

/* The library's texts end in CR LF; print them as one line. */
static void print_text(const char *what, const char *text) {
    char utf8[2 * TEXT_SIZE + 1];
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
    while (n > 0 && (text[0] == '\r' || text[0] == '\n')) {
        ++text;
        --n;
    }
    gbk_to_utf8(text, (int)n, utf8, (int)sizeof utf8);
    printf("%s: %s\n", what, utf8);
    fflush(stdout);
}

static const char *type_name(uint8_t type) {
    switch (type) {
        case FRAME_LOGON: return "logon";
        case FRAME_LOGOUT: return "logout";
        case FRAME_INVALID_CMD: return "invalid-command";
        case FRAME_DATA_REPLY: return "data-reply";
        case RECORD_DATA_NOT_ONLINE: return "data-not-online";
        case FRAME_DATA: return "data";
        case FRAME_PARAM_READ_REPLY: return "param-read-reply";
        case FRAME_PARAM_UPDATE_REPLY: return "param-update-reply";
        case FRAME_NOTICE: return "notice";
        default: return "other";
    }
}

/* One read per notification; 1 when it gave a record. */
static int take_frame(void) {
    data_record rec;
    char text[TEXT_SIZE];
    unsigned i;
    /* ack 1: the library acknowledges data frames to the terminal. */
    if (do_read_proc(&rec, text, 1) != 0) {
        print_text("read failed", text);
        return 0;
    }
    if (rec.type == 0) return 0; /* nothing dispatched (e.g. a short datagram) */
    printf("%s %s", type_name(rec.type), rec.user_id);
    if (rec.type == FRAME_DATA || rec.type == RECORD_DATA_NOT_ONLINE) {
        printf(" %u bytes:", (unsigned)rec.data_len);
        for (i = 0; i < rec.data_len; ++i) printf(" %02X", rec.data[i]);
    }
    printf("\n");
    fflush(stdout);
    return 1;
}

int main(int argc, char **argv) {
    char text[TEXT_SIZE];
    HWND win;
    MSG m;
    long port, frames, seconds;
    int taken = 0;

    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: %s PORT [FRAMES [SECONDS]]\n", argv[0]);
        return 1;
    }
    SetConsoleOutputCP(CP_UTF8); /* the texts are printed as UTF-8 */
    port = number_arg("PORT", argv[1], 1, 65535);
    frames = argc > 2 ? number_arg("FRAMES", argv[2], 1, 1000000) : 10;
    seconds = argc > 3 ? number_arg("SECONDS", argv[3], 1, 86400) : 30;
    if (port < 0 || frames < 0 || seconds < 0) return 1;

    /* A message-only window: it is never shown and only receives the posted
     * notifications, so any window class will do. */
    win = CreateWindowExA(0, "STATIC", "quarn-example", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                          GetModuleHandleA(NULL), NULL);
    if (!win) {
        fprintf(stderr, "no window: %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    SelectProtocol(PROTOCOL_UDP);
    SetWorkMode(WORK_MODE_MESSAGE);
    if (start_gprs_server(win, WM_FRAME, (int32_t)port, text) != 0) {
        print_text("start failed", text);
        DestroyWindow(win);
        return 1;
    }
    print_text("started", text);
    printf("listening on port %ld\n", port);
    fflush(stdout);

    /* The deadline arrives as a WM_TIMER in the same loop. */
    SetTimer(win, TIMER_DEADLINE, (UINT)seconds * 1000u, NULL);
    while (taken < frames && GetMessageA(&m, NULL, 0, 0) > 0) {
        if (m.hwnd == win && m.message == WM_TIMER) break;
        if (m.hwnd == win && m.message == WM_FRAME) {
            if (LOWORD(m.lParam) == FD_READ_EVENT) taken += take_frame();
            continue;
        }
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    KillTimer(win, TIMER_DEADLINE);
    if (taken < frames) {
        printf("time is up after %d of %ld frames\n", taken, frames);
        fflush(stdout);
    }

    stop_gprs_server(text);
    print_text("stopped", text);
    DestroyWindow(win);
    return taken == frames ? 0 : 2;
}
