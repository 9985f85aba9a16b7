/*
 * Accepts loopback connections and moves the current one through two phases that share one input
 * buffer: first an HTTP request, then, once upgraded, WebSocket frames. Socket notifiers drive it
 * all, so nothing is accepted or read unless the Qt event loop runs. A request without a WebSocket
 * key gets the page and is closed; one with a key is upgraded, after which text frames reach the
 * message callback and send works. Dropping the client resets the phase and the buffer together,
 * so that the next connection starts again as HTTP.
 */
#pragma once
// A tiny local HTTP + WebSocket server for driving a browser page from a test: GET / serves
// the page, GET /ws upgrades to a WebSocket carrying JSON text messages. One client at a
// time, loopback only, on the Qt event loop through socket notifiers.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <QSocketNotifier>

#include "core/encoding.h"

namespace lumora::rtc::gst::testing {

// The notifier callbacks capture this, so the object has to stay where it was built; the
// unique_ptr members and the declared destructor rule out copying and moving.
class SignallingServer {
public:
    explicit SignallingServer(std::string page) : page_(std::move(page)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in the zeroed address is 0, which lets the system choose a free one;
        // getsockname then writes the chosen port back into the same struct.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            throw std::runtime_error("the signalling server cannot bind a loopback port");
        }
        port_ = ntohs(a.sin_port);
        listen(listener_, 8);
        accept_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
        QObject::connect(accept_.get(), &QSocketNotifier::activated, [this] { acceptOne(); });
    }
    // Notifiers are destroyed before their descriptors are closed, here and in dropClient, so that
    // none is left watching a closed or reused descriptor.
    ~SignallingServer() {
        dropClient();
        accept_.reset();
        close(listener_);
    }

    int port() const { return port_; }
    bool connected() const { return upgraded_; }
    void onMessage(std::function<void(const std::string&)> fn) { onMessage_ = std::move(fn); }

    void send(const std::string& text) {
        // Text sent before the upgrade is discarded, not queued, so callers wait for connected()
        // first.
        if (!upgraded_)
            return;
        std::string frame(1, '\x81');  // final text frame; server frames are not masked
        // The length takes the shortest of three forms: up to 125 in the byte itself, 126 as a
        // marker before two bytes, 127 as a marker before eight, high byte first. A text of 300
        // bytes gives 0x7e 0x01 0x2c.
        if (text.size() < 126) {
            frame += static_cast<char>(text.size());
        } else if (text.size() < 65536) {
            frame += '\x7e';
            frame += static_cast<char>(text.size() >> 8);
            frame += static_cast<char>(text.size() & 0xff);
        } else {
            frame += '\x7f';
            for (int i = 7; i >= 0; --i)
                frame += static_cast<char>((text.size() >> (8 * i)) & 0xff);
        }
        frame += text;
        writeAll(frame);
    }

private:
    void acceptOne() {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        if (client_ >= 0 && upgraded_) {
            // The page's WebSocket stays; further connections are plain page loads.
            serveOnce(fd);
            return;
        }
        // A client that has not upgraded yet gives way to the newcomer.
        dropClient();
        client_ = fd;
        read_ = std::make_unique<QSocketNotifier>(client_, QSocketNotifier::Read);
        QObject::connect(read_.get(), &QSocketNotifier::activated, [this] { readSome(); });
    }

    // Answers on the extra descriptor without touching client_ or in_, so the live WebSocket is
    // undisturbed. The request is read before closing because closing a TCP socket with unread
    // input can reset the connection and lose the reply.
    void serveOnce(int fd) {
        char buffer[4096];
        (void)::read(fd, buffer, sizeof buffer);
        const std::string response =
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::write(fd, response.data(), response.size());
        close(fd);
    }

    void dropClient() {
        read_.reset();
        if (client_ >= 0)
            close(client_);
        client_ = -1;
        upgraded_ = false;
        in_.clear();
    }

    void readSome() {
        char buffer[65536];
        const ssize_t n = ::read(client_, buffer, sizeof buffer);
        // Zero means the peer closed its side and a negative value is an error; both end the
        // client.
        if (n <= 0) {
            dropClient();
            return;
        }
        in_.append(buffer, static_cast<std::size_t>(n));
        if (!upgraded_) {
            handleRequest();
        } else {
            // One read can bring several frames or just part of one, so frames are taken until no
            // complete one remains.
            while (takeFrame()) {
            }
        }
    }

    void handleRequest() {
        const auto end = in_.find("\r\n\r\n");
        // The header may arrive in pieces; what has come so far stays in in_ until the blank line
        // is there.
        if (end == std::string::npos)
            return;
        const std::string request = in_.substr(0, end);
        in_.erase(0, end + 4);
        const std::string keyField = "Sec-WebSocket-Key: ";
        const auto key = request.find(keyField);
        // The key header alone decides between page and upgrade; the request path is not looked
        // at.
        if (key == std::string::npos) {
            const std::string response =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                "Content-Length: " +
                std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_;
            writeAll(response);
            dropClient();
            return;
        }
        const auto keyEnd = request.find("\r\n", key);
        // The WebSocket handshake expects the base64 of the SHA-1 over the client's key followed
        // by this fixed GUID; a browser rejects the connection if the value differs.
        const std::string accept =
            request.substr(key + keyField.size(), keyEnd - key - keyField.size()) +
            "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(accept.data()), accept.size(), digest);
        writeAll(
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            core::base64Encode(std::string(reinterpret_cast<char*>(digest), sizeof digest)) +
            "\r\n\r\n");
        upgraded_ = true;
    }

    // One complete client frame off the input, if there is one.
    bool takeFrame() {
        if (in_.size() < 2)
            return false;
        const auto* b = reinterpret_cast<const unsigned char*>(in_.data());
        const int opcode = b[0] & 0x0f;
        // The low seven bits hold the length or a marker for a longer field. The bytes 81 FE 01 2C
        // give 126, hence the length 0x012c = 300, with the mask at offset 4 and the payload at
        // offset 8.
        std::size_t length = b[1] & 0x7f;
        std::size_t at = 2;
        if (length == 126) {
            if (in_.size() < 4)
                return false;
            length = (b[2] << 8) | b[3];
            at = 4;
        } else if (length == 127) {
            if (in_.size() < 10)
                return false;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | b[2 + i];
            at = 10;
        }
        const bool masked = b[1] & 0x80;
        const std::size_t maskAt = at;
        if (masked)
            at += 4;
        // Nothing has been removed yet, so an incomplete frame is parsed again from its start
        // after the next read.
        if (in_.size() < at + length)
            return false;
        std::string payload = in_.substr(at, length);
        if (masked) {
            // The four mask bytes repeat along the payload. b points into in_, so this has to come
            // before the erase.
            for (std::size_t i = 0; i < length; ++i)
                payload[i] = static_cast<char>(payload[i] ^ b[maskAt + i % 4]);
        }
        // The frame leaves the buffer before the callback runs, so the handler never finds its own
        // message still queued.
        in_.erase(0, at + length);
        if (opcode == 0x8) {
            dropClient();
            return false;
        }
        if (opcode == 0x1 && onMessage_)
            onMessage_(payload);
        return true;
    }

    // A write may take just part of the data, so it continues from where the last one stopped and
    // gives up on the first error.
    void writeAll(const std::string& data) {
        std::size_t done = 0;
        while (client_ >= 0 && done < data.size()) {
            const ssize_t n = ::write(client_, data.data() + done, data.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }

    std::string page_;
    int listener_ = -1;
    int port_ = 0;
    int client_ = -1;
    bool upgraded_ = false;
    std::string in_;
    std::unique_ptr<QSocketNotifier> accept_;
    std::unique_ptr<QSocketNotifier> read_;
    std::function<void(const std::string&)> onMessage_;
};

}  // namespace lumora::rtc::gst::testing
