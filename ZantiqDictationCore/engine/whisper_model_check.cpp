#include "engine/whisper_model_check.h"

#include <ggml.h>

#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <system_error>

namespace zd {

namespace {

using Verdict = WhisperModelCheck::Verdict;
using Check = WhisperModelCheck;

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr std::int32_t kQuantizationVersionFactor = 1000;
constexpr std::int32_t kMaxQuantizationVersion = GGML_QNT_VERSION;

// Sequential reads over the model, with the number of bytes left always known, so that no length
// read from the file is trusted before the file is known to hold it.
class Source {
public:
    virtual ~Source() = default;
    virtual bool read(void* out, std::size_t count) = 0;
    virtual bool skip(std::uint64_t count) = 0;
    virtual std::uint64_t remaining() const = 0;

    bool i32(std::int32_t& value) {
        unsigned char b[4];
        if (!read(b, sizeof b)) return false;
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                          static_cast<std::uint32_t>(b[2]) << 16 |
                                          static_cast<std::uint32_t>(b[3]) << 24);
        return true;
    }
    bool u32(std::uint32_t& value) {
        std::int32_t v;
        if (!i32(v)) return false;
        value = static_cast<std::uint32_t>(v);
        return true;
    }
};

class MemorySource : public Source {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    bool read(void* out, std::size_t count) override {
        if (count > remaining()) return false;
        std::memcpy(out, bytes_.data() + position_, count);
        position_ += count;
        return true;
    }
    bool skip(std::uint64_t count) override {
        if (count > remaining()) return false;
        position_ += static_cast<std::size_t>(count);
        return true;
    }
    std::uint64_t remaining() const override { return bytes_.size() - position_; }

private:
    std::string_view bytes_;
    std::size_t position_ = 0;
};

class FileSource : public Source {
public:
    FileSource(std::ifstream& in, std::uint64_t size) : in_(in), size_(size) {}
    bool read(void* out, std::size_t count) override {
        if (count > remaining()) return false;
        if (!in_.read(static_cast<char*>(out), static_cast<std::streamsize>(count))) return false;
        position_ += count;
        return true;
    }
    bool skip(std::uint64_t count) override {
        if (count > remaining()) return false;
        position_ += count;
        return static_cast<bool>(in_.seekg(static_cast<std::streamoff>(position_)));
    }
    std::uint64_t remaining() const override { return size_ - position_; }

private:
    std::ifstream& in_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

bool within(std::int32_t value, std::int32_t low, std::int32_t high) { return value >= low && value <= high; }

// The weight types whisper's converter and quantiser write (ftype without the quantisation
// version), with the ggml type of the big matrices.
bool weightType(std::int32_t ftype, ggml_type& type) {
    switch (ftype) {
        case GGML_FTYPE_ALL_F32:
        case GGML_FTYPE_MOSTLY_F16:
        case GGML_FTYPE_MOSTLY_Q4_0:
        case GGML_FTYPE_MOSTLY_Q4_1:
        case GGML_FTYPE_MOSTLY_Q5_0:
        case GGML_FTYPE_MOSTLY_Q5_1:
        case GGML_FTYPE_MOSTLY_Q8_0:
        case GGML_FTYPE_MOSTLY_Q2_K:
        case GGML_FTYPE_MOSTLY_Q3_K:
        case GGML_FTYPE_MOSTLY_Q4_K:
        case GGML_FTYPE_MOSTLY_Q5_K:
        case GGML_FTYPE_MOSTLY_Q6_K:
            type = ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(ftype));
            return true;
        default:
            return false;
    }
}

struct HyperParameters {
    std::int32_t vocab, audioContext, audioState, audioHeads, audioLayers, textContext, textState, textHeads,
        textLayers, mels, ftype;
};

Verdict check(Source& in) {
    std::uint32_t magic;
    if (!in.u32(magic) || magic != kMagic) return Verdict::damaged;

    HyperParameters h{};
    for (std::int32_t* field : {&h.vocab, &h.audioContext, &h.audioState, &h.audioHeads, &h.audioLayers,
                                &h.textContext, &h.textState, &h.textHeads, &h.textLayers, &h.mels, &h.ftype}) {
        if (!in.i32(*field)) return Verdict::damaged;
    }
    if (!within(h.vocab, Check::kMinVocab, Check::kMaxVocab)) return Verdict::damaged;
    if (h.audioContext != Check::kAudioContext || h.textContext != Check::kTextContext) return Verdict::damaged;
    // Cross-attention needs one width for both halves; every head takes an equal share of it.
    if (!within(h.audioState, 1, Check::kMaxState) || h.textState != h.audioState) return Verdict::damaged;
    if (!within(h.audioHeads, 1, Check::kMaxHeads) || h.audioState % h.audioHeads != 0) return Verdict::damaged;
    if (!within(h.textHeads, 1, Check::kMaxHeads) || h.textState % h.textHeads != 0) return Verdict::damaged;
    if (!within(h.audioLayers, 1, Check::kMaxLayers) || !within(h.textLayers, 1, Check::kMaxLayers)) {
        return Verdict::damaged;
    }
    if (h.mels != 80 && h.mels != 128) return Verdict::damaged;
    if (h.ftype < 0 || h.ftype / kQuantizationVersionFactor > kMaxQuantizationVersion) return Verdict::damaged;
    ggml_type wtype;
    if (!weightType(h.ftype % kQuantizationVersionFactor, wtype)) return Verdict::damaged;
    // Matrix rows are whole quantisation blocks.
    if (h.audioState % ggml_blck_size(wtype) != 0) return Verdict::damaged;

    // The mel filter bank: the loader sizes it from these two and the spectrogram indexes it with
    // the model's own band count and the FFT's bin count.
    std::int32_t filterMels, filterBins;
    if (!in.i32(filterMels) || !in.i32(filterBins)) return Verdict::damaged;
    if (filterMels != h.mels || filterBins != Check::kFftBins) return Verdict::damaged;
    if (!in.skip(static_cast<std::uint64_t>(filterMels) * filterBins * sizeof(float))) return Verdict::damaged;

    // The vocabulary: the loader adds what the file leaves out, up to the header's size.
    std::int32_t tokens;
    if (!in.i32(tokens) || !within(tokens, 0, h.vocab)) return Verdict::damaged;
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::uint32_t length;
        if (!in.u32(length) || length > Check::kMaxTokenBytes || !in.skip(length)) return Verdict::damaged;
    }

    // The tensor table: exactly the tensors the loader builds for these dimensions, each of a
    // shape and type it can hold, each wholly inside the file. (A file without tensors loads as
    // an "empty" model that never hears anything: for the user, that is a damaged download.)
    const std::int64_t expectedTensors = 11 + 15 * static_cast<std::int64_t>(h.audioLayers) +
                                         24 * static_cast<std::int64_t>(h.textLayers);
    const ggml_type convType = wtype == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
    std::set<std::string> names;
    while (in.remaining() > 0) {
        std::int32_t dims, nameLength, type;
        if (!in.i32(dims) || !in.i32(nameLength) || !in.i32(type)) return Verdict::damaged;
        if (!within(dims, 1, 3) || !within(nameLength, 1, Check::kMaxTensorNameBytes)) return Verdict::damaged;
        if (type != GGML_TYPE_F32 && type != convType && type != wtype) return Verdict::damaged;
        const auto tensorType = static_cast<ggml_type>(type);
        std::int64_t elements = 1;
        std::int32_t rowLength = 0;
        for (std::int32_t d = 0; d < dims; ++d) {
            std::int32_t extent;
            if (!in.i32(extent) || extent < 1) return Verdict::damaged;
            if (d == 0) rowLength = extent;
            elements *= extent;
            // The loader counts elements in 32 bits.
            if (elements > std::numeric_limits<std::int32_t>::max()) return Verdict::damaged;
        }
        if (rowLength % ggml_blck_size(tensorType) != 0) return Verdict::damaged;
        std::string name(static_cast<std::size_t>(nameLength), '\0');
        if (!in.read(name.data(), name.size()) || !names.insert(std::move(name)).second) return Verdict::damaged;
        const std::uint64_t bytes = static_cast<std::uint64_t>(elements) / ggml_blck_size(tensorType) *
                                    ggml_type_size(tensorType);
        if (!in.skip(bytes)) return Verdict::damaged;
    }
    if (static_cast<std::int64_t>(names.size()) != expectedTensors) return Verdict::damaged;

    return wtype == GGML_TYPE_F32 ? Verdict::unsupportedType : Verdict::supported;
}

}  // namespace

WhisperModelCheck::Verdict WhisperModelCheck::checkFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return Verdict::damaged;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return Verdict::damaged;
    std::ifstream in(path, std::ios::binary);
    if (!in) return Verdict::damaged;
    FileSource source(in, size);
    return check(source);
}

WhisperModelCheck::Verdict WhisperModelCheck::checkBytes(std::string_view bytes) {
    MemorySource source(bytes);
    return check(source);
}

}  // namespace zd
