#pragma once
// Whether an owner (a service, a session) still lives, for the continuations that may
// outlive it. The owner keeps a Lifetime; a coroutine or callback copies an Alive from it
// before its first wait and checks it after every one. Main thread only.

#include <memory>

namespace lumora::core {

class Alive {
public:
    Alive() = default;
    // False once the owner's Lifetime ended or was destroyed; false for a default Alive.
    explicit operator bool() const { return flag_ && *flag_; }

private:
    friend class Lifetime;
    explicit Alive(std::shared_ptr<const bool> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<const bool> flag_;
};

class Lifetime {
public:
    Lifetime() : flag_(std::make_shared<bool>(true)) {}
    ~Lifetime() { end(); }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    Alive alive() const { return Alive(flag_); }
    // Ends it before the owner goes (a session that is over but still referenced).
    void end() { *flag_ = false; }
    bool ended() const { return !*flag_; }

private:
    std::shared_ptr<bool> flag_;
};

}  // namespace lumora::core
