// rw: one pause/resume scenario against a libpulse server, recorded at the sink's monitor.
//
// Left channel: a 200 Hz sine at -3 dBFS times the gain the scenario gives it (fades).
// Right channel: a label naming the source frame and the "generation" of the write that
// carried it: 1 + n%M for the first writes, 16385 + n%M for what the pause rewrote,
// -(1 + n%M) for what the resume wrote (M = 16000). 0 in both channels = the stream was not
// playing at all (corked, underrun, not yet started). The right channel is never faded, so
// every frame heard says which write it came from and which source frame it was.
//
// Build: gcc -O2 -o rw rw.c -lpulse -lm
// Usage: PULSE_SERVER=... ./rw [options]   (see parse() below)
#define _GNU_SOURCE
#include <math.h>
#include <pulse/pulseaudio.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define M 16000
#define AMP 23170.0

static pa_threaded_mainloop *ml;
static pa_context *ctx;
static pa_stream *ps, *rs;
static int rate = 44100;
static const char *sink = "test";
static int tl_ms = 700, mr_ms = 150, pb_ms = -1, adjust = 1, frag_ms = 400;
static int play_ms = 2000, margin_ms = 0, fade_ms = 10, cork_after = -1, resume_after = -1,
           after_ms = 1000, repeat_lat = 0;
static const char *pause_mode = "rewrite-ror";  // cut | rewrite-ror | rewrite-abs | none
static const char *resume_mode = "abs";         // plain | abs | ror | flush
static const char *out = NULL;
static int quiet_rec = 0, base_clock = 0, mondelay = 0, pad_ms = 0;

// Writer state (under the mainloop lock).
static int64_t next_src = 0;   // source frame of the next normal write
static int gen = 0;            // generation of the normal writes
static int writing = 1;        // the write callback fills the buffer
static int64_t wpos = 0;       // stream frame where the next relative write lands (ours)
static int64_t *srcmap;        // stream frame -> source frame, for what we wrote
static int64_t mapcap;

static int16_t *rec;
static int64_t recframes, reccap;
static int have_origin = 0;
static double rec_origin;
static double del_t[100000]; static int64_t del_f[100000]; static int ndel;  // ms (monotonic) when recorded frame 0 was produced, earliest estimate

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int16_t label(int g, int64_t src) {
    int v = (int)(src % M);
    if (g == 0) return (int16_t)(1 + v);
    if (g == 1) return (int16_t)(16385 + v);
    return (int16_t)(-(1 + v));
}

static void frame(int16_t *f, int g, int64_t src, double gain) {
    f[0] = (int16_t)lrint(AMP * gain * sin(2 * M_PI * 200.0 * (double)src / rate));
    f[1] = label(g, src);
}

static void note_map(int64_t spos, int64_t src) {
    if (spos < 0) return;
    if (spos >= mapcap) {
        mapcap = (spos + 1) * 2;
        srcmap = realloc(srcmap, mapcap * sizeof *srcmap);
    }
    srcmap[spos] = src;
}

static void write_normal(size_t bytes) {
    size_t frames = bytes / 4;
    int16_t *buf = malloc(frames * 4);
    double g = 1.0;
    for (size_t i = 0; i < frames; i++) {
        frame(buf + 2 * i, gen, next_src, g);
        note_map(wpos + (int64_t)i, next_src);
        next_src++;
    }
    pa_stream_write(ps, buf, frames * 4, free, 0, PA_SEEK_RELATIVE);
    wpos += (int64_t)frames;
}

static void on_write(pa_stream *s, size_t bytes, void *u) {
    (void)s, (void)u;
    if (writing && bytes >= 4) write_normal(bytes);
}

static void on_read(pa_stream *s, size_t n, void *u) {
    (void)u;
    const void *data;
    size_t len;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &len) < 0) return;
        if (len == 0) break;
        int64_t fr = (int64_t)(len / 4);
        if (recframes + fr > reccap) {
            reccap = (recframes + fr) * 2;
            rec = realloc(rec, reccap * 4);
        }
        if (data) memcpy(rec + 2 * recframes, data, fr * 4);
        else memset(rec + 2 * recframes, 0, fr * 4);
        recframes += fr;
        pa_stream_drop(s);
        double o = now_ms() - (recframes + mondelay) * 1000.0 / rate;
        if (!have_origin || o < rec_origin) rec_origin = o, have_origin = 1;
        if (ndel < 100000) del_t[ndel] = now_ms(), del_f[ndel++] = recframes;
    }
    (void)n;
}

static void on_state(pa_stream *s, void *u) {
    (void)s, (void)u;
    pa_threaded_mainloop_signal(ml, 0);
}
static void on_ctx(pa_context *c, void *u) {
    (void)c, (void)u;
    pa_threaded_mainloop_signal(ml, 0);
}
static void on_success(pa_stream *s, int ok, void *u) {
    (void)s, (void)ok;
    if (u) *(int *)u = 1;
    pa_threaded_mainloop_signal(ml, 0);
}
static int started_seen = 0;
static double started_at = 0;
static void on_started(pa_stream *s, void *u) {
    (void)s, (void)u;
    started_seen++;
    started_at = now_ms();
}
static int underflows = 0;
static void on_underflow(pa_stream *s, void *u) {
    (void)s, (void)u;
    underflows++;
}

static void wait_op(pa_operation *o) {
    if (!o) return;
    while (pa_operation_get_state(o) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml);
    pa_operation_unref(o);
}

// Fresh timing for both streams (locked).
static void fresh_timing(void) {
    pa_operation *a = pa_stream_update_timing_info(ps, on_success, NULL);
    pa_operation *b = rs ? pa_stream_update_timing_info(rs, on_success, NULL) : NULL;
    wait_op(a);
    wait_op(b);
}

static double t_origin;
// Logs the playback stream's clock and indexes (locked); returns get_time in frames.
static int64_t log_timing(const char *tag) {
    const pa_timing_info *ti = pa_stream_get_timing_info(ps);
    pa_usec_t t = 0, rt = 0;
    int ok = pa_stream_get_time(ps, &t);
    if (rs) pa_stream_get_time(rs, &rt);
    if (!ti) {
        printf("timing %s: none\n", tag);
        return -1;
    }
    printf("timing %-10s t=%8.1fms get_time=%s%lld fr  read_idx=%lld fr(%s) write_idx=%lld fr(%s) "
           "ours=%lld sink_usec=%llu transport=%llu playing=%d rec_time=%lld fr\n",
           tag, now_ms() - t_origin, ok < 0 ? "ERR " : "", (long long)(t * rate / 1000000),
           (long long)(ti->read_index / 4), ti->read_index_corrupt ? "corrupt" : "ok",
           (long long)(ti->write_index / 4), ti->write_index_corrupt ? "corrupt" : "ok",
           (long long)wpos, (unsigned long long)ti->sink_usec,
           (unsigned long long)ti->transport_usec, ti->playing,
           (long long)(rt * rate / 1000000));
    return (int64_t)(t * rate / 1000000);
}

// Event times in recorded frames, estimated from the record stream's clock at the call.
struct ev {
    const char *name;
    double t;        // ms since origin
    int64_t recfr;   // record stream's get_time at the call, in frames
    int64_t playfr;  // playback get_time at the call (frames)
    int64_t readidx; // playback read index at the call (frames)
    double abs;      // monotonic ms
};
static struct ev evs[16];
static int nev;

static void mark(const char *name) {
    pa_usec_t rt = 0, t = 0;
    if (rs) pa_stream_get_time(rs, &rt);
    pa_stream_get_time(ps, &t);
    const pa_timing_info *ti = pa_stream_get_timing_info(ps);
    evs[nev].name = name;
    evs[nev].t = now_ms() - t_origin;
    evs[nev].recfr = (int64_t)(rt * rate / 1000000);
    evs[nev].playfr = (int64_t)(t * rate / 1000000);
    evs[nev].readidx = ti ? ti->read_index / 4 : -1;
    evs[nev].abs = now_ms();
    nev++;
}

static int64_t pause_a = -1;  // stream frame where the fade-out starts (planned)
static int64_t pause_src = -1; // source frame there: the saved place
static int64_t old_w = -1;

// Rewrite what is queued from read index + margin: a fade-out, then silence up to the old
// write index (locked).
static void rewrite(int absolute) {
    const pa_timing_info *ti = pa_stream_get_timing_info(ps);
    int64_t r = ti->read_index / 4;
    if (base_clock) {
        pa_usec_t t = 0;
        pa_stream_get_time(ps, &t);
        r = (int64_t)(t * rate / 1000000);
    }
    int64_t m = (int64_t)margin_ms * rate / 1000;
    int64_t F = (int64_t)fade_ms * rate / 1000;
    int64_t a = r + m;
    old_w = wpos;
    if (a > old_w) a = old_w;
    int64_t n = old_w - a;
    if (n < F) n = F;  // at least the fade, past the old end if need be
    int16_t *buf = malloc(n * 4);
    for (int64_t k = 0; k < n; k++) {
        int64_t src = (a + k < old_w) ? srcmap[a + k] : srcmap[old_w - 1] + (a + k - old_w + 1);
        double g = k < F ? 0.5 * (1 + cos(M_PI * (k + 1) / (double)F)) : 0.0;
        frame(buf + 2 * k, 1, src, g);
    }
    pause_a = a;
    pause_src = srcmap[a];
    printf("rewrite %s: read_idx=%lld margin=%lld -> from %lld (src %lld) %lld frames to %lld\n",
           absolute ? "ABSOLUTE" : "RELATIVE_ON_READ", (long long)r, (long long)m, (long long)a,
           (long long)pause_src, (long long)n, (long long)(a + n));
    if (absolute)
        pa_stream_write(ps, buf, n * 4, free, a * 4, PA_SEEK_ABSOLUTE);
    else
        pa_stream_write(ps, buf, n * 4, free, m * 4, PA_SEEK_RELATIVE_ON_READ);
    for (int64_t k = 0; k < n; k++) note_map(a + k, (a + k < old_w) ? srcmap[a + k] : -1);
    wpos = a + n;
}

// At resume: write a fade-in from the saved place where the server will read next (locked).
static void resume_write(void) {
    int64_t F = (int64_t)fade_ms * rate / 1000;
    int64_t n = (int64_t)tl_ms * rate / 1000 / 2;
    int16_t *buf = malloc(n * 4);
    const pa_timing_info *ti = pa_stream_get_timing_info(ps);
    int64_t r = ti->read_index / 4;
    int64_t pad = (int64_t)pad_ms * rate / 1000;  // silence ahead of the fade-in
    for (int64_t k = 0; k < n; k++) {
        int64_t j = k - pad;
        double g = j < 0 ? 0.0 : j < F ? 0.5 * (1 - cos(M_PI * (j + 1) / (double)F)) : 1.0;
        frame(buf + 2 * k, 2, pause_src + j, g);
    }
    if (!strcmp(resume_mode, "abs")) {
        pa_stream_write(ps, buf, n * 4, free, r * 4, PA_SEEK_ABSOLUTE);
        wpos = r + n;
    } else if (!strcmp(resume_mode, "ror")) {
        pa_stream_write(ps, buf, n * 4, free, 0, PA_SEEK_RELATIVE_ON_READ);
        wpos = r + n;
    } else {  // flush
        wait_op(pa_stream_flush(ps, on_success, NULL));
        pa_stream_write(ps, buf, n * 4, free, 0, PA_SEEK_RELATIVE);
        wpos += n;  // libpulse's own idea after a flush is what the next timing says
    }
    printf("resume write %s at read_idx=%lld: src %lld.. %lld frames\n", resume_mode,
           (long long)r, (long long)pause_src, (long long)n);
    next_src = pause_src + n - pad;
    gen = 2;
}

static void sleep_ms(int ms) {
    if (ms > 0) usleep((useconds_t)ms * 1000);
}

static void parse(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        char *k = argv[i], *v = i + 1 < argc ? argv[i + 1] : "";
#define OPT(name, dst) if (!strcmp(k, name)) { dst = atoi(v); i++; continue; }
#define SOPT(name, dst) if (!strcmp(k, name)) { dst = v; i++; continue; }
        OPT("--rate", rate) SOPT("--sink", sink) OPT("--tlength", tl_ms) OPT("--minreq", mr_ms)
        OPT("--prebuf", pb_ms) OPT("--adjust", adjust) OPT("--frag", frag_ms)
        OPT("--play", play_ms) OPT("--margin", margin_ms) OPT("--fade", fade_ms)
        OPT("--cork-after", cork_after) OPT("--resume-after", resume_after)
        OPT("--after", after_ms) SOPT("--pause", pause_mode) SOPT("--resume", resume_mode)
        SOPT("--out", out) OPT("--norec", quiet_rec) OPT("--base-clock", base_clock) OPT("--mondelay", mondelay) OPT("--pad", pad_ms)
        fprintf(stderr, "unknown option %s\n", k);
        exit(2);
    }
}

static void analyse(void);

int main(int argc, char **argv) {
    parse(argc, argv);
    ml = pa_threaded_mainloop_new();
    ctx = pa_context_new(pa_threaded_mainloop_get_api(ml), "rw");
    pa_context_set_state_callback(ctx, on_ctx, NULL);
    pa_threaded_mainloop_lock(ml);
    pa_threaded_mainloop_start(ml);
    if (pa_context_connect(ctx, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0) return 1;
    while (pa_context_get_state(ctx) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx))) return 1;
        pa_threaded_mainloop_wait(ml);
    }
    pa_sample_spec ss = {PA_SAMPLE_S16LE, (uint32_t)rate, 2};
    if (!quiet_rec) {
        char mon[128];
        snprintf(mon, sizeof mon, "%s.monitor", sink);
        rs = pa_stream_new(ctx, "rw-rec", &ss, NULL);
        pa_buffer_attr ra = {(uint32_t)-1, (uint32_t)-1, (uint32_t)-1, (uint32_t)-1,
                             (uint32_t)pa_usec_to_bytes((pa_usec_t)frag_ms * 1000, &ss)};
        pa_stream_set_read_callback(rs, on_read, NULL);
        pa_stream_set_state_callback(rs, on_state, NULL);
        pa_stream_connect_record(rs, mon, &ra,
                                 PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                     PA_STREAM_ADJUST_LATENCY);
        while (pa_stream_get_state(rs) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(rs))) return 1;
            pa_threaded_mainloop_wait(ml);
        }
    }
    ps = pa_stream_new(ctx, "rw-play", &ss, NULL);
    pa_buffer_attr a;
    a.maxlength = (uint32_t)-1;
    a.tlength = (uint32_t)pa_usec_to_bytes((pa_usec_t)tl_ms * 1000, &ss);
    a.minreq = mr_ms < 0 ? (uint32_t)-1 : (uint32_t)pa_usec_to_bytes((pa_usec_t)mr_ms * 1000, &ss);
    a.prebuf = pb_ms < 0 ? (uint32_t)-1 : (uint32_t)pa_usec_to_bytes((pa_usec_t)pb_ms * 1000, &ss);
    a.fragsize = (uint32_t)-1;
    pa_stream_set_state_callback(ps, on_state, NULL);
    pa_stream_set_write_callback(ps, on_write, NULL);
    pa_stream_set_started_callback(ps, on_started, NULL);
    pa_stream_set_underflow_callback(ps, on_underflow, NULL);
    pa_stream_flags_t fl = PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                           PA_STREAM_NOT_MONOTONIC | (adjust ? PA_STREAM_ADJUST_LATENCY : 0);
    pa_stream_connect_playback(ps, sink, &a, fl, NULL, NULL);
    while (pa_stream_get_state(ps) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(ps))) return 1;
        pa_threaded_mainloop_wait(ml);
    }
    const pa_buffer_attr *ga = pa_stream_get_buffer_attr(ps);
    printf("attr: tlength=%u minreq=%u prebuf=%u maxlength=%u (frames) sink=%s rate=%d\n",
           ga->tlength / 4, ga->minreq / 4, ga->prebuf / 4, ga->maxlength / 4, sink, rate);
    t_origin = now_ms();
    wait_op(pa_stream_cork(ps, 0, on_success, NULL));
    pa_threaded_mainloop_unlock(ml);

    sleep_ms(play_ms);

    pa_threaded_mainloop_lock(ml);
    fresh_timing();
    log_timing("before");
    mark("pause");
    double tc = now_ms();
    if (!strcmp(pause_mode, "cut")) {
        writing = 0;
        wait_op(pa_stream_cork(ps, 1, on_success, NULL));
    } else if (!strncmp(pause_mode, "rewrite", 7)) {
        writing = 0;
        rewrite(!strcmp(pause_mode, "rewrite-abs"));
    }
    printf("pause call took %.2f ms\n", now_ms() - tc);
    pa_threaded_mainloop_unlock(ml);

    if (strcmp(pause_mode, "none")) {
        int corked = !strcmp(pause_mode, "cut");
        int waited = 0;
        if (!corked && cork_after >= 0) {
            sleep_ms(cork_after);
            waited = cork_after;
            pa_threaded_mainloop_lock(ml);
            mark("cork");
            wait_op(pa_stream_cork(ps, 1, on_success, NULL));
            pa_threaded_mainloop_unlock(ml);
            corked = 1;
        }
        int steps[] = {5, 50, 200, 500};
        int done = waited;
        for (int i = 0; i < 4; i++) {
            if (steps[i] < done) continue;
            sleep_ms(steps[i] - done);
            done = steps[i];
            pa_threaded_mainloop_lock(ml);
            fresh_timing();
            char tag[32];
            snprintf(tag, sizeof tag, "+%dms", steps[i]);
            log_timing(tag);
            pa_threaded_mainloop_unlock(ml);
        }
        if (resume_after >= 0) {
            if (!corked) {  // must be corked to resume
                pa_threaded_mainloop_lock(ml);
                mark("cork");
                wait_op(pa_stream_cork(ps, 1, on_success, NULL));
                pa_threaded_mainloop_unlock(ml);
            }
            sleep_ms(resume_after > done ? resume_after - done : 0);
            pa_threaded_mainloop_lock(ml);
            fresh_timing();
            log_timing("pre-resume");
            if (!strcmp(pause_mode, "cut")) {
                // Today's behaviour: uncork what is queued; the saved place is the clock.
                writing = 1;
            } else if (!strcmp(resume_mode, "plain")) {
                writing = 1;
            } else {
                resume_write();
                writing = 1;
            }
            mark("resume");
            wait_op(pa_stream_cork(ps, 0, on_success, NULL));
            pa_threaded_mainloop_unlock(ml);
            sleep_ms(100);
            pa_threaded_mainloop_lock(ml);
            fresh_timing();
            log_timing("+100ms-res");
            pa_threaded_mainloop_unlock(ml);
        }
    }
    sleep_ms(after_ms);
    pa_threaded_mainloop_lock(ml);
    fresh_timing();
    log_timing("end");
    printf("underflows=%d started=%d\n", underflows, started_seen);
    if (rs) {
        pa_stream_disconnect(rs);
    }
    pa_stream_disconnect(ps);
    pa_threaded_mainloop_unlock(ml);
    pa_threaded_mainloop_stop(ml);
    if (!quiet_rec) analyse();
    return 0;
}

// ---- analysis of the recording ----------------------------------------------------------

static int gen_of(int16_t v) { return (v >= -2 && v <= 2) ? -1 : v > 16384 ? 1 : v > 0 ? 0 : 2; }
static int64_t val_of(int16_t v) { return v > 16384 ? v - 16385 : v > 0 ? v - 1 : -v - 1; }

struct run { int64_t at, len; int g; int64_t src; };

static void analyse(void) {
    if (out) {
        FILE *f = fopen(out, "wb");
        fwrite(rec, 4, recframes, f);
        fclose(f);
    }
    // Runs of consecutive source frames of one generation; zeros as their own runs.
    struct run runs[4096];
    int nr = 0;
    int64_t expect = -1;
    for (int64_t i = 0; i < recframes; i++) {
        int16_t v = rec[2 * i + 1];
        int g = gen_of(v);
        int64_t src = -1;
        if (g >= 0) {
            int64_t mv = val_of(v);
            // Unwrap near the expected source frame.
            if (expect < 0) src = mv;
            else {
                int64_t d = ((mv - expect % M) % M + M + M / 2) % M - M / 2;
                src = expect + d;
            }
        }
        struct run *last = nr ? &runs[nr - 1] : NULL;
        if (last && last->g == g &&
            (g < 0 || llabs(src - (last->src + last->len)) <= 2)) {  // +-2: mixes that are not bit-exact
            last->len++;
        } else if (nr < 4096) {
            runs[nr++] = (struct run){i, 1, g, src};
        }
        if (g >= 0) expect = src + 1;
    }
    printf("recording: %lld frames; runs:\n", (long long)recframes);
    for (int i = 0; i < nr; i++) {
        if (runs[i].len < 2 && nr > 40) continue;
        printf("  rec %8lld len %7lld (%7.1f ms) %s src %lld..%lld\n", (long long)runs[i].at,
               (long long)runs[i].len, runs[i].len * 1000.0 / rate,
               runs[i].g < 0 ? "ZERO" : runs[i].g == 0 ? "gen0" : runs[i].g == 1 ? "gen1(rewrite)" : "gen2(resume)",
               (long long)runs[i].src, (long long)(runs[i].src + runs[i].len - 1));
    }
    // Event positions in recorded frames: the record clock at the call.
    for (int e = 0; e < nev; e++)
        printf("event %-7s at %8.1f ms: rec clock %lld (%.1f ms), play clock %lld, read_idx %lld\n",
               evs[e].name, evs[e].t, (long long)evs[e].recfr, evs[e].recfr * 1000.0 / rate,
               (long long)evs[e].playfr, (long long)evs[e].readidx);
    // The pause: last gen0 frame heard, first gen1 frame heard, fade heard, silence reached.
    int64_t first1 = -1, last0 = -1, lastsound = -1, first2 = -1;
    int64_t F = (int64_t)fade_ms * rate / 1000;
    for (int64_t i = 0; i < recframes; i++) {
        int g = gen_of(rec[2 * i + 1]);
        if (g == 0 && first2 < 0) last0 = i;
        if (g == 1 && first1 < 0) first1 = i;
        if (g == 2 && first2 < 0) first2 = i;
    }
    int64_t pauseEnd = first2 >= 0 ? first2 : recframes;
    for (int64_t i = 0; i < pauseEnd; i++)
        if (abs(rec[2 * i]) > 8) lastsound = i;
    double maxstep = 0;
    int64_t lo = (first1 >= 0 ? first1 : last0) - rate / 20, hi = lastsound + rate / 50;
    for (int64_t i = lo > 1 ? lo : 1; i < hi && i < pauseEnd; i++) {
        double s = fabs((double)rec[2 * i] - rec[2 * i - 2]);
        if (s > maxstep) maxstep = s;
    }
    double natural = AMP * 2 * M_PI * 200.0 / rate;
    int64_t pe = nev ? evs[0].recfr : 0;
    // The same from the arrival times of the recording, near the call only: the frame that
    // arrived last before t was produced no later than t - monitor delay.
    if (nev) {
        double best = 1e18;
        for (int i = 0; i < ndel; i++)
            if (fabs(del_t[i] - evs[0].abs) < 1000) {
                double o = del_t[i] - (del_f[i] + mondelay) * 1000.0 / rate;
                if (o < best) best = o;
            }
        rec_origin = best;
    }
    int64_t pa_ = nev ? (int64_t)((evs[0].abs - rec_origin) * rate / 1000) : 0;
    if (first1 >= 0) printf("RESULT by-arrival: fade_start_after_call=%.1fms silent_after_call=%.1fms (rec clock says call at rec %lld, arrival says %lld)\n",
        (first1 - pa_) * 1000.0 / rate, (lastsound - pa_) * 1000.0 / rate, (long long)pe, (long long)pa_);
    else printf("RESULT by-arrival: sound_end_after_call=%.1fms\n", (lastsound - pa_) * 1000.0 / rate);
    printf("RESULT pause: planned fade from stream frame %lld src %lld\n", (long long)pause_a,
           (long long)pause_src);
    // Heard src numbers at the seams.
    int64_t src_last0 = -1, src_first1 = -1;
    for (int i = 0; i < nr; i++) {
        if (runs[i].g == 0 && (first2 < 0 || runs[i].at < first2)) src_last0 = runs[i].src + runs[i].len - 1;
        if (runs[i].g == 1 && src_first1 < 0) src_first1 = runs[i].src;
    }
    if (first1 >= 0) {
        int64_t fadeHeard = 0;
        for (int64_t i = first1; i < recframes && gen_of(rec[2 * i + 1]) == 1; i++) {
            // A fade frame is one whose planned index k < F.
            fadeHeard++;
            if (fadeHeard > F) break;
        }
        printf("RESULT fade_start_after_call=%.1fms silent_after_call=%.1fms "
               "seam(src first rewrite - last orig - 1)=%lld fade_first_src_offset=%lld frames "
               "maxstep/natural=%.2f\n",
               (first1 - pe) * 1000.0 / rate, (lastsound - pe) * 1000.0 / rate,
               (long long)(src_first1 - src_last0 - 1), (long long)(src_first1 - pause_src),
               maxstep / natural);
        // By the playback clock at the call: which frame was heard then (get_time).
        int64_t lastSrc = -1;
        for (int64_t i = lastsound; i >= 0; i--) if (gen_of(rec[2 * i + 1]) >= 0) {
            int64_t mv = val_of(rec[2 * i + 1]);
            int64_t d = ((mv - src_first1 % M) % M + M + M / 2) % M - M / 2;
            lastSrc = src_first1 + d; break; }
        int64_t fadeAt = src_first1 >= pause_src ? src_first1 : pause_src;
        printf("RESULT by-clock: fade_start_after_call=%.1fms last_sound_after_call=%.1fms fade_frames_lost=%lld\n",
               (src_first1 - evs[0].playfr) * 1000.0 / rate, (lastSrc - evs[0].playfr) * 1000.0 / rate,
               (long long)(src_first1 - pause_src < F ? src_first1 - pause_src : F));
        (void)fadeAt;
    } else {
        printf("RESULT no rewrite heard (hard cut); by-clock sound_end_after_call=%.1fms maxstep/natural=%.2f\n",
               (src_last0 - evs[0].playfr) * 1000.0 / rate, maxstep / natural);
    }
    if (first2 >= 0) {
        // Resume: where it starts relative to what was heard before.
        int64_t src_first2 = -1;
        for (int i = 0; i < nr; i++)
            if (runs[i].g == 2) { src_first2 = runs[i].src; break; }
        // The last source frame that carried sound before the pause.
        int64_t heardEndSrc = -1;
        for (int64_t i = lastsound; i >= 0; i--) {
            int16_t v = rec[2 * i + 1];
            if (gen_of(v) >= 0) {
                int64_t mv = val_of(v);
                int64_t ref = src_first2 >= 0 ? src_first2 : 0;
                int64_t d = ((mv - ref % M) % M + M + M / 2) % M - M / 2;
                heardEndSrc = ref + d;
                break;
            }
        }
        double ms2 = 0;
        for (int64_t i = first2 > 1 ? first2 : 1; i < first2 + rate / 50 && i < recframes; i++) {
            double s = fabs((double)rec[2 * i] - rec[2 * i - 2]);
            if (s > ms2) ms2 = s;
        }
        int64_t re = nev ? evs[nev - 1].recfr : 0;
        int64_t rea = nev ? (int64_t)((evs[nev - 1].abs - rec_origin) * rate / 1000) : 0;
        printf("RESULT by-arrival: resumed_after_call=%.1fms\n", (first2 - rea) * 1000.0 / rate);
        printf("RESULT resume: first resumed src=%lld (saved %lld), last sounding src before=%lld "
               "-> skip=%lld frames (%.1f ms; negative = repeat) resumed_after_call=%.1fms "
               "maxstep/natural=%.2f\n",
               (long long)src_first2, (long long)pause_src, (long long)heardEndSrc,
               (long long)(src_first2 - heardEndSrc - 1),
               (src_first2 - heardEndSrc - 1) * 1000.0 / rate, (first2 - re) * 1000.0 / rate,
               ms2 / natural);
    }
}
