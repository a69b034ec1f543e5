#pragma once

#include <string>
#include <string_view>

namespace zd {

// A failure to reach a server or to hear its whole answer: libcurl's code for it, or one of the few
// failures the transport finds itself, with the text for the user. It sorts itself into the classes
// callers decide by (retry, "offline", the service is down).
struct NetworkError {
    // The libcurl codes the program names, with their CURLcode values (the libcurl backend checks
    // each against curl.h); any other CURLcode value may stand here too. The transport's own
    // failures follow, above libcurl's range.
    enum Code : int {
        unsupportedProtocol = 1,
        failedInit = 2,
        urlMalformat = 3,
        couldntResolveProxy = 5,
        couldntResolveHost = 6,
        couldntConnect = 7,
        weirdServerReply = 8,
        http2 = 16,
        partialFile = 18,
        writeError = 23,
        operationTimedOut = 28,
        sslConnectError = 35,
        abortedByCallback = 42,
        tooManyRedirects = 47,
        gotNothing = 52,
        sendError = 55,
        recvError = 56,
        sslCertProblem = 58,
        sslCipher = 59,
        peerFailedVerification = 60,
        sslCacertBadFile = 77,
        http2Stream = 92,

        // The network is unreachable from here (the connection failed with ENETUNREACH or ENETDOWN).
        notConnected = 1000,
        // The answer is larger than the caller allows.
        answerTooLarge,
        // The file to download into could not be created.
        cannotCreateFile,
    };

    // The classes callers decide by.
    enum class Kind {
        notConnected,    // no network at all
        connectionLost,  // the connection broke during the exchange
        timedOut,
        cannotConnect,   // nothing answers at the address
        cannotFindHost,  // the name does not resolve
        cancelled,       // stopped by our side
        other,
    };

    Code code;
    std::string message;

    Kind kind() const;
    bool isLibcurlCode() const { return code < notConnected; }
    // libcurl's words for a code it names here ("Timeout was reached"), or the transport's for its
    // own; empty for a libcurl code not named here.
    std::string_view words() const;

    std::string userMessage() const { return message; }
    // "libcurl error 28 (Timeout was reached): The request timed out."
    std::string plainDescription() const;
    bool operator==(const NetworkError&) const = default;
};

}  // namespace zd
