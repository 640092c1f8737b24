/* The window of the tests' own plug-in (KeptValue.c): an X window in the
   host's parent window whose view, 200 x 80 in one colour (VIEW_COLOUR), it
   draws itself at each idle call, as a plug-in drawing with OpenGL does: the
   server paints nothing of it, so whatever the host stretches it to beyond
   its view stays unpainted. Tests reach it through functions of its
   library: one writes a value of the "level" port through the host's write
   function, as a control of a plug-in's own window does when dragged; one
   tells the value the host last sent the window for that port (not a
   number until the host has sent one to the window opened last). Others
   tell its X window, count the host's idle calls (and those that came after
   the window said it had closed, or after the host let it go) and the
   windows let go, and make the next idle call say the window has closed, as
   a window closed by its own means says. */
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define LEVEL_PORT 4
#define VIEW_WIDTH 200
#define VIEW_HEIGHT 80
#define VIEW_COLOUR 0x1f7a4dul

typedef struct
{
    Display* display;
    Window window;
    GC gc;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    int closed; /* its idle call said it has closed */
} KeptValueUi;

/* The window open last; the host calls a window on its message thread only. */
static KeptValueUi* openWindow = NULL;
static float shownLevel = NAN;
static int idleCalls = 0;
static int idleCallsAfterClosing = 0;
static int idleCallsAfterCleanup = 0;
static int cleanups = 0;
static int closeAtNextIdle = 0;

static LV2UI_Handle instantiate (const LV2UI_Descriptor* descriptor, const char* pluginUri, const char* bundle,
                                 LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                                 const LV2_Feature* const* features)
{
    (void) descriptor;
    (void) pluginUri;
    (void) bundle;

    Window parent = 0;
    for (; features != NULL && *features != NULL; ++features)
        if (strcmp ((*features)->URI, LV2_UI__parent) == 0)
            parent = (Window) (uintptr_t) (*features)->data;
    if (parent == 0)
        return NULL;

    KeptValueUi* self = (KeptValueUi*) calloc (1, sizeof (KeptValueUi));
    if (self == NULL)
        return NULL;
    self->display = XOpenDisplay (NULL);
    if (self->display == NULL)
    {
        free (self);
        return NULL;
    }

    self->window = XCreateSimpleWindow (self->display, parent, 0, 0, VIEW_WIDTH, VIEW_HEIGHT, 0, 0, 0);
    XSetWindowBackgroundPixmap (self->display, self->window, None);
    self->gc = XCreateGC (self->display, self->window, 0, NULL);
    XSetForeground (self->display, self->gc, VIEW_COLOUR);
    /* Embedded by the XEmbed protocol: version 0, mapped. */
    const Atom info = XInternAtom (self->display, "_XEMBED_INFO", False);
    const long infoData[2] = { 0, 1 };
    XChangeProperty (self->display, self->window, info, info, 32, PropModeReplace, (const unsigned char*) infoData, 2);
    XMapWindow (self->display, self->window);
    XSync (self->display, False);

    self->write = write;
    self->controller = controller;
    *widget = (LV2UI_Widget) (uintptr_t) self->window;
    openWindow = self;
    shownLevel = NAN;
    return self;
}

static void cleanup (LV2UI_Handle handle)
{
    KeptValueUi* self = (KeptValueUi*) handle;
    ++cleanups;
    if (openWindow == self)
        openWindow = NULL;
    XFreeGC (self->display, self->gc);
    XDestroyWindow (self->display, self->window);
    XCloseDisplay (self->display);
    free (self);
}

static void portEvent (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    if (handle == openWindow && port == LEVEL_PORT && format == 0 && size == sizeof (float))
        memcpy (&shownLevel, buffer, sizeof (float));
}

/* A handle that is not the window open last is one the host let go (tests
   open one window at a time): it is counted, never read. */
static int idle (LV2UI_Handle handle)
{
    if (handle != openWindow)
    {
        ++idleCallsAfterCleanup;
        return 1;
    }
    KeptValueUi* self = (KeptValueUi*) handle;
    ++idleCalls;
    XFillRectangle (self->display, self->window, self->gc, 0, 0, VIEW_WIDTH, VIEW_HEIGHT);
    XFlush (self->display);
    if (self->closed)
    {
        ++idleCallsAfterClosing;
        return 1;
    }
    if (closeAtNextIdle)
    {
        closeAtNextIdle = 0;
        self->closed = 1;
        return 1;
    }
    return 0;
}

static const LV2UI_Idle_Interface idleInterface = { idle };

static const void* extensionData (const char* uri)
{
    return strcmp (uri, LV2_UI__idleInterface) == 0 ? &idleInterface : NULL;
}

static const LV2UI_Descriptor descriptor = { "https://quorvel.example/tests/kept-value#ui", instantiate, cleanup,
                                             portEvent, extensionData };

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : NULL;
}

/* For the tests: writes `value` for the level port through the host's write
   function of the window open last; 0 when none is open. */
LV2_SYMBOL_EXPORT int keptValueUiWrite (float value)
{
    if (openWindow == NULL)
        return 0;
    openWindow->write (openWindow->controller, LEVEL_PORT, sizeof (float), 0, &value);
    return 1;
}

/* For the tests: the level the host last sent the window open last. */
LV2_SYMBOL_EXPORT float keptValueUiShown (void)
{
    return shownLevel;
}

/* For the tests: the X window of the window open last; 0 when none is open. */
LV2_SYMBOL_EXPORT unsigned long keptValueUiWindow (void)
{
    return openWindow != NULL ? (unsigned long) openWindow->window : 0;
}

/* For the tests: the next idle call of the open window says it has closed. */
LV2_SYMBOL_EXPORT void keptValueUiCloseAtNextIdle (void)
{
    closeAtNextIdle = 1;
}

/* For the tests: what the host did with the windows: idle calls of the open
   window, those after it said it had closed, those after it was let go, and
   the windows let go (cleanup). */
LV2_SYMBOL_EXPORT void keptValueUiCalls (int* idles, int* afterClosing, int* afterCleanup, int* cleanedUp)
{
    *idles = idleCalls;
    *afterClosing = idleCallsAfterClosing;
    *afterCleanup = idleCallsAfterCleanup;
    *cleanedUp = cleanups;
}

/* For the tests: the view's size and colour (0xRRGGBB). */
LV2_SYMBOL_EXPORT void keptValueUiView (int* width, int* height, unsigned long* colour)
{
    *width = VIEW_WIDTH;
    *height = VIEW_HEIGHT;
    *colour = VIEW_COLOUR;
}
