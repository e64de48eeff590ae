#pragma once
// Where the portal clients say what went wrong (a refused key, a signal
// ignored): the app installs its log at launch. Any thread.

#include <functional>
#include <string>

namespace lumra::portal {

void setLog(std::function<void(const std::string&)> sink);
void log(const std::string& line);

}  // namespace lumra::portal
