#pragma once
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "byte_stream.h"

// A connection held in memory, for tests that reach the session's reply and
// error paths without a socket: attach it with
//   session.channel.Attach(std::make_unique<MemoryStream>(peer, record));
namespace test_support {

// What the other end does.
struct MemoryPeer {
  // The bytes it sends, chunk by chunk: one Receive never gives more than the
  // rest of one chunk, so a reader sees every chunk end.
  std::vector<std::string> chunks;
  // false: every chunk is there from the start. true: the peer answers, one
  // chunk each time the client has sent something since it took the last
  // one (a reply per command).
  bool answers = false;
  // true: after the last chunk the peer closes (Receive gives 0). false: it
  // stays silent, and a wait for more lasts its whole time.
  bool closes = true;
  // The failure double: once this many bytes have been sent, SendAll fails,
  // having handed over the part of the run that still fit; so does every
  // later one, and nothing more comes, as from a connection that broke.
  std::size_t takes = std::numeric_limits<std::size_t>::max();
};

// What passed, kept by the test: the channel destroys the stream when it
// closes the connection, the record stays.
struct StreamRecord {
  std::string sent;       // every byte the client handed over
  std::size_t taken = 0;  // bytes the client received
};

class MemoryStream final : public platform::ByteStream {
 public:
  // record must outlive the stream.
  MemoryStream(MemoryPeer peer, StreamRecord& record) : peer_(std::move(peer)), record_(record) {}

  bool SendAll(std::string_view bytes, unsigned stallMs) override;
  // A receive that would wait for ever (nothing left, the peer silent) fails.
  long Receive(char* buffer, std::size_t size) override;
  int WaitReadable(unsigned waitMs) override;

 private:
  // Whether a chunk may be received now; false at the end as well.
  bool ChunkReady() const;

  MemoryPeer peer_;
  StreamRecord& record_;
  std::size_t chunk_ = 0;   // the chunk being received
  std::size_t offset_ = 0;  // bytes of it already received
  std::size_t sentWhenTaken_ = 0;  // record_.sent.size() when the last chunk was taken
  bool gone_ = false;              // a send has failed
};

}  // namespace test_support
