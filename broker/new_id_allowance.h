#pragma once
// How many new device ids each address block may still add: a bucket per block that
// holds up to burst ids and refills at perHour, so one client cannot fill the store with
// fresh ids while every other block keeps its own allowance.

#include <string>
#include <unordered_map>

#include "core/clock.h"

namespace lumora::broker {

class NewIdAllowance {
public:
    NewIdAllowance(int perHour, int burst) : perHour_(perHour), burst_(burst) {}

    // True, and one id taken from block's allowance, when block may add an id at now.
    bool take(const std::string& block, core::SteadyTime now);
    // Drops the blocks whose allowance is whole again by now: they are as good as new.
    void forgetRefilled(core::SteadyTime now);

private:
    struct Bucket {
        double ids;
        core::SteadyTime at;
    };
    double refilled(const Bucket& b, core::SteadyTime now) const;

    double perHour_;
    double burst_;
    std::unordered_map<std::string, Bucket> blocks_;
};

}  // namespace lumora::broker
