/*
 * Answers POSTs on any path through the server's fallback, using a status, body and type that
 * Answer may change while the server runs.
 */
#include "tests/fakes/fake_robot.h"

namespace tamor::fakes {

FakeRobot::FakeRobot() {
  server_.Fallback([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST") {
      res.status = 405;
      return;
    }
    // The same mutex as Answer's, because this handler runs on a worker thread while the test
    // calls Answer.
    std::lock_guard lk(mu_);
    res.status = status_;
    res.set_content(body_, content_type_);
  });
}

void FakeRobot::Answer(int status, std::string body, std::string content_type) {
  std::lock_guard lk(mu_);
  status_ = status;
  body_ = std::move(body);
  content_type_ = std::move(content_type);
}

}  // namespace tamor::fakes
