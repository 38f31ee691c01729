/*
 * Plays a smart card over TCP towards a virtual reader. The caller's thread connects and hands the
 * descriptor to a worker thread, which reads length-prefixed messages until the connection ends,
 * records the APDUs and sends back fixed answers. The record is shared by both threads under a
 * mutex and lasts across removal and reinsertion, so a test can read it after taking the card out.
 * Removal ends the worker before the descriptor is closed.
 */
#include "tests/support/CardEmulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qse::test {

namespace {

constexpr unsigned char kControlAtr = 0x04;
constexpr unsigned char kInsSelect = 0xA4;

// A stream socket may deliver a message in pieces, so this loops until size bytes are in. It
// returns false when the peer closes (recv gives 0) or on an error other than an interrupted call.
bool ReadAll(int socket, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = recv(socket, buffer + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool Send(int socket, const std::string& message) {
    std::string frame;
    // High byte first: the two-byte answer 90 00 goes out as 00 02 90 00. Two bytes of length hold
    // at most 65535.
    frame += static_cast<char>((message.size() >> 8) & 0xff);
    frame += static_cast<char>(message.size() & 0xff);
    frame += message;
    std::size_t done = 0;
    while (done < frame.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the reader has closed would raise SIGPIPE
        // and by default end the test process.
        ssize_t n = send(socket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The answer of the card to an APDU.
std::string Respond(const std::string& apdu) {
    if (apdu.size() >= 4 && static_cast<unsigned char>(apdu[1]) == kInsSelect) {
        // SELECT by file identifier (P1 0) of 3F 00.
        bool masterFile = apdu[2] == 0 && apdu.size() >= 7 && apdu[4] == 2 && apdu[5] == '\x3f' && apdu[6] == 0;
        return masterFile ? std::string("\x90\x00", 2) : std::string("\x6a\x82", 2);
    }
    return std::string("\x6d\x00", 2);
}

}  // namespace

CardEmulator::CardEmulator(unsigned short port, std::string atr) : port_(port), atr_(std::move(atr)) {}

CardEmulator::~CardEmulator() {
    remove();
}

std::string CardEmulator::Atr(const std::string& historicalBytes) {
    // TS direct convention; T0 with TD1 and the count of historical bytes;
    // TD1 with TD2 (T=0); TD2 for T=1; then the check byte over T0..last.
    std::string atr("\x3b", 1);
    // The high bit announces TD1 and the low four bits hold the count, so three historical bytes
    // give 0x83.
    atr += static_cast<char>(0x80 | (historicalBytes.size() & 0x0f));
    atr += '\x80';
    atr += '\x01';
    atr += historicalBytes;
    unsigned char check = 0;
    // Starts at 1 because TS is not covered by the check byte. With no historical bytes, 80 ^ 80 ^
    // 01 = 01, and the ATR is 3B 80 80 01 01.
    for (std::size_t i = 1; i < atr.size(); ++i) check ^= static_cast<unsigned char>(atr[i]);
    atr += static_cast<char>(check);
    return atr;
}

bool CardEmulator::insert() {
    // A worker left from an earlier insertion must be joined first: assigning to a std::thread
    // that is still joinable terminates the process.
    remove();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The reader listens once pcscd has started it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            socket_ = s;
            break;
        }
        close(s);
        // Checked after an attempt, so at least one connection is tried.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The worker gets its own copy of the descriptor and does not read socket_, which remove()
    // changes.
    thread_ = std::thread([this, s = socket_] { serve(s); });
    return true;
}

void CardEmulator::remove() {
    if (socket_ < 0) return;
    // The shutdown wakes a recv blocked in serve(), without which the join could wait forever.
    // Closing comes after the join, so the descriptor number cannot be reused while the worker
    // still uses it.
    shutdown(socket_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(socket_);
    socket_ = -1;
}

std::vector<std::string> CardEmulator::apdus() const {
    std::lock_guard lock(mutex_);
    return apdus_;
}

void CardEmulator::serve(int socket) {
    while (true) {
        unsigned char length[2];
        if (!ReadAll(socket, length, sizeof length)) return;
        // Length bytes 01 02 mean 1 * 256 + 2 = 258 bytes to follow.
        std::string message(static_cast<std::size_t>(length[0] << 8 | length[1]), '\0');
        if (!message.empty() && !ReadAll(socket, reinterpret_cast<unsigned char*>(message.data()), message.size()))
            return;
        if (message.size() == 1) {
            if (static_cast<unsigned char>(message[0]) == kControlAtr && !Send(socket, atr_)) return;
            continue;
        }
        {
            // Recorded before the answer is sent, so whoever has seen the answer also finds the
            // APDU in the list. The lock is released before the socket is touched.
            std::lock_guard lock(mutex_);
            apdus_.push_back(message);
        }
        if (!Send(socket, Respond(message))) return;
    }
}

}  // namespace qse::test
