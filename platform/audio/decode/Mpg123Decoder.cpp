#include "platform/audio/decode/Mpg123Decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kBytesPerSample = 2;
constexpr int kMaxIdleReads = 64;
constexpr int64_t kSkipChunkFrames = 4096;
// How many MPEG frames back a seek by the frame index looks for one at or before its target.
constexpr int64_t kFrameSeekTries = 8;
// Frames a seek decodes ahead of its target to refill the bit reservoir: up to 511 bytes back
// (255 in MPEG-2), which after a quiet passage of the smallest frames spans 9 MPEG-1 frames or
// some 25 MPEG-2 ones. With libmpg123's default of 4 the frames after such a seek came out wrong.
constexpr long kSeekPreframes = 32;

// The library's own text, without the " (code N)" its messages end with.
std::string handleError(const char* prefix, mpg123_handle* handle) {
    std::string text = mpg123_plain_strerror(mpg123_errcode(handle));
    const size_t code = text.rfind(" (code ");
    if (code != std::string::npos && text.back() == ')') text.erase(code);
    return prefix + text;
}

// Opens the stream on `reader`, finds its format and scans it whole: only a full scan gives
// the exact length (VBR without a header, truncated or damaged files), and it fills the seek
// index that makes seeks sample-exact.
bool openAndScan(mpg123_handle* mh, BufferedFileReader& reader, long& rate, int& channels,
                 std::string& error) {
    if (mpg123_open_handle(mh, &reader) != MPG123_OK) {
        error = handleError("The MP3 file cannot be opened: ", mh);
        return false;
    }
    // mpg123_open accepts almost anything; garbage shows here, where the first frame is
    // sought within the library's default resync limit.
    int encoding = 0;
    const int formatStatus = mpg123_getformat(mh, &rate, &channels, &encoding);
    if (formatStatus == MPG123_DONE) {
        error = "No MP3 audio was found in this file.";
        return false;
    }
    if (formatStatus != MPG123_OK) {
        error = handleError("No MP3 audio was found in this file: ", mh);
        return false;
    }
    if (mpg123_scan(mh) != MPG123_OK) {
        error = handleError("The MP3 file cannot be scanned: ", mh);
        return false;
    }
    return true;
}

}  // namespace

void Mpg123Decoder::HandleDeleter::operator()(mpg123_handle_struct* handle) const {
    mpg123_close(handle);
    mpg123_delete(handle);
}

DecoderOpenResult Mpg123Decoder::open(UniqueFd fd, int64_t audioOffset, int64_t audioBytes) {
    DecoderOpenResult result;
    std::unique_ptr<Mpg123Decoder> decoder(new Mpg123Decoder);
    decoder->m_fd = std::move(fd);

    int err = MPG123_OK;
    decoder->m_handle.reset(mpg123_new(nullptr, &err));
    mpg123_handle* mh = decoder->m_handle.get();
    if (!mh) {
        result.error = std::string("The MP3 decoder cannot start: ") + mpg123_plain_strerror(err);
        return result;
    }
    // Gapless is the library default; say so anyway, since the exact length depends on it.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    mpg123_param(mh, MPG123_PREFRAMES, kSeekPreframes, 0);
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);

    // The file is read through a large buffer of ours: the scan at open reads it all.
    // Junk before the first frame is left out: past the library's resync limit it would
    // refuse the file. So are a WAV file's chunks around its data.
    decoder->m_reader = std::make_unique<BufferedFileReader>(decoder->m_fd.get(), 256 * 1024,
                                                             off_t(audioOffset), off_t(audioBytes));
    if (mpg123_replace_reader_handle(mh, &BufferedFileReader::readCallback,
                                     &BufferedFileReader::seekCallback, nullptr) != MPG123_OK) {
        result.error = handleError("The MP3 file cannot be opened: ", mh);
        return result;
    }
    long rate = 0;
    int channels = 0;
    if (!openAndScan(mh, *decoder->m_reader, rate, channels, result.error)) return result;
    // Files stitched together (joined downloads, cut or damaged ones) carry a LAME tag that
    // describes only their first part. Trimming by it, libmpg123's seeks count samples
    // otherwise than its decoding does and land up to a frame off, or far off near damage.
    // Without the tag's trimming both count every decoded sample alike.
    long stitched = 0;
    double unused = 0;
    if (mpg123_getstate(mh, MPG123_FRANKENSTEIN, &stitched, &unused) == MPG123_OK && stitched) {
        mpg123_close(mh);
        mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        if (decoder->m_reader->seek(0, SEEK_SET) != 0 ||
            !openAndScan(mh, *decoder->m_reader, rate, channels, result.error))
            return result;
    }
    const off_t length = mpg123_length(mh);
    if (length <= 0) {
        result.error = "No MP3 audio was found in this file.";
        return result;
    }
    // The scan returns to where getformat left off, which is not always frame 0.
    if (mpg123_seek(mh, 0, SEEK_SET) != 0) {
        result.error = handleError("The MP3 file cannot be read: ", mh);
        return result;
    }
    decoder->m_sampleRate = static_cast<int>(rate);
    decoder->m_channels = channels;
    decoder->m_lengthFrames = length;
    result.decoder = std::move(decoder);
    return result;
}

// The target is within the length (Decoder clamps it): libmpg123 does not fail past the end.
bool Mpg123Decoder::seekTo(int64_t frame) {
    mpg123_handle* mh = m_handle.get();
    if (mpg123_seek(mh, static_cast<off_t>(frame), SEEK_SET) == frame) return true;
    // Past a change of format libmpg123 can land far from the target (or fail). Its frame
    // index still holds: the last MPEG frame that starts at or before the target, then the
    // few samples up to it. Decoding from the start instead would hold the caller (the GUI
    // thread, in a restore) for seconds on a long file.
    const int64_t samplesPerFrame = mpg123_spf(mh);
    if (samplesPerFrame > 0) {
        const int64_t nearest = frame / samplesPerFrame;
        for (int64_t k = nearest; k >= 0 && k > nearest - kFrameSeekTries; --k) {
            if (mpg123_seek_frame(mh, static_cast<off_t>(k), SEEK_SET) < 0) continue;
            const int64_t at = mpg123_tell(mh);
            if (at < 0 || at > frame) continue;
            if (frame - at > kFrameSeekTries * samplesPerFrame) break;
            return skip(frame - at);
        }
    }
    // Not even the index places it: from the start. Damage or a change of format on the way
    // makes the rest silence.
    if (mpg123_seek(mh, 0, SEEK_SET) != 0) return false;
    return skip(frame);
}

bool Mpg123Decoder::skip(int64_t frames) {
    std::vector<int16_t> discard(kSkipChunkFrames * static_cast<size_t>(m_channels));
    for (int64_t done = 0; done < frames;) {
        const auto chunk = static_cast<size_t>(std::min(frames - done, kSkipChunkFrames));
        if (decode(discard.data(), chunk) < chunk) return false;
        done += static_cast<int64_t>(chunk);
    }
    return true;
}

size_t Mpg123Decoder::decode(int16_t* out, size_t frames) {
    mpg123_handle* mh = m_handle.get();
    const size_t frameBytes = static_cast<size_t>(m_channels) * kBytesPerSample;
    const size_t wantBytes = frames * frameBytes;
    auto* dest = reinterpret_cast<unsigned char*>(out);
    size_t gotBytes = 0;
    int idleCalls = 0;  // a read that makes no progress must not spin forever
    while (gotBytes < wantBytes) {
        size_t done = 0;
        const int status = mpg123_read(mh, dest + gotBytes, wantBytes - gotBytes, &done);
        gotBytes += done;
        idleCalls = done > 0 ? 0 : idleCalls + 1;
        if (idleCalls >= kMaxIdleReads) break;
        if (status == MPG123_OK) continue;
        if (status == MPG123_NEW_FORMAT) {
            // After a resync libmpg123 announces the format again; only a real change
            // (rate or channels) ends playback, so damage ends where the scan stopped.
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            if (mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK &&
                rate == m_sampleRate && channels == m_channels && encoding == MPG123_ENC_SIGNED_16)
                continue;
        }
        // MPG123_DONE, a decode error or a changed format: the end of what we decode. The
        // scan may have counted frames beyond it (damage it took for a frame of another
        // format); Decoder makes them silence.
        break;
    }
    return gotBytes / frameBytes;
}
