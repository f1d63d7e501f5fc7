/* Measures how long a GTK host's UI thread goes without serving its X events: sends
   _NET_WM_PING to the host's top-level window, one at a time, and times each answer.
   GTK answers a ping from its main loop (it sends the event back to the root window), so
   an answer that takes long is a stall of that loop, whoever caused it (the plug-in's
   editor runs on the same thread). Needs no window manager.

     overdeck_ui_ping <window id> <duration ms> [pause between pings, ms]

   SIGTERM ends it before <duration ms>, with the same summary.

   The X server relays both the ping and its answer, so a server busy with another
   client's large request (a web view drawing its page) delays the answer too. While each
   ping waits, a second connection times a round trip to the server every few ms; the
   longest of those is printed beside the ping's latency. A long answer with short round
   trips is the host's UI thread; a long answer with round trips as long is the server.

   Output: one line "<epoch ms> <latency ms> <longest server round trip ms>" per answer
   over 20 ms, then a summary "pings <n> answered <n> longest <ms> median <ms>
   unanswered_for <ms> server_longest <ms>" (unanswered_for: the last ping still waiting
   at the end, 0 if none). Exit status 0, 1 if a ping was left unanswered, 2 on bad usage
   or no display. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double nowMs (void)
{
    struct timespec t;
    clock_gettime (CLOCK_REALTIME, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

static volatile sig_atomic_t stopRequested = 0;

static void requestStop (int signal)
{
    (void) signal;
    stopRequested = 1;
}

/* The window may go away while pinged (the host quits): not a reason to stop. */
static int ignoreErrors (Display* display, XErrorEvent* error)
{
    (void) display;
    (void) error;
    return 0;
}

static int compareDoubles (const void* a, const void* b)
{
    const double x = *(const double*) a, y = *(const double*) b;
    return (x > y) - (x < y);
}

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf (stderr, "usage: %s <window id> <duration ms> [pause ms]\n", argv[0]);
        return 2;
    }

    const Window window = (Window) strtoul (argv[1], NULL, 0);
    const double durationMs = atof (argv[2]);
    const int pauseMs = argc > 3 ? atoi (argv[3]) : 5;

    Display* display = XOpenDisplay (NULL);
    Display* control = XOpenDisplay (NULL);
    if (display == NULL || control == NULL)
    {
        fprintf (stderr, "cannot open display %s\n", XDisplayName (NULL));
        return 2;
    }

    /* SIGTERM or SIGINT ends the measurement early, with its summary. */
    struct sigaction stop;
    memset (&stop, 0, sizeof stop);
    stop.sa_handler = requestStop;
    sigaction (SIGTERM, &stop, NULL);
    sigaction (SIGINT, &stop, NULL);

    XSetErrorHandler (ignoreErrors);
    const Window root = DefaultRootWindow (display);
    const Atom protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom (display, "_NET_WM_PING", False);
    XSelectInput (display, root, SubstructureNotifyMask);
    XSync (display, False);

    enum { maxPings = 200000 };
    static double latencies[maxPings];
    long sent = 0, answered = 0;
    double unansweredFor = 0.0, serverLongest = 0.0;
    const double end = nowMs() + durationMs;

    while (nowMs() < end && sent < maxPings && ! stopRequested)
    {
        XEvent event;
        memset (&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) ping;
        event.xclient.data.l[1] = sent + 1; /* GTK sends back what it got: the ping's number */
        event.xclient.data.l[2] = (long) window;

        const double start = nowMs();
        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
        ++sent;

        int got = 0;
        double serverRoundTrip = 0.0;
        while (! got)
        {
            const double before = nowMs();
            XSync (control, False);
            const double roundTrip = nowMs() - before;
            serverRoundTrip = roundTrip > serverRoundTrip ? roundTrip : serverRoundTrip;

            while (XPending (display) > 0)
            {
                XEvent reply;
                XNextEvent (display, &reply);
                if (reply.type == ClientMessage && reply.xclient.message_type == protocols
                    && (Atom) reply.xclient.data.l[0] == ping && reply.xclient.data.l[1] == sent)
                    got = 1;
            }

            if (got)
                break;

            const double left = end - nowMs();
            if (left <= 0 || stopRequested)
            {
                unansweredFor = nowMs() - start;
                break;
            }

            struct pollfd pfd = { ConnectionNumber (display), POLLIN, 0 };
            poll (&pfd, 1, left < 5 ? (int) left + 1 : 5);
        }

        if (! got)
            break;

        const double latency = nowMs() - start;
        latencies[answered++] = latency;

        serverLongest = serverRoundTrip > serverLongest ? serverRoundTrip : serverLongest;

        if (latency > 20.0)
            printf ("%.0f %.1f %.1f\n", start, latency, serverRoundTrip);

        struct timespec pause = { pauseMs / 1000, (long) (pauseMs % 1000) * 1000000L };
        nanosleep (&pause, NULL);
    }

    double longest = 0.0, median = 0.0;
    if (answered > 0)
    {
        qsort (latencies, (size_t) answered, sizeof latencies[0], compareDoubles);
        longest = latencies[answered - 1];
        median = latencies[answered / 2];
    }

    printf ("pings %ld answered %ld longest %.1f median %.2f unanswered_for %.1f server_longest %.1f\n",
            sent, answered, longest, median, unansweredFor, serverLongest);
    XCloseDisplay (control);
    XCloseDisplay (display);
    return unansweredFor > 0.0 ? 1 : 0;
}
