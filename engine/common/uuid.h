#pragma once

#include <string>

namespace tamor {

// A random version-4 UUID in canonical lower-case text ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string NewUUID();

}  // namespace tamor
