// Client of the maker's remote engine service, which holds the A-share market database and
// runs the same jobs as the local engine.
//
// Every reply is a JSON envelope {"code", "message", "data"}. DecodeEnvelope reads it:
//   - a status other than 2xx fails with the body's "message", else its "error", else
//     "HTTP <status>" (code kErrHTTPStatus);
//   - a "code" other than 0 fails with "message", else "error", else "code <code>"
//     (code kErrServiceCode);
//   - otherwise the answer is "data" (null when absent), or the whole body when it has no
//     "code" (or a null one).
// A 2xx body that is not JSON fails with "decode response: <cause>".
//
// The client holds a base address (normalised: blanks and trailing "/" removed) and the
// account session token, sent as "Authorization: Bearer <token>" when not empty. Each call
// names its own time-out (endpoints.h lists them); the context cancels a call in flight.
// A client is immutable and safe from many threads.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/http_client.h"
#include "engine/common/json.h"
#include "engine/remote/endpoints.h"
#include "engine/remote/request.h"

namespace tamor::remote {

Result<Json> DecodeEnvelope(const HttpResponse& res);

class EngineServiceClient {
 public:
  explicit EngineServiceClient(std::string_view base_url, std::string session_token = {});

  const std::string& base_url() const { return base_url_; }

  // One call; the answer is the envelope's data. path starts with "/". An empty base address
  // fails with "remote engine service address is empty" before anything is sent.
  Result<Json> Get(const Context& ctx, std::string_view path, const QueryParams& query,
                   std::chrono::milliseconds timeout) const;
  Result<Json> Post(const Context& ctx, std::string_view path, const OJson& body,
                    std::chrono::milliseconds timeout) const;
  Result<Json> Delete(const Context& ctx, std::string_view path, std::chrono::milliseconds timeout) const;

  // Jobs: POST the kind's route with its job request, answered with {"job_id"}; GET and
  // DELETE route + "/" + id read and cancel (the id is path-escaped). A submit whose answer
  // holds no job id fails with "decode response: no job_id in reply".
  Result<std::string> SubmitJob(const Context& ctx, std::string_view route, const OJson& request,
                                std::chrono::milliseconds timeout) const;
  Result<Json> GetJob(const Context& ctx, std::string_view route, std::string_view id,
                      std::chrono::milliseconds timeout) const;
  Status CancelJob(const Context& ctx, std::string_view route, std::string_view id,
                   std::chrono::milliseconds timeout) const;

 private:
  Result<Json> Call(const Context& ctx, const CallSpec& spec) const;

  std::string base_url_;
  std::string session_token_;
};

}  // namespace tamor::remote
