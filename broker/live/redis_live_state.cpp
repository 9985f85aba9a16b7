#include "broker/live/redis_live_state.h"

#include <hiredis/hiredis.h>

namespace lumora::broker::live {
namespace {

// Each script runs whole inside Redis, so no other node's step comes between its reads
// and its writes.
constexpr const char* kConfirm =
    "local v = redis.call('GET', KEYS[1]) "
    "if v == ARGV[1] then return 1 end "
    "if v == false then redis.call('SET', KEYS[1], ARGV[1], 'EX', ARGV[2]) return 1 end "
    "return 0";
constexpr const char* kReleaseIfHeld =
    "if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end "
    "return 0";
constexpr const char* kAdd =
    "local n = redis.call('INCR', KEYS[1]) "
    "if n == 1 then redis.call('EXPIRE', KEYS[1], ARGV[1]) end "
    "return {n, redis.call('TTL', KEYS[1])}";
constexpr const char* kPeek =
    "local out = {} "
    "for i, key in ipairs(KEYS) do "
    "out[2 * i - 1] = tonumber(redis.call('GET', key) or '0') "
    "out[2 * i] = redis.call('TTL', key) end "
    "return out";

bool failed(const redisReply* r) {
    return !r || r->type == REDIS_REPLY_ERROR;
}

std::string codeKey(const std::string& code) {
    return "lumora:code:" + code;
}

std::string presenceKey(const std::string& deviceId) {
    return "lumora:at:" + deviceId;
}

std::string nodeChannel(const std::string& node) {
    return "lumora:node:" + node;
}

// What a GET answers: the text, or nothing for no key.
std::function<void(const redisReply*)> asText(
    std::function<void(std::optional<std::string>, bool)> done) {
    return [done = std::move(done)](const redisReply* r) {
        if (failed(r)) {
            done(std::nullopt, false);
        } else if (r->type == REDIS_REPLY_STRING) {
            done(std::string(r->str, r->len), true);
        } else {
            done(std::nullopt, true);
        }
    };
}

std::string countKey(const std::string& key) {
    return "lumora:count:" + key;
}

// Pairs of count and seconds left, as the scripts answer them.
std::optional<std::vector<Count>> countsOf(const redisReply* r, std::size_t keys) {
    if (failed(r) || r->type != REDIS_REPLY_ARRAY || r->elements != 2 * keys) {
        return std::nullopt;
    }
    std::vector<Count> counts;
    for (std::size_t i = 0; i < keys; ++i) {
        counts.push_back(
            {r->element[2 * i]->integer, std::max<long long>(0, r->element[2 * i + 1]->integer)});
    }
    return counts;
}

}  // namespace

RedisLiveState::RedisLiveState(const std::string& address, std::string node, core::Clock& clock)
    : node_(std::move(node)), clock_(clock), link_(address, clock) {}

void RedisLiveState::claimCode(const std::string& code, const std::string& deviceId,
                               std::chrono::seconds ttl, std::function<void(Claim)> done) {
    link_.command({"SET", codeKey(code), deviceId, "NX", "EX", std::to_string(ttl.count())},
                  [done = std::move(done)](const redisReply* r) {
                      done(failed(r)                       ? Claim::unavailable
                           : r->type == REDIS_REPLY_STATUS ? Claim::claimed
                                                           : Claim::taken);
                  });
}

void RedisLiveState::confirmCode(const std::string& code, const std::string& deviceId,
                                 std::chrono::seconds ttl, std::function<void(Claim)> done) {
    link_.command(
        {"EVAL", kConfirm, "1", codeKey(code), deviceId, std::to_string(ttl.count())},
        [done = std::move(done)](const redisReply* r) {
            done(failed(r) ? Claim::unavailable : r->integer == 1 ? Claim::claimed : Claim::taken);
        });
}

void RedisLiveState::releaseCode(const std::string& code, const std::string& deviceId) {
    link_.command({"EVAL", kReleaseIfHeld, "1", codeKey(code), deviceId}, [](const redisReply*) {});
}

void RedisLiveState::holdPresence(const std::vector<std::string>& deviceIds) {
    link_.command({"SET", "lumora:up:" + node_, "1", "EX", std::to_string(kLease.count())},
                  [](const redisReply*) {});
    for (const auto& id : deviceIds) {
        link_.command({"SET", presenceKey(id), node_, "EX", std::to_string(kLease.count())},
                      [](const redisReply*) {});
    }
}

void RedisLiveState::alive(const std::string& node, std::function<void(std::optional<bool>)> done) {
    link_.command({"EXISTS", "lumora:up:" + node}, [done = std::move(done)](const redisReply* r) {
        done(failed(r) ? std::nullopt : std::optional(r->integer == 1));
    });
}

void RedisLiveState::dropPresence(const std::string& deviceId) {
    link_.command({"EVAL", kReleaseIfHeld, "1", presenceKey(deviceId), node_},
                  [](const redisReply*) {});
}

void RedisLiveState::nodeOf(const std::string& deviceId,
                            std::function<void(std::optional<std::string>, bool)> done) {
    link_.command({"GET", presenceKey(deviceId)}, asText(std::move(done)));
}

void RedisLiveState::holderOf(const std::string& code,
                              std::function<void(std::optional<std::string>, bool)> done) {
    link_.command({"GET", codeKey(code)}, asText(std::move(done)));
}

void RedisLiveState::sendTo(const std::string& node, const std::string& text) {
    link_.command({"PUBLISH", nodeChannel(node), text}, [](const redisReply*) {});
}

void RedisLiveState::listen(std::function<void(const std::string&)> onText) {
    listening_ = std::make_unique<RedisLink>(link_.address(), clock_);
    listening_->subscribe(nodeChannel(node_),
                          [onText = std::move(onText)](const std::string&,
                                                       const std::string& text) { onText(text); });
}

void RedisLiveState::add(const std::string& key, std::chrono::seconds window,
                         std::function<void(std::optional<Count>)> done) {
    link_.command({"EVAL", kAdd, "1", countKey(key), std::to_string(window.count())},
                  [done = std::move(done)](const redisReply* r) {
                      const auto counts = countsOf(r, 1);
                      done(counts ? std::optional(counts->front()) : std::nullopt);
                  });
}

void RedisLiveState::peek(const std::vector<std::string>& keys,
                          std::function<void(std::optional<std::vector<Count>>)> done) {
    std::vector<std::string> argv{"EVAL", kPeek, std::to_string(keys.size())};
    for (const auto& key : keys) {
        argv.push_back(countKey(key));
    }
    link_.command(argv, [done = std::move(done), n = keys.size()](const redisReply* r) {
        done(countsOf(r, n));
    });
}

}  // namespace lumora::broker::live
