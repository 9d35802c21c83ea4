#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "name_lookup.h"
#include "scripted_server.h"
#include "socket_channel.h"
#include "tcp_socket.h"

using smtp::SocketChannel;
using test_support::Script;
using test_support::ScriptedServer;

namespace {

// The names the connects look up here, instead of the system's resolver, so
// that no test depends on a name server: names under .invalid never resolve;
// "several.test" has three addresses, one IPv6 and two IPv4, of which the
// first refuses on every port the scripted server uses (it listens on
// 127.0.0.1 alone); "localhost" is 127.0.0.1.
int lookups = 0;

std::vector<sockaddr_storage> TestLookUp(const std::string& name) {
  ++lookups;
  std::vector<const char*> literals;
  if (name == "several.test") literals = {"::1", "127.0.0.2", "127.0.0.1"};
  if (name == "localhost") literals = {"127.0.0.1"};
  std::vector<sockaddr_storage> found;
  for (const char* literal : literals) {
    sockaddr_storage address{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, literal, &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
    } else if (inet_pton(AF_INET6, literal, &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
    }
    found.push_back(address);
  }
  return found;
}

class SocketChannelTest : public testing::Test {
 protected:
  SocketChannelTest() { platform::SetNameLookUp(&TestLookUp); }
  ~SocketChannelTest() override { platform::SetNameLookUp(nullptr); }
};

// An IPv6 listener on ::1, at port when that is not 0; nullopt when this
// machine has no IPv6 loopback or the port is taken there.
std::optional<int> ListenOnIPv6Loopback(int port) {
  const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0) {
    close(listener);
    return std::nullopt;
  }
  return listener;
}

int PortOf(int listener) {
  sockaddr_in6 address{};
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin6_port);
}

TEST_F(SocketChannelTest, ConnectsToDottedAddressesWithoutLookUpAndToNames) {
  struct {
    const char* host;
    int portOffset;  // only the low 16 bits of the port count
    int lookups;
  } const cases[] = {{"127.0.0.1", 0, 0}, {"127.1", 0, 0}, {"127.0.0.1", 65536, 0}, {"localhost", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    ScriptedServer server;
    SocketChannel channel;
    ASSERT_TRUE(channel.OpenSocket());
    lookups = 0;
    EXPECT_TRUE(channel.ConnectSocket(c.host, server.Port() + c.portOffset));
    EXPECT_EQ(lookups, c.lookups);
    channel.CloseSocket();
    EXPECT_EQ(server.Connections(), 1u);
  }
}

// Every address of a name in turn, IPv4 first, until one answers: the
// refusing 127.0.0.2, then 127.0.0.1; ::1, listening on the same port where
// this machine allows, is never tried.
TEST_F(SocketChannelTest, TriesEachAddressOfANameIPv4First) {
  ScriptedServer server;
  const std::optional<int> ipv6 = ListenOnIPv6Loopback(server.Port());
  SocketChannel channel;
  ASSERT_TRUE(channel.OpenSocket());
  EXPECT_TRUE(channel.ConnectSocket("several.test", server.Port()));
  channel.CloseSocket();
  EXPECT_EQ(server.Connections(), 1u);
  if (ipv6) {
    EXPECT_LT(accept(*ipv6, nullptr, nullptr), 0) << "::1 was tried";
    close(*ipv6);
  }
}

// Also with a zone, the loopback interface's number (the system takes a name
// only for link-local addresses): still a literal, never looked up.
TEST_F(SocketChannelTest, ConnectsToAnIPv6Literal) {
  for (const char* host : {"::1", "::1%1"}) {
    SCOPED_TRACE(host);
    const std::optional<int> listener = ListenOnIPv6Loopback(0);
    if (!listener) GTEST_SKIP() << "no IPv6 loopback on this machine";
    SocketChannel channel;
    ASSERT_TRUE(channel.OpenSocket());
    lookups = 0;
    EXPECT_TRUE(channel.ConnectSocket(host, PortOf(*listener)));
    EXPECT_EQ(lookups, 0);
    ASSERT_TRUE(channel.SendBytes("hello"));
    pollfd waiting{*listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 5000), 1);
    const int accepted = accept(*listener, nullptr, nullptr);
    char received[5] = {};
    EXPECT_EQ(recv(accepted, received, sizeof received, MSG_WAITALL), 5);
    close(accepted);
    close(*listener);
  }
}

TEST_F(SocketChannelTest, UnresolvableNameIsNotConnected) {
  SocketChannel channel;
  ASSERT_TRUE(channel.OpenSocket());
  lookups = 0;
  EXPECT_FALSE(channel.ConnectSocket("nowhere.invalid", 25));
  EXPECT_EQ(lookups, 1);
  EXPECT_TRUE(channel.IsOpen());  // the caller closes it
}

TEST(SocketChannel, RefusedConnectionFails) {
  const test_support::LoopbackListener refusing(test_support::LoopbackListener::kRefusing);
  SocketChannel channel;
  ASSERT_TRUE(channel.OpenSocket());
  EXPECT_FALSE(channel.ConnectSocket("127.0.0.1", refusing.Port()));
}

TEST(SocketChannel, ConnectGivesUpInTime) {
  test_support::StalledListener listener;
  platform::SocketHandle socket = platform::SocketCreate();
  ASSERT_NE(socket, platform::kInvalidSocket);
  EXPECT_FALSE(platform::SocketConnect(socket, "127.0.0.1", listener.Port(), 200));
  platform::SocketClose(socket);
}

TEST(SocketChannel, OpenSocketClosesThePreviousOne) {
  ScriptedServer server;
  SocketChannel channel;
  ASSERT_TRUE(channel.OpenSocket());
  ASSERT_TRUE(channel.ConnectSocket("127.0.0.1", server.Port()));
  ASSERT_TRUE(channel.OpenSocket());
  EXPECT_TRUE(server.Ended(0));
  EXPECT_TRUE(channel.IsOpen());
}

TEST(SocketChannel, NothingWorksWithoutASocket) {
  SocketChannel channel;
  bool readable = true;
  char byte;
  EXPECT_FALSE(channel.ConnectSocket("127.0.0.1", 25));
  EXPECT_FALSE(channel.SendBytes("QUIT\r\n"));
  EXPECT_EQ(channel.ReceiveBytes(&byte, 1), -1);
  EXPECT_FALSE(channel.PollReadable(readable));
  EXPECT_FALSE(channel.WaitReadable(10, readable));
}

void Interrupted(int) {}

TEST(SocketChannel, LargeRunReachesASlowReaderWholeDespiteSignals) {
  // Signals without SA_RESTART cut the blocked send short or fail it with EINTR.
  struct sigaction interrupt {};
  struct sigaction previous {};
  interrupt.sa_handler = Interrupted;
  sigemptyset(&interrupt.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &previous), 0);

  std::string run(16 << 20, '\0');
  for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<char>('a' + i % 23);
  ScriptedServer server(Script().Pause(200));
  SocketChannel channel;
  ASSERT_TRUE(channel.OpenSocket());
  ASSERT_TRUE(channel.ConnectSocket("127.0.0.1", server.Port()));

  std::atomic<bool> sending = true;
  const pthread_t sender = pthread_self();
  std::thread interrupter([&] {
    while (sending) {
      pthread_kill(sender, SIGUSR1);
      usleep(1000);
    }
  });
  const bool sent = channel.SendBytes(run);
  sending = false;
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_TRUE(sent);
  channel.CloseSocket();
  EXPECT_TRUE(server.Received() == run);
}

TEST(SocketChannel, SendToAGonePeerFailsWithoutSignal) {
  for (const Script& gone : {Script().Pause(50).Close(), Script().Pause(50).Reset()}) {
    ScriptedServer server(gone);
    SocketChannel channel;
    ASSERT_TRUE(channel.OpenSocket());
    ASSERT_TRUE(channel.ConnectSocket("127.0.0.1", server.Port()));
    ASSERT_TRUE(server.Ended(0));
    // The first sends after the peer went may still be taken; once one fails,
    // every later one fails too (EPIPE, which would raise SIGPIPE).
    bool sent = true;
    for (int i = 0; i < 50 && sent; ++i) {
      sent = channel.SendBytes("NOOP\r\n");
      bool readable = false;
      channel.WaitReadable(10, readable);
    }
    EXPECT_FALSE(sent);
    EXPECT_FALSE(channel.SendBytes("NOOP\r\n"));
  }
}

TEST(TcpSocket, NoDelayAndTheSystemSendBuffer) {
  const auto option = [](int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(fd, level, name, &value, &length);
    return value;
  };
  const platform::SocketHandle created = platform::SocketCreate();
  ASSERT_NE(created, platform::kInvalidSocket);
  const int fd = static_cast<int>(created);
  const int plain = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(option(fd, SOL_SOCKET, SO_SNDBUF), option(plain, SOL_SOCKET, SO_SNDBUF));
  close(plain);
  platform::SocketClose(created);
}

TEST(TcpSocket, LocalHostNameIsTheNodeName) {
  utsname node{};
  ASSERT_EQ(uname(&node), 0);
  EXPECT_EQ(platform::LocalHostName(), node.nodename);
}

}  // namespace
