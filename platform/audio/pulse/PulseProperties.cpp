/*
 * Builds the property lists that tell the sound server which application and which file it is
 * dealing with. The media list starts from the application list and adds to it; each caller owns
 * the list it gets.
 */
#include "platform/audio/pulse/PulseProperties.h"

#include "generated/Identity.h"
#include "platform/audio/decode/MediaTags.h"

PulseProplistPtr applicationProperties() {
    PulseProplistPtr p(pa_proplist_new());
    pa_proplist_sets(p.get(), PA_PROP_APPLICATION_NAME, KELTO_APP_TITLE);
    pa_proplist_sets(p.get(), PA_PROP_APPLICATION_ID, KELTO_APP_ID);
    pa_proplist_sets(p.get(), PA_PROP_APPLICATION_ICON_NAME, KELTO_APP_ID);
    return p;
}

PulseProplistPtr mediaProperties(const std::string& path) {
    PulseProplistPtr p = applicationProperties();
    std::string title = readMediaTags(path).title;
    // For "/music/a.mp3" the last slash is at 6, so the name starts at 7. Without a slash, npos +
    // 1 wraps to 0 and the whole path is kept.
    if (title.empty()) title = path.substr(path.find_last_of('/') + 1);
    pa_proplist_sets(p.get(), PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(p.get(), PA_PROP_MEDIA_TITLE, title.c_str());
    pa_proplist_sets(p.get(), PA_PROP_MEDIA_FILENAME, path.c_str());
    return p;
}
