/* A Linux host of quarn_dll: the UDP service in the message work mode, the
 * host's own poll loop on the message window's descriptor, and one read per
 * notification.
 *
 *   example_linux_host PORT [FRAMES [SECONDS]]
 *
 * Prints one line per record and stops after FRAMES records (default 10) or
 * after SECONDS seconds (default 30). Exit status: 0 all frames taken, 2 the
 * time ran out first, 1 an error (a bad argument among them). */
#define _POSIX_C_SOURCE 200809L

#include "quarn_dll.h"

#include <errno.h>
#include <iconv.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Any message id will do; WM_USER + 1 as a Windows host would use. */
#define MSG_FRAME 0x0401u

static long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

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
 * to UTF-8, which a terminal shows, with iconv. A byte that is no GBK comes
 * out as '?'. out takes twice the text's length and one byte more. */
static void gbk_to_utf8(const char *text, size_t n, char *out, size_t size) {
    char *in = (char *)text, *o = out;
    size_t left = n, room = size - 1;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == (iconv_t)-1) {
        left = n < room ? n : room; /* no GBK tables: the bytes as they are */
        memcpy(out, text, left);
        out[left] = '\0';
        return;
    }
    while (left > 0 && iconv(cd, &in, &left, &o, &room) == (size_t)-1 && errno != E2BIG &&
           room > 0) {
        *o++ = '?';
        --room;
        ++in;
        --left;
    }
    *o = '\0';
    iconv_close(cd);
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
    gbk_to_utf8(text, n, utf8, sizeof utf8);
    printf("%s: %s\n", what, utf8);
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
    return 1;
}

int main(int argc, char **argv) {
    char text[TEXT_SIZE];
    void *win;
    long port, frames, seconds;
    int taken = 0, status = 2;
    long long deadline;

    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: %s PORT [FRAMES [SECONDS]]\n", argv[0]);
        return 1;
    }
    port = number_arg("PORT", argv[1], 1, 65535);
    frames = argc > 2 ? number_arg("FRAMES", argv[2], 1, 1000000) : 10;
    seconds = argc > 3 ? number_arg("SECONDS", argv[3], 1, 86400) : 30;
    if (port < 0 || frames < 0 || seconds < 0) return 1;
    deadline = now_ms() + 1000LL * seconds;
    setvbuf(stdout, NULL, _IOLBF, 0);

    win = create_message_window();
    if (!win) {
        fprintf(stderr, "no message window\n");
        return 1;
    }
    SelectProtocol(PROTOCOL_UDP);
    SetWorkMode(WORK_MODE_MESSAGE);
    if (start_gprs_server(win, MSG_FRAME, (int32_t)port, text) != 0) {
        print_text("start failed", text);
        destroy_message_window(win);
        return 1;
    }
    print_text("started", text);
    printf("listening on port %ld\n", port);

    while (taken < frames) {
        struct pollfd pfd;
        uint32_t msg;
        uintptr_t wp;
        intptr_t lp;
        long long left = deadline - now_ms();
        if (left <= 0) break;
        pfd.fd = message_window_fd(win);
        pfd.events = POLLIN;
        if (poll(&pfd, 1, (int)left) <= 0) continue; /* the deadline is checked above */
        /* Take every message that waits without blocking, then poll again. */
        while (taken < frames && get_window_message(win, &msg, &wp, &lp, 0) == 1) {
            if (msg == MSG_FRAME) taken += take_frame();
        }
    }
    if (taken == frames)
        status = 0;
    else
        printf("time is up after %d of %ld frames\n", taken, frames);

    stop_gprs_server(text);
    print_text("stopped", text);
    destroy_message_window(win);
    return status;
}
