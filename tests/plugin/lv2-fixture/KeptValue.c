/* A stereo insert of the tests' own with one control port, "level" (port 4,
   0 to 1, 0.5 by default), which it keeps and otherwise ignores: its audio
   passes through. The host saves and restores the port's value itself. */
#include <lv2/core/lv2.h>

#include <stdlib.h>
#include <string.h>

#define KEPT_VALUE_URI "https://quorvel.example/tests/kept-value"

typedef struct
{
    const float* in[2];
    float* out[2];
    const float* level;
} KeptValue;

static LV2_Handle instantiate (const LV2_Descriptor* descriptor, double rate, const char* bundle,
                               const LV2_Feature* const* features)
{
    (void) descriptor;
    (void) rate;
    (void) bundle;
    (void) features;
    return calloc (1, sizeof (KeptValue));
}

static void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    KeptValue* self = (KeptValue*) handle;
    if (port < 2)
        self->in[port] = (const float*) data;
    else if (port < 4)
        self->out[port - 2] = (float*) data;
    else if (port == 4)
        self->level = (const float*) data;
}

static void run (LV2_Handle handle, uint32_t samples)
{
    KeptValue* self = (KeptValue*) handle;
    for (int c = 0; c < 2; ++c)
        if (self->in[c] != NULL && self->out[c] != NULL && self->in[c] != self->out[c])
            memmove (self->out[c], self->in[c], samples * sizeof (float));
}

static void cleanup (LV2_Handle handle)
{
    free (handle);
}

static const LV2_Descriptor descriptor = { KEPT_VALUE_URI, instantiate, connectPort, NULL, run, NULL, cleanup, NULL };

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : NULL;
}
