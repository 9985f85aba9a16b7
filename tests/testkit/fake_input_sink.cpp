/*
 * Stores every batch whole, even when insertLimit lowers the answer: limit 2 with 5 records gives
 * 2.
 */
#include "tests/testkit/fake_input_sink.h"

#include <algorithm>

namespace lumora::testkit {

std::size_t FakeInputSink::send(const std::vector<platform::InputRecord>& records) {
    batches.push_back(records);
    return insertLimit ? std::min(*insertLimit, records.size()) : records.size();
}

}  // namespace lumora::testkit
