#pragma once
// Host names that a test server must answer to. The calling test runs again in a child
// process with its own mount namespace, where hostsText stands in for /etc/hosts; nothing
// outside that child sees the change. Needs root and util-linux's unshare (the test
// machines have both).

#include <string>

namespace lumora::testkit {

// True inside the child: go on with the test. In the parent: runs the child, reports its
// failures as this test's, and gives false: the test returns at once.
bool inPrivateHosts(const std::string& hostsText);

}  // namespace lumora::testkit
