/*
 * Gives network tests a server to talk to: a python3 script run as a child process, the
 * certificates it can present, and the files a directory of recorded requests holds. The
 * LocalServer constructor waits until the script announces its port, so origin() is meaningful
 * once construction has succeeded, and the destructor stops the child. TestPki builds its files by
 * running the openssl program through RunProcess.
 */
#include "tests/support/LocalServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/HostProcess.h"
#include "tests/support/TestEnv.h"

extern char** environ;

namespace qse::test {

LocalServer::LocalServer(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(QSE_SOURCE_DIR) + "/tests/support/local_server.py"};
    // Options go to the script unchanged; the two noted here decide the form of origin().
    for (const auto& o : options) {
        argv.push_back(o);
        if (o == "--cert") tls_ = true;
        if (o == "--ipv6") ipv6_ = true;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a script that dies early ends the read below at once
    // instead of after the poll timeout.
    close(out[1]);
    if (rc != 0) {
        pid_ = -1;
        close(out[0]);
        return;
    }
    std::string line;
    char c;
    // Reads byte by byte up to the first newline. The 20 seconds apply to each wait, not to the
    // whole line.
    pollfd fd{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&fd, 1, 20000) > 0 && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    // "PORT 8080" sets port_ to 8080; any other first line leaves it untouched.
    if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
}

LocalServer::~LocalServer() {
    // After a failed spawn pid_ is -1, and kill with -1 would signal every process the user may
    // signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string LocalServer::origin() const {
    return std::string(tls_ ? "https" : "http") + (ipv6_ ? "://[::1]:" : "://127.0.0.1:") + std::to_string(port_);
}

bool RunOpenssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv).exitCode == 0;
}

// ok becomes true at the very end, so a failure at any openssl step leaves it as it was.
TestPki::TestPki(const std::string& dir) {
    MakeDirs(dir + "/roots");
    caCert = dir + "/ca.crt";
    rootsDir = dir + "/roots";
    std::string caKey = dir + "/ca.key";
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
    // The key options go in after the first argument, because openssl expects its subcommand,
    // "req", there.
    auto request = [&](std::vector<std::string> args) {
        args.insert(args.begin() + 1, ec.begin(), ec.end());
        return RunOpenssl(args);
    };
    if (!request({"req", "-x509", "-keyout", caKey, "-out", caCert, "-subj", "/CN=Test Root", "-days", "2", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"}))
        return;
    // Makes a key and a signing request, then has the root sign it, so the root must exist first.
    // Both paths are set even when openssl fails.
    auto issue = [&](const std::string& name, const std::string& extensions, std::string& cert, std::string& key) {
        key = dir + "/" + name + ".key";
        cert = dir + "/" + name + ".crt";
        std::string csr = dir + "/" + name + ".csr", ext = dir + "/" + name + ".ext";
        WriteFile(ext, extensions);
        return request({"req", "-keyout", key, "-out", csr, "-subj", "/CN=" + name}) &&
               RunOpenssl({"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey, "-CAcreateserial", "-out", cert,
                           "-days", "2", "-extfile", ext});
    };
    const std::string server = "extendedKeyUsage=serverAuth\nsubjectAltName=";
    if (!issue("good", server + "IP:127.0.0.1\n", goodCert, goodKey) ||
        !issue("wrongname", server + "DNS:wrong.example\n", wrongNameCert, wrongNameKey) ||
        !issue("client", "extendedKeyUsage=clientAuth\n", clientCert, clientKey))
        return;
    WriteFile(rootsDir + "/Test Root certificate.pem", ReadFile(caCert));
    ok = true;
}

std::vector<std::string> RecordedRequests(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order. Names sort as text, "10" before "2", so numbered files need equal
    // width to come out in sequence.
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(ReadFile(dir + "/" + n));
    return out;
}

}  // namespace qse::test
