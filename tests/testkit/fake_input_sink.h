#pragma once
// An input sink that records every batch it is given; a test can make it insert fewer.

#include <optional>
#include <vector>

#include "platform/input_sink.h"

namespace lumora::testkit {

class FakeInputSink final : public platform::InputSink {
public:
    std::size_t send(const std::vector<platform::InputRecord>& records) override;

    // Batches in the order they were sent.
    std::vector<std::vector<platform::InputRecord>> batches;
    // When set, at most this many records of each batch count as inserted.
    std::optional<std::size_t> insertLimit;
};

}  // namespace lumora::testkit
