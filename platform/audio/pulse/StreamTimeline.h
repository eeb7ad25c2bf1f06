#pragma once

// What a playback stream holds, frame by frame, counted from the stream's first frame (the
// server's own write and read indexes, in frames): for each written stretch, which file frames
// it plays, and the samples as written, kept for about a second. With it a fade can be written
// over what the server still holds from its read index on, and the clock of a stream that
// played silence (a hold) or rewritten frames still says which file frame is heard.
//
// Not thread-safe: the device uses it under the mainloop lock.

#include <cstdint>
#include <deque>
#include <vector>

class StreamTimeline {
public:
    // `origin`: the file frame the stream starts at (what it stands for while empty).
    StreamTimeline(int channels, int64_t origin, int64_t keepFrames);

    int64_t begin() const;  // the oldest stream frame still known
    int64_t end() const;    // the stream frame after the last one written

    // `frames` frames of audio, file frames `fileFrame`... on, as written (`samples` holds
    // frames * channels values).
    void appendAudio(const int16_t* samples, int64_t frames, int64_t fileFrame);
    // Silence standing for `place`: the file frame the sound goes on from after it.
    void appendSilence(int64_t frames, int64_t place);
    // Forgets everything from stream frame `frame` on (it is about to be written over).
    void truncate(int64_t frame);
    // Silence from stream frame `from` on now stands for `place` (a new place to go on from).
    void placeSilence(int64_t from, int64_t place);

    // The file frame heard at stream frame `frame`: inside audio, its own; inside silence, the
    // place it stands for; past the end, the file frame after the last audio (or the place of
    // trailing silence); before begin(), that of begin().
    int64_t fileFrameAt(int64_t frame) const;
    // Multiplies the samples of stream frames [from, from + frames) by gain(i), i counted
    // from `from`.
    template <typename Gain>
    void scale(int64_t from, int64_t frames, Gain gain);
    // The samples of stream frames [from, from + frames) into `out` (zeros for silence and for
    // what is not known).
    void copy(int64_t from, int64_t frames, int16_t* out) const;

private:
    struct Stretch {
        int64_t streamFrame;  // first frame
        int64_t frames;
        int64_t fileFrame;             // audio: of the first frame; silence: the place
        std::vector<int16_t> samples;  // empty for silence
        bool audio() const { return !samples.empty(); }
        int64_t end() const { return streamFrame + frames; }
    };
    void forgetOld();

    const int m_channels;
    const int64_t m_keepFrames;
    int64_t m_origin;
    int64_t m_forgotten = 0;  // stream frames before the first stretch
    std::deque<Stretch> m_stretches;
};

template <typename Gain>
void StreamTimeline::scale(int64_t from, int64_t frames, Gain gain) {
    for (Stretch& s : m_stretches) {
        if (!s.audio() || s.end() <= from || s.streamFrame >= from + frames) continue;
        const int64_t first = std::max(from, s.streamFrame);
        const int64_t last = std::min(from + frames, s.end());
        for (int64_t f = first; f < last; ++f) {
            const double g = gain(f - from);
            int16_t* frame = s.samples.data() + (f - s.streamFrame) * m_channels;
            for (int c = 0; c < m_channels; ++c)
                frame[c] = static_cast<int16_t>(static_cast<double>(frame[c]) * g);
        }
    }
}
