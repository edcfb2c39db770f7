// The design guide: the system prompt of the strategy translator. It fixes the output the
// checks and the repair loop rely on: nothing but JSON in the editor form, the editor's
// component types and parameter names, and {"error":"描述不清"} for a description the model
// cannot read.
#pragma once

#include <string_view>

namespace tamor::ai {

std::string_view DesignGuide();

}  // namespace tamor::ai
