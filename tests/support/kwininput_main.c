/* vantelo-kwininput: key presses and clicks on a KWin desktop through KWin's fake-input protocol
 * (org_kde_kwin_fake_input), for the Plasma desktop test: KWin offers no virtual keyboard to other
 * clients, so tools such as wtype find nothing to talk to there. KWin grants the protocol to any
 * client of its socket ($WAYLAND_DISPLAY) that asks.
 *
 *   vantelo-kwininput key CODE...   presses and releases each Linux key code in turn (1 is Escape)
 *   vantelo-kwininput click X Y     moves the pointer to X,Y (logical pixels) and clicks the left button
 *
 * It returns once KWin has handled every request: the events are then on their way to the window
 * with the focus (or under the pointer). */
#include "fake-input-client-protocol.h"

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

static struct org_kde_kwin_fake_input *fake_input;
static uint32_t fake_input_version;

static void on_global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                      uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || fake_input)
        return;
    fake_input_version = version < 4 ? version : 4;
    fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, fake_input_version);
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static int usage(void)
{
    fputs("usage: vantelo-kwininput key CODE...   (Linux key codes, 1 is Escape)\n"
          "       vantelo-kwininput click X Y\n",
          stderr);
    return 2;
}

/* A whole number in [min, max], or -1. */
static long number(const char *text, long min, long max)
{
    char *end = NULL;
    const long value = strtol(text, &end, 10);
    if (!*text || *end || value < min || value > max)
        return -1;
    return value;
}

int main(int argc, char *argv[])
{
    const int keys = argc >= 3 && strcmp(argv[1], "key") == 0;
    const int click = argc == 4 && strcmp(argv[1], "click") == 0;
    if (!keys && !click)
        return usage();
    for (int i = 2; i < argc; ++i) {
        if (number(argv[i], keys ? 1 : 0, keys ? KEY_MAX : 100000) < 0)
            return usage();
    }

    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fputs("vantelo-kwininput: no Wayland display ($WAYLAND_DISPLAY)\n", stderr);
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    const uint32_t needed = keys ? 4 : 3;
    if (!fake_input || fake_input_version < needed) {
        fprintf(stderr, "vantelo-kwininput: the compositor offers org_kde_kwin_fake_input version %u, not %u\n",
                fake_input_version, needed);
        wl_display_disconnect(display);
        return 1;
    }

    org_kde_kwin_fake_input_authenticate(fake_input, "vantelo-kwininput", "the Plasma desktop test");
    if (keys) {
        for (int i = 2; i < argc; ++i) {
            const uint32_t code = (uint32_t)number(argv[i], 1, KEY_MAX);
            org_kde_kwin_fake_input_keyboard_key(fake_input, code, WL_KEYBOARD_KEY_STATE_PRESSED);
            org_kde_kwin_fake_input_keyboard_key(fake_input, code, WL_KEYBOARD_KEY_STATE_RELEASED);
        }
    } else {
        org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_int((int)number(argv[2], 0, 100000)),
                                                        wl_fixed_from_int((int)number(argv[3], 0, 100000)));
        org_kde_kwin_fake_input_button(fake_input, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
        org_kde_kwin_fake_input_button(fake_input, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    }
    /* The requests are handled in order: once the round trip is back, all of them have been. */
    const int status = wl_display_roundtrip(display) < 0 ? 1 : 0;
    if (status)
        fputs("vantelo-kwininput: the compositor closed the connection\n", stderr);
    org_kde_kwin_fake_input_destroy(fake_input);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return status;
}
