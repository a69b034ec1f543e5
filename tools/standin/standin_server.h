#pragma once

#include "standin_store.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zd::standin {

// One planned wrong answer of an endpoint. `times` < 0 repeats it forever.
struct Fault {
    // "unauthorized" (401), "forbidden" (403), "validation" (422 with "errors"),
    // "validation_bare" (422 without "errors"), "server_error" (500 with a message),
    // "html" (502 HTML page), "malformed" (200, broken JSON), "empty" (200, no body),
    // "slow" (waits delayMs, then answers normally).
    std::string kind;
    int times = 1;
    int delayMs = 0;
};

// Parses "kind[:times][@delay_ms]", e.g. "unauthorized:1", "slow@1500", "server_error:*".
std::optional<Fault> parseFault(const std::string& text);

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;                                // 0: pick a free port
    int listenSocket = -1;                       // a listening socket to serve on instead of host:port
    // Serve on this UNIX socket (created 0600) instead of host:port, as the host `socketHost`;
    // the browser's sign-in pages then go to a loopback port of their own (`pagesPort`, 0: any).
    std::filesystem::path socketPath;
    std::string socketHost = "zd-standin.invalid";
    int pagesPort = 0;
    std::filesystem::path modelsDir;             // catalogue folder (its *.bin files); empty: no models
    std::string callbackScheme = "zantiqdictation";
    std::string googleClientId = "standin-google-client";
    std::int64_t tokenLifetime = 3600;           // seconds an API token lives
    std::string minimumVersion;                  // empty: every version is supported
    std::filesystem::path updateFeed;            // file served as the update feed
    bool control = false;                        // serve /_control/... (tests only)
    bool quiet = false;                          // no request log on stderr
    std::filesystem::path accountsFile;          // accounts and tokens kept between runs; empty: memory only
    std::map<std::string, Fault> faults;         // by endpoint name
};

// Whether `uri` is a loopback redirect address of an installed application: "http://", then exactly
// 127.0.0.1, localhost or [::1], an optional port, then an optional path and query. No user
// information, fragment, backslash, space or control character.
bool isLoopbackRedirectUri(const std::string& uri);

// Whether the arrays and objects of the JSON text `text` nest no deeper than `limit` (brackets
// inside strings do not count). Linear and without recursion, for bodies that are not parsed yet.
bool jsonNestingWithin(std::string_view text, int limit);

// Method, path (relative to the base URL, as the configuration's "url") and whether the endpoint
// wants a bearer token, for every endpoint name the client knows.
struct EndpointRoute {
    std::string name;
    std::string method;
    std::string path;
    bool bearer;
};
const std::vector<EndpointRoute>& endpointRoutes();

class StandinServer {
public:
    explicit StandinServer(Options options);
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // Reads the accounts file (when one is set), binds and serves on a thread of its own; returns
    // the port (on a UNIX socket: the sign-in pages' port). Every connection must come from a
    // process of this server's own user: any other is refused (403) and closed before anything is
    // read from it (OwnUserServer). Throws std::runtime_error when the accounts file cannot be
    // read or the address cannot be bound: a port that another program (a second stand-in, say)
    // listens on is refused, never shared.
    int start();
    void stop();
    int port() const;
    // Where the service answers: "http://host:port", or on a UNIX socket "http://<socketHost>".
    std::string baseUrl() const;
    // Where a browser reaches the sign-in pages: the base URL, or on a UNIX socket their own port.
    std::string pagesUrl() const;

    // The model catalogue as it is served (every answer reads the folder afresh); the digests of
    // files not seen before are computed here.
    nlohmann::ordered_json models();

    // The "api.endpoints" dictionary of a configuration that points at this server.
    nlohmann::ordered_json endpointConfiguration() const;

    // Helpers for tests and the control endpoint.
    std::string issueCode(const std::string& provider, const std::string& email,
                          const std::string& firstName = {}, const std::string& lastName = {});
    nlohmann::ordered_json issueTokens(const std::string& email);   // signs the account in directly
    void setFault(const std::string& endpoint, Fault fault);
    void clearFaults();
    // Every later completion answers with `text` (200), whatever it was asked; none: the
    // completion answers with the text it was given, as it does by default.
    void setCompletionAnswer(std::optional<std::string> text);
    void expireApiTokens();
    int requestCount(const std::string& endpoint) const;
    nlohmann::ordered_json lastBody(const std::string& endpoint) const;
    bool hasAccount(const std::string& email) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zd::standin
