// A fake group-chat robot on 127.0.0.1: answers every POST, on any path, with the reply the
// test set (200 {"code": 0, "msg": "ok"} until then) and records what it received. Tests put
// the kind's word in the path ("/feishu/hook/...", "/robot/dingtalk/send") so the address rules
// see the robot they mean.
//
//   FakeRobot robot;
//   robot.Answer(200, R"({"errcode": 310000, "errmsg": "keywords not in content"})");
//   std::string url = robot.URL("/dingtalk/robot/send?access_token=t");
#pragma once

#include <mutex>
#include <string>

#include "tests/fakes/fake_http_server.h"

namespace tamor::fakes {

class FakeRobot {
 public:
  FakeRobot();

  FakeHttpServer& server() { return server_; }
  std::string URL(const std::string& path_and_query) const { return server_.URL(path_and_query); }

  // The reply to every later request.
  void Answer(int status, std::string body, std::string content_type = "application/json");

 private:
  FakeHttpServer server_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_ = R"({"code":0,"msg":"ok"})";
  std::string content_type_ = "application/json";
};

}  // namespace tamor::fakes
