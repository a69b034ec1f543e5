/*
 * Writes a test model in the legacy ggml layout whisper.cpp loads: a magic and hyperparameters,
 * the mel filter bank, the vocabulary, then each tensor behind its own header. write checks the
 * options and builds the vocabulary. In scripted mode it also builds a Script of token dimensions
 * and edges. It then walks tensorList, fills each tensor according to the mode and encodes it as
 * f32 or f16. Empty mode stops after the vocabulary, random mode draws splitmix64 values seeded
 * per tensor name, and scripted mode sets a few tensors so decoding emits fixed words; FileWriter
 * carries all output and throws when opening or writing fails.
 */
#include "whisper_model_generator.h"

#include <whisper.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace zd {
namespace {

// Layout constants of the multilingual whisper models (n_vocab 51865, 99 languages).
constexpr int32_t kVocab = 51865;
constexpr int32_t kAudioCtx = 1500;
constexpr int32_t kTextCtx = 448;
constexpr int32_t kMels = 80;
constexpr int32_t kFftBins = 201;  // 400-point FFT at 16 kHz
// Special token ids of the multilingual vocabulary; the language tokens follow kTokenSot, so
// language number lang has id kTokenSot + 1 + lang.
constexpr int32_t kTokenEot = 50257;
constexpr int32_t kTokenSot = 50258;
constexpr int32_t kTokenTranslate = 50358;
constexpr int32_t kTokenTranscribe = 50359;
constexpr int32_t kTokenNoTimestamps = 50363;
// Scripted words take ids from here upward, above the 256 byte tokens, and the ids in between stay
// empty strings.
constexpr int32_t kFirstWordToken = 1000;

struct Tensor {
    std::string name;
    std::vector<int32_t> ne;  // ggml order: ne[0] is the contiguous dimension
    bool alwaysF32;           // 1-D tensors, conv biases and positional embeddings stay f32
    // The element count is the product of ne, so {384, 1500} gives 576000; the data vectors are
    // sized from it.
    size_t count() const {
        size_t n = 1;
        for (auto d : ne) n *= static_cast<size_t>(d);
        return n;
    }
};

// Tensors in the order a converted checkpoint lists them.
std::vector<Tensor> tensorList(int32_t n, int32_t layers) {
    std::vector<Tensor> t;
    // Self- and cross-attention share this layout; the key projection gets no bias tensor, unlike
    // query, value and out.
    auto attention = [&](const std::string& p) {
        t.push_back({p + ".query.weight", {n, n}, false});
        t.push_back({p + ".query.bias", {n}, true});
        t.push_back({p + ".key.weight", {n, n}, false});
        t.push_back({p + ".value.weight", {n, n}, false});
        t.push_back({p + ".value.bias", {n}, true});
        t.push_back({p + ".out.weight", {n, n}, false});
        t.push_back({p + ".out.bias", {n}, true});
    };
    auto mlp = [&](const std::string& p) {
        // The hidden width is 4n. Since ne[0] is contiguous, mlp.0.weight holds one row of n
        // inputs per hidden unit, and mlp.2.weight holds one row of 4n hidden values per output
        // dimension, which is how the scripted fills index them.
        t.push_back({p + ".mlp.0.weight", {n, 4 * n}, false});
        t.push_back({p + ".mlp.0.bias", {4 * n}, true});
        t.push_back({p + ".mlp.2.weight", {4 * n, n}, false});
        t.push_back({p + ".mlp.2.bias", {n}, true});
        t.push_back({p + ".mlp_ln.weight", {n}, true});
        t.push_back({p + ".mlp_ln.bias", {n}, true});
    };
    t.push_back({"encoder.positional_embedding", {n, kAudioCtx}, true});
    // A kernel of width 3 over the 80 mel bands; its 2-D bias {1, n} stays f32 like the other conv
    // bias.
    t.push_back({"encoder.conv1.weight", {3, kMels, n}, false});
    t.push_back({"encoder.conv1.bias", {1, n}, true});
    t.push_back({"encoder.conv2.weight", {3, n, n}, false});
    t.push_back({"encoder.conv2.bias", {1, n}, true});
    for (int i = 0; i < layers; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        attention(p + ".attn");
        t.push_back({p + ".attn_ln.weight", {n}, true});
        t.push_back({p + ".attn_ln.bias", {n}, true});
        mlp(p);
    }
    t.push_back({"encoder.ln_post.weight", {n}, true});
    t.push_back({"encoder.ln_post.bias", {n}, true});
    t.push_back({"decoder.positional_embedding", {n, kTextCtx}, true});
    // One row of n values per token id, so dimension d of token t sits at t*n + d.
    t.push_back({"decoder.token_embedding.weight", {n, kVocab}, false});
    for (int i = 0; i < layers; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i);
        attention(p + ".attn");
        t.push_back({p + ".attn_ln.weight", {n}, true});
        t.push_back({p + ".attn_ln.bias", {n}, true});
        attention(p + ".cross_attn");
        t.push_back({p + ".cross_attn_ln.weight", {n}, true});
        t.push_back({p + ".cross_attn_ln.bias", {n}, true});
        mlp(p);
    }
    t.push_back({"decoder.ln.weight", {n}, true});
    t.push_back({"decoder.ln.bias", {n}, true});
    return t;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isLayerNormWeight(const std::string& name) {
    // "ln.weight" covers attn_ln, cross_attn_ln, mlp_ln and decoder.ln, but encoder.ln_post.weight
    // ends differently and needs its own test.
    return endsWith(name, "ln.weight") || endsWith(name, "ln_post.weight");
}

// IEEE binary16 with round-to-nearest-even, written by hand so the bytes never depend on the
// compiler's or CPU's conversion.
uint16_t toHalf(float value) {
    const uint32_t f = std::bit_cast<uint32_t>(value);
    const uint32_t sign = (f >> 16) & 0x8000u;
    const uint32_t absf = f & 0x7fffffffu;
    // A NaN keeps a set quiet bit, so it stays a NaN after the mantissa is cut.
    if (absf >= 0x7f800000u) {  // inf or NaN
        return static_cast<uint16_t>(sign | 0x7c00u | (absf > 0x7f800000u ? 0x200u : 0u));
    }
    // This is the midpoint between 65504, the largest half, and 65536. The tie rounds to even,
    // which is upward here, so this value and every larger one become infinity.
    if (absf >= 0x477ff000u) return static_cast<uint16_t>(sign | 0x7c00u);  // overflows to inf
    if (absf < 0x38800000u) {                                                 // subnormal or zero
        // Values below 2^-25, half the smallest subnormal, round to a signed zero. 2^-25 itself
        // goes on, and the tie test below rounds it to even, which is zero.
        if (absf < 0x33000000u) return static_cast<uint16_t>(sign);
        const uint32_t mant = (absf & 0x7fffffu) | 0x800000u;
        // With the hidden bit restored, the shift scales the value to units of 2^-24. For 2^-15,
        // the exponent field is 112, the shift is 14 and the result is 0x200. A rounding carry may
        // reach 0x400, the smallest normal, which is already that number's encoding.
        const int shift = 126 - static_cast<int>(absf >> 23);  // 14..24
        uint32_t half = mant >> shift;
        const uint32_t rest = mant & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    // Drops 13 mantissa bits and rebiases the exponent from 127 to 15: 1.0f is 0x3f800000, which
    // gives 0x1fc00 minus 0x1c000, or 0x3c00. A rounding carry runs into the exponent as the
    // format requires.
    uint32_t half = ((absf >> 13) - (112u << 10));
    const uint32_t rest = absf & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return static_cast<uint16_t>(sign | half);
}

// splitmix64: a tiny generator whose sequence is the same on every platform.
struct Random {
    // Each call adds the fixed increment to state and mixes a copy of it, so equal seeds give
    // equal sequences.
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    float uniform(float limit) {  // in [-limit, limit)
        // The top 53 bits make a double in [0, 1), which is mapped linearly onto [-limit, limit).
        const double unit = static_cast<double>(next() >> 11) * 0x1.0p-53;
        return static_cast<float>((2.0 * unit - 1.0) * limit);
    }
};

uint64_t nameHash(const std::string& s) {
    // FNV-1a over the name's bytes. Mixed into the seed, it gives each tensor a stream of its own,
    // so a tensor's values depend only on the seed and its name, not on its place in the list or
    // on the layer count.
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// The Slaney mel filter bank (80 bands over a 400-point FFT at 16 kHz, area-normalised), the one
// the published models carry.
std::vector<float> melFilters() {
    auto hzToMel = [](double hz) {
        // The scale is linear below 1000 Hz at 200/3 Hz per mel and logarithmic above, and the two
        // lambdas invert each other.
        const double fsp = 200.0 / 3.0, minLogHz = 1000.0, minLogMel = minLogHz / fsp;
        const double logStep = std::log(6.4) / 27.0;
        return hz < minLogHz ? hz / fsp : minLogMel + std::log(hz / minLogHz) / logStep;
    };
    auto melToHz = [](double mel) {
        const double fsp = 200.0 / 3.0, minLogHz = 1000.0, minLogMel = minLogHz / fsp;
        const double logStep = std::log(6.4) / 27.0;
        return mel < minLogMel ? mel * fsp : minLogHz * std::exp(logStep * (mel - minLogMel));
    };
    const double sampleRate = 16000.0;
    std::vector<double> melF(kMels + 2);
    const double lo = hzToMel(0.0), hi = hzToMel(sampleRate / 2);
    // 82 edge frequencies are spaced evenly in mel from 0 Hz to 8000 Hz, the Nyquist limit. Band m
    // rises from edge m to edge m+1 and falls to edge m+2.
    for (int i = 0; i < kMels + 2; ++i) melF[i] = melToHz(lo + (hi - lo) * i / (kMels + 1));
    std::vector<float> out(static_cast<size_t>(kMels) * kFftBins);
    for (int m = 0; m < kMels; ++m) {
        // Scales each triangle by 2 over its width in Hz, so the wide high bands do not outweigh
        // the narrow low ones.
        const double enorm = 2.0 / (melF[m + 2] - melF[m]);
        for (int k = 0; k < kFftBins; ++k) {
            // Bin k of the 400-point FFT lies at 40k Hz, so bins 0..200 span 0..8000 Hz; the
            // output holds one band of 201 weights after another.
            const double f = k * sampleRate / 400.0;
            const double lower = (f - melF[m]) / (melF[m + 1] - melF[m]);
            const double upper = (melF[m + 2] - f) / (melF[m + 2] - melF[m + 1]);
            out[static_cast<size_t>(m) * kFftBins + k] = static_cast<float>(std::max(0.0, std::min(lower, upper)) * enorm);
        }
    }
    return out;
}

// The byte tokens in GPT-2's order: printable bytes first, then the rest. Token 220 is " ".
std::vector<std::string> byteTokens() {
    std::vector<int> order;
    for (int b = '!'; b <= '~'; ++b) order.push_back(b);
    for (int b = 0xa1; b <= 0xac; ++b) order.push_back(b);
    for (int b = 0xae; b <= 0xff; ++b) order.push_back(b);
    // The 188 printable bytes come first, then the other 68 in ascending order; the space, byte
    // 32, is the 33rd of those, so its index is 188 + 32 = 220.
    for (int b = 0; b < 256; ++b) {
        if (std::find(order.begin(), order.end(), b) == order.end()) order.push_back(b);
    }
    std::vector<std::string> tokens;
    // Each token is the raw single byte, 256 tokens in all.
    for (int b : order) tokens.emplace_back(1, static_cast<char>(b));
    return tokens;
}

// How the scripted model chains tokens. Every token that takes part gets its own dimension of the
// embedding; a hidden unit of decoder block 0's MLP fires only for its source token and moves the
// residual from the source's dimension to the target's, so the logits favour the target by a wide
// margin (far above the summed probability of all timestamp tokens, which whisper checks too).
// Attention weights are zero, so only the current token counts: the audio, the initial prompt
// and the position are ignored.
struct Script {
    // Dimensions are numbered from 0 in the order tokens are first added.
    std::map<int32_t, int32_t> dimension;            // token -> embedding dimension
    // Edge j is carried by hidden unit j of decoder block 0's MLP.
    std::vector<std::pair<int32_t, int32_t>> edges;  // source token -> target token
};

// Expects at least one word, since words - 1 is used below. The six special tokens take dimensions
// 0..5 and the words take the next ones, so one word uses 7 dimensions, and the edges number words
// + 4.
Script makeScript(size_t words, int32_t languageToken) {
    Script s;
    auto dim = [&](int32_t token) {
        if (!s.dimension.contains(token)) {
            const int32_t d = static_cast<int32_t>(s.dimension.size());
            s.dimension[token] = d;
        }
    };
    for (int32_t t : {kTokenSot, languageToken, kTokenTranscribe, kTokenTranslate, kTokenNoTimestamps, kTokenEot}) dim(t);
    for (size_t i = 0; i < words; ++i) dim(kFirstWordToken + static_cast<int32_t>(i));
    const int32_t first = kFirstWordToken;
    s.edges.push_back({kTokenSot, languageToken});  // language detection reads the logits after SOT
    s.edges.push_back({kTokenTranscribe, first});   // the last prompt token with timestamps
    s.edges.push_back({kTokenTranslate, first});
    s.edges.push_back({kTokenNoTimestamps, first});  // the last prompt token without them
    for (size_t i = 0; i + 1 < words; ++i) {
        s.edges.push_back({first + static_cast<int32_t>(i), first + static_cast<int32_t>(i + 1)});
    }
    s.edges.push_back({first + static_cast<int32_t>(words - 1), kTokenEot});
    return s;
}

class FileWriter {
public:
    // Opening truncates any existing file, and a failed open throws before anything is written.
    explicit FileWriter(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {
        if (!out_) throw std::runtime_error("cannot open " + path.string() + " for writing");
    }
    // Integers and floats are written in the host's byte order.
    void i32(int32_t v) { raw(&v, sizeof v); }
    void raw(const void* p, size_t n) { out_.write(static_cast<const char*>(p), static_cast<std::streamsize>(n)); }
    void close(const std::filesystem::path& path) {
        // A write error leaves the stream failed, so this single check after closing also reports
        // any earlier failed write.
        out_.close();
        if (!out_) throw std::runtime_error("failed writing " + path.string());
    }

private:
    std::ofstream out_;
};

}  // namespace

WhisperModelGenerator::WhisperModelGenerator(Options options) : options_(std::move(options)) {}

// Each search starts one past start, so every word after the first keeps the space before it.
// "hello world" gives "hello" and " world", while "a  b" gives "a", " " and " b", which write
// rejects.
std::vector<std::string> WhisperModelGenerator::scriptWords(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start + 1);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end;
    }
    return words;
}

void WhisperModelGenerator::write(const std::filesystem::path& path) const {
    const auto& o = options_;
    const int32_t n = o.state;
    // State 64 with 6 heads fails here because 64 % 6 is 4, while the tiny dimensions, 384 and 6,
    // pass.
    if (n < 16 || n % o.heads != 0 || o.heads < 1 || o.layers < 1) {
        throw std::invalid_argument("state must be at least 16 and divisible by heads; heads and layers at least 1");
    }
    std::vector<std::string> words;
    int32_t languageToken = 0;
    if (o.mode == Mode::Scripted) {
        words = scriptWords(o.text);
        if (words.empty()) throw std::invalid_argument("a scripted model needs a text");
        for (const auto& w : words) {
            if (w.empty() || w == " " || w.back() == ' ') {
                throw std::invalid_argument("the scripted text must not start or end with a space or hold two in a row");
            }
        }
        // Keeps the script's 6 + words dimensions within the n the embedding has, so state 16
        // holds at most 8 words.
        if (words.size() > static_cast<size_t>(n - 8)) {
            throw std::invalid_argument("a scripted model of state " + std::to_string(n) + " holds at most " +
                                        std::to_string(n - 8) + " words");
        }
        // whisper_lang_id gives the language's index in whisper.cpp's list, or a negative number
        // for an unknown code.
        const int lang = whisper_lang_id(o.language.c_str());
        if (lang < 0) throw std::invalid_argument("unknown language code '" + o.language + "'");
        languageToken = kTokenSot + 1 + lang;
    }

    FileWriter f(path);
    f.i32(0x67676d6c);
    // Hyperparameters in whisper.cpp's reading order: the vocabulary, then the audio context,
    // state, heads and layers, then the same four for text, then the mel bands. Audio and text
    // share state, heads and layers.
    for (int32_t v : {kVocab, kAudioCtx, n, o.heads, o.layers, kTextCtx, n, o.heads, o.layers, kMels}) f.i32(v);
    // ftype 0 stores f32 and 1 stores f16, the same codes that each tensor header repeats.
    f.i32(o.allF32 ? 0 : 1);

    const auto filters = melFilters();
    // The band count and the bin count come before the 80 x 201 floats.
    f.i32(kMels);
    f.i32(kFftBins);
    f.raw(filters.data(), filters.size() * sizeof(float));

    std::vector<std::string> vocab = byteTokens();
    if (o.mode == Mode::Scripted) {
        // Grows the 256 byte tokens to 1000 entries with empty strings, so word i lands at id 1000
        // + i, matching makeScript's numbering.
        vocab.resize(kFirstWordToken);  // unused ids in between stay empty
        vocab.insert(vocab.end(), words.begin(), words.end());
    }
    f.i32(static_cast<int32_t>(vocab.size()));
    for (const auto& w : vocab) {
        f.i32(static_cast<int32_t>(w.size()));
        f.raw(w.data(), w.size());
    }

    // An empty model carries the header, the filters and the vocabulary, but no tensors.
    if (o.mode == Mode::Empty) {
        f.close(path);
        return;
    }

    const Script script = o.mode == Mode::Scripted ? makeScript(words.size(), languageToken) : Script{};
    // Scale of the scripted chain: see Script. The hidden unit's threshold sits halfway between
    // the normalised value of a token's own dimension (sqrt(n-1)) and of any other (about 0).
    const float own = std::sqrt(static_cast<float>(n - 1));
    const float threshold = own / 2;
    const float move = 2.0f / (own - threshold);
    // Written into decoder.ln.weight, it multiplies every normalised residual value before the
    // logits.
    const float logitScale = 10.0f;

    std::vector<float> data;
    std::vector<uint16_t> half;
    for (const auto& t : tensorList(n, o.layers)) {
        // Every tensor starts at zero, so in scripted mode each tensor the branches below skip
        // stays zero, among them attention, positional embeddings and the encoder.
        data.assign(t.count(), 0.0f);
        if (o.mode == Mode::Random) {
            Random rng{o.seed ^ nameHash(t.name)};
            if (isLayerNormWeight(t.name)) {
                // Layer-norm weights fall in [0.9, 1.1).
                for (auto& v : data) v = 1.0f + rng.uniform(0.1f);
            } else {
                // The fan-in is ne[0], times ne[1] for 3-D convolutions. conv1 gives 3 x 80 = 240
                // and a limit of about 0.065, a 64-wide query weight gives 0.125, and 1-D tensors
                // use 0.02.
                size_t fanIn = static_cast<size_t>(t.ne[0]);
                if (t.ne.size() == 3) fanIn *= static_cast<size_t>(t.ne[1]);
                const float limit = t.ne.size() == 1 ? 0.02f : 1.0f / std::sqrt(static_cast<float>(fanIn));
                for (auto& v : data) v = rng.uniform(limit);
            }
        } else if (t.name == "decoder.ln.weight") {
            // This test comes before isLayerNormWeight, which also matches this name, so the final
            // norm gets logitScale rather than 1.
            std::fill(data.begin(), data.end(), logitScale);
        } else if (isLayerNormWeight(t.name)) {
            std::fill(data.begin(), data.end(), 1.0f);
        } else if (t.name == "decoder.token_embedding.weight") {
            // Token t's row has a single 1 at its own dimension, and tokens outside the script
            // keep all-zero rows.
            for (const auto& [token, d] : script.dimension) data[static_cast<size_t>(token) * n + d] = 1.0f;
        } else if (t.name == "decoder.blocks.0.mlp.0.weight") {
            // Hidden unit j reads the dimension of edge j's source token.
            for (size_t j = 0; j < script.edges.size(); ++j) data[j * n + script.dimension.at(script.edges[j].first)] = 1.0f;
        } else if (t.name == "decoder.blocks.0.mlp.0.bias") {
            // Holds the unit below zero unless its source's normalised value, about own, clears
            // threshold.
            for (size_t j = 0; j < script.edges.size(); ++j) data[j] = -threshold;
        } else if (t.name == "decoder.blocks.0.mlp.2.weight") {
            const size_t hidden = static_cast<size_t>(4 * n);
            for (size_t j = 0; j < script.edges.size(); ++j) {
                const auto [from, to] = script.edges[j];
                // The row is the output dimension and the column is the hidden unit: unit j adds
                // move to its target's dimension and takes move from its source's.
                data[static_cast<size_t>(script.dimension.at(to)) * hidden + j] += move;
                data[static_cast<size_t>(script.dimension.at(from)) * hidden + j] -= move;
            }
        }

        // Conv biases, positional embeddings and 1-D tensors stay f32 even in f16 files.
        const bool f32 = o.allF32 || t.alwaysF32;
        const std::string& name = t.name;
        // Each tensor header holds the dimension count, the name length and the type code, then
        // the dimensions; the name and the data follow.
        f.i32(static_cast<int32_t>(t.ne.size()));
        f.i32(static_cast<int32_t>(name.size()));
        f.i32(f32 ? 0 : 1);
        for (auto d : t.ne) f.i32(d);
        f.raw(name.data(), name.size());
        if (f32) {
            f.raw(data.data(), data.size() * sizeof(float));
        } else {
            half.resize(data.size());
            // Each value is rounded by toHalf, so the bytes are the same on every build.
            std::transform(data.begin(), data.end(), half.begin(), toHalf);
            f.raw(half.data(), half.size() * sizeof(uint16_t));
        }
    }
    // Closing is where write failures surface, as in FileWriter::close.
    f.close(path);
}

}  // namespace zd
