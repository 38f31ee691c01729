#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace qse::test {

// The tests' HTTP(S) server (local_server.py) on 127.0.0.1, stopped when the
// object goes. Its routes are described in the script.
class LocalServer {
public:
    explicit LocalServer(const std::vector<std::string>& options = {});
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" ("[::1]" with --ipv6; https with a certificate).
    std::string origin() const;
    std::string url(const std::string& path) const { return origin() + path; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    bool tls_ = false;
    bool ipv6_ = false;
};

// What a server wrote to its --record folder: one text a request (request
// line, headers, blank line, body), in the order the requests came.
std::vector<std::string> RecordedRequests(const std::string& dir);

// A test CA with server certificates and a client certificate, made with the openssl command line in
// a folder; the CA certificate is put into roots/ under a name that is no hash.
struct TestPki {
    explicit TestPki(const std::string& dir);
    bool ok = false;
    std::string rootsDir, caCert, goodCert, goodKey, wrongNameCert, wrongNameKey, clientCert, clientKey;
};

// Runs the openssl command line; true on exit code 0.
bool RunOpenssl(const std::vector<std::string>& args);

}  // namespace qse::test
