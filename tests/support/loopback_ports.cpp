#include "loopback_ports.h"

#include <memory>

namespace test_support {

StalledListener::StalledListener() {
  if (listener_.Port() == 0) return;
  // The filler takes the one place in the queue; the system then drops every
  // further connect's SYN.
  filler_ = platform::SocketCreate();
  if (filler_ != platform::kInvalidSocket &&
      !platform::SocketConnect(filler_, "127.0.0.1", listener_.Port(), 5000)) {
    platform::SocketClose(filler_);
    filler_ = platform::kInvalidSocket;
  }
}

StalledListener::~StalledListener() {
  if (filler_ != platform::kInvalidSocket) platform::SocketClose(filler_);
}

std::vector<int> UnusedLoopbackPorts(int count) {
  // All stay bound until every port is known, so that no two are the same.
  std::vector<std::unique_ptr<LoopbackListener>> bound;
  std::vector<int> ports;
  for (int i = 0; i < count; ++i) {
    bound.push_back(std::make_unique<LoopbackListener>(LoopbackListener::kRefusing));
    if (bound.back()->Port() == 0) return {};
    ports.push_back(bound.back()->Port());
  }
  return ports;
}

}  // namespace test_support
