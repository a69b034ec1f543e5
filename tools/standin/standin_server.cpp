#include "standin_server.h"

#include "own_user_server.h"
#include "socket_activation.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

namespace zd::standin {

using json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

namespace {

// Cap on first and last names, in bytes of the text as sent: user_update refuses longer names, and
// accountFromForm cuts sign-in form values to this length.
constexpr std::size_t kMaxNameBytes = 255;
// 4 MiB (4,194,304 bytes), given to set_payload_max_length on both the service server and the
// pages server.
constexpr std::size_t kMaxRequestBytes = 4 * 1024 * 1024;
// How long a connection may stay open without starting a request, after its accept or an answer.
constexpr time_t kKeepAliveSeconds = 5;

// Returns the prefix followed by two lowercase hex digits per random byte: the default 24 bytes
// give 48 digits, so "sat_" yields a 52-character token; the 16-byte codes carry 32 digits.
std::string randomToken(const char* prefix, int bytes = 24) {
    std::vector<unsigned char> raw(static_cast<std::size_t>(bytes));
    RAND_bytes(raw.data(), bytes);
    static const char* hex = "0123456789abcdef";
    std::string out = prefix;
    for (unsigned char c : raw) {
        // High nibble first, so byte 0xA7 becomes "a7".
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// The file's SHA-256 in hex; empty when it cannot be read.
std::string sha256Hex(const std::filesystem::path& file) {
    // Binary mode, so the digest covers the bytes exactly as stored.
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 16);
    // The last read is usually short and sets eof, but gcount still reports its bytes, so the tail
    // is hashed before the loop ends.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    // bad() marks a real read error; a normal end of file sets only eof and fail, and the hash is
    // still returned.
    if (in.bad()) {
        EVP_MD_CTX_free(ctx);
        return {};
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// URL-safe base64 without padding: each 3 bytes become 4 characters. A 32-byte SHA-256 gives 10
// full groups (40 characters) plus 2 leftover bytes (3 characters), so 43 characters.
std::string base64Url(const unsigned char* data, std::size_t size) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, so sizes below 3 do not wrap the unsigned
    // subtraction.
    for (; i + 2 < size; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // A leftover byte gives 2 characters and two leftover bytes give 3; no '=' is appended.
    if (size - i == 1) {
        unsigned v = data[i] << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
    } else if (size - i == 2) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
    }
    return out;
}

// The S256 challenge of a PKCE verifier: base64url of its SHA-256. The token endpoint compares
// this with the code_challenge that /dev/google/continue stored with the code.
std::string pkceChallenge(const std::string& verifier) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(verifier.data(), verifier.size(), md, &len, EVP_sha256(), nullptr);
    return base64Url(md, len);
}

// Escapes the five characters that change meaning in HTML text or in a quoted attribute value;
// used for page titles, hidden form values and the callback links.
std::string htmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Keeps letters, digits and "-_.~" and writes every other byte as %XX in uppercase hex, so "a b"
// becomes "a%20b". Used for state values and model file names in URLs.
std::string percentEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Compares dotted version texts numerically ("1.10" > "1.9").
int compareVersions(const std::string& a, const std::string& b) {
    // Splits both texts at dots and compares part by part; a part that is missing, or does not
    // start with a number, counts as 0, so "1.2" equals "1.2.0". For "1.10" against "1.9" the
    // first parts tie at 1, then 10 > 9 gives 1.
    std::istringstream sa(a), sb(b);
    std::string pa, pb;
    while (true) {
        bool ha = static_cast<bool>(std::getline(sa, pa, '.'));
        bool hb = static_cast<bool>(std::getline(sb, pb, '.'));
        // The loop ends only once both texts are used up; the shorter one keeps contributing zeros
        // until then.
        if (!ha && !hb) return 0;
        long va = ha ? std::strtol(pa.c_str(), nullptr, 10) : 0;
        long vb = hb ? std::strtol(pb.c_str(), nullptr, 10) : 0;
        if (va != vb) return va < vb ? -1 : 1;
    }
}

// Request bodies nest a few levels; anything deeper is refused before it is parsed, so that
// nothing downstream (copies, dumps) recurses once per level of a hostile body.
constexpr int kMaxJsonDepth = 64;

// `redirect` with `query` appended as its (further) query parameters.
std::string withQuery(const std::string& redirect, const std::string& query) {
    return redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + query;
}

// Sets the status and a JSON body; every JSON answer in this file goes through here.
void sendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void sendMessage(httplib::Response& res, int status, const std::string& message) {
    sendJson(res, status, json{{"message", message}});
}

// Answers 422 with a field-keyed "errors" object whose values are arrays of messages, the shape
// each handler's validation builds up before calling this.
void sendValidation(httplib::Response& res, json errors) {
    sendJson(res, 422, json{{"message", "The given data was invalid."}, {"errors", std::move(errors)}});
}

// Language code to display name, built once. With ordered_json, model_languages keeps this order
// in its answer.
const std::vector<std::pair<std::string, std::string>>& languageList() {
    static const std::vector<std::pair<std::string, std::string>> list = {
        {"auto", "Auto-Detect Language"}, {"en", "English"},   {"de", "German"},
        {"fr", "French"},                 {"es", "Spanish"},   {"it", "Italian"},
        {"nl", "Dutch"},                  {"pt", "Portuguese"}, {"pl", "Polish"},
        {"sv", "Swedish"},                {"da", "Danish"},    {"no", "Norwegian"},
        {"fi", "Finnish"},                {"cs", "Czech"},     {"tr", "Turkish"},
        {"ru", "Russian"},                {"uk", "Ukrainian"}, {"ja", "Japanese"},
        {"zh", "Chinese"},                {"ko", "Korean"},
    };
    return list;
}

// Why binding host:port fails, asked of the system again: httplib only says that it did.
std::string bindFailure(const std::string& host, int port) {
    // IPv4 only: a host that is not dotted IPv4 text, such as "localhost", gets the generic reason
    // without any probe.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return "the address cannot be bound";
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return std::strerror(errno);
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    std::string reason = "the address cannot be bound";
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // When the probe binds successfully, the generic reason is kept, because the system no
        // longer shows what stopped the server.
        reason = errno == EADDRINUSE ? "the port is in use (is another stand-in running?)" : std::strerror(errno);
    }
    ::close(sock);
    return reason;
}

}  // namespace

// Reads "kind[:times][@delayMs]": "@" is split off first, then ":". "server_error:2@500" gives
// delay 500 ms, times 2, kind server_error; "slow:*" gives times -1. std::stoi takes leading
// digits ("5x" reads as 5) and throws on text without a number or out of range, which gives
// nullopt here.
std::optional<Fault> parseFault(const std::string& text) {
    static const std::vector<std::string> kinds = {"unauthorized", "forbidden", "validation",
                                                   "validation_bare", "server_error", "html",
                                                   "malformed", "empty", "slow"};
    Fault fault;
    std::string rest = text;
    if (auto at = rest.find('@'); at != std::string::npos) {
        try {
            fault.delayMs = std::stoi(rest.substr(at + 1));
        } catch (...) {
            return std::nullopt;
        }
        // The delay part is cut off before the ":" search, so a colon can only be read as part of
        // the kind and times.
        rest.resize(at);
    }
    if (auto colon = rest.find(':'); colon != std::string::npos) {
        std::string times = rest.substr(colon + 1);
        if (times == "*") {
            fault.times = -1;
        } else {
            try {
                fault.times = std::stoi(times);
            } catch (...) {
                return std::nullopt;
            }
        }
        rest.resize(colon);
    }
    // The remaining text must equal one of the nine kinds exactly; any leftover character refuses
    // the whole spec.
    if (std::find(kinds.begin(), kinds.end(), rest) == kinds.end()) return std::nullopt;
    fault.kind = rest;
    return fault;
}

// The pages a browser is sent to (the sign-in pages and the legal pages), served on the pages'
// own loopback port when the service is on a socket. The token exchange is the program's.
bool forBrowser(const std::string& path) {
    // Both pre-routing handlers use this test: on the socket it picks the GETs to redirect, and on
    // the pages server the only requests let through. /dev/google/token is a POST from the program
    // and stays on the service.
    return (path.starts_with("/dev/") && path != "/dev/google/token") || path.starts_with("/legal/");
}

bool isLoopbackRedirectUri(const std::string& uri) {
    const std::string scheme = "http://";
    if (uri.size() > 2048 || uri.compare(0, scheme.size(), scheme) != 0) return false;
    for (const unsigned char c : uri) {
        if (c <= 0x20 || c >= 0x7f || c == '\\' || c == '#') return false;
    }
    const auto authorityEnd = uri.find_first_of("/?", scheme.size());
    const std::string authority =
        uri.substr(scheme.size(), authorityEnd == std::string::npos ? std::string::npos : authorityEnd - scheme.size());
    std::string host;
    std::string rest;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) return false;
        // The brackets stay part of the host, so an IPv6 host is compared as "[::1]".
        host = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) rest = authority.substr(colon);
    }
    // Exact, case-sensitive comparison: "LOCALHOST" or "127.1" is refused.
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return false;
    if (rest.empty()) return true;
    // Only ":<port>" may follow the host; user information ("host:port@elsewhere") fails here.
    const std::string port = rest.substr(1);
    if (rest.front() != ':' || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    // At most five digits, so std::stoi cannot go out of range here.
    const int number = std::stoi(port);
    // Port 0 and anything above 65535 (for example "70000") are refused.
    return number > 0 && number <= 65535;
}

// Walks the text once and counts opening brackets outside strings, following backslash escapes so
// that \" does not end a string. It does not check that the text is valid JSON; it only stops the
// parse of a body deeper than the limit: with limit 64, the 65th unclosed '[' returns false.
bool jsonNestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// The service's endpoints: a name, the HTTP method, the path without its leading slash, and
// whether a bearer token is required. addServiceRoute registers handlers from this table and
// endpointConfiguration describes it to the program; the names are also the keys of faults, counts
// and lastBodies.
const std::vector<EndpointRoute>& endpointRoutes() {
    static const std::vector<EndpointRoute> routes = {
        {"completion_process_with_usage", "POST", "api/v1/completion/process", true},
        {"feedback_store", "POST", "api/v1/feedback", true},
        {"model_index", "POST", "api/v1/models", true},
        {"model_download_url", "POST", "api/v1/models/download-url", true},
        {"model_by_ram", "POST", "api/v1/models/by-ram", true},
        {"model_languages", "GET", "api/v1/models/languages", true},
        {"update_check_version", "GET", "api/v1/app/version-check", false},
        {"oauth_callback", "POST", "api/v1/oauth/callback", false},
        {"auth_api_token", "POST", "api/v1/auth/api-token", false},
        {"user_show", "GET", "api/v1/user", true},
        {"user_update", "PUT", "api/v1/user", true},
        {"user_delete", "DELETE", "api/v1/user", true},
    };
    return routes;
}

// A one-time code waiting to be exchanged. provider is "apple" for codes oauth_callback accepts
// and "google-code" for codes only the token endpoint accepts.
struct PendingCode {
    std::string provider;
    Account account;
    // Google authorisation codes only: the PKCE challenge and the redirect they were issued for.
    std::string challenge;
    std::string redirectUri;
};

// A catalogue entry: the JSON the API returns for a model, and the memory in GiB it needs, which
// model_by_ram compares with the request's "ram".
struct ModelEntry {
    json model;
    std::int64_t minRamGb = 0;
};

// All server data behind StandinServer. options is set in the constructor and only read
// afterwards; the maps below are touched only under mutex.
struct StandinServer::State {
    Options options;
    // Both serve this user's processes only (see OwnUserServer).
    OwnUserServer server;
    // Runs server.listen_after_bind; started last in start() and joined in stop().
    std::thread thread;
    // The TCP port the service listens on; 0 when it listens on a UNIX socket.
    int port = 0;
    // On a UNIX socket: the browser's sign-in pages, on loopback.
    std::unique_ptr<OwnUserServer> pages;
    std::thread pagesThread;
    // The loopback port of the pages server; used only when onSocket() is true.
    int pagesPort = 0;

    // Mutable so the const readers (requestCount, lastBody, hasAccount) can lock it too.
    mutable std::mutex mutex;
    std::map<std::string, Account> accounts;                  // by email
    std::map<std::string, PendingCode> codes;                 // one-time provider codes
    // Filled by issueCode, /_control/code and the token endpoint; oauth_callback looks tokens up
    // here without removing them.
    std::map<std::string, Account> googleIdTokens;            // ID tokens the fake Google issued
    // Keyed by tokenKey of the token, so the token text itself is held only by the client and in
    // the answer that issued it.
    std::map<std::string, std::string> refreshTokens;         // token key -> email
    // Token key to the account's email and the moment the token stops working; authenticate needs
    // now to be strictly before it.
    std::map<std::string, std::pair<std::string, Clock::time_point>> apiTokens;  // token key -> email, expiry
    std::optional<StandinStore> store;                         // absent: accounts live in memory only
    // Endpoint name to planned fault; starts as options.faults and changes through setFault,
    // /_control/fault and playFault's countdown.
    std::map<std::string, Fault> faults;
    // When set, every completion answers with this text instead of echoing the request.
    std::optional<std::string> completionAnswer;
    // Every request to a service endpoint counts here, including those a fault answered or
    // authentication refused.
    std::map<std::string, int> counts;
    // The last parsed body per endpoint, kept even when it is not an object, so a test can read
    // what was sent.
    std::map<std::string, json> lastBodies;
    // A model's hash stays valid only while the file's size and modification time both match those
    // recorded with it.
    struct HashCacheEntry {
        std::uintmax_t size;
        std::filesystem::file_time_type mtime;
        std::string hash;
    };
    std::map<std::string, HashCacheEntry> hashCache;

    // True when the service listens on a UNIX socket: a --socket path, or an adopted socket
    // start() found to be a UNIX one.
    bool onSocket() const { return !options.socketPath.empty() || socketActivatedUnix; }
    bool socketActivatedUnix = false;
    std::string baseUrl() const {
        return onSocket() ? "http://" + options.socketHost : "http://" + options.host + ":" + std::to_string(port);
    }
    // Where a browser goes: the pages server's loopback origin on a socket, the service itself
    // otherwise.
    std::string pagesUrl() const {
        return onSocket() ? "http://127.0.0.1:" + std::to_string(pagesPort) : baseUrl();
    }

    // Writes the accounts and tokens to the accounts file, when there is one. A failed write is
    // reported and the server goes on from memory; the next change tries again.
    void saveLocked() {
        // The caller holds mutex; without an accounts file this returns at once. Each save writes
        // the whole set of accounts and tokens, not only what changed.
        if (!store) return;
        if (auto saved = store->save(StoredState{accounts, refreshTokens, apiTokens}); !saved)
            std::cerr << "zd-standin: " << saved.error() << std::endl;
    }

    // Caller holds mutex. Mints an API token that expires tokenLifetime seconds from now and a
    // refresh token that does not expire, records both by key and saves; the answer is the only
    // place the token texts appear. With tokenLifetime 3600, api_token_expires_in is 3600.
    json issueTokensLocked(const std::string& email) {
        std::string api = randomToken("sat_");
        std::string refresh = randomToken("srt_");
        apiTokens[tokenKey(api)] = {email, Clock::now() + std::chrono::seconds(options.tokenLifetime)};
        refreshTokens[tokenKey(refresh)] = email;
        saveLocked();
        return json{{"api_token", api},
                    {"api_token_expires_in", options.tokenLifetime},
                    {"refresh_token", refresh}};
    }

    // Counts the request and plays a planned fault; true when the fault has answered.
    bool playFault(const std::string& endpoint, httplib::Response& res) {
        // The fault is copied under the lock and played after it is released, so a delay holds up
        // only this request. A positive times counts down and the fault is erased when it reaches
        // 0; times of 0 or less (-1 for "*") leave it in place until cleared. With times 2, the
        // first request leaves 1, the second erases it, and the third runs normally.
        Fault fault;
        {
            std::lock_guard lock(mutex);
            ++counts[endpoint];
            auto it = faults.find(endpoint);
            if (it == faults.end()) return false;
            fault = it->second;
            if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
        }
        // The delay applies to every kind; for "slow" it is all there is, and the real handler
        // then answers.
        if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
        if (fault.kind == "slow") return false;
        if (fault.kind == "unauthorized") {
            sendMessage(res, 401, "Unauthenticated.");
        } else if (fault.kind == "forbidden") {
            sendMessage(res, 403, "Forbidden.");
        } else if (fault.kind == "validation") {
            sendValidation(res, json{{"field", json::array({"The field is invalid."})}});
        } else if (fault.kind == "validation_bare") {
            sendMessage(res, 422, "Unprocessable.");
        } else if (fault.kind == "server_error") {
            sendMessage(res, 500, "Server Error");
        } else if (fault.kind == "html") {
            res.status = 502;
            res.set_content("<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
        } else if (fault.kind == "malformed") {
            // A 200 whose JSON body is cut off, to exercise the client's parse error path.
            res.status = 200;
            res.set_content("{\"completion\": \"unterminated", "application/json");
        } else if (fault.kind == "empty") {
            // A 200 with no body at all.
            res.status = 200;
        }
        return true;
    }

    // The account of the request's bearer token, or an answer 401.
    std::optional<std::string> authenticate(const httplib::Request& req, httplib::Response& res) {
        // The prefix "Bearer " is matched case-sensitively at the start of the header. A token
        // passes only if its key is known, its expiry is still ahead, and its account still
        // exists; the answer is the account's email.
        const std::string header = req.get_header_value("Authorization");
        const std::string prefix = "Bearer ";
        if (header.rfind(prefix, 0) == 0) {
            std::lock_guard lock(mutex);
            auto it = apiTokens.find(tokenKey(header.substr(prefix.size())));
            if (it != apiTokens.end() && Clock::now() < it->second.second &&
                accounts.count(it->second.first)) {
                return it->second.first;
            }
        }
        sendMessage(res, 401, "Unauthenticated.");
        return std::nullopt;
    }

    // Parses a JSON object body; answers 422 (or 400 for broken JSON) when it is none.
    std::optional<json> objectBody(const std::string& endpoint, const httplib::Request& req,
                                   httplib::Response& res) {
        // Checks run in this order: too deep 400, not JSON 400, then the body is recorded, then a
        // non-object 422. Parsing with exceptions off yields a discarded value instead of
        // throwing.
        if (!jsonNestingWithin(req.body, kMaxJsonDepth)) {
            sendMessage(res, 400, "JSON body nested too deeply.");
            return std::nullopt;
        }
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded()) {
            sendMessage(res, 400, "Malformed JSON body.");
            return std::nullopt;
        }
        {
            std::lock_guard lock(mutex);
            lastBodies[endpoint] = body;
        }
        if (!body.is_object()) {
            sendValidation(res, json{{"body", json::array({"The body must be an object."})}});
            return std::nullopt;
        }
        return body;
    }

    // Rebuilt on every call from the models folder; none when the folder is unset or missing. An
    // optional catalogue.json holding an array of objects, each keyed by its "file", overrides the
    // fields worked out below; a catalogue that is unreadable, too deep or not an array is
    // ignored.
    std::vector<ModelEntry> catalogue() {
        std::vector<ModelEntry> entries;
        if (options.modelsDir.empty() || !std::filesystem::is_directory(options.modelsDir)) return entries;
        json extra = json::object();
        if (std::ifstream in(options.modelsDir / "catalogue.json"); in) {
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            json list = jsonNestingWithin(text, kMaxJsonDepth) ? json::parse(text, nullptr, false) : json();
            if (list.is_array()) {
                for (auto& item : list) {
                    if (item.is_object() && item.contains("file") && item["file"].is_string())
                        extra[item["file"].get<std::string>()] = item;
                }
            }
        }
        // Model files only: whisper.cpp's ggml files are "*.bin"; a download still under way
        // ("*.bin.part", "*.crdownload"), notes and hidden files are left out.
        struct Found {
            std::filesystem::path path;
            std::uintmax_t size;
            std::filesystem::file_time_type mtime;
        };
        std::vector<Found> files;
        std::error_code ec;
        // With the error code overload a folder that cannot be read gives an empty range, so no
        // models, instead of an exception.
        for (auto& entry : std::filesystem::directory_iterator(options.modelsDir, ec)) {
            const std::string name = entry.path().filename().string();
            // The length test refuses a bare ".bin"; "ggml-base.bin.part" fails ends_with and a
            // name starting with '.' is hidden.
            if (name.size() <= 4 || name[0] == '.' || !name.ends_with(".bin")) continue;
            // The file may go away while the folder is read: skip it then.
            std::error_code fileError;
            if (!entry.is_regular_file(fileError)) continue;
            Found found{entry.path(), entry.file_size(fileError), {}};
            if (!fileError) found.mtime = entry.last_write_time(fileError);
            if (!fileError) files.push_back(std::move(found));
        }
        // Smallest file first, ties broken by name. order counts up in this sequence, so a bigger
        // model gets a bigger order: files of 75 MB and 142 MB get orders 1 and 2.
        std::sort(files.begin(), files.end(), [](const Found& a, const Found& b) {
            if (a.size != b.size) return a.size < b.size;
            return a.path.filename() < b.path.filename();
        });
        std::int64_t order = 0;
        for (auto& entry : files) {
            const std::string file = entry.path.filename().string();
            const auto size = entry.size;
            const auto mtime = entry.mtime;
            std::string hash;
            {
                std::lock_guard lock(mutex);
                auto cached = hashCache.find(file);
                if (cached != hashCache.end() && cached->second.size == size && cached->second.mtime == mtime)
                    hash = cached->second.hash;
            }
            // Computed outside the lock; two requests may both digest the same new file, and the
            // second store writes the same value again.
            if (hash.empty()) {
                // A real model takes seconds to digest: not under the lock every request needs.
                hash = sha256Hex(entry.path);
                // A file that cannot be read is left out and takes no order number.
                if (hash.empty()) continue;
                std::lock_guard lock(mutex);
                hashCache[file] = {size, mtime, hash};
            }
            ++order;
            std::string stem = entry.path.stem().string();
            // An empty object when catalogue.json does not list the file, so each value() below
            // falls back to its default.
            const json meta = extra.value(file, json::object());
            ModelEntry model;
            // Defaults from the file's stem: "ggml-base.en" gives language_support "en",
            // "ggml-base-q5_1" gives is_quantized true, and name is the stem itself.
            model.model = json{
                {"name", meta.value("name", stem)},
                {"language_support", meta.value("language_support",
                                                stem.find(".en") != std::string::npos ? "en" : "multilingual")},
                {"size", static_cast<std::int64_t>(size)},
                {"is_quantized", meta.value("is_quantized", stem.find("-q") != std::string::npos)},
                {"file", file},
                {"hash", hash},
                {"order", meta.value("order", order)},
                {"download_url", baseUrl() + "/models/" + percentEncode(file)},
            };
            // Without a catalogue entry a model wants four times its size in memory.
            const double gib = 1024.0 * 1024.0 * 1024.0;
            // catalogue.json's min_ram_gb wins; otherwise ceil(size × 4 / 2^30). A
            // 142,000,000-byte file gives 568,000,000 / 1,073,741,824 ≈ 0.53, so 1; a 1.5 GiB file
            // gives 6.
            model.minRamGb = meta.value("min_ram_gb",
                                        static_cast<std::int64_t>(std::ceil(static_cast<double>(size) * 4 / gib)));
            entries.push_back(std::move(model));
        }
        return entries;
    }

    // Installed as the logger of both servers; --quiet silences it.
    void log(const httplib::Request& req, const httplib::Response& res) const {
        if (options.quiet) return;
        // Paths only: queries and bodies may carry codes and tokens.
        std::cerr << "zd-standin: " << req.method << " " << req.path << " -> " << res.status << std::endl;
    }

    void routes();
    // The service's endpoints, each under its route's method and path and behind its faults.
    void serviceRoutes();
    // The name must appear in endpointRoutes. Registers the handler under the route's method and
    // "/"-prefixed path, wrapped so that counting and playFault come before the handler's own
    // authentication and body checks.
    void addServiceRoute(const std::string& name, httplib::Server::Handler handler);
    void signInRoutes();
    void completionRoutes();
    void modelRoutes();
    void accountRoutes();
    // The pages and endpoints of the stand-in sign-in providers.
    void devRoutes(httplib::Server& target);
    void appleSignInRoutes(httplib::Server& target);
    void googleSignInRoutes(httplib::Server& target);
    void googleTokenRoute(httplib::Server& target);
    void legalRoutes(httplib::Server& target);
    // Why no model is offered, and what to put where so that one is.
    std::string noModelMessage() const {
        if (options.modelsDir.empty()) return "No model is available: this stand-in was started without a models folder (--models).";
        return "No model is available. Put a whisper.cpp model file (for example a downloaded ggml-base.bin) into " +
               options.modelsDir.string() + ", then choose the language again.";
    }
    void pagesRoutes();
    void controlRoutes();
};

// Routes are registered here, before start() binds anything.
StandinServer::StandinServer(Options options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    state_->faults = state_->options.faults;
    state_->routes();
}

// Stopping here joins the listening threads before State, which their lambdas point into, is
// destroyed.
StandinServer::~StandinServer() { stop(); }

// Throws std::runtime_error on any failure: an unreadable accounts file, a UNIX socket that cannot
// be made, a socket that cannot be adopted, or a port that cannot be bound. The socket is chosen
// in order: options.listenSocket when it is 0 or more, then a UNIX socket at socketPath, then TCP
// at host:port, any free port when port is 0.
int StandinServer::start() {
    auto& s = *state_;
    if (!s.options.accountsFile.empty()) {
        StandinStore store(s.options.accountsFile);
        auto loaded = store.load();
        // A broken accounts file stops the start before anything is bound.
        if (!loaded) throw std::runtime_error(loaded.error());
        std::lock_guard lock(s.mutex);
        s.accounts = std::move(loaded->accounts);
        s.refreshTokens = std::move(loaded->refreshTokens);
        s.apiTokens = std::move(loaded->apiTokens);
        // The store is kept only after a successful load, so saveLocked never overwrites a file
        // that could not be read.
        s.store = std::move(store);
    }
    // Address reuse lets a restart bind while old connections linger in TIME_WAIT; port reuse
    // (httplib's default) would let a second server bind the same port and share its requests.
    auto socketOptions = [](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    };
    s.server.set_socket_options(socketOptions);
    s.server.set_keep_alive_timeout(kKeepAliveSeconds);
    int listening = s.options.listenSocket;
    if (listening < 0 && !s.options.socketPath.empty()) {
        auto made = listenOnUnixSocket(s.options.socketPath);
        if (!made) throw std::runtime_error(made.error());
        listening = *made;
    }
    if (listening >= 0) {
        auto port = adoptListeningSocket(s.server, listening);
        if (!port) throw std::runtime_error(port.error());
        s.port = *port;
        // An adopted UNIX socket reports port 0; this flag then makes onSocket() true, as a
        // --socket path does.
        s.socketActivatedUnix = *port == 0;
    } else if (s.options.port == 0) {
        s.port = s.server.bind_to_any_port(s.options.host);
    } else {
        s.port = s.server.bind_to_port(s.options.host, s.options.port) ? s.options.port : -1;
    }
    // Port 0 is acceptable only on a socket; off a socket, 0 or a negative port means the bind
    // failed, and bindFailure probes once more for the reason.
    if (s.port < 0 || (s.port == 0 && !s.onSocket())) {
        throw std::runtime_error("cannot listen on " + s.options.host + ":" + std::to_string(s.options.port) + ": " +
                                 bindFailure(s.options.host, s.options.port));
    }
    s.server.widenListenQueue();
    if (s.onSocket()) {
        // The sign-in pages are for the user's browser, which cannot speak to a UNIX socket.
        s.pages = std::make_unique<OwnUserServer>();
        s.pages->set_socket_options(socketOptions);
        s.pages->set_keep_alive_timeout(kKeepAliveSeconds);
        s.pagesRoutes();
        // pagesPort 0 takes any free loopback port; a fixed port that cannot be bound becomes -1
        // and throws below.
        s.pagesPort = s.options.pagesPort == 0 ? s.pages->bind_to_any_port("127.0.0.1")
                                               : (s.pages->bind_to_port("127.0.0.1", s.options.pagesPort) ? s.options.pagesPort : -1);
        if (s.pagesPort <= 0)
            throw std::runtime_error("cannot listen for the sign-in pages on 127.0.0.1:" + std::to_string(s.options.pagesPort) +
                                     ": " + bindFailure("127.0.0.1", s.options.pagesPort));
        s.pages->widenListenQueue();
        // The pages server is running before the service thread starts, so the first redirect from
        // the socket finds it listening.
        s.pagesThread = std::thread([&s] { s.pages->listen_after_bind(); });
        while (!s.pages->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The lambda holds State by reference; stop() joins this thread before State can go away.
    s.thread = std::thread([&s] { s.server.listen_after_bind(); });
    while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // On a socket the caller gets the pages port, the only TCP port a browser can use; otherwise
    // the service port.
    return s.onSocket() ? s.pagesPort : s.port;
}

// Stops and joins the service before the pages. Only a socket made from socketPath is removed; an
// adopted socket has no path here. The joinable checks keep a second call, such as the
// destructor's after an explicit stop(), from joining again.
void StandinServer::stop() {
    if (!state_) return;
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->pages) state_->pages->stop();
    if (state_->pagesThread.joinable()) state_->pagesThread.join();
    if (!state_->options.socketPath.empty()) {
        std::error_code ec;
        std::filesystem::remove(state_->options.socketPath, ec);
    }
}

int StandinServer::port() const { return state_->port; }
std::string StandinServer::baseUrl() const { return state_->baseUrl(); }
std::string StandinServer::pagesUrl() const { return state_->pagesUrl(); }

// The same catalogue model_index serves, with no language filter.
json StandinServer::models() {
    json list = json::array();
    for (auto& entry : state_->catalogue()) list.push_back(entry.model);
    return list;
}

// Route name to its relative url, method and auth flag; "auth_type" appears only on routes that
// need a bearer token.
json StandinServer::endpointConfiguration() const {
    json endpoints = json::object();
    for (const auto& route : endpointRoutes()) {
        json entry{{"url", route.path}, {"method", route.method}, {"auth", route.bearer}};
        if (route.bearer) entry["auth_type"] = "bearer";
        endpoints[route.name] = entry;
    }
    return endpoints;
}

// For "google" this returns an ID token that oauth_callback accepts straight away, skipping the
// authorise and token steps; any other provider gets an "sac_" code stored under that provider,
// which oauth_callback takes only when it is "apple". Empty names are stored as absent.
std::string StandinServer::issueCode(const std::string& provider, const std::string& email,
                                     const std::string& firstName, const std::string& lastName) {
    std::lock_guard lock(state_->mutex);
    Account account{firstName.empty() ? std::nullopt : std::optional(firstName),
                    lastName.empty() ? std::nullopt : std::optional(lastName), email};
    if (provider == "google") {
        std::string idToken = randomToken("sgid_");
        state_->googleIdTokens[idToken] = account;
        return idToken;
    }
    std::string code = randomToken("sac_", 16);
    state_->codes[code] = PendingCode{provider, account, {}, {}};
    return code;
}

// Creates the account with no names when it is new; an existing account keeps its names.
json StandinServer::issueTokens(const std::string& email) {
    std::lock_guard lock(state_->mutex);
    state_->accounts.try_emplace(email, Account{std::nullopt, std::nullopt, email});
    return state_->issueTokensLocked(email);
}

void StandinServer::setFault(const std::string& endpoint, Fault fault) {
    std::lock_guard lock(state_->mutex);
    state_->faults[endpoint] = fault;
}

void StandinServer::setCompletionAnswer(std::optional<std::string> text) {
    std::lock_guard lock(state_->mutex);
    state_->completionAnswer = std::move(text);
}

void StandinServer::clearFaults() {
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
}

// Sets every API token's expiry one second into the past, so authenticate refuses them all while
// refresh tokens keep working.
void StandinServer::expireApiTokens() {
    std::lock_guard lock(state_->mutex);
    for (auto& [token, entry] : state_->apiTokens) entry.second = Clock::now() - std::chrono::seconds(1);
    state_->saveLocked();
}

// Counts every request to the endpoint, including those a fault answered; 0 for an endpoint never
// called.
int StandinServer::requestCount(const std::string& endpoint) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->counts.find(endpoint);
    return it == state_->counts.end() ? 0 : it->second;
}

// A null JSON value when the endpoint has recorded no body.
json StandinServer::lastBody(const std::string& endpoint) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->lastBodies.find(endpoint);
    return it == state_->lastBodies.end() ? json() : it->second;
}

bool StandinServer::hasAccount(const std::string& email) const {
    std::lock_guard lock(state_->mutex);
    return state_->accounts.count(email) > 0;
}

// The service routes, the provider pages and the legal pages all go on the main server; control
// routes only when options.control is set, and static mounts only for the folders given.
void StandinServer::State::routes() {
    // No request of the service's is anywhere near this; a bigger one is refused (413) unread.
    server.set_payload_max_length(kMaxRequestBytes);
    server.set_logger([this](const httplib::Request& req, const httplib::Response& res) { log(req, res); });
    serviceRoutes();
    devRoutes(server);
    legalRoutes(server);
    if (options.control) controlRoutes();
    // Serves the model files the catalogue's download_url points to, under the percent-encoded
    // file name.
    if (!options.modelsDir.empty()) server.set_mount_point("/models", options.modelsDir.string());
    // The releases a feed names lie beside it.
    if (!options.updateFeed.empty()) {
        // The mount is the folder of the feed file, made absolute, so a relative feed path still
        // names the right folder.
        server.set_mount_point("/updates/files", std::filesystem::absolute(options.updateFeed).parent_path().string());
    }
    // With a feed file its bytes are sent as they are; any read failure answers 500.
    server.Get("/updates/feed", [this](const httplib::Request& req, httplib::Response& res) {
        if (!options.updateFeed.empty()) {
            std::ifstream in(options.updateFeed, std::ios::binary);
            if (!in) {
                sendMessage(res, 500, "Update feed file cannot be read.");
                return;
            }
            std::stringstream content;
            content << in.rdbuf();
            res.set_content(content.str(), "application/json");
            return;
        }
        // Without a release file the feed names the asking version itself: nothing newer to offer.
        sendJson(res, 200, json{{"version", req.has_param("version") ? req.get_param_value("version") : "0.0.0"},
                                {"build", req.has_param("build") ? req.get_param_value("build") : "0"},
                                {"url", baseUrl() + "/updates/none"},
                                {"sha256", std::string(64, '0')},
                                {"signature", ""},
                                {"notes", "No update is available."}});
    });
}

// Looks the route up in endpointRoutes to get its path and method.
void StandinServer::State::addServiceRoute(const std::string& name, httplib::Server::Handler handler) {
    const auto& all = endpointRoutes();
    auto route = std::find_if(all.begin(), all.end(), [&](auto& r) { return r.name == name; });
    const std::string pattern = "/" + route->path;
    // name and handler are captured by value, so the wrapper outlives this call's arguments.
    httplib::Server::Handler wrapped = [this, name, handler](const httplib::Request& req, httplib::Response& res) {
        if (playFault(name, res)) return;
        handler(req, res);
    };
    // Any method other than GET, POST or PUT is registered as DELETE.
    if (route->method == "GET") server.Get(pattern, wrapped);
    else if (route->method == "POST") server.Post(pattern, wrapped);
    else if (route->method == "PUT") server.Put(pattern, wrapped);
    else server.Delete(pattern, wrapped);
}

void StandinServer::State::serviceRoutes() {
    signInRoutes();
    completionRoutes();
    modelRoutes();
    accountRoutes();
}

// The sign-in: a provider's code for the first tokens, and a refresh token for new ones.
void StandinServer::State::signInRoutes() {
    // Every field is checked and all errors are answered together as one 422. A Google ID token
    // stays usable after this; an Apple code is erased on first use. The first sign-in creates the
    // account; later ones keep its stored names.
    addServiceRoute("oauth_callback", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = objectBody("oauth_callback", req, res);
        if (!body) return;
        json errors = json::object();
        // A provider that is missing or not a string becomes "", which the next line reports as
        // invalid.
        const std::string provider = body->value("provider", json()).is_string() ? (*body)["provider"].get<std::string>() : "";
        if (provider != "apple" && provider != "google") errors["provider"] = json::array({"The provider is invalid."});
        if (!body->contains("code") || !(*body)["code"].is_string()) errors["code"] = json::array({"The code is required."});
        if (!body->contains("app_uuid") || !(*body)["app_uuid"].is_string()) errors["app_uuid"] = json::array({"The app uuid is required."});
        if (!body->contains("device_information") || !(*body)["device_information"].is_object())
            errors["device_information"] = json::array({"The device information is required."});
        if (!errors.empty()) return sendValidation(res, errors);
        const std::string code = (*body)["code"].get<std::string>();
        std::lock_guard lock(mutex);
        std::optional<Account> account;
        if (provider == "google") {
            auto it = googleIdTokens.find(code);
            if (it != googleIdTokens.end()) account = it->second;
        } else if (auto it = codes.find(code); it != codes.end() && it->second.provider == "apple") {
            account = it->second.account;
            codes.erase(it);
        }
        if (!account) return sendMessage(res, 401, "The sign-in could not be verified.");
        // try_emplace leaves an existing account unchanged, so names edited through user_update
        // survive a new sign-in.
        auto [it, created] = accounts.try_emplace(account->email, *account);
        (void)it;
        (void)created;
        sendJson(res, 200, issueTokensLocked(account->email));
    });

    addServiceRoute("auth_api_token", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = objectBody("auth_api_token", req, res);
        if (!body) return;
        json errors = json::object();
        if (!body->contains("refresh_token") || !(*body)["refresh_token"].is_string())
            errors["refresh_token"] = json::array({"The refresh token is required."});
        if (!body->contains("app_uuid") || !(*body)["app_uuid"].is_string())
            errors["app_uuid"] = json::array({"The app uuid is required."});
        if (!body->contains("device_information") || !(*body)["device_information"].is_object())
            errors["device_information"] = json::array({"The device information is required."});
        if (!errors.empty()) return sendValidation(res, errors);
        std::lock_guard lock(mutex);
        auto it = refreshTokens.find(tokenKey((*body)["refresh_token"].get<std::string>()));
        // A refresh token whose account was deleted is refused like an unknown one.
        if (it == refreshTokens.end() || !accounts.count(it->second))
            return sendMessage(res, 401, "The refresh token is invalid.");
        // Every refresh spends the presented token and hands out a new one.
        const std::string email = it->second;
        // Erased before new tokens are issued, so presenting the same refresh token twice gives
        // 401 the second time.
        refreshTokens.erase(it);
        sendJson(res, 200, issueTokensLocked(email));
    });
}

// What a dictation sends: the completion and the user's feedback.
void StandinServer::State::completionRoutes() {
    // Authentication comes before the body, so a refused request records no body.
    addServiceRoute("completion_process_with_usage", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authenticate(req, res)) return;
        auto body = objectBody("completion_process_with_usage", req, res);
        if (!body) return;
        json errors = json::object();
        const json mode = body->value("mode", json());
        // mode must be exactly "improve", "process_command" or "process_selected_text".
        if (!mode.is_string() || (mode != "improve" && mode != "process_command" && mode != "process_selected_text"))
            errors["mode"] = json::array({"The selected mode is invalid."});
        const json context = body->value("context", json());
        if (!context.is_object() || !context.value("application_name", json()).is_string())
            errors["context.application_name"] = json::array({"The application name is required."});
        if (!errors.empty()) return sendValidation(res, errors);
        // The answer echoes input_text, else instructions, else the empty string; a
        // completionAnswer set by a test replaces it.
        std::string answer;
        if (body->value("input_text", json()).is_string()) answer = (*body)["input_text"].get<std::string>();
        else if (body->value("instructions", json()).is_string()) answer = (*body)["instructions"].get<std::string>();
        {
            std::lock_guard lock(mutex);
            if (completionAnswer) answer = *completionAnswer;
        }
        sendJson(res, 200, json{{"completion", answer}});
    });

    addServiceRoute("feedback_store", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authenticate(req, res)) return;
        auto body = objectBody("feedback_store", req, res);
        if (!body) return;
        json errors = json::object();
        const json type = body->value("type", json());
        // A type that is not a string never equals either text and is refused.
        if (type != "issue" && type != "suggestion") errors["type"] = json::array({"The selected type is invalid."});
        const json message = body->value("message", json());
        if (!message.is_string() || message.get<std::string>().empty())
            errors["message"] = json::array({"The message field is required."});
        if (!errors.empty()) return sendValidation(res, errors);
        sendJson(res, 201, json{{"message", "Thank you for your feedback."}});
    });
}

// The catalogue of the speech models of the stand-in's folder.
void StandinServer::State::modelRoutes() {
    // No body is read; the answer is the fixed languageList as one object.
    addServiceRoute("model_languages", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authenticate(req, res)) return;
        json languages = json::object();
        for (const auto& [code, name] : languageList()) languages[code] = name;
        sendJson(res, 200, languages);
    });

    // A model is offered when it is multilingual or its language_support equals the code exactly,
    // so "auto" matches multilingual models only.
    addServiceRoute("model_index", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authenticate(req, res)) return;
        auto body = objectBody("model_index", req, res);
        if (!body) return;
        const json code = body->value("language_code", json());
        if (!code.is_string()) return sendValidation(res, json{{"language_code", json::array({"The language code is required."})}});
        json list = json::array();
        for (auto& entry : catalogue()) {
            const std::string support = entry.model["language_support"];
            if (support == "multilingual" || support == code.get<std::string>()) list.push_back(entry.model);
        }
        sendJson(res, 200, list);
    });

    // ram is compared in GiB with each model's minRamGb. With models ordered 1, 2, 3 needing 1, 2
    // and 6 GiB, ram 4 picks order 2; ram 0 fits none and gets the first candidate.
    addServiceRoute("model_by_ram", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authenticate(req, res)) return;
        auto body = objectBody("model_by_ram", req, res);
        if (!body) return;
        const json ram = body->value("ram", json());
        if (!ram.is_number_integer()) return sendValidation(res, json{{"ram", json::array({"The ram must be an integer."})}});
        auto models = catalogue();
        if (models.empty()) return sendMessage(res, 404, noModelMessage());
        // The request names no language: a multilingual model serves whichever one is being
        // added, so a model for one language is chosen only when the folder holds no other.
        std::vector<const ModelEntry*> candidates;
        for (auto& entry : models) {
            if (entry.model["language_support"] == "multilingual") candidates.push_back(&entry);
        }
        // Only when the folder holds no multilingual model do single-language ones compete.
        if (candidates.empty()) {
            for (auto& entry : models) candidates.push_back(&entry);
        }
        // The largest model that fits the memory; the smallest one when none fits.
        const ModelEntry* best = nullptr;
        for (const ModelEntry* entry : candidates) {
            if (entry->minRamGb <= ram.get<std::int64_t>() &&
                (!best || entry->model["order"].get<std::int64_t>() > best->model["order"].get<std::int64_t>()))
                best = entry;
        }
        // Candidates keep the catalogue's size order, so the first is the smallest.
        if (!best) best = candidates.front();
        sendJson(res, 200, best->model);
    });

    addServiceRoute("model_download_url", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authenticate(req, res)) return;
        auto body = objectBody("model_download_url", req, res);
        if (!body) return;
        // The file must match a catalogue entry's "file" exactly; anything else answers 404.
        const json file = body->value("file", json());
        if (!file.is_string()) return sendValidation(res, json{{"file", json::array({"The file is required."})}});
        for (auto& entry : catalogue()) {
            if (entry.model["file"] == file) return sendJson(res, 200, json{{"download_url", entry.model["download_url"]}});
        }
        sendMessage(res, 404, "Model not found.");
    });
}

// The program's version check and the signed-in user's account.
void StandinServer::State::accountRoutes() {
    // Without a minimum version every caller is supported. With one, the X-App-Version header must
    // be present and not older: a minimum of "2.3" accepts "2.10" and refuses "2.2.9".
    addServiceRoute("update_check_version", [this](const httplib::Request& req, httplib::Response& res) {
        bool supported = true;
        if (!options.minimumVersion.empty()) {
            const std::string version = req.get_header_value("X-App-Version");
            supported = !version.empty() && compareVersions(version, options.minimumVersion) >= 0;
        }
        sendJson(res, 200, json{{"supported", supported}});
    });

    addServiceRoute("user_show", [this](const httplib::Request& req, httplib::Response& res) {
        auto email = authenticate(req, res);
        if (!email) return;
        std::lock_guard lock(mutex);
        const Account& account = accounts.at(*email);
        sendJson(res, 200, json{{"email", account.email},
                                {"first_name", account.firstName ? json(*account.firstName) : json()},
                                {"last_name", account.lastName ? json(*account.lastName) : json()}});
    });

    addServiceRoute("user_update", [this](const httplib::Request& req, httplib::Response& res) {
        auto email = authenticate(req, res);
        if (!email) return;
        auto body = objectBody("user_update", req, res);
        if (!body) return;
        json errors = json::object();
        // Both keys must be present, each text or null; text longer than kMaxNameBytes bytes is
        // refused.
        for (const char* key : {"first_name", "last_name"}) {
            if (!body->contains(key) || !((*body)[key].is_string() || (*body)[key].is_null()))
                errors[key] = json::array({std::string("The ") + key + " field must be text or null."});
            else if ((*body)[key].is_string() && (*body)[key].get<std::string>().size() > kMaxNameBytes)
                errors[key] = json::array({std::string("The ") + key + " field must not be greater than " +
                                           std::to_string(kMaxNameBytes) + " characters."});
        }
        if (!errors.empty()) return sendValidation(res, errors);
        std::lock_guard lock(mutex);
        Account& account = accounts.at(*email);
        // null clears a name; text replaces it.
        account.firstName = (*body)["first_name"].is_null() ? std::nullopt
                                                            : std::optional((*body)["first_name"].get<std::string>());
        account.lastName = (*body)["last_name"].is_null() ? std::nullopt
                                                          : std::optional((*body)["last_name"].get<std::string>());
        saveLocked();
        sendJson(res, 200, json{{"message", "Profile updated."}});
    });

    addServiceRoute("user_delete", [this](const httplib::Request& req, httplib::Response& res) {
        auto email = authenticate(req, res);
        if (!email) return;
        std::lock_guard lock(mutex);
        // Removes the account and all its refresh and API tokens, then answers 204 with no body.
        // Pending sign-in codes for the email stay, so a later sign-in creates the account afresh.
        accounts.erase(*email);
        std::erase_if(refreshTokens, [&](auto& item) { return item.second == *email; });
        std::erase_if(apiTokens, [&](auto& item) { return item.second.first == *email; });
        saveLocked();
        res.status = 204;
    });
}

// Pages a developer's browser sees in place of the real sign-in providers.
// On a UNIX socket the browser reaches the sign-in pages on a loopback port of their own, from
// its user's processes only, and the API not at all; the socket sends a browser's first page
// there.
void StandinServer::State::pagesRoutes() {
    // The pages server answers only GETs of browser paths; everything else, the API included, gets
    // a plain 404 before routing.
    pages->set_payload_max_length(kMaxRequestBytes);
    pages->set_logger([this](const httplib::Request& req, const httplib::Response& res) { log(req, res); });
    pages->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" && forBrowser(req.path)) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 404;
        res.set_content("Not found.", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    devRoutes(*pages);
    legalRoutes(*pages);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" && forBrowser(req.path)) {
            res.set_redirect(pagesUrl() + req.target);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

// The legal pages the sign-in step links to: the website's "legal/" + slug + ".html", under the
// configuration's default slugs.
void StandinServer::State::legalRoutes(httplib::Server& server) {
    // Registered on whichever server is passed in: the service's and, on a socket, the pages
    // server.
    static const std::pair<const char*, const char*> kPages[] = {
        {"/legal/terms-of-service.html", "Terms of Service"},
        {"/legal/privacy-policy.html", "Privacy Policy"},
    };
    for (const auto& [path, title] : kPages) {
        // The title is copied into the lambda as a std::string.
        server.Get(path, [title = std::string(title)](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
                                "</title></head><body><h1>" + htmlEscape(title) +
                                "</h1><p>This is the local stand-in of the Zantiq Dictation service. The service's " +
                                htmlEscape(title) + " is published here by the service that replaces it.</p></body></html>",
                            "text/html; charset=utf-8");
        });
    }
}

namespace {

// A stand-in provider's sign-in form: the fields a developer may change, and the hidden ones the
// provider's next page needs.
std::string signInPage(const std::string& title, const std::string& action,
                       const std::vector<std::pair<std::string, std::string>>& hidden, const std::string& cancelUrl) {
    // The form is sent by GET, so its fields arrive as query parameters; the hidden values carry
    // the previous step's parameters to the provider's next page.
    std::string form = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
                       "</title></head><body><h1>" + htmlEscape(title) + "</h1><form method=\"get\" action=\"" +
                       htmlEscape(action) + "\">";
    for (auto& [name, value] : hidden)
        form += "<input type=\"hidden\" name=\"" + htmlEscape(name) + "\" value=\"" + htmlEscape(value) + "\">";
    form += "<p><label>E-mail <input name=\"email\" value=\"dev@example.com\"></label></p>"
            "<p><label>First name <input name=\"first_name\" value=\"Dev\"></label></p>"
            "<p><label>Last name <input name=\"last_name\" value=\"User\"></label></p>"
            "<p><button type=\"submit\">Sign in</button> <a href=\"" +
            htmlEscape(cancelUrl) + "\">Cancel</a></p></form></body></html>";
    return form;
}

// The account a sign-in form was sent with.
Account accountFromForm(const httplib::Request& req) {
    // An empty or missing email becomes the form's default address; empty names stay absent.
    Account account;
    // Kept to sensible lengths: the accounts file holds what is typed here.
    auto capped = [](std::string text) { return text.substr(0, std::min(text.size(), kMaxNameBytes)); };
    account.email = req.has_param("email") && !req.get_param_value("email").empty() ? capped(req.get_param_value("email"))
                                                                                   : "dev@example.com";
    if (req.has_param("first_name") && !req.get_param_value("first_name").empty())
        account.firstName = capped(req.get_param_value("first_name"));
    if (req.has_param("last_name") && !req.get_param_value("last_name").empty())
        account.lastName = capped(req.get_param_value("last_name"));
    return account;
}

}  // namespace

void StandinServer::State::devRoutes(httplib::Server& server) {
    appleSignInRoutes(server);
    googleSignInRoutes(server);
    googleTokenRoute(server);
}

// Sign in with Apple: the application opens "website/redirect_uri?state=..."; signing in
// redirects to the application's callback scheme with that state and a one-time code.
void StandinServer::State::appleSignInRoutes(httplib::Server& server) {
    // The state is echoed into the form and into the cancel link, which sends the application an
    // access_denied error on its callback scheme.
    server.Get("/dev/signin/apple", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string state = req.get_param_value("state");
        const std::string callback = options.callbackScheme + "://oauth/callback";
        res.set_content(signInPage("Sign in (Apple stand-in)", "/dev/signin/apple/continue", {{"state", state}},
                                   callback + "?error=access_denied&state=" + percentEncode(state)),
                        "text/html");
    });
    server.Get("/dev/signin/apple/continue", [this](const httplib::Request& req, httplib::Response& res) {
        // A new one-time code for each submission, stored as an "apple" code for oauth_callback.
        std::string code = randomToken("sac_", 16);
        {
            std::lock_guard lock(mutex);
            codes[code] = PendingCode{"apple", accountFromForm(req), {}, {}};
        }
        // The browser leaves this page for the application (it may ask first): the page it stays
        // on says that the sign-in is done, as the loopback page of a Google sign-in does, and
        // offers the callback as a link in case the browser did not follow it.
        const std::string callback = options.callbackScheme + "://oauth/callback?state=" +
                                     percentEncode(req.get_param_value("state")) + "&code=" + code;
        // no-store, so the page carrying the one-time code is not kept in the browser's cache.
        res.set_header("Cache-Control", "no-store");
        res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign-in complete</title>"
                        "<meta http-equiv=\"refresh\" content=\"0; url=" + htmlEscape(callback) + "\"></head><body>"
                        "<h1>Sign-in complete</h1><p>Sign-in complete. You can close this window and return to the "
                        "application.</p><p>If the application did not open, <a id=\"callback\" href=\"" +
                            htmlEscape(callback) + "\">open it from here</a>.</p></body></html>",
                        "text/html");
    });
}

// An OAuth 2.0 provider for installed applications (authorisation code with PKCE). Codes go
// only to a loopback redirect address.
void StandinServer::State::googleSignInRoutes(httplib::Server& server) {
    // Anything but the configured client id, a loopback redirect, response_type "code", method
    // "S256" and a non-empty challenge answers 400 "invalid_request" before any page is shown.
    server.Get("/dev/google/authorize", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string redirect = req.get_param_value("redirect_uri");
        if (req.get_param_value("client_id") != options.googleClientId || !isLoopbackRedirectUri(redirect) ||
            req.get_param_value("response_type") != "code" || req.get_param_value("code_challenge_method") != "S256" ||
            req.get_param_value("code_challenge").empty()) {
            res.status = 400;
            res.set_content("invalid_request", "text/plain");
            return;
        }
        std::vector<std::pair<std::string, std::string>> hidden;
        // These four values travel on as hidden fields to /dev/google/continue.
        for (const char* key : {"client_id", "redirect_uri", "state", "code_challenge"})
            hidden.emplace_back(key, req.get_param_value(key));
        res.set_content(signInPage("Sign in (Google stand-in)", "/dev/google/continue", hidden,
                                   withQuery(redirect, "error=access_denied&state=" + percentEncode(req.get_param_value("state")))),
                        "text/html");
    });
    server.Get("/dev/google/continue", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string redirect = req.get_param_value("redirect_uri");
        // The redirect and challenge come back from the browser's form, so they are checked again
        // before a code is stored; the client id is checked at the token endpoint.
        if (!isLoopbackRedirectUri(redirect) || req.get_param_value("code_challenge").empty()) {
            res.status = 400;
            res.set_content("invalid_request", "text/plain");
            return;
        }
        std::string code = randomToken("sgc_", 16);
        {
            std::lock_guard lock(mutex);
            // The code remembers the challenge and redirect, which the token endpoint requires to
            // match when the code is exchanged.
            codes[code] = PendingCode{"google-code", accountFromForm(req), req.get_param_value("code_challenge"), redirect};
        }
        res.set_redirect(withQuery(redirect, "code=" + code + "&state=" + percentEncode(req.get_param_value("state"))));
    });
}

// The provider's token endpoint: a code, with the verifier of its challenge, for an ID token.
void StandinServer::State::googleTokenRoute(httplib::Server& server) {
    server.Post("/dev/google/token", [this](const httplib::Request& req, httplib::Response& res) {
        auto fail = [&res](const std::string& error) { sendJson(res, 400, json{{"error", error}}); };
        // Parameters come from the urlencoded form body; grant type and client id are checked
        // before the lock is taken.
        if (req.get_param_value("grant_type") != "authorization_code") return fail("unsupported_grant_type");
        if (req.get_param_value("client_id") != options.googleClientId) return fail("invalid_client");
        std::lock_guard lock(mutex);
        auto it = codes.find(req.get_param_value("code"));
        if (it == codes.end() || it->second.provider != "google-code") return fail("invalid_grant");
        PendingCode pending = it->second;
        // The code is spent as soon as it is found, so a wrong redirect or verifier also uses it
        // up.
        codes.erase(it);
        // The redirect must equal the stored one exactly, and the verifier's S256 challenge must
        // equal the stored challenge.
        if (pending.redirectUri != req.get_param_value("redirect_uri") ||
            pkceChallenge(req.get_param_value("code_verifier")) != pending.challenge)
            return fail("invalid_grant");
        // This ID token is what the application then sends as "code" with provider "google" to
        // oauth_callback.
        std::string idToken = randomToken("sgid_");
        googleIdTokens[idToken] = pending.account;
        sendJson(res, 200, json{{"access_token", randomToken("sga_")},
                                {"expires_in", 3599},
                                {"token_type", "Bearer"},
                                {"scope", "openid email profile"},
                                {"id_token", idToken}});
    });
}

void StandinServer::State::controlRoutes() {
    // Refuses bodies nested too deeply the same way objectBody does, returning a discarded value
    // the handlers treat as not an object.
    auto parse = [](const std::string& text) {
        return jsonNestingWithin(text, kMaxJsonDepth) ? json::parse(text, nullptr, false) : json(json::value_t::discarded);
    };
    // Like issueCode, but with provider "apple" by default; any provider other than "google" gets
    // an Apple code.
    server.Post("/_control/code", [this, parse](const httplib::Request& req, httplib::Response& res) {
        json body = parse(req.body);
        if (!body.is_object() || !body.value("email", json()).is_string()) return sendMessage(res, 422, "email is required");
        const std::string provider = body.value("provider", std::string("apple"));
        std::string code;
        {
            Account account{std::nullopt, std::nullopt, body["email"].get<std::string>()};
            if (body.value("first_name", json()).is_string()) account.firstName = body["first_name"].get<std::string>();
            if (body.value("last_name", json()).is_string()) account.lastName = body["last_name"].get<std::string>();
            std::lock_guard lock(mutex);
            if (provider == "google") {
                code = randomToken("sgid_");
                googleIdTokens[code] = account;
            } else {
                code = randomToken("sac_", 16);
                codes[code] = PendingCode{"apple", account, {}, {}};
            }
        }
        sendJson(res, 200, json{{"code", code}});
    });
    server.Post("/_control/fault", [this, parse](const httplib::Request& req, httplib::Response& res) {
        json body = parse(req.body);
        if (!body.is_object() || !body.value("endpoint", json()).is_string() || !body.value("kind", json()).is_string())
            return sendMessage(res, 422, "endpoint and kind are required");
        std::string spec = body["kind"].get<std::string>();
        // kind accepts the full "kind[:times][@delayMs]" spec; integer "times" and "delay_ms"
        // fields in the body override what it gives.
        auto fault = parseFault(spec);
        if (!fault) return sendMessage(res, 422, "unknown fault kind");
        if (body.value("times", json()).is_number_integer()) fault->times = body["times"].get<int>();
        if (body.value("delay_ms", json()).is_number_integer()) fault->delayMs = body["delay_ms"].get<int>();
        std::lock_guard lock(mutex);
        faults[body["endpoint"].get<std::string>()] = *fault;
        res.status = 204;
    });
    // Same effect as clearFaults().
    server.Delete("/_control/faults", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        faults.clear();
        res.status = 204;
    });
    // Same effect as expireApiTokens().
    server.Post("/_control/expire", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        for (auto& [token, entry] : apiTokens) entry.second = Clock::now() - std::chrono::seconds(1);
        saveLocked();
        res.status = 204;
    });
    // Answers the request counts per endpoint and how many accounts exist.
    server.Get("/_control/stats", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        json counters = json::object();
        for (auto& [name, count] : counts) counters[name] = count;
        sendJson(res, 200, json{{"requests", counters}, {"accounts", accounts.size()}});
    });
}

}  // namespace zd::standin
