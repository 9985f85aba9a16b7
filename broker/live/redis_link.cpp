#include "broker/live/redis_link.h"

#include <QSocketNotifier>

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include "core/log.h"

namespace lumora::broker::live {
namespace {

using namespace std::chrono_literals;

constexpr core::Duration kRetryEvery = 1s;
constexpr core::Duration kAnswerWithin = 2s;

RedisLink* linkOf(const redisAsyncContext* context) {
    return static_cast<RedisLink*>(context->data);
}

}  // namespace

struct RedisLink::Pending {
    Reply done;
};

bool RedisLink::parses(const std::string& address) {
    if (address.rfind("unix://", 0) == 0) {
        return address.size() > 7 && address[7] == '/';
    }
    if (address.rfind("redis://", 0) != 0) {
        return false;
    }
    const auto colon = address.rfind(':');
    return colon > 8 && colon + 1 < address.size() &&
           address.find_first_not_of("0123456789", colon + 1) == std::string::npos;
}

RedisLink::RedisLink(std::string address, core::Clock& clock)
    : address_(std::move(address)), clock_(clock) {
    _connect();
    watch_ = clock_.periodic(kRetryEvery, [this] { _watch(); });
}

RedisLink::~RedisLink() {
    watch_.cancel();
    if (context_) {
        // Frees every command still waiting; their answers would reach back into what
        // owns this link, which is going too.
        dying_ = true;
        redisAsyncFree(context_);
    }
}

void RedisLink::_connect() {
    if (address_.rfind("unix://", 0) == 0) {
        context_ = redisAsyncConnectUnix(address_.substr(7).c_str());
    } else {
        const auto colon = address_.rfind(':');
        context_ = redisAsyncConnect(address_.substr(8, colon - 8).c_str(),
                                     std::stoi(address_.substr(colon + 1)));
    }
    if (!context_ || context_->err) {
        if (context_) {
            redisAsyncFree(context_);
            context_ = nullptr;
        }
        return;  // the watch tries again
    }
    context_->data = this;
    const int fd = context_->c.fd;
    reading_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    writing_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    reading_->setEnabled(false);
    writing_->setEnabled(false);
    QObject::connect(reading_.get(), &QSocketNotifier::activated, &anchor_, [this] {
        if (context_) {
            redisAsyncHandleRead(context_);
        }
    });
    QObject::connect(writing_.get(), &QSocketNotifier::activated, &anchor_, [this] {
        if (context_) {
            redisAsyncHandleWrite(context_);
        }
    });
    // hiredis says when it wants to read or write; the notifiers only follow.
    context_->ev.data = this;
    context_->ev.addRead = [](void* self) {
        static_cast<RedisLink*>(self)->reading_->setEnabled(true);
    };
    context_->ev.delRead = [](void* self) {
        static_cast<RedisLink*>(self)->reading_->setEnabled(false);
    };
    context_->ev.addWrite = [](void* self) {
        static_cast<RedisLink*>(self)->writing_->setEnabled(true);
    };
    context_->ev.delWrite = [](void* self) {
        static_cast<RedisLink*>(self)->writing_->setEnabled(false);
    };
    context_->ev.cleanup = [](void* self) {
        auto* link = static_cast<RedisLink*>(self);
        // Called from inside the notifiers' own signals: they go once those are done.
        for (auto* notifier : {&link->reading_, &link->writing_}) {
            if (*notifier) {
                notifier->release()->deleteLater();
            }
        }
    };
    redisAsyncSetConnectCallback(context_, &RedisLink::_connected);
    redisAsyncSetDisconnectCallback(context_, &RedisLink::_disconnected);
    if (!channel_.empty()) {
        _send({"SUBSCRIBE", channel_}, nullptr);
    }
}

void RedisLink::_connected(const redisAsyncContext* context, int status) {
    RedisLink* link = linkOf(context);
    if (status == REDIS_OK) {
        link->up_ = true;
        core::logLine("[broker] redis " + link->address_ + " connected");
    } else {
        link->context_ = nullptr;  // hiredis frees it after this call
        link->sentAt_.clear();
    }
}

void RedisLink::_disconnected(const redisAsyncContext* context, int /*status*/) {
    RedisLink* link = linkOf(context);
    if (link->up_ && !link->dying_) {
        core::logLine("[broker] redis " + link->address_ + " lost");
    }
    link->up_ = false;
    link->context_ = nullptr;  // hiredis frees it after this call
    link->sentAt_.clear();
}

void RedisLink::_watch() {
    if (!context_) {
        _connect();
        return;
    }
    if (!sentAt_.empty() && clock_.steadyNow() - sentAt_.front() > kAnswerWithin) {
        core::logLine("[broker] redis " + address_ + " does not answer");
        _drop();
    }
}

void RedisLink::_drop() {
    redisAsyncContext* context = context_;
    context_ = nullptr;
    up_ = false;
    sentAt_.clear();
    redisAsyncFree(context);  // its waiting commands are answered with nothing
}

void RedisLink::command(const std::vector<std::string>& argv, Reply done) {
    if (!context_ || !up_) {
        QMetaObject::invokeMethod(
            &anchor_, [done = std::move(done)] { done(nullptr); }, Qt::QueuedConnection);
        return;
    }
    _send(argv, new Pending{std::move(done)});
}

void RedisLink::_send(const std::vector<std::string>& argv, Pending* pending) {
    std::vector<const char*> args;
    std::vector<std::size_t> sizes;
    for (const auto& a : argv) {
        args.push_back(a.data());
        sizes.push_back(a.size());
    }
    redisCallbackFn* fn = pending ? &RedisLink::_replied : &RedisLink::_published;
    void* data = pending ? static_cast<void*>(pending) : static_cast<void*>(this);
    if (redisAsyncCommandArgv(context_, fn, data, static_cast<int>(args.size()), args.data(),
                              sizes.data()) != REDIS_OK) {
        if (pending) {
            QMetaObject::invokeMethod(
                &anchor_,
                [pending] {
                    pending->done(nullptr);
                    delete pending;
                },
                Qt::QueuedConnection);
        }
        return;
    }
    if (pending) {
        sentAt_.push_back(clock_.steadyNow());
    }
}

void RedisLink::_replied(redisAsyncContext* context, void* reply, void* data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    RedisLink* link = linkOf(context);
    if (link->dying_) {
        return;
    }
    if (!link->sentAt_.empty()) {
        link->sentAt_.pop_front();
    }
    pending->done(static_cast<const redisReply*>(reply));
}

void RedisLink::subscribe(const std::string& channel, Message onMessage) {
    channel_ = channel;
    onMessage_ = std::move(onMessage);
    if (context_) {
        _send({"SUBSCRIBE", channel_}, nullptr);
    }
}

void RedisLink::_published(redisAsyncContext* context, void* reply, void* /*self*/) {
    RedisLink* link = linkOf(context);
    const auto* r = static_cast<const redisReply*>(reply);
    // ["message", channel, text]; the confirmation of the subscription is passed over.
    if (link->dying_ || !r || r->type != REDIS_REPLY_ARRAY || r->elements != 3 ||
        std::string(r->element[0]->str, r->element[0]->len) != "message") {
        return;
    }
    link->onMessage_(std::string(r->element[1]->str, r->element[1]->len),
                     std::string(r->element[2]->str, r->element[2]->len));
}

}  // namespace lumora::broker::live
