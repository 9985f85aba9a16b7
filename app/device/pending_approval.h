#pragma once
// One open approval prompt of an incoming session: who is connecting, whether a portal
// consent would be remembered, the 60-second countdown and the one-shot answer.

#include <string>

#include "core/completion.h"
#include "core/deadline.h"

namespace lumora::device {

// "Гость (без входа)" for a guest; else the account id without a leading "tarvo:".
std::string approvalWho(const std::string& accountId, bool signedIn);

class PendingApproval {
public:
    static constexpr core::Duration kTimeLimit{60'000};

    PendingApproval(std::string who, bool portalSession, bool consentOffered,
                    core::Deadline deadline)
        : who(std::move(who)),
          portalSession(portalSession),
          consentOffered(consentOffered),
          deadline(deadline) {}

    const std::string who;
    const bool portalSession;
    const bool consentOffered;
    const core::Deadline deadline;

    bool answered() const { return answer_.done(); }
    // The first answer counts; a waiting approval step resumes inside this call.
    void answer(bool allowed) { answer_.complete(allowed); }
    // The answer, or nothing when the prompt's time ran out first.
    auto wait(core::Clock& clock) const { return answer_.wait(clock, kTimeLimit); }

private:
    core::Completion<bool> answer_;
};

}  // namespace lumora::device
