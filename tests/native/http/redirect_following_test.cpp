#include "loopback_server.hpp"

namespace tessaline::auth::http {
namespace {

using testing::answer_of;
using testing::AnsweringServer;
using testing::header_of;
using testing::request_for;
using testing::WireRequest;

std::string redirect_to(const std::string& location, int status = 302) {
  return answer_of(status, "moved", "Location: " + location + "\r\n");
}

bool asks_for(const WireRequest& wire, const std::string& target) {
  return wire.line().find(' ' + target + ' ') != std::string::npos;
}

std::vector<std::string> lines(AnsweringServer& server) {
  std::vector<std::string> result;
  for (const WireRequest& wire : server.requests()) result.push_back(wire.line());
  return result;
}

TEST(RedirectFollowing, PostBecomesGetOnTheSameConnection) {
  AnsweringServer server([](const WireRequest& wire) {
    return asks_for(wire, "/a") ? redirect_to("b?c") : answer_of(200, "final");
  });
  Request request = request_for(server->url("/a"), "POST");
  request.headers = {{"Content-Type", "application/json"}, {"X-Name", "v"}, {"Authorization", "Bearer t"}};
  request.body = "{}";
  const Response response = perform(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "final");
  EXPECT_EQ(header_of(response, "Location"), "(absent)");
  EXPECT_EQ(lines(server), (std::vector<std::string>{"POST /a HTTP/1.1", "GET /b?c HTTP/1.1"}));
  const WireRequest second = server.requests().at(1);
  EXPECT_EQ(second.value("Content-Type"), "(absent)");
  EXPECT_EQ(second.value("Content-Length"), "(absent)");
  EXPECT_EQ(second.value("X-Name"), "v");
  EXPECT_EQ(second.value("Authorization"), "Bearer t");
  EXPECT_EQ(server->accepted(), 1);
}

TEST(RedirectFollowing, HeadStaysHead) {
  AnsweringServer server([](const WireRequest& wire) {
    return asks_for(wire, "/a") ? std::string("HTTP/1.1 308 Moved\r\nLocation: /b\r\n\r\n")
                                : std::string("HTTP/1.1 200 OK\r\n\r\n");
  });
  EXPECT_EQ(perform(request_for(server->url("/a"), "HEAD")).status, 200);
  EXPECT_EQ(lines(server), (std::vector<std::string>{"HEAD /a HTTP/1.1", "HEAD /b HTTP/1.1"}));
}

TEST(RedirectFollowing, OtherMethodsGetTheRedirectItself) {
  AnsweringServer server(redirect_to("/b", 307));
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    const Response response = perform(request_for(server->url("/a"), method));
    EXPECT_EQ(response.status, 307);
    EXPECT_EQ(response.body, "moved");
  }
  EXPECT_EQ(server.requests().size(), 3U);
}

TEST(RedirectFollowing, LoopEndsWithTheRedirectItself) {
  AnsweringServer server(redirect_to("/loop"));
  const Response response = perform(request_for(server->url("/loop")));
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.body, "moved");
  EXPECT_EQ(server.requests().size(), 5U);
}

TEST(RedirectFollowing, TenHopsAreEnough) {
  AnsweringServer server([](const WireRequest& wire) {
    const int step = std::stoi(wire.line().substr(5));
    return redirect_to("/" + std::to_string(step + 1));
  });
  const Response response = perform(request_for(server->url("/0")));
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(header_of(response, "Location"), "/11");
  EXPECT_EQ(server.requests().size(), 11U);
}

TEST(RedirectFollowing, AnotherOriginGetsNoPrivateHeaders) {
  AnsweringServer other(answer_of(200, "other"));
  AnsweringServer server(redirect_to(other->url("/x")));
  Request request = request_for(server->url());
  request.headers = {{"authorization", "Bearer t"}, {"Cookie", "c"}, {"Host", "virtual"}, {"X-Name", "v"}};
  EXPECT_EQ(perform(request).body, "other");
  EXPECT_EQ(server.requests().front().value("Authorization"), "Bearer t");
  EXPECT_EQ(server.requests().front().value("Host"), "virtual");
  const WireRequest wire = other.requests().front();
  EXPECT_EQ(wire.value("Authorization"), "(absent)");
  EXPECT_EQ(wire.value("Cookie"), "(absent)");
  EXPECT_EQ(wire.value("Host"), other->peer());
  EXPECT_EQ(wire.value("X-Name"), "v");
}

TEST(RedirectFollowing, UnusableLocationIsTheResult) {
  for (const char* location :
       {"ftp://127.0.0.1/", "http://user:password@127.0.0.1/", "mailto:a", "http://"}) {
    AnsweringServer server(redirect_to(location));
    EXPECT_EQ(perform(request_for(server->url())).status, 302) << location;
    EXPECT_EQ(server.requests().size(), 1U);
  }
}

TEST(RedirectFollowing, NoLocationIsTheResult) {
  AnsweringServer server(answer_of(301, "moved"));
  const Response response = perform(request_for(server->url()));
  EXPECT_EQ(response.status, 301);
  EXPECT_EQ(response.body, "moved");
}

TEST(RedirectFollowing, LocationIsEscaped) {
  AnsweringServer server([](const WireRequest& wire) {
    return asks_for(wire, "/") ? redirect_to("/a b\xC3\xA4/../%2e") : answer_of(200);
  });
  perform(request_for(server->url()));
  EXPECT_EQ(lines(server).back(), "GET /%2e HTTP/1.1");
}

}  // namespace
}  // namespace tessaline::auth::http
