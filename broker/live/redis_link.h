#pragma once
// One connection to Redis through hiredis's asynchronous API, driven by the event loop of
// the thread that owns it: the broker's logic thread, so replies arrive where the logic
// runs, nothing is locked and nothing is posted. A connection that is lost, or that leaves
// a command unanswered for two seconds, is dropped and tried again every second; while none
// is up, every command is answered at once with nothing.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "core/clock.h"

struct redisAsyncContext;
struct redisReply;
class QSocketNotifier;

namespace lumora::broker::live {

class RedisLink {
public:
    // A reply, or null when Redis could not be asked or did not answer.
    using Reply = std::function<void(const redisReply*)>;
    // A message published on a channel this link subscribed to.
    using Message = std::function<void(const std::string& channel, const std::string& text)>;

    // address: "redis://HOST:PORT" or "unix:///PATH". Connects at once and keeps trying.
    RedisLink(std::string address, core::Clock& clock);
    ~RedisLink();
    RedisLink(const RedisLink&) = delete;
    RedisLink& operator=(const RedisLink&) = delete;

    // True for an address this link can use.
    static bool parses(const std::string& address);

    // Sends one command; done runs once, on this thread, never from inside this call.
    void command(const std::vector<std::string>& argv, Reply done);
    // Turns this link into a subscriber of channel (only subscriptions may follow); the
    // subscription is made again after every reconnection.
    void subscribe(const std::string& channel, Message onMessage);
    const std::string& address() const { return address_; }
    // True while connected.
    bool up() const { return up_; }

private:
    struct Pending;
    static void _connected(const redisAsyncContext* context, int status);
    static void _disconnected(const redisAsyncContext* context, int status);
    static void _replied(redisAsyncContext* context, void* reply, void* pending);
    static void _published(redisAsyncContext* context, void* reply, void* self);
    void _connect();
    void _watch();
    void _drop();
    void _send(const std::vector<std::string>& argv, Pending* pending);

    std::string address_;
    core::Clock& clock_;
    redisAsyncContext* context_ = nullptr;
    bool up_ = false;
    bool dying_ = false;
    std::unique_ptr<QSocketNotifier> reading_;
    std::unique_ptr<QSocketNotifier> writing_;
    std::deque<core::SteadyTime> sentAt_;  // unanswered commands, oldest first
    std::string channel_;
    Message onMessage_;
    core::Timer watch_;
    QObject anchor_;  // later answers are queued on it, and go with the link
};

}  // namespace lumora::broker::live
