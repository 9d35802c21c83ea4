/*
 * Wraps a connected socket in a ByteStream that passes each call on to the tcp_socket functions
 * and closes the socket when the stream is destroyed.
 */
#include "tcp_socket.h"

namespace platform {
namespace {

class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(SocketHandle socket) : socket_(socket) {}
  ~TcpStream() override { SocketClose(socket_); }
  // Copying is refused so that one stream alone owns the handle and closes it only once.
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  bool SendAll(std::string_view bytes, unsigned stallMs) override {
    return SocketSendAll(socket_, bytes.data(), bytes.size(), stallMs);
  }
  long Receive(char* buffer, std::size_t size) override { return SocketReceive(socket_, buffer, size); }
  int WaitReadable(unsigned waitMs) override { return SocketWaitReadable(socket_, waitMs); }

 private:
  SocketHandle socket_;
};

}  // namespace

std::unique_ptr<ByteStream> MakeTcpStream(SocketHandle connected) {
  return std::make_unique<TcpStream>(connected);
}

}  // namespace platform
