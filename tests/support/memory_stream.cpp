#include "memory_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace test_support {

bool MemoryStream::SendAll(std::string_view bytes, unsigned) {
  const std::size_t room = peer_.takes - std::min(peer_.takes, record_.sent.size());
  record_.sent.append(bytes.substr(0, room));
  gone_ = gone_ || bytes.size() > room;
  return !gone_;
}

bool MemoryStream::ChunkReady() const {
  if (chunk_ == peer_.chunks.size() || gone_) return false;
  // A chunk partly received goes on; a new one waits for the client's turn.
  return !peer_.answers || offset_ > 0 || record_.sent.size() > sentWhenTaken_;
}

long MemoryStream::Receive(char* buffer, std::size_t size) {
  if (!ChunkReady()) return chunk_ == peer_.chunks.size() && peer_.closes ? 0 : -1;
  const std::string& chunk = peer_.chunks[chunk_];
  const std::size_t count = std::min(size, chunk.size() - offset_);
  std::memcpy(buffer, chunk.data() + offset_, count);
  offset_ += count;
  record_.taken += count;
  if (offset_ == chunk.size()) {
    ++chunk_;
    offset_ = 0;
    sentWhenTaken_ = record_.sent.size();
  }
  return static_cast<long>(count);
}

int MemoryStream::WaitReadable(unsigned waitMs) {
  if (ChunkReady() || (chunk_ == peer_.chunks.size() && peer_.closes)) return 1;
  // Nothing will come before the client speaks: the wait runs out.
  std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  return 0;
}

}  // namespace test_support
