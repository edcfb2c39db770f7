// Short summaries of a strategy document for the assistant: SDLDigest for a tool result, and
// SDLDigestLine for the one line the session note keeps.
#pragma once

#include <string>

#include "engine/common/json.h"

namespace tamor::ai {

// For an object with a "components" object: {"strategy_name", "indicators" (labels),
// "conditions" (labels), "entry", "exit"}; anything else gives {"empty": true}. A label is
// "id name" (the name, else the type), or whichever of the two there is; a signal is its
// trigger with the node's name, or the trigger and "（未找到对应条件）" when no node has it.
Json SDLDigest(const Json& value);

// "name；ind_1/ind_2；入场 cond_1 金叉；出场 cond_2 死叉": the name and indicators when there
// are any, "入场未绑定" without an entry, the exit only when there is one; "" without components.
std::string SDLDigestLine(const Json& value);

}  // namespace tamor::ai
