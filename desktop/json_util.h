// The two JSON flavours meet at the program's edge: messages from the web application are
// read in their own key order (so raw objects such as the chart view's settings keep it),
// while the engine's field readers work on plain JSON.
#pragma once

#include "engine/common/json.h"

namespace tamor::desktop {

Json ToPlainJson(const OJson& j);

}  // namespace tamor::desktop
