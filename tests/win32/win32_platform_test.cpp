// The Windows services that the POSIX-only channel tests cover on Linux:
// Windows Sockets, the local time's zone bias, the program's folder and the
// INI file's own part on Windows.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// windows.h maps the name onto the win.ini function; the test means the
// program's own (profile.h).
#undef WriteProfileString

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "local_time.h"
#include "loopback_ports.h"
#include "profile.h"
#include "program_folder.h"
#include "tcp_socket.h"
#include "win32/certificate_names.h"

namespace {

const bool socketsStarted = platform::StartSocketService();

using test_support::LoopbackListener;

// A socket connected to a peer on loopback whose end is accepted; either is
// closed at the end unless the test has closed it.
class ConnectedSocket : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::SocketConnect(socket, "127.0.0.1", listener.Port(), 5000));
    peer = static_cast<SOCKET>(listener.Accept());
    ASSERT_NE(peer, INVALID_SOCKET);
  }
  void TearDown() override {
    if (socket != platform::kInvalidSocket) platform::SocketClose(socket);
    if (peer != INVALID_SOCKET) closesocket(peer);
  }

  LoopbackListener listener;
  platform::SocketHandle socket = platform::SocketCreate();
  SOCKET peer = INVALID_SOCKET;
};

// An option's value, -1 when it cannot be read. (Wine gives TCP_NODELAY back
// in one byte, so the value starts as 0.)
int Option(platform::SocketHandle socket, int level, int name) {
  int value = 0;
  int length = sizeof value;
  return getsockopt(static_cast<SOCKET>(socket), level, name, reinterpret_cast<char*>(&value),
                    &length) == 0
             ? value
             : -1;
}

TEST(TcpSocket, WindowsSocketsOneOneWithoutSendBufferAndWithNoDelay) {
  ASSERT_TRUE(socketsStarted);
  platform::SocketHandle socket = platform::SocketCreate();
  ASSERT_NE(socket, platform::kInvalidSocket);
  EXPECT_EQ(Option(socket, SOL_SOCKET, SO_SNDBUF), 0);
  EXPECT_GT(Option(socket, IPPROTO_TCP, TCP_NODELAY), 0);
  platform::SocketClose(socket);
}

TEST(TcpSocket, ConnectsToDottedAddressesAndNamesWithTheLowSixteenBitsOfThePort) {
  const std::pair<const char*, int> cases[] = {
      {"127.0.0.1", 0}, {"127.0.0.1", 65536}, {"localhost", 0}};
  for (const auto& [host, portOffset] : cases) {
    SCOPED_TRACE(host);
    LoopbackListener listener;
    platform::SocketHandle socket = platform::SocketCreate();
    EXPECT_TRUE(platform::SocketConnect(socket, host, listener.Port() + portOffset, 5000));
    const SOCKET accepted = static_cast<SOCKET>(listener.Accept());
    EXPECT_NE(accepted, INVALID_SOCKET);
    closesocket(accepted);
    platform::SocketClose(socket);
  }
}

TEST(TcpSocket, RefusedUnresolvedAndStalledConnectsFail) {
  const LoopbackListener bound(LoopbackListener::kRefusing);
  platform::SocketHandle socket = platform::SocketCreate();
  EXPECT_FALSE(platform::SocketConnect(socket, "127.0.0.1", bound.Port(), 5000));
  platform::SocketClose(socket);

  socket = platform::SocketCreate();
  EXPECT_FALSE(platform::SocketConnect(socket, "nowhere.invalid", 25, 5000));
  platform::SocketClose(socket);

  const test_support::StalledListener stalled;
  socket = platform::SocketCreate();
  EXPECT_FALSE(platform::SocketConnect(socket, "127.0.0.1", stalled.Port(), 300));
  platform::SocketClose(socket);
}

TEST_F(ConnectedSocket, LargeRunReachesASlowReaderWhole) {
  std::string run(2 << 20, '\0');
  for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<char>('a' + i % 23);
  std::string received;
  std::thread reader([&] {
    Sleep(200);  // the sender finds the pipe full first
    char chunk[65536];
    int count;
    while ((count = recv(peer, chunk, sizeof chunk, 0)) > 0) received.append(chunk, count);
  });
  EXPECT_TRUE(platform::SocketSendAll(socket, run.data(), run.size(), 5000));
  platform::SocketClose(std::exchange(socket, platform::kInvalidSocket));
  reader.join();
  EXPECT_TRUE(received == run) << received.size() << " of " << run.size() << " bytes";
}

TEST_F(ConnectedSocket, SendToAPeerThatStopsReadingGivesUpAfterTheStall) {
  // Far more than the buffers of both ends hold; the peer reads nothing.
  const std::string run(64 << 20, 'x');
  for (const unsigned stallMs : {0u, 300u}) {
    SCOPED_TRACE(stallMs);
    const DWORD start = GetTickCount();
    EXPECT_FALSE(platform::SocketSendAll(socket, run.data(), run.size(), stallMs));
    const DWORD spent = GetTickCount() - start;
    EXPECT_GE(spent + 20, stallMs);  // the tick count's granularity
    EXPECT_LT(spent, stallMs + 2000);
  }
}

TEST_F(ConnectedSocket, WaitsForReadabilityReceivesAndSeesTheClose) {
  EXPECT_EQ(platform::SocketWaitReadable(socket, 0), 0);
  EXPECT_EQ(platform::SocketWaitReadable(socket, 50), 0);
  send(peer, "220 ready\r\n", 11, 0);
  EXPECT_EQ(platform::SocketWaitReadable(socket, 5000), 1);
  char buffer[64];
  EXPECT_EQ(platform::SocketReceive(socket, buffer, sizeof buffer), 11);
  closesocket(std::exchange(peer, INVALID_SOCKET));
  EXPECT_EQ(platform::SocketWaitReadable(socket, 5000), 1);
  EXPECT_EQ(platform::SocketReceive(socket, buffer, sizeof buffer), 0);

  EXPECT_EQ(platform::SocketWaitReadable(platform::kInvalidSocket, 0), -1);
  EXPECT_EQ(platform::SocketReceive(platform::kInvalidSocket, buffer, sizeof buffer), -1);
  EXPECT_FALSE(platform::SocketSendAll(platform::kInvalidSocket, "x", 1, 0));
}

TEST(TcpSocket, LocalHostNameIsTheSystemsName) {
  char name[256] = "";
  ASSERT_EQ(gethostname(name, sizeof name), 0);
  EXPECT_EQ(platform::LocalHostName(), name);
  EXPECT_FALSE(platform::LocalHostName().empty());
}

struct NameCase {
  const wchar_t* pattern;
  const char* host;
  bool matches;
};

class DnsName : public testing::TestWithParam<NameCase> {};

TEST_P(DnsName, MatchesAsBrowsersDo) {
  EXPECT_EQ(platform::DnsNameMatches(GetParam().pattern, GetParam().host), GetParam().matches);
}

// A wildcard stands for one whole left-most label, over at least two labels.
INSTANTIATE_TEST_SUITE_P(
    Patterns, DnsName,
    testing::Values(NameCase{L"mail.example.com", "MAIL.Example.com", true},
                    NameCase{L"mail.example.com", "mail.example.com.cn", false},
                    NameCase{L"*.example.com", "Smtp.EXAMPLE.com", true},
                    NameCase{L"*.example.com", "example.com", false},
                    NameCase{L"*.example.com", ".example.com", false},
                    NameCase{L"*.example.com", "a.smtp.example.com", false},
                    NameCase{L"*.com", "example.com", false}, NameCase{L"w*.example.com", "www.example.com", false},
                    NameCase{L"*w.example.com", "www.example.com", false},
                    NameCase{L"smtp.*.com", "smtp.example.com", false}, NameCase{L"*", "localhost", false},
                    NameCase{L"m\u00e4il.example.com", "m\xe4il.example.com", false}));

// Under Wine the zone comes from the TZ of the Linux side: the build runs this
// test once per zone and names the offset it expects.
TEST(LocalTime, OffsetIsTheZoneBiasReversedWithDaylightSaving) {
  const char* expected = std::getenv("MAILSENDER_EXPECTED_UTC_OFFSET");
  if (expected == nullptr) GTEST_SKIP() << "run by the build with a zone set";
  SYSTEMTIME before, after;
  GetSystemTime(&before);
  const platform::LocalMoment moment = platform::CurrentLocalMoment();
  GetSystemTime(&after);
  EXPECT_EQ(moment.utcOffsetMinutes, std::atoi(expected));

  // The fields, taken back to UTC, give the moment read.
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(moment.year);
  local.wMonth = static_cast<WORD>(moment.month);
  local.wDay = static_cast<WORD>(moment.day);
  local.wHour = static_cast<WORD>(moment.hour);
  local.wMinute = static_cast<WORD>(moment.minute);
  local.wSecond = static_cast<WORD>(moment.second);
  FILETIME file, first, last;
  ASSERT_TRUE(SystemTimeToFileTime(&local, &file));
  SystemTimeToFileTime(&before, &first);
  SystemTimeToFileTime(&after, &last);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10000000;
  };
  const long long utc = ticks(file) - moment.utcOffsetMinutes * 60LL;
  EXPECT_GE(utc, ticks(first));
  EXPECT_LE(utc, ticks(last));
  SYSTEMTIME weekday;
  FileTimeToSystemTime(&file, &weekday);
  EXPECT_EQ(weekday.wDayOfWeek, moment.weekday);
}

TEST(ProgramFolder, TheProgramsFolderBecomesTheCurrentDirectory) {
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  ASSERT_TRUE(platform::EnterProgramFolder());
  char program[MAX_PATH], current[MAX_PATH];
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  GetCurrentDirectoryA(MAX_PATH, current);
  std::string folder(program);
  folder.resize(folder.rfind('\\'));
  EXPECT_EQ(std::string(current), folder);
}

// The INI file through its UTF-16 name, in a folder no ANSI code page can
// name: a hidden file stays hidden while it is rewritten, a read-only one is
// left alone, and no second file is left beside it.
TEST(Profile, WritesThroughTheWideNameKeepingTheAttributes) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / L"profile-\U0001F382";
  fs::create_directories(folder);
  const fs::path file = folder / L"\u90AE\u4EF6.ini";
  const std::u8string utf8 = file.u8string();
  const std::string name(utf8.begin(), utf8.end());
  constexpr DWORD kWatched = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM;

  ASSERT_TRUE(platform::WriteProfileString(name, "S", "k", "1"));
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(platform::WriteProfileString(name, "S", "k", "2"));
  EXPECT_EQ(GetFileAttributesW(file.c_str()) & kWatched, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(platform::ReadProfileString(name, "S", "k", "", 100), "2");

  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(platform::WriteProfileString(name, "S", "k", "3"));
  EXPECT_EQ(platform::ReadProfileString(name, "S", "k", "", 100), "2");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove_all(folder);
}

}  // namespace
