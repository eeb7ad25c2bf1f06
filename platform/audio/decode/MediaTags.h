#pragma once

// The title, artist and album a media file names itself by: ID3v2 or ID3v1 through libmpg123,
// the RIFF INFO chunk through libsndfile. Reads only the tags, never the audio.
// Plain function, no shared state: callable from any thread.

#include <string>

struct MediaTags {
    std::string title;  // UTF-8; empty when the file has none
    std::string artist;
    std::string album;
};

// Empty tags for a file without them, or one that cannot be read.
MediaTags readMediaTags(const std::string& path);
