#pragma once
// lumora-release's three commands. Each reads and writes files, prints what it did on
// out, and throws CommandError for bad input before anything is written; files are
// replaced as a whole or not at all.

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"

namespace lumora::release {

class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new signing key: the secret seed in secretPath (owner-only, never over an existing
// file) and the public key in secretPath + ".pub".
void keygen(const std::string& secretPath, std::ostream& out);

struct SignRequest {
    std::string keyPath;
    std::string payloadPath;
    std::vector<std::string> files;  // "KIND=PATH": fills in KIND's digest and size
    std::string chainPath;           // empty: no hand-overs
    std::string outPath;
};
// The signed description of the payload, checked as the application checks it.
void sign(const SignRequest& request, core::WallTime now, std::ostream& out);

// Appends a link from keyPath's key to toKey (a public key, or a file holding one) to
// the chain in chainPath, which is created when missing and must end at keyPath's key.
void handover(const std::string& keyPath, const std::string& toKey, const std::string& chainPath,
              std::ostream& out);

}  // namespace lumora::release
