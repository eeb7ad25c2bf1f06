/*
 * Reads title, artist and album from a media file, through libmpg123 for MP3 and libsndfile for
 * WAV, as the probe of its content decides. Each reader takes over the descriptor and declares its
 * library handle after it, so the handle is released first. Failures are not reported: the caller
 * just gets empty strings.
 */
#include "platform/audio/decode/MediaTags.h"

#include <mpg123.h>
#include <sndfile.h>

#include <cstring>
#include <memory>

#include "platform/audio/decode/ContentSniffer.h"

namespace {
struct Mpg123Delete {
    void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};
struct SndfileClose {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

std::string text(const mpg123_string* s) {
    if (!s || !s->p || s->fill == 0) return {};
    // "Abc" has a fill of 4 and yields 3 characters.
    return std::string(s->p, s->fill - 1);  // fill counts the terminating zero
}

// ID3v1 fields: fixed width, zero or space padded, Latin-1 in practice.
std::string v1Field(const char* field, size_t width) {
    // A field filled to its full width has no terminating zero, so the search for one must stop at
    // `width`.
    std::string raw(field, strnlen(field, width));
    while (!raw.empty() && raw.back() == ' ') raw.pop_back();
    std::string utf8;
    for (unsigned char c : raw) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            // Latin-1 ends at 0xFF, so two UTF-8 bytes are enough: 0xE9 becomes 0xC3 0xA9.
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

MediaTags mp3Tags(UniqueFd fd) {
    MediaTags tags;
    int err = MPG123_OK;
    std::unique_ptr<mpg123_handle, Mpg123Delete> mh(mpg123_new(nullptr, &err));
    if (!mh) return tags;
    mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Embedded pictures are not needed here, so the library is told not to store them.
    mpg123_param(mh.get(), MPG123_REMOVE_FLAGS, MPG123_PICTURE, 0);
    if (mpg123_open_fd(mh.get(), fd.get()) != MPG123_OK) return tags;
    // The tags in front are parsed on the way to the first frame; ID3v1 is read at open.
    long rate = 0;
    int channels = 0, encoding = 0;
    mpg123_getformat(mh.get(), &rate, &channels, &encoding);
    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    // Both structures belong to the handle, so their text is copied out before the close below.
    if (mpg123_id3(mh.get(), &v1, &v2) == MPG123_OK) {
        if (v2) {
            tags.title = text(v2->title);
            tags.artist = text(v2->artist);
            tags.album = text(v2->album);
        }
        if (v1) {
            // ID3v1 cuts long text to its fixed width, so it only fills fields that ID3v2 left
            // empty, each on its own.
            if (tags.title.empty()) tags.title = v1Field(v1->title, sizeof v1->title);
            if (tags.artist.empty()) tags.artist = v1Field(v1->artist, sizeof v1->artist);
            if (tags.album.empty()) tags.album = v1Field(v1->album, sizeof v1->album);
        }
    }
    mpg123_close(mh.get());
    return tags;
}

MediaTags wavTags(UniqueFd fd) {
    MediaTags tags;
    SF_INFO info{};
    // SF_FALSE leaves closing the descriptor to `fd`, which would otherwise be closed twice.
    std::unique_ptr<SNDFILE, SndfileClose> file(sf_open_fd(fd.get(), SFM_READ, &info, SF_FALSE));
    if (!file) return tags;
    auto read = [&](int which) {
        const char* value = sf_get_string(file.get(), which);
        // A tag the file lacks comes back as null, from which no std::string may be built.
        return value ? std::string(value) : std::string();
    };
    tags.title = read(SF_STR_TITLE);
    tags.artist = read(SF_STR_ARTIST);
    tags.album = read(SF_STR_ALBUM);
    return tags;
}
}  // namespace

MediaTags readMediaTags(const std::string& path) {
    ProbeResult probe = probeMediaFile(path);
    if (!probe.fd) return {};
    switch (probe.kind) {
        case MediaKind::Mp3:
            return mp3Tags(std::move(probe.fd));
        case MediaKind::Wav:
            return wavTags(std::move(probe.fd));
        case MediaKind::Unknown:
            break;
    }
    return {};
}
