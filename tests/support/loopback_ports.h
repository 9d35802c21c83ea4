#pragma once
#include <vector>

namespace test_support {

// count different TCP ports on 127.0.0.1 that were free a moment ago, for a
// server that cannot listen on port 0 and tell which port it got. Another
// program may take one before the server does: start again with new ports
// when listening fails. Empty when no socket could be bound.
std::vector<int> UnusedLoopbackPorts(int count);

}  // namespace test_support
