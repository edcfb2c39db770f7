// Placeholder until the review record family brings its default dashboard and built-in modules.
#include "engine/data/sqlite/upkeep.h"

namespace tamor::sqlite {

Status EnsureReviewDefaults(Conn& /*c*/, const Context& /*ctx*/) { return Ok(); }

}  // namespace tamor::sqlite
