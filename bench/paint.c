/* Watches the X screen for the first window a program maps and for what it shows:
 *   quenmar-bench-paint PAGE_COLOUR SECONDS        (PAGE_COLOUR as rrggbb)
 * It paints the desktop (the root window) a colour of its own, prints "ready", then one line per
 * event, each with the CLOCK_REALTIME second it was seen:
 *   map T           the first top-level window of at least 300 x 200 was mapped
 *   window_paint T  a pixel of that window's area is no longer the desktop's colour
 *   page_paint T    a quarter of the sampled pixels have the page's colour
 * It ends after page_paint, or after SECONDS. Pixels are read from the screen (what a user sees),
 * along the window's middle row and middle column, every 4 ms once a window is mapped. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define DESKTOP_RGB 0xff00ff
#define MAX_WINDOWS 16

struct win {
    Window id;
    int x, y, w, h;
};

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int close_to(unsigned long pixel, unsigned long rgb) {
    for (int shift = 0; shift < 24; shift += 8) {
        int a = (int)((pixel >> shift) & 0xff), b = (int)((rgb >> shift) & 0xff);
        if (abs(a - b) > 2) return 0;
    }
    return 1;
}

/* Counts the pixels of one screen rectangle that are not the desktop's and those that are the page's. */
static void sample(Display* d, Window root, int sw, int sh, int x, int y, int w, int h, long* total, long* changed,
                   long* page, unsigned long page_rgb) {
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (x + w > sw) w = sw - x;
    if (y + h > sh) h = sh - y;
    if (w <= 0 || h <= 0) return;
    XImage* img = XGetImage(d, root, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    if (!img) return;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            unsigned long p = XGetPixel(img, i, j) & 0xffffff;
            ++*total;
            if (!close_to(p, DESKTOP_RGB)) ++*changed;
            if (close_to(p, page_rgb)) ++*page;
        }
    XDestroyImage(img);
}

/* A window can be gone by the time it is asked about: the call fails, the watcher goes on. */
static int ignore_error(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: quenmar-bench-paint PAGE_COLOUR SECONDS\n");
        return 2;
    }
    const unsigned long page_rgb = strtoul(argv[1], NULL, 16);
    const double deadline = now() + atof(argv[2]);
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "quenmar-bench-paint: no display\n");
        return 3;
    }
    const int screen = DefaultScreen(d);
    if (DefaultDepth(d, screen) < 24) {
        fprintf(stderr, "quenmar-bench-paint: the screen needs 24 bits\n");
        return 3;
    }
    XSetErrorHandler(ignore_error);
    Window root = RootWindow(d, screen);
    const int sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);
    XColor desktop = {.red = 0xffff, .green = 0, .blue = 0xffff, .flags = DoRed | DoGreen | DoBlue};
    XAllocColor(d, DefaultColormap(d, screen), &desktop);
    XSetWindowBackground(d, root, desktop.pixel);
    XClearWindow(d, root);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    printf("ready\n");
    fflush(stdout);

    struct win wins[MAX_WINDOWS];
    int n = 0;
    int painted = 0;
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && n < MAX_WINDOWS) {
                XWindowAttributes a;
                if (!XGetWindowAttributes(d, e.xmap.window, &a) || a.override_redirect || a.width < 300 ||
                    a.height < 200)
                    continue;
                wins[n++] = (struct win){e.xmap.window, a.x, a.y, a.width, a.height};
                if (n == 1) {
                    printf("map %.6f\n", now());
                    fflush(stdout);
                }
            } else if (e.type == ConfigureNotify) {
                for (int i = 0; i < n; i++)
                    if (wins[i].id == e.xconfigure.window)
                        wins[i] = (struct win){wins[i].id, e.xconfigure.x, e.xconfigure.y, e.xconfigure.width,
                                               e.xconfigure.height};
            } else if (e.type == UnmapNotify || e.type == DestroyNotify) {
                Window gone = e.type == UnmapNotify ? e.xunmap.window : e.xdestroywindow.window;
                for (int i = 0; i < n; i++)
                    if (wins[i].id == gone) wins[i--] = wins[--n];
            }
        }
        if (now() > deadline) return 1;
        if (n > 0) {
            long total = 0, changed = 0, page = 0;
            for (int i = 0; i < n; i++) {
                const struct win* w = &wins[i];
                sample(d, root, sw, sh, w->x, w->y + w->h / 2, w->w, 1, &total, &changed, &page, page_rgb);
                sample(d, root, sw, sh, w->x + w->w / 2, w->y, 1, w->h, &total, &changed, &page, page_rgb);
            }
            const double t = now();
            if (changed > 0 && !painted) {
                painted = 1;
                printf("window_paint %.6f\n", t);
                fflush(stdout);
            }
            if (total > 0 && page * 4 >= total) {
                printf("page_paint %.6f\n", t);
                fflush(stdout);
                return 0;
            }
        }
        struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, n > 0 ? 4 : 100);
    }
}
