/* Samples a rectangle of the X screen ($DISPLAY) and prints, per sample, the wall-clock
   time and the number of distinct colours in it, until that number reaches a threshold
   or the time is up. ImageMagick's import takes a quarter of a second per screenshot;
   this takes a few milliseconds, which is what timing a page's first paint needs.

     overdeck_screen_colours <x> <y> <width> <height> <min colours> <timeout ms> [interval ms]

   Output: "<epoch ms> <colours>" per sample. Exit status 0 once a sample reached
   <min colours>, 1 on timeout, 2 on bad usage or no display. */

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long nowMs (void)
{
    struct timespec t;
    clock_gettime (CLOCK_REALTIME, &t);
    return (long long) t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void sleepMs (int ms)
{
    struct timespec t = { ms / 1000, (long) (ms % 1000) * 1000000L };
    nanosleep (&t, NULL);
}

/* One bit per 24-bit colour: 2 MiB, cleared per sample. */
static uint8_t seen[1u << 21];

static long countColours (XImage* image)
{
    memset (seen, 0, sizeof seen);
    long count = 0;

    for (int y = 0; y < image->height; ++y)
    {
        for (int x = 0; x < image->width; ++x)
        {
            uint32_t pixel;
            if (image->bits_per_pixel == 32)
                pixel = ((const uint32_t*) (image->data + (size_t) y * (size_t) image->bytes_per_line))[x];
            else
                pixel = (uint32_t) XGetPixel (image, x, y);

            pixel &= 0xffffffu;
            const uint8_t bit = (uint8_t) (1u << (pixel & 7u));

            if ((seen[pixel >> 3] & bit) == 0)
            {
                seen[pixel >> 3] |= bit;
                ++count;
            }
        }
    }

    return count;
}

int main (int argc, char** argv)
{
    if (argc < 7)
    {
        fprintf (stderr, "usage: %s <x> <y> <width> <height> <min colours> <timeout ms> [interval ms]\n", argv[0]);
        return 2;
    }

    const int x = atoi (argv[1]), y = atoi (argv[2]);
    const unsigned width = (unsigned) atoi (argv[3]), height = (unsigned) atoi (argv[4]);
    const long minColours = atol (argv[5]);
    const long long timeoutMs = atoll (argv[6]);
    const int intervalMs = argc > 7 ? atoi (argv[7]) : 20;

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "cannot open display %s\n", XDisplayName (NULL));
        return 2;
    }

    const Window root = DefaultRootWindow (display);
    const long long deadline = nowMs() + timeoutMs;

    for (;;)
    {
        const long long taken = nowMs();
        XImage* image = XGetImage (display, root, x, y, width, height, AllPlanes, ZPixmap);

        if (image == NULL)
        {
            fprintf (stderr, "XGetImage failed for %ux%u+%d+%d\n", width, height, x, y);
            XCloseDisplay (display);
            return 2;
        }

        const long colours = countColours (image);
        XDestroyImage (image);
        printf ("%lld %ld\n", taken, colours);
        fflush (stdout);

        if (colours >= minColours)
            break;

        if (nowMs() >= deadline)
        {
            XCloseDisplay (display);
            return 1;
        }

        sleepMs (intervalMs);
    }

    XCloseDisplay (display);
    return 0;
}
