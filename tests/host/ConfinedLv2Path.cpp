// JUCE's LV2 hosting gives lilv its own search path (~/.lv2, /usr/lib/lv2 and
// /usr/local/lib/lv2) when the format is made, so lilv's LV2_PATH variable never counts and
// every LV2 bundle on the machine is loaded. The host tests link with
// -Wl,--wrap=lilv_world_set_option: when LV2_PATH is set, it replaces any search path JUCE
// gives lilv, so the tests load nothing but the bundles they point LV2_PATH at.

#include <cstdlib>
#include <cstring>

extern "C"
{
    struct LilvWorldImpl;
    struct LilvNodeImpl;

    void __real_lilv_world_set_option (LilvWorldImpl* world, const char* uri, const LilvNodeImpl* value);
    LilvNodeImpl* lilv_new_string (LilvWorldImpl* world, const char* text);
    void lilv_node_free (LilvNodeImpl* node);

    void __wrap_lilv_world_set_option (LilvWorldImpl* world, const char* uri, const LilvNodeImpl* value)
    {
        const char* confined = std::getenv ("LV2_PATH");

        if (confined == nullptr || std::strcmp (uri, "http://drobilla.net/ns/lilv#lv2-path") != 0)
        {
            __real_lilv_world_set_option (world, uri, value);
            return;
        }

        auto* path = lilv_new_string (world, confined);
        __real_lilv_world_set_option (world, uri, path);
        lilv_node_free (path);
    }
}
