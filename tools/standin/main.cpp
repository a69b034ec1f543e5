// zd-standin: a local stand-in of the dictation service for development and integration tests.
#include "socket_activation.h"
#include "standin_server.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <semaphore>

#include <sys/socket.h>
#include <sys/un.h>

namespace {

// Starts at zero, so acquiring it blocks main until a signal handler releases it.
std::binary_semaphore stopSignal{0};

// Installed for both SIGINT and SIGTERM; releasing the semaphore wakes main, which then stops the
// server and exits with 0.
void onSignal(int) { stopSignal.release(); }

// Prints to whichever stream the caller passes: stdout for --help, which exits 0, and stderr after
// an unknown option, which exits 2.
void usage(std::ostream& out) {
    out << "usage: zd-standin [options]\n"
           "  --socket PATH          UNIX socket to serve on (default $XDG_RUNTIME_DIR/zd-standin.sock, the\n"
           "                         address of the bundled configuration); the browser's sign-in pages\n"
           "                         then get a loopback port (--pages-port, default: any free one)\n"
           "  --port N               serve on this TCP port instead of a socket (0 = pick one; the chosen\n"
           "                         port is printed on stdout); over TCP only this user is served\n"
           "  --accounts FILE        file that keeps accounts and tokens between runs (default\n"
           "                         $XDG_DATA_HOME/zd-standin/accounts.json; empty: memory only)\n"
           "  --host ADDR            address to bind with --port (default 127.0.0.1)\n"
           "  --pages-port N         loopback port of the sign-in pages with --socket (default 0: any)\n"
           "  --models DIR           folder whose whisper.cpp model files (*.bin) form the model catalogue\n"
           "                         (optional catalogue.json; default\n"
           "                         $XDG_DATA_HOME/zantiq-dictation/standin-models, made when missing)\n"
           "  --callback-scheme S    URL scheme of the application's sign-in callback (default zantiqdictation)\n"
           "  --google-client-id ID  client id the Google stand-in accepts (default standin-google-client)\n"
           "  --token-lifetime SECS  lifetime of issued API tokens (default 3600)\n"
           "  --minimum-version V    oldest supported application version (default: all supported)\n"
           "  --update-feed FILE     release description served at /updates/feed (default: the asking\n"
           "                         version itself, so no update is offered); the files beside it are\n"
           "                         served at /updates/files/NAME\n"
           "  --fault NAME=KIND[:TIMES][@MS]  planned wrong answer of an endpoint, e.g. user_show=unauthorized:1,\n"
           "                         model_languages=slow@2000, completion_process_with_usage=server_error:*\n"
           "                         kinds: unauthorized forbidden validation validation_bare server_error html\n"
           "                         malformed empty slow\n"
           "  --control              serve /_control/ for tests (codes, faults, token expiry, statistics);\n"
           "                         off unless given\n"
           "  --verbose              print the endpoint configuration, the model files and every request\n"
           "                         (default: one line at start)\n";
}

// The path of the UNIX socket systemd passed, as it names it; "systemd's socket" when it has none.
std::string passedSocketPath(int socket) {
    sockaddr_un address{};
    // getsockname writes at most this many bytes and reports the address's real length back here,
    // which bounds the path read below.
    socklen_t length = sizeof address;
    // Falls back when there is no descriptor (negative), when it is not a UNIX socket, when the
    // address is unnamed (its length covers no path bytes), or when it is abstract (its path
    // starts with a NUL byte).
    if (socket < 0 || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path) || address.sun_path[0] == '\0')
        return "systemd passed";
    // strnlen stops at the path bytes the kernel reported, so a path that fills sun_path without a
    // terminating NUL still ends inside the buffer.
    return std::string(address.sun_path, strnlen(address.sun_path, length - offsetof(sockaddr_un, sun_path)));
}

}  // namespace

// Parses the options, checks them, then picks where to listen: a socket passed by systemd first,
// then TCP, then --socket, else a socket under XDG_RUNTIME_DIR. It starts the server, reports
// where it serves and blocks until SIGINT or SIGTERM.
int main(int argc, char** argv) {
    zd::standin::Options options;
    // Set before parsing so that --accounts replaces it; an empty value keeps accounts in memory
    // only, as the summary line reports.
    options.accountsFile = zd::standin::StandinStore::defaultFile();
    bool verbose = false;
    bool tcpAsked = false;
    bool modelsAsked = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the argument after the option; when the option is the last one, as in
        // "zd-standin --port", it exits at once with code 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "zd-standin: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        try {
            // The comma operator records TCP after the assignment. std::stoi throws on text such
            // as "x", which the catch below reports as a bad value with exit code 2, but it takes
            // the leading digits of "80abc" as 80. The range is checked after the loop.
            if (arg == "--port") options.port = std::stoi(value()), tcpAsked = true;
            else if (arg == "--host") options.host = value(), tcpAsked = true;
            else if (arg == "--socket") options.socketPath = value();
            else if (arg == "--pages-port") options.pagesPort = std::stoi(value());
            else if (arg == "--models") options.modelsDir = value(), modelsAsked = true;
            else if (arg == "--callback-scheme") options.callbackScheme = value();
            else if (arg == "--google-client-id") options.googleClientId = value();
            else if (arg == "--token-lifetime") options.tokenLifetime = std::stoll(value());
            else if (arg == "--minimum-version") options.minimumVersion = value();
            else if (arg == "--update-feed") options.updateFeed = value();
            else if (arg == "--control") options.control = true;
            else if (arg == "--no-control") options.control = false;  // the default; still accepted
            else if (arg == "--accounts") options.accountsFile = value();
            else if (arg == "--verbose") verbose = true;
            else if (arg == "--quiet") verbose = false;  // the default; still accepted
            else if (arg == "--fault") {
                // A spec such as user_show=unauthorized:1 is split at its first '=': the kind
                // after it goes to parseFault, and the name before it becomes the key.
                const std::string spec = value();
                const auto eq = spec.find('=');
                // A spec without '=' never reaches parseFault, so it fails like a kind that
                // parseFault rejects.
                auto fault = eq == std::string::npos ? std::nullopt : zd::standin::parseFault(spec.substr(eq + 1));
                if (!fault) {
                    std::cerr << "zd-standin: bad --fault " << spec << "\n";
                    return 2;
                }
                // A name given twice keeps the later fault.
                options.faults[spec.substr(0, eq)] = *fault;
            } else if (arg == "--help" || arg == "-h") {
                usage(std::cout);
                return 0;
            } else {
                std::cerr << "zd-standin: unknown option " << arg << "\n";
                usage(std::cerr);
                return 2;
            }
        } catch (const std::exception&) {
            std::cerr << "zd-standin: bad value for " << arg << "\n";
            return 2;
        }
    }
    // 0 is allowed for both ports and lets the system pick a free one.
    if (options.port < 0 || options.port > 65535 || options.pagesPort < 0 || options.pagesPort > 65535) {
        std::cerr << "zd-standin: port out of range\n";
        return 2;
    }
    // Checked after the loop, so option order does not matter; --host alone also counts as asking
    // for TCP.
    if (tcpAsked && !options.socketPath.empty()) {
        std::cerr << "zd-standin: --socket and --port/--host exclude each other\n";
        return 2;
    }
    // Only the default folder is created; a failure to create it is ignored here, and a folder
    // named with --models is used as given.
    if (!modelsAsked) {
        options.modelsDir = zd::standin::defaultModelsFolder();
        if (!options.modelsDir.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(options.modelsDir, ec);
        }
    }

    // quiet is the inverse of --verbose, so when both --verbose and --quiet are given, the last
    // one wins.
    options.quiet = !verbose;
    // Over TCP with a port left to the system, the chosen one alone on stdout, for whoever started
    // it to read; on a socket nothing (the pages' port is in the line on stderr).
    const bool portAsked = tcpAsked && options.port == 0;

    // Started by its socket unit: serve on the socket systemd listens on.
    auto activated = zd::standin::activationSocket();
    // An error means systemd's variables could not be read, more than one socket was passed, or
    // the socket is not a listening stream socket; each exits with 1.
    if (!activated) {
        std::cerr << "zd-standin: " << activated.error() << "\n";
        return 1;
    }
    // A passed socket takes precedence over --socket, --port and the XDG_RUNTIME_DIR default.
    if (*activated) {
        options.listenSocket = **activated;
    } else if (!tcpAsked && options.socketPath.empty()) {
        // The address the program's bundled configuration names: the user's own socket.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) {
            std::cerr << "zd-standin: XDG_RUNTIME_DIR is not set: name the socket with --socket, or a port with --port\n";
            return 1;
        }
        // The default socket is "zd-standin.sock" inside XDG_RUNTIME_DIR.
        options.socketPath = std::filesystem::path(runtime) / "zd-standin.sock";
    }
    zd::standin::StandinServer server(options);
    int port = 0;
    try {
        // start returns the port it listens on, which is nonzero over TCP even when 0 was asked
        // for; any exception it throws ends the program with 1.
        port = server.start();
    } catch (const std::exception& error) {
        std::cerr << "zd-standin: " << error.what() << "\n";
        return 1;
    }
    // std::endl flushes, so a parent reading a pipe sees the port before the server blocks.
    if (portAsked) std::cout << port << std::endl;

    // The handlers are installed only after start, so a signal that arrives earlier still
    // terminates the process by default.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Reading the catalogue once digests every model now rather than at the first request.
    const auto models = options.modelsDir.empty() ? nlohmann::ordered_json::array() : server.models();
    // Where a client reaches it: its socket (the host name of its addresses there stands for the
    // socket and resolves nowhere), or its loopback address over TCP.
    const std::string where = options.socketPath.empty() && server.baseUrl() == server.pagesUrl()
                                  ? server.baseUrl()
                                  : "on the socket " + (options.socketPath.empty() ? passedSocketPath(options.listenSocket)
                                                                                   : options.socketPath.string()) +
                                        " (sign-in pages at " + server.pagesUrl() + ")";
    // This summary line is always written to stderr, whether or not --verbose is given; the model
    // count is the number of catalogue entries read above, and 0 when there is no models folder.
    std::cerr << "zd-standin: serving " << where << " with " << models.size() << " model file(s)"
              << (options.modelsDir.empty() ? std::string() : " from " + options.modelsDir.string())
              << (options.accountsFile.empty() ? std::string(", accounts in memory only")
                                               : ", accounts in " + options.accountsFile.string())
              << std::endl;
    if (verbose) {
        // The endpoint JSON is indented two spaces per level.
        std::cerr << "zd-standin: endpoints (api.endpoints of the configuration):\n"
                  << server.endpointConfiguration().dump(2) << "\n";
        // Every catalogue entry is read for its file, language_support and size fields.
        for (const auto& model : models) {
            std::cerr << "  " << model["file"].get<std::string>() << " (" << model["language_support"].get<std::string>()
                      << ", " << model["size"].get<std::int64_t>() << " bytes)\n";
        }
        std::cerr << std::flush;
    }
    // Blocks here until a handler releases the semaphore; the server's own threads keep serving
    // meanwhile.
    stopSignal.acquire();
    // Stopped before returning, so the server winds down before main returns.
    server.stop();
    return 0;
}
