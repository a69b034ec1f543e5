/*
 * Turns a NetworkError's code into the class callers decide by, into a fixed phrase, and into one
 * line of text that joins the code, that phrase and the message. kind() and words() are plain
 * switches on the code, and plainDescription() builds on isLibcurlCode() and words().
 */
#include "runtime/network_error.h"

namespace zd {

// Several codes fold into one class. A partial file, nothing returned, send and receive errors and
// both HTTP/2 codes all mean the connection broke mid-exchange, and both resolve failures mean no
// host was found. Every unlisted code falls to other, including answerTooLarge and
// cannotCreateFile.
NetworkError::Kind NetworkError::kind() const {
    switch (code) {
        case notConnected: return Kind::notConnected;
        case partialFile:
        case gotNothing:
        case sendError:
        case recvError:
        case http2:
        case http2Stream: return Kind::connectionLost;
        case operationTimedOut: return Kind::timedOut;
        case couldntConnect: return Kind::cannotConnect;
        case couldntResolveHost:
        case couldntResolveProxy: return Kind::cannotFindHost;
        case abortedByCallback: return Kind::cancelled;
        default: return Kind::other;
    }
}

std::string_view NetworkError::words() const {
    // libcurl's own (curl_easy_strerror), word for word.
    switch (code) {
        case unsupportedProtocol: return "Unsupported protocol";
        case failedInit: return "Failed initialization";
        case urlMalformat: return "URL using bad/illegal format or missing URL";
        case couldntResolveProxy: return "Couldn't resolve proxy name";
        case couldntResolveHost: return "Couldn't resolve host name";
        case couldntConnect: return "Couldn't connect to server";
        case weirdServerReply: return "Weird server reply";
        case http2: return "Error in the HTTP2 framing layer";
        case partialFile: return "Transferred a partial file";
        case writeError: return "Failed writing received data to disk/application";
        case operationTimedOut: return "Timeout was reached";
        case sslConnectError: return "SSL connect error";
        case abortedByCallback: return "Operation was aborted by an application callback";
        case tooManyRedirects: return "Number of redirects hit maximum amount";
        case gotNothing: return "Server returned nothing (no headers, no data)";
        case sendError: return "Failed sending data to the peer";
        case recvError: return "Failure when receiving data from the peer";
        case sslCertProblem: return "Problem with the local SSL certificate";
        case sslCipher: return "Couldn't use specified SSL cipher";
        case peerFailedVerification: return "SSL peer certificate or SSH remote key was not OK";
        case sslCacertBadFile: return "Problem with the SSL CA cert (path? access rights?)";
        case http2Stream: return "Stream error in the HTTP/2 framing layer";
        // The transport's own.
        case notConnected: return "Network is unreachable";
        case answerTooLarge: return "Answer larger than allowed";
        case cannotCreateFile: return "Cannot create the download file";
    }
    // Reached for any value that no case names, such as a libcurl code outside the enum, since
    // Code may hold any CURLcode.
    return {};
}

// Only codes below notConnected (1000) are printed with their number. Example: answerTooLarge
// gives "transport error (Answer larger than allowed): " plus the message. An unnamed libcurl code
// such as 99 gives "libcurl error 99: " plus the message, with no parentheses, because words() is
// empty for it.
std::string NetworkError::plainDescription() const {
    std::string text = isLibcurlCode() ? "libcurl error " + std::to_string(static_cast<int>(code))
                                       : std::string("transport error");
    if (const auto said = words(); !said.empty()) text += " (" + std::string(said) + ")";
    return text + ": " + message;
}

}  // namespace zd
