// NetDownload of one large body from a local server against `curl -s -o
// /dev/null` of the same URL, in one run: median wall times, their ratio,
// and this process's peak memory against the body size.
//   net_bench [MiB=64] [runs=7]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/Network.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnv.h"

extern char** environ;

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time of one curl run; its peak memory (KiB) goes to peakKib.
double RunCurl(const std::string& url, long& peakKib) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--noproxy", "*", "-o", "/dev/null", url};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    peakKib = std::max(peakKib, usage.ru_maxrss);
    return Seconds(std::chrono::steady_clock::now() - start);
}

double RunNetDownload(const std::string& url, std::size_t expected) {
    auto start = std::chrono::steady_clock::now();
    qse::NetResponse response;
    int rc = qse::NetDownload(url, response, 2200);  // GET, direct
    double t = Seconds(std::chrono::steady_clock::now() - start);
    if (rc != 0 || response.body.size() != expected) {
        std::fprintf(stderr, "download failed (%d, %zu bytes)\n", rc, response.body.size());
        return -1;
    }
    return t;
}

// What storing alone costs: filling a fresh buffer of the body size, which
// a transfer to /dev/null never pays.
double FillFreshMemory(std::size_t size) {
    auto start = std::chrono::steady_clock::now();
    std::string buffer;
    buffer.reserve(size);
    std::string piece(256 * 1024, 'x');
    while (buffer.size() + piece.size() <= size) buffer.append(piece);
    double t = Seconds(std::chrono::steady_clock::now() - start);
    return buffer.empty() ? -1 : t;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 64;
    int runs = argc > 2 ? std::stoi(argv[2]) : 7;
    std::size_t size = mib << 20;
    // Private settings and folders (the default trust store), no proxy.
    qse::test::TestEnv env;
    env.clearProxiesAndDisplay();
    qse::test::LocalServer server;
    if (!server.running()) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    long curlPeak = 0;
    std::printf("body %zu MiB, %d runs each, medians\n", mib, runs);
    for (const char* coding : {"", "&chunked=1"}) {
        std::string url = server.url("/big?size=" + std::to_string(size) + coding);
        RunNetDownload(url, size);  // warm-up: loads the module, fills caches
        std::vector<double> ours, theirs;
        for (int i = 0; i < runs; ++i) {
            theirs.push_back(RunCurl(url, curlPeak));
            ours.push_back(RunNetDownload(url, size));
        }
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        double body = static_cast<double>(size) / 1024.0;
        std::printf("%-14s NetDownload %.3f s, curl %.3f s, ratio %.2fx; peak memory %.1f MiB = %.2fx body\n",
                    *coding ? "chunked" : "content-length", Median(ours), Median(theirs), Median(ours) / Median(theirs),
                    static_cast<double>(self.ru_maxrss) / 1024.0, static_cast<double>(self.ru_maxrss) / body);
    }
    std::vector<double> fills;
    for (int i = 0; i < runs; ++i) fills.push_back(FillFreshMemory(size));
    std::printf("filling a fresh %zu MiB buffer alone: %.3f s\n", mib, Median(fills));
    return 0;
}
