/*
 * Captures the default input's first channel for a tap, either through a record stream of its own
 * or by riding on the newest file recorder made here while it records. Callers install a tap and
 * then start. Start reuses a recording recorder when there is one; otherwise it reads the default
 * source's format and connects a float stream whose fragment is one tap buffer. Samples reach
 * feedTap on the loop's thread, through onRead or the recorder's listener, and are handed out in
 * whole buffers. The connection's lock guards the stream and recorder pointers, and tapMutex_
 * guards the tap and pending samples; where both are held, the connection's lock is taken first.
 */
#include "platform/linux/audio/pulse_audio_capture.h"

#include <stdexcept>

#include "platform/linux/audio/pulse_audio_file_recorder.h"

namespace zd {
namespace {

Error pulseError(AudioCaptureError::Kind kind, std::string message) {
    return AudioCaptureError{kind, std::move(message)};
}

}  // namespace

PulseAudioCapture::PulseAudioCapture(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {
    // Checked once here so that every later method can dereference connection_ without a test.
    if (!connection_) throw std::invalid_argument("PulseAudioCapture needs a sound server connection");
}

// Stopping clears the stream callbacks and the shared recorder's listener, which both hold this
// pointer, before the object goes away.
PulseAudioCapture::~PulseAudioCapture() { stop(); }

// Two round trips: the server info gives the default source's name, then the source info by that
// name gives its format. Both callbacks write into the stack Request and signal, and wait blocks
// until they have run, so Request outlives them.
std::expected<pa_sample_spec, Error> PulseAudioCapture::defaultSourceSpec(PulseConnection& connection,
                                                                          pa_context* context) {
    struct Request {
        PulseConnection* connection;
        std::string source;
        bool found = false;
        pa_sample_spec spec{};
    } request{&connection, {}};
    auto* op = pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* raw) {
            auto* r = static_cast<Request*>(raw);
            // A server without a default source leaves the name empty, which is reported as
            // noInput just below.
            if (info && info->default_source_name) r->source = info->default_source_name;
            r->connection->signal();
        },
        &request);
    if (!connection.wait(op, "reading the default input's name"))
        return std::unexpected(pulseError(AudioCaptureError::Kind::serverStopped, "The sound server stopped answering"));
    if (request.source.empty()) return std::unexpected(pulseError(AudioCaptureError::Kind::noInput, "No audio input is available"));
    op = pa_context_get_source_info_by_name(
        context, request.source.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* raw) {
            auto* r = static_cast<Request*>(raw);
            // The list callback also runs once more with eol set at the end, so found is set only
            // by a real entry; the signal on every call lets the wait end either way.
            if (eol == 0 && info) {
                r->spec = info->sample_spec;
                r->found = true;
            }
            r->connection->signal();
        },
        &request);
    // An invalid spec is rejected here because start builds a stream from its rate and channel
    // count.
    if (!connection.wait(op, "reading the default input's format") || !request.found ||
        !pa_sample_spec_valid(&request.spec))
        return std::unexpected(pulseError(AudioCaptureError::Kind::noInput, "No audio input is available"));
    return request.spec;
}

// Runs the full server round trip, so it needs a ready context and a default source with a valid
// format.
bool PulseAudioCapture::hasInput() { return inputFormat().has_value(); }

bool PulseAudioCapture::soundServerAvailable() {
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->readyContext();
    if (!context) return false;
    // A stopped server keeps its connection open: it is available when it answers.
    auto* op = pa_context_get_server_info(
        context, [](pa_context*, const pa_server_info*, void* raw) { static_cast<PulseConnection*>(raw)->signal(); },
        connection_.get());
    return connection_->wait(op, "asking whether the sound server answers");
}

std::expected<AudioFormat, Error> PulseAudioCapture::inputFormat() {
    PulseConnection::Lock lock(*connection_);
    std::string error;
    pa_context* context = connection_->readyContext(&error);
    if (!context) return std::unexpected(pulseError(AudioCaptureError::Kind::serverUnavailable, error));
    auto spec = defaultSourceSpec(*connection_, context);
    if (!spec) return std::unexpected(spec.error());
    // The integer rate becomes a double, so a 48000 Hz stereo source gives {48000.0, 2}.
    return AudioFormat{static_cast<double>(spec->rate), spec->channels};
}

std::expected<std::shared_ptr<AudioFileRecorder>, Error> PulseAudioCapture::makeFileRecorder(const std::string& path,
                                                                                            AudioFormat format) {
    if (path.empty()) return std::unexpected(pulseError(AudioCaptureError::Kind::noFile, "No file to record into"));
    // For example 48000 Hz with 2 channels passes, while 0 channels or a rate of 0 is refused
    // before any recorder exists.
    if (format.sampleRate < 1 || format.sampleRate > 384000 || format.channelCount < 1 ||
        format.channelCount > PA_CHANNELS_MAX)
        return std::unexpected(pulseError(AudioCaptureError::Kind::unsupportedFormat, "Unsupported recording format"));
    auto recorder = std::make_shared<PulseAudioFileRecorder>(connection_, path, format);
    PulseConnection::Lock lock(*connection_);
    // A weak pointer, so the capture never keeps a recorder alive; it is set under the
    // connection's lock because start reads it under that lock.
    newestRecorder_ = recorder;
    return recorder;
}

bool PulseAudioCapture::installTap(uint32_t bufferSize, TapBlock block) {
    std::lock_guard lock(tapMutex_);
    // Only one tap at a time: a second install fails until removeTap.
    if (tap_ || !block || bufferSize == 0) return false;
    tap_ = std::make_shared<TapBlock>(std::move(block));
    bufferSize_ = bufferSize;
    pending_.clear();
    // Room for up to a buffer of leftovers plus one buffer's worth of new samples.
    pending_.reserve(bufferSize * 2);
    return true;
}

bool PulseAudioCapture::removeTap() {
    std::lock_guard lock(tapMutex_);
    if (!tap_) return false;
    // The stream, if running, keeps delivering; feedTap drops samples while no tap is set.
    tap_.reset();
    pending_.clear();
    return true;
}

std::expected<void, Error> PulseAudioCapture::start() {
    // Declared before the lock guard so it is destroyed after the guard unlocks; the recorder's
    // destructor takes the connection's lock itself.
    std::shared_ptr<PulseAudioFileRecorder> released;  // let go of after the lock
    PulseConnection::Lock lock(*connection_);
    if (stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return {};
    if (sharedRecorder_ && sharedRecorder_->isRecording()) return {};
    // Clears what a failed stream or a finished shared recording left behind before a new route is
    // chosen.
    released = stopLocked();
    // A recording of the default source carries the tap's samples too: one stream instead of two
    // for the sound server to feed and this thread to wake for.
    if (auto recorder = newestRecorder_.lock(); recorder && recorder->isRecording()) {
        sharedRecorder_ = recorder;
        recorder->setListenerLocked([this](const float* frames, std::size_t frameCount, std::size_t channels) {
            feedTap(frames, frameCount, channels);
        });
        return {};
    }
    std::string error;
    pa_context* context = connection_->readyContext(&error);
    if (!context) return std::unexpected(pulseError(AudioCaptureError::Kind::serverUnavailable, error));
    auto source = defaultSourceSpec(*connection_, context);
    if (!source) return std::unexpected(source.error());
    // Native float samples let onRead read the bytes as floats; rate and channels follow the
    // source.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, source->rate, source->channels};
    stream_ = pa_stream_new(context, "Level", &spec, nullptr);
    if (!stream_) return std::unexpected(pulseError(AudioCaptureError::Kind::streamFailed, pa_strerror(pa_context_errno(context))));
    channels_ = spec.channels;
    pa_stream_set_read_callback(stream_, &onRead, this);
    pa_stream_set_state_callback(stream_, &onState, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // A value of -1 leaves these fields to the server.
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    {
        std::lock_guard tapLock(tapMutex_);
        // The fragment asks for one tap buffer per delivery: 256 frames of stereo float are 256 ×
        // 8 = 2048 bytes.
        attr.fragsize = static_cast<uint32_t>(bufferSize_ * pa_frame_size(&spec));
    }
    if (pa_stream_connect_record(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        // Read before stopLocked so the cleanup cannot change the context's error.
        const std::string reason = pa_strerror(pa_context_errno(context));
        stopLocked();
        return std::unexpected(pulseError(AudioCaptureError::Kind::streamFailed, reason));
    }
    // onState signals on every state change, which wakes this wait until the stream is ready or
    // has failed.
    connection_->waitUntil(
        [this] {
            const auto state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        "starting the level stream");
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        stopLocked();
        return std::unexpected(pulseError(AudioCaptureError::Kind::notStarted, "The audio input refused to start"));
    }
    return {};
}

void PulseAudioCapture::stop() {
    std::shared_ptr<PulseAudioFileRecorder> released;
    PulseConnection::Lock lock(*connection_);
    released = stopLocked();
}

// Detaches the listener first so the recorder stops feeding the tap, and clears the callbacks
// before unref so none fires with this pointer afterwards. The tap stays installed; only its
// pending samples go.
std::shared_ptr<PulseAudioFileRecorder> PulseAudioCapture::stopLocked() {
    auto shared = std::move(sharedRecorder_);
    sharedRecorder_ = nullptr;
    if (shared) shared->setListenerLocked(nullptr);
    if (stream_) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    std::lock_guard tapLock(tapMutex_);
    pending_.clear();
    return shared;
}

bool PulseAudioCapture::isRunning() const {
    PulseConnection::Lock lock(*connection_);
    // In shared mode the capture ends by itself when the recording ends, without a call to stop.
    if (sharedRecorder_ && sharedRecorder_->isRecording()) return true;
    return stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
}

void PulseAudioCapture::onState(pa_stream*, void* raw) { static_cast<PulseAudioCapture*>(raw)->connection_->signal(); }

// Drains every readable fragment. A fragment with no data is skipped but still dropped; 2048 bytes
// of stereo float are 2048 / 8 = 256 frames.
void PulseAudioCapture::onRead(pa_stream* stream, std::size_t, void* raw) {
    auto* self = static_cast<PulseAudioCapture*>(raw);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
        if (data) self->feedTap(static_cast<const float*>(data), bytes / (sizeof(float) * self->channels_), self->channels_);
        pa_stream_drop(stream);
    }
}

// Copying tap_ keeps that tap alive for this whole delivery even if it is removed meanwhile. Only
// every channels-th sample, the first channel, is kept.
void PulseAudioCapture::feedTap(const float* frames, std::size_t frameCount, std::size_t channels) {
    std::shared_ptr<TapBlock> tap;
    {
        std::lock_guard lock(tapMutex_);
        tap = tap_;
        if (!tap) return;
        for (std::size_t i = 0; i < frameCount; ++i) pending_.push_back(frames[i * channels]);
    }
    // Hand out whole buffers; the tap runs without the tap lock so it may remove itself, and is
    // given a copy that a removal cannot clear under it.
    std::size_t handed = 0;
    for (;;) {
        {
            std::lock_guard lock(tapMutex_);
            // A removal clears pending_ while the tap runs, which can leave handed past the end.
            if (handed > pending_.size()) handed = 0;  // removed and installed meanwhile
            // Consumed samples are erased once at the end instead of per buffer: with a buffer of
            // 256 and 600 pending, the tap runs twice and 88 samples wait for the next delivery.
            if (pending_.size() - handed < bufferSize_) {
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(handed));
                break;
            }
            const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(handed);
            handout_.assign(first, first + bufferSize_);
            handed += bufferSize_;
        }
        (*tap)(handout_.data(), handout_.size());
    }
}

}  // namespace zd
