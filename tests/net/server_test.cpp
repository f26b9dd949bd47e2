// The scripted server itself, seen from a plain blocking client: what it records, what it sends,
// and that it goes away cleanly with a connection still hanging.

#include "support/server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Sends `request` and reads until the server closes; returns what came back.
std::string exchange(std::uint16_t port, const std::string& request,
                     boost::system::error_code* end = nullptr) {
  // Each call makes its own io_context and blocking socket, so the exchange never shares state
  // with the server's own threads; connect and write throw on failure, which ends the test.
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  // A read into a dynamic buffer only returns once an error ends it, so a clean close shows up as
  // eof; the code goes into `ec` instead of throwing, so the bytes read before it are still
  // returned.
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  if (end) *end = ec;
  return answer;
}

// Header values lose white space at both ends ("  spaced " becomes "spaced") while `raw` keeps the
// exact bytes sent.
TEST(ScriptedServer, RecordsTheRequestAndSendsTheScript) {
  test::ScriptedServer server;
  server.expect(test::reply(404, {{"X-A", "1"}}, "nope"));
  const std::string request =
      "POST /api/x?y=1 HTTP/1.1\r\nHost: h\r\nX-Two:  spaced \r\nContent-Length: 5\r\n\r\nhello";
  boost::system::error_code end;
  // The reason phrase follows from 404, and Content-Length 4 is the length of "nope"; the reply
  // helper adds both.
  EXPECT_EQ(exchange(server.port(), request, &end),
            "HTTP/1.1 404 Not Found\r\nX-A: 1\r\nContent-Length: 4\r\n\r\nnope");
  // eof, not a reset: once the script is done, the server closes in an orderly way.
  EXPECT_EQ(end, asio::error::eof);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].raw, request);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/x?y=1");
  using H = std::pair<std::string, std::string>;
  EXPECT_EQ(requests[0].headers,
            (std::vector<H>{{"Host", "h"}, {"X-Two", "spaced"}, {"Content-Length", "5"}}));
  EXPECT_EQ(requests[0].body, "hello");
  // One accepted socket per exchange, so one connection here.
  EXPECT_EQ(server.connections(), 1u);
}

TEST(ScriptedServer, ChunkedAnswerAndEmptyQueue) {
  test::ScriptedServer server;
  // On the wire, the empty piece "" yields no chunk of its own, because a zero-size chunk would
  // end the body; only "ab" (2) and "cde" (3) appear before the final 0.
  server.expect(test::chunked(200, {}, {"ab", "", "cde"}, 1ms));
  const std::string request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  EXPECT_EQ(
      exchange(server.port(), request),
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n");
  // No script left: closed without an answer, but the request is still recorded.
  EXPECT_EQ(exchange(server.port(), request), "");
  // Both connections are counted and both requests recorded, even though the second got no answer.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.connections(), 2u);
}

TEST(ScriptedServer, ResetIsAnAbruptClose) {
  test::ScriptedServer server;
  test::Script script;
  // The client should see the partial status line and then connection_reset, not eof.
  script.send("HTTP/1.1 200 OK\r\n").pause(5ms).reset();
  server.expect(script);
  boost::system::error_code end;
  EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n", &end), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(end, asio::error::connection_reset);
}

TEST(ScriptedServer, StopsWithAConnectionHanging) {
  asio::io_context ioc;
  // The socket is declared outside the block so that it outlives the server destroyed at the
  // block's end.
  tcp::socket socket(ioc);
  {
    test::ScriptedServer server;
    test::Script script;
    script.send("HTTP/1.1 200 OK\r\n").hang();
    server.expect(script);
    socket.connect({asio::ip::address_v4::loopback(), server.port()});
    asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\n\r\n")));
    // 17 is the length of "HTTP/1.1 200 OK\r\n"; a fixed buffer makes the read return once it
    // holds those bytes, since a read until close would block while the script hangs.
    std::string got(17, '\0');
    asio::read(socket, asio::buffer(got));
    EXPECT_EQ(got, "HTTP/1.1 200 OK\r\n");
  }  // the server goes while the connection hangs
  std::string rest;
  boost::system::error_code ec;
  // The server's destruction must end the hung connection with some error (eof or reset) and no
  // further bytes.
  asio::read(socket, asio::dynamic_buffer(rest), ec);
  EXPECT_TRUE(ec) << "the connection ends with the server";
  EXPECT_EQ(rest, "");
}

}  // namespace
