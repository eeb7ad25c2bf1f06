/*
 * Keeps a gapless queue of written stretches, audio or silence, and maps stream frames to file
 * frames. Appends add at end() and then drop stretches too old to matter; truncate() cuts the tail
 * back so the next append continues from the cut. Lookups, copies and placeSilence() work on what
 * is left, while m_forgotten and m_origin stand in for position and file frame once the queue is
 * empty.
 */
#include "platform/audio/pulse/StreamTimeline.h"

#include <algorithm>
#include <cstring>

StreamTimeline::StreamTimeline(int channels, int64_t origin, int64_t keepFrames)
    : m_channels(channels), m_keepFrames(keepFrames), m_origin(origin) {}

int64_t StreamTimeline::begin() const {
    return m_stretches.empty() ? m_forgotten : m_stretches.front().streamFrame;
}

int64_t StreamTimeline::end() const {
    return m_stretches.empty() ? m_forgotten : m_stretches.back().end();
}

void StreamTimeline::appendAudio(const int16_t* samples, int64_t frames, int64_t fileFrame) {
    if (frames <= 0) return;
    Stretch s{end(), frames, fileFrame, {}};
    s.samples.assign(samples, samples + frames * m_channels);
    m_stretches.push_back(std::move(s));
    forgetOld();
}

void StreamTimeline::appendSilence(int64_t frames, int64_t place) {
    if (frames <= 0) return;
    // The empty sample vector is what marks the stretch as silence.
    m_stretches.push_back(Stretch{end(), frames, place, {}});
    forgetOld();
}

void StreamTimeline::truncate(int64_t frame) {
    // What stood there still says where an emptied timeline is.
    if (frame <= begin()) {
        // Must be read before the clear, while the stretches can still answer.
        m_origin = fileFrameAt(frame);
        m_forgotten = frame;
        m_stretches.clear();
        return;
    }
    while (!m_stretches.empty() && m_stretches.back().streamFrame >= frame) m_stretches.pop_back();
    // Reached only if the timeline was already empty: with frame past begin(), the front stretch
    // survives the loop.
    if (m_stretches.empty()) return;
    Stretch& last = m_stretches.back();
    if (last.end() > frame) {
        last.frames = frame - last.streamFrame;
        // At least one frame remains here, so cut audio never ends up with no samples and passes
        // for silence.
        if (last.audio()) last.samples.resize(static_cast<size_t>(last.frames * m_channels));
    }
}

void StreamTimeline::placeSilence(int64_t from, int64_t place) {
    for (Stretch& s : m_stretches)
        if (!s.audio() && s.streamFrame >= from) s.fileFrame = place;
}

int64_t StreamTimeline::fileFrameAt(int64_t frame) const {
    if (m_stretches.empty()) return m_origin;
    const Stretch* at = &m_stretches.front();
    if (frame >= end()) {
        const Stretch& last = m_stretches.back();
        return last.audio() ? last.fileFrame + last.frames : last.fileFrame;
    }
    for (auto it = m_stretches.rbegin(); it != m_stretches.rend(); ++it) {
        if (it->streamFrame <= frame) {
            at = &*it;
            break;
        }
    }
    if (!at->audio()) return at->fileFrame;
    // Audio at stream frame 100 with file frame 1000 gives 1020 for frame 120; the clamp gives
    // 1000 for frames before it.
    return at->fileFrame + std::clamp<int64_t>(frame - at->streamFrame, 0, at->frames);
}

void StreamTimeline::copy(int64_t from, int64_t frames, int16_t* out) const {
    std::fill(out, out + frames * m_channels, int16_t{0});
    for (const Stretch& s : m_stretches) {
        if (!s.audio() || s.end() <= from || s.streamFrame >= from + frames) continue;
        const int64_t first = std::max(from, s.streamFrame);
        // From 90 for 30 frames, a stretch covering 100 to 150 supplies 100 to 120, written 10
        // frames into out.
        const int64_t last = std::min(from + frames, s.end());
        std::memcpy(out + (first - from) * m_channels,
                    s.samples.data() + (first - s.streamFrame) * m_channels,
                    static_cast<size_t>((last - first) * m_channels) * sizeof(int16_t));
    }
}

void StreamTimeline::forgetOld() {
    // Everything the server can still hold is in the last m_keepFrames; keep the one stretch
    // that reaches into them whole.
    const int64_t keepFrom = end() - m_keepFrames;
    // With 100 frames kept and end() at 200, a front ending at 80 goes, one ending at 101 stays.
    while (m_stretches.size() > 1 && m_stretches.front().end() <= keepFrom) {
        m_forgotten = m_stretches.front().end();
        m_origin = fileFrameAt(m_forgotten);
        m_stretches.pop_front();
    }
}
