/*
 * Records the default source into a WAV file. prepareToRecord creates the file exclusively, opens
 * it with libsndfile, locks it through a second descriptor and connects a corked float stream;
 * record uncorks it; stop closes the stream, writes what is left, closes the file and posts the
 * finish handler. onRead, on the loop's thread, gathers samples and writes them a chunk at a time,
 * adds up squares for the meter and passes the frames to a listener. Calls must come in that
 * order: record refuses until preparation succeeded.
 */
#include "platform/linux/audio/pulse_audio_file_recorder.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/file_system.h"
#include "runtime/task_queue.h"

namespace zd {

PulseAudioFileRecorder::PulseAudioFileRecorder(std::shared_ptr<PulseConnection> connection, std::string path,
                                               AudioFormat format)
    : connection_(std::move(connection)), path_(std::move(path)), format_(format) {}

PulseAudioFileRecorder::~PulseAudioFileRecorder() {
    {
        PulseConnection::Lock lock(*connection_);
        closeStreamLocked();
        writeGatheredLocked();
    }
    if (file_) sf_close(file_);
    releaseFileLock();
}

void PulseAudioFileRecorder::releaseFileLock() {
    // Closing the descriptor gives up the flock.
    lockFd_.reset();
}

void PulseAudioFileRecorder::setFinishHandler(FinishHandler handler) { finishHandler_ = std::move(handler); }

bool PulseAudioFileRecorder::prepareToRecord() {
    if (prepared_) return true;
    // A file left open by an earlier failed stream connect is reused, so a retry only reconnects
    // the stream.
    if (!file_) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(format_.sampleRate);
        info.channels = static_cast<int>(format_.channelCount);
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        // A new file of the user's alone (0600), never one that was there already.
        auto created = FileSystem::createExclusive(path_);
        if (!created) return false;
        // With SF_TRUE libsndfile takes the descriptor and closes it with the file, which is why
        // created gives it up below.
        file_ = sf_open_fd(created->get(), SFM_WRITE, &info, SF_TRUE);
        if (!file_) {
            ::unlink(path_.c_str());
            return false;
        }
        created->release();  // the file closes it
        // A second descriptor carries the flock; O_NOFOLLOW refuses a symlink at the path, and a
        // failed lock is ignored.
        lockFd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (lockFd_) ::flock(lockFd_.get(), LOCK_EX | LOCK_NB);
        // Float samples beyond full scale are clipped when converted to 16 bits instead of
        // wrapping.
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // A tenth of a second per write, room for one more delivery beyond it.
        const auto frames = static_cast<std::size_t>(format_.sampleRate / 10);
        // At 48000 Hz stereo: 4800 frames, so 9600 samples per write and room for 19200; the max
        // keeps a rate below 10 Hz at one frame.
        writeSamples_ = std::max<std::size_t>(frames, 1) * format_.channelCount;
        gathered_.reserve(2 * writeSamples_);
    }
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->readyContext();
    if (!context) return false;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(format_.sampleRate),
                        static_cast<uint8_t>(format_.channelCount)};
    stream_ = pa_stream_new(context, "Recording", &spec, nullptr);
    if (!stream_) return false;
    pa_stream_set_read_callback(stream_, &onRead, this);
    pa_stream_set_state_callback(stream_, &onState, this);
    pa_stream_set_moved_callback(stream_, &onMoved, this);
    pa_buffer_attr attr;
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // Ten milliseconds per fragment: 480 stereo float frames at 48000 Hz are 3840 bytes.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, nullptr, &attr, flags) < 0) {
        closeStreamLocked();
        return false;
    }
    connection_->waitUntil(
        [this] {
            const auto state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        "connecting the recording stream");
    // A failed connect closes the stream but keeps the file; prepared_ stays false.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        closeStreamLocked();
        return false;
    }
    prepared_ = true;
    return true;
}

bool PulseAudioFileRecorder::record() {
    PulseConnection::Lock lock(*connection_);
    if (!prepared_ || !stream_ || !file_) return false;
    if (recording_) return true;
    // The uncork is not waited for; no operation at all means it could not be sent.
    if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
    else return false;
    recording_ = true;
    return true;
}

void PulseAudioFileRecorder::stop() {
    bool successfully;
    {
        PulseConnection::Lock lock(*connection_);
        if (!recording_) return;
        recording_ = false;
        // Closing the stream first means no read callback appends after the final write.
        closeStreamLocked();
        writeGatheredLocked();
        // Success needs every earlier write and the close to have succeeded.
        successfully = !writeFailed_;
        if (file_) {
            successfully = sf_close(file_) == 0 && successfully;
            file_ = nullptr;
        }
        releaseFileLock();
        prepared_ = false;
    }
    // shared_from_this needs the recorder to be owned by a shared_ptr; it keeps the recorder alive
    // until the handler has run on the worker pool.
    auto self = shared_from_this();
    TaskQueue::workerPool()->post([self, successfully] {
        if (self->finishHandler_) self->finishHandler_(successfully);
    });
}

void PulseAudioFileRecorder::closeStreamLocked() {
    if (!stream_) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseAudioFileRecorder::writeGatheredLocked() {
    if (gathered_.empty()) return;
    const std::size_t channels = format_.channelCount;
    const auto frames = static_cast<sf_count_t>(gathered_.size() / channels);
    // A short write counts as a failure, and the flag stays set until stop reports it; gathered_
    // always holds whole frames because onRead appends whole frames.
    if (!file_ || sf_writef_float(file_, gathered_.data(), frames) != frames) writeFailed_ = true;
    gathered_.clear();
}

void PulseAudioFileRecorder::updateMeters() {
    std::lock_guard lock(meterMutex_);
    if (samples_ == 0) return;
    // A mean square of 0.01 gives 10 × log10(0.01) = -20 dB; 1e-16 is where the scale reaches its
    // -160 floor.
    const double meanSquare = sumSquares_ / static_cast<double>(samples_);
    averagePower_ = meanSquare > 1e-16 ? static_cast<float>(10.0 * std::log10(meanSquare)) : -160.0f;
    if (averagePower_ < -160.0f) averagePower_ = -160.0f;
    // Each call covers the samples since the previous call; with none, the last value stands.
    sumSquares_ = 0;
    samples_ = 0;
}

float PulseAudioFileRecorder::averagePower(int channel) const {
    std::lock_guard lock(meterMutex_);
    // Only the first channel is metered; other channels read as silence.
    return channel == 0 ? averagePower_ : -160.0f;
}

void PulseAudioFileRecorder::onState(pa_stream* stream, void* raw) {
    auto* self = static_cast<PulseAudioFileRecorder*>(raw);
    // Our own stop disconnects without this callback: a stream that ends while recording lost its
    // input (the microphone was removed, the server went away).
    if (self->recording_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->inputLost_ = true;
    self->connection_->signal();
}

std::optional<std::string> PulseAudioFileRecorder::inputMovedTo() const {
    std::lock_guard lock(movedMutex_);
    return movedTo_;
}

void PulseAudioFileRecorder::onMoved(pa_stream* stream, void* raw) {
    auto* self = static_cast<PulseAudioFileRecorder*>(raw);
    // A move outside a recording is ignored.
    if (!self->recording_) return;
    const char* name = pa_stream_get_device_name(stream);
    if (!name) return;
    {
        std::lock_guard lock(self->movedMutex_);
        // The device name stands until the description replaces it.
        self->movedTo_ = name;
    }
    // The description arrives later on this thread; the recorder may be gone by then.
    auto* weak = new std::weak_ptr<PulseAudioFileRecorder>(self->weak_from_this());
    pa_operation* op = pa_context_get_source_info_by_name(
        pa_stream_get_context(stream), name,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            // The callback runs once with the entry and once more with eol set, and the weak
            // pointer is freed on that last call.
            auto* recorder = static_cast<std::weak_ptr<PulseAudioFileRecorder>*>(data);
            if (eol != 0) {
                delete recorder;
                return;
            }
            auto alive = recorder->lock();
            if (alive && info && info->description && *info->description) {
                std::lock_guard lock(alive->movedMutex_);
                alive->movedTo_ = info->description;
            }
        },
        weak);
    if (op) pa_operation_unref(op);
    else delete weak;
}

void PulseAudioFileRecorder::onRead(pa_stream* stream, std::size_t, void* raw) {
    auto* self = static_cast<PulseAudioFileRecorder*>(raw);
    const void* data = nullptr;
    std::size_t bytes = 0;
    const std::size_t channels = self->format_.channelCount;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
        // Data arriving while not recording, and holes without data, are dropped unused.
        if (data && self->recording_ && self->file_) {
            const auto* samples = static_cast<const float*>(data);
            const std::size_t frames = bytes / (sizeof(float) * channels);
            self->gathered_.insert(self->gathered_.end(), samples, samples + frames * channels);
            // The file is written once a chunk's worth has gathered, so each write covers about a
            // tenth of a second.
            if (self->gathered_.size() >= self->writeSamples_) self->writeGatheredLocked();
            if (self->metering_) {
                double sum = 0;
                for (std::size_t i = 0; i < frames; ++i) {
                    const double s = samples[i * channels];
                    sum += s * s;
                }
                std::lock_guard lock(self->meterMutex_);
                self->sumSquares_ += sum;
                self->samples_ += static_cast<std::size_t>(frames);
            }
            // A copy: the listener may be cleared while it runs.
            if (const Listener listener = self->listener_) listener(samples, frames, channels);
        }
        pa_stream_drop(stream);
    }
}

}  // namespace zd
